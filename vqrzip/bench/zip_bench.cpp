// Speed and memory of the archive library on log-like text: staging against
// plain zlib, pieces of a large source, reading central directories, one
// collector cycle, and peak memory while a large file is staged.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vqrzip/zip_chunk.h"
#include "vqrzip/zip_file.h"
#include "zip_test_support.h"

using namespace vqrzip;

namespace {

const size_t STAGE_BYTES = 16 << 20;

std::filesystem::path WorkDirectory() {
    static const std::filesystem::path dir = [] {
        std::filesystem::path made =
            std::filesystem::temp_directory_path() / ("vqrzip-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(made);
        return made;
    }();
    return dir;
}

std::u16string Path(const std::string& name) {
    return (WorkDirectory() / name).u16string();
}

void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(WorkDirectory() / name, std::ios::binary | std::ios::trunc) << bytes;
}

// Plain zlib on the same bytes in memory: same level, raw deflate, 16 KiB in
// and out, output discarded. Returns the compressed size.
uLong RawDeflate(std::string& text) {
    unsigned char out[ZIP_COPY_CHUNK];
    z_stream stream = {};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    for (size_t at = 0; at < text.size(); at += ZIP_COPY_CHUNK) {
        stream.next_in = reinterpret_cast<Bytef*>(&text[at]);
        stream.avail_in = static_cast<uInt>(std::min<size_t>(ZIP_COPY_CHUNK, text.size() - at));
        do {
            stream.next_out = out;
            stream.avail_out = sizeof out;
            deflate(&stream, Z_NO_FLUSH);
        } while (stream.avail_in > 0);
    }
    int rc;
    do {
        stream.next_out = out;
        stream.avail_out = sizeof out;
        rc = deflate(&stream, Z_FINISH);
    } while (rc == Z_OK);
    uLong size = stream.total_out;
    deflateEnd(&stream);
    return size;
}

// The library staging a file (read, CRC-32, deflate, write the temporary
// file) and plain zlib on the same bytes, in turn, on this process's CPU
// clock, so that a busy machine slows both alike: `ratio` is staging
// throughput over zlib's.
void BM_StagingAgainstZlib(benchmark::State& state) {
    std::string text = ziptest::LogText(STAGE_BYTES);
    WriteFile("pair.log", text);
    ZIP_File archive;
    ZIP_FileEntry* entry = archive.CreateEntry(u"pair.log");
    double staging = 0;
    double zlib = 0;
    for (auto _ : state) {
        std::clock_t start = std::clock();
        if (entry->CompressFile(Path("pair.log").c_str(), 0xFFFFFFFF) != ZIP_OK)
            state.SkipWithError("CompressFile");
        std::clock_t middle = std::clock();
        benchmark::DoNotOptimize(RawDeflate(text));
        std::clock_t end = std::clock();
        staging += double(middle - start) / CLOCKS_PER_SEC;
        zlib += double(end - middle) / CLOCKS_PER_SEC;
    }
    double mib = double(state.iterations()) * STAGE_BYTES / (1 << 20);
    state.counters["staging_MiB_s"] = mib / staging;
    state.counters["zlib_MiB_s"] = mib / zlib;
    state.counters["ratio"] = zlib / staging;
}
BENCHMARK(BM_StagingAgainstZlib)->Unit(benchmark::kMillisecond)->MinTime(5.0);

// One piece of a large source as a thread deflates it: `open` 1 is a piece
// that others follow, whose end is opened after the deflate; 0, the last
// piece, is the deflate alone, so the difference is what opening costs. The
// pieces taken in turn are different text, as in a real source.
void BM_DeflatePiece(benchmark::State& state) {
    const bool open = state.range(0) != 0;
    const std::string text = ziptest::LogText(8 * size_t(ZIP_CHUNK_SIZE));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
    ZIP_Chunk piece;
    size_t at = 0;
    for (auto _ : state) {
        if (piece.Deflate(bytes + at, ZIP_CHUNK_SIZE, !open) != ZIP_OK) state.SkipWithError("Deflate");
        at = (at + ZIP_CHUNK_SIZE) % text.size();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * ZIP_CHUNK_SIZE);
}
BENCHMARK(BM_DeflatePiece)->ArgName("open")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// An archive of `count` small deflated entries, named as the collector names
// them, written record by record (staging tens of thousands of entries one
// by one would measure something else).
std::string ArchiveOf(int count) {
    std::string data = ziptest::LogText(300);
    ziptest::RawEntry entry;
    entry.data = ziptest::Deflate(data);
    entry.method = 8;
    entry.uncompressedSize = static_cast<uint32_t>(data.size());
    entry.crc = ziptest::Crc(data);
    std::vector<ziptest::RawEntry> entries(static_cast<size_t>(count), entry);
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i].name = "bri_mo\\dir" + std::to_string(i / 100) + "\\file" + std::to_string(i) + ".log";
    return ziptest::BuildArchive(entries);
}

