// The work no collector of a tree's logs can skip, done on a number of
// threads and timed, for bench.sh to set the tool against.
//
//   bench_floor KIND THREADS FOLDER RUN
//
// The logs are those under FOLDER whose names the tool takes, found before
// the clock starts. KIND is one of
//   whole   libdeflate level 6 and CRC-32 of each log read whole
//   pieces  the same on each log's 1 MiB pieces, each on its own
//   copy    every log's bytes read once and written once into RUN/copy, at
//           their own place, flushed to disk at the end as the tool flushes
//           its archive
//   zlib    as whole, by zlib level 6, read and deflated 64 KiB at a time
// Each thread takes the next log (or piece) as it comes free. RUN/made gets
// the bytes made, RUN/timed the work's wall time (ns), user and system CPU
// (s). Native, so that a small log costs what it costs and not what an
// interpreter adds to it.
#include <libdeflate.h>
#include <zlib.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const size_t PIECE = size_t{1} << 20;
const size_t ZLIB_CHUNK = 64 * 1024;

[[noreturn]] void Fail(const std::string& what) {
    std::perror(what.c_str());
    std::exit(1);
}

// The tool's log names: these endings, whatever their case.
bool IsLogName(const char* name) {
    static const char* const ENDINGS[] = {".trace", ".log", ".txt", ".xml", ".html", ".htm", ".csv"};
    const size_t length = std::strlen(name);
    for (const char* ending : ENDINGS) {
        const size_t n = std::strlen(ending);
        if (length >= n && strcasecmp(name + length - n, ending) == 0) return true;
    }
    return false;
}

void FindLogs(const std::string& folder, std::vector<std::string>* logs) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) Fail(folder);
    std::vector<std::string> folders;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        const std::string path = folder + '/' + entry->d_name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            folders.push_back(path);
        else if (S_ISREG(st.st_mode) && IsLogName(entry->d_name))
            logs->push_back(path);
    }
    closedir(dir);
    for (const std::string& sub : folders) FindLogs(sub, logs);
}

// A log, or a stretch of one, to work on.
struct Task {
    const std::string* path;
    uint64_t offset;  // in the log; for copy, also where it goes in RUN/copy
    size_t length;    // whole: unknown until opened
};

uint64_t SizeOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) Fail(path);
    return static_cast<uint64_t>(st.st_size);
}