void BM_Open(benchmark::State& state) {
    int count = static_cast<int>(state.range(0));
    std::string name = "open" + std::to_string(count) + ".zip";
    WriteFile(name, ArchiveOf(count));
    for (auto _ : state) {
        ZIP_File archive;
        if (archive.Open(Path(name).c_str(), ZIP_OPEN_READ_ONLY) != ZIP_OK || archive.EntryCount() != count)
            state.SkipWithError("Open");
    }
    state.counters["per_entry"] = benchmark::Counter(
        count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Open)->Arg(1000)->Arg(10000)->Arg(65535)->Unit(benchmark::kMillisecond);

// What the collector does per directory, on an archive that already holds
// 10,000 entries: open for update, stage ten small logs, save, close.
void BM_CollectorCycle(benchmark::State& state) {
    std::string pristine = ArchiveOf(10000);
    for (unsigned i = 0; i < 10; ++i)
        WriteFile("small" + std::to_string(i) + ".log", ziptest::LogText(2000 + 500 * i));
    for (auto _ : state) {
        state.PauseTiming();
        WriteFile("cycle.zip", pristine);
        state.ResumeTiming();
        ZIP_File archive;
        int result = archive.Open(Path("cycle.zip").c_str(), ZIP_OPEN_UPDATE);
        for (int i = 0; i < 10 && result == ZIP_OK; ++i) {
            std::string name = "small" + std::to_string(i) + ".log";
            ZIP_FileEntry* entry = archive.CreateEntry(std::u16string(name.begin(), name.end()).c_str());
            result = entry ? entry->CompressFile(Path(name).c_str(), 0xFFFFFFFF) : ZIP_ERR_FILE;
        }
        if (result == ZIP_OK) result = archive.Save();
        if (archive.Close() != ZIP_OK && result == ZIP_OK) result = archive.Error().code;
        if (result != ZIP_OK) state.SkipWithError("cycle");
    }
}
BENCHMARK(BM_CollectorCycle)->Unit(benchmark::kMillisecond);

// Peak resident memory of a fresh process that stages one file, as the
// process itself reports it: a high-water mark taken after exec counts none
// of this process's memory.
long PeakKibStaging(const std::string& file) {
    std::string command = std::filesystem::read_symlink("/proc/self/exe").string() + " --stage-only '" +
                          (WorkDirectory() / file).string() + "'";
    FILE* child = popen(command.c_str(), "r");
    if (!child) return -1;
    long kib = -1;
    if (fscanf(child, "%ld", &kib) != 1) kib = -1;
    return pclose(child) == 0 ? kib : -1;
}

void BM_PeakMemoryStaging(benchmark::State& state) {
    std::string block = ziptest::LogText(16 << 20);
    WriteFile("mib.log", block.substr(0, 1 << 20));
    {
        std::ofstream big(WorkDirectory() / "gib.log", std::ios::binary | std::ios::trunc);
        for (int i = 0; i < 64; ++i) big << block;
    }
    long small = 0;
    long large = 0;
    for (auto _ : state) {
        small = PeakKibStaging("mib.log");
        large = PeakKibStaging("gib.log");
    }
    if (small < 0 || large < 0) state.SkipWithError("staging child failed");
    state.counters["peak_KiB_1MiB"] = double(small);
    state.counters["peak_KiB_1GiB"] = double(large);
    std::filesystem::remove(WorkDirectory() / "gib.log");
}
BENCHMARK(BM_PeakMemoryStaging)->Iterations(1)->Unit(benchmark::kSecond);

// The child of BM_PeakMemoryStaging: stages the file, then prints VmHWM.
int StageOnly(const char* file) {
    ZIP_File archive;
    ZIP_FileEntry* entry = archive.CreateEntry(u"staged.log");
    if (!entry || entry->CompressFile(std::filesystem::path(file).u16string().c_str(), 0xFFFFFFFF) != ZIP_OK)
        return 1;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, 6, "VmHWM:") == 0) {
            printf("%ld\n", std::stol(line.substr(6)));
            return 0;
        }
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--stage-only") == 0) return StageOnly(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(WorkDirectory());
    return 0;
}