// Reads `length` bytes from `offset`, fewer where the file ends.
void ReadAt(int fd, const std::string& path, uint64_t offset, size_t length, std::vector<uint8_t>* data) {
    data->resize(length);
    size_t got = 0;
    while (got < length) {
        const ssize_t n = pread(fd, data->data() + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0) Fail(path);
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    data->resize(got);
}

// One thread's tools, made once.
class Worker {
public:
    explicit Worker(const char* kind, int out) : kind_(kind), out_(out) {}
    ~Worker() {
        if (compressor_) libdeflate_free_compressor(compressor_);
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    uint64_t Do(const Task& task) {
        const int fd = open(task.path->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) Fail(*task.path);
        uint64_t made = kind_ == "copy"   ? Copy(fd, task)
                        : kind_ == "zlib" ? Zlib(fd, task)
                                          : Deflate(fd, task);
        close(fd);
        return made;
    }

private:
    uint64_t Deflate(int fd, const Task& task) {
        size_t length = task.length;
        if (kind_ == "whole") {
            struct stat st;
            if (fstat(fd, &st) != 0) Fail(*task.path);
            length = static_cast<size_t>(st.st_size);
        }
        ReadAt(fd, *task.path, task.offset, length, &data_);
        if (!compressor_ && !(compressor_ = libdeflate_alloc_compressor(6))) Fail("compressor");
        deflated_.resize(libdeflate_deflate_compress_bound(compressor_, data_.size()));
        libdeflate_crc32(0, data_.data(), data_.size());
        return libdeflate_deflate_compress(compressor_, data_.data(), data_.size(), deflated_.data(),
                                           deflated_.size());
    }

    uint64_t Zlib(int fd, const Task& task) {
        z_stream stream = {};
        if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) Fail("zlib");
        data_.resize(ZLIB_CHUNK);
        deflated_.resize(deflateBound(&stream, ZLIB_CHUNK) + 64);
        uint64_t made = 0;
        int flush = Z_NO_FLUSH;
        while (flush != Z_FINISH) {
            const ssize_t n = read(fd, data_.data(), ZLIB_CHUNK);
            if (n < 0) Fail(*task.path);
            flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
            crc32(0, data_.data(), static_cast<uInt>(n));
            stream.next_in = data_.data();
            stream.avail_in = static_cast<uInt>(n);
            do {
                stream.next_out = deflated_.data();
                stream.avail_out = static_cast<uInt>(deflated_.size());
                if (deflate(&stream, flush) == Z_STREAM_ERROR) Fail("zlib");
                made += deflated_.size() - stream.avail_out;
            } while (stream.avail_out == 0);
        }
        deflateEnd(&stream);
        return made;
    }

    uint64_t Copy(int fd, const Task& task) {
        data_.resize(PIECE);
        uint64_t done = 0;
        for (;;) {
            const ssize_t n = read(fd, data_.data(), PIECE);
            if (n < 0) Fail(*task.path);
            if (n == 0) return done;
            if (pwrite(out_, data_.data(), static_cast<size_t>(n), static_cast<off_t>(task.offset + done)) !=
                n)
                Fail("copy");
            done += static_cast<uint64_t>(n);
        }
    }

    const std::string kind_;
    const int out_;
    libdeflate_compressor* compressor_ = nullptr;
    std::vector<uint8_t> data_;
    std::vector<uint8_t> deflated_;
};

double Seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string kind = argc == 5 ? argv[1] : "";
    if (kind != "whole" && kind != "pieces" && kind != "copy" && kind != "zlib") {
        std::fprintf(stderr, "usage: %s whole|pieces|copy|zlib THREADS FOLDER RUN\n", argv[0]);
        return 2;
    }
    const int threads = std::atoi(argv[2]);
    const std::string run = argv[4];
    std::vector<std::string> logs;
    FindLogs(argv[3], &logs);

    rusage before;
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();

    // The sizes pieces and copies need are asked on the clock, as any
    // collector must ask them.
    std::vector<Task> tasks;
    uint64_t placed = 0;
    for (const std::string& log : logs) {
        if (kind == "whole" || kind == "zlib") {
            tasks.push_back({&log, 0, 0});
            continue;
        }
        const uint64_t size = SizeOf(log);
        if (kind == "copy") {
            tasks.push_back({&log, placed, 0});
            placed += size;
            continue;
        }
        // An empty log is still one (empty) piece, as it is one entry.
        uint64_t offset = 0;
        do {
            tasks.push_back({&log, offset, static_cast<size_t>(std::min<uint64_t>(PIECE, size - offset))});
            offset += PIECE;
        } while (offset < size);
    }
    int out = -1;
    if (kind == "copy" &&
        (out = open((run + "/copy").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) < 0)
        Fail(run + "/copy");

    std::atomic<size_t> next{0};
    std::atomic<uint64_t> made{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            Worker worker(kind.c_str(), out);
            uint64_t mine = 0;
            for (size_t i; (i = next++) < tasks.size();) mine += worker.Do(tasks[i]);
            made += mine;
        });
    for (std::thread& worker : workers) worker.join();
    if (out >= 0 && (fsync(out) != 0 || close(out) != 0)) Fail(run + "/copy");

    const auto wall = std::chrono::steady_clock::now() - start;
    rusage after;
    getrusage(RUSAGE_SELF, &after);
    std::ofstream(run + "/made") << made.load();
    char timed[96];
    std::snprintf(timed, sizeof timed, "%lld %.3f %.3f\n",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count()),
                  Seconds(after.ru_utime) - Seconds(before.ru_utime),
                  Seconds(after.ru_stime) - Seconds(before.ru_stime));
    std::ofstream(run + "/timed") << timed;
    return 0;
}
