/*
 * Supplies the archive tests with injected file failures, ZIP records put together byte by byte,
 * repeatable test data and a fixture with throwaway folders. Little-endian pieces build the fields
 * that local and central headers share, and BuildArchive lays finished records back to back behind
 * a prefix. Failures go through one process-wide hook whose settings sit in two atomics, so only
 * one InjectedFault may live at a time. The fixture redirects the library's temporary folder in
 * SetUp, and TearDown puts the old one back before deleting both test folders.
 */
#include "zip_test_support.h"

#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "test_platform.h"

namespace ziptest {

const std::vector<Fault> EVERY_FAULT = {
    {"write", vqrzip::FAULT_WRITE},       {"read", vqrzip::FAULT_READ},   {"seek", vqrzip::FAULT_SEEK},
    {"set length", vqrzip::FAULT_LENGTH}, {"open", vqrzip::FAULT_OPEN},   {"move", vqrzip::FAULT_MOVE},
    {"close", vqrzip::FAULT_CLOSE},       {"flush", vqrzip::FAULT_FLUSH},
};

namespace {

// The hook takes a plain function, so the count lives here; one fault is
// injected at a time.
std::atomic<unsigned> failingCount{0};
std::atomic<bool> failingForGood{false};

// With failingCount at 3, operation 3 alone fails, or 3, 4, 5 and so on when failingForGood is
// set.
bool FailsAt(unsigned count) {
    return failingForGood ? count >= failingCount : count == failingCount;
}

}  // namespace

InjectedFault::InjectedFault(unsigned mask, unsigned count, bool forGood) {
    // Both settings are stored before the hook goes in, so FailsAt cannot run with those of an
    // earlier fault.
    failingCount = count;
    failingForGood = forGood;
    vqrzip::SetFileFaults(mask, FailsAt);
}

InjectedFault::~InjectedFault() {
    vqrzip::SetFileFaults(0, nullptr);
}

// If the tested code makes three operations, attempts 1 to 3 return true, attempt 4 meets no
// failure and returns false, and the result is 3.
unsigned FailEachInTurn(const std::function<bool(unsigned failAt)>& attempt) {
    unsigned failAt = 1;
    for (; !::testing::Test::HasFatalFailure(); ++failAt) {
        SCOPED_TRACE(testing::Message() << "failing operation " << failAt);
        if (!attempt(failAt)) break;
    }
    return failAt - 1;
}

// The writer buffers, so only a successful Flush means the bytes were handed to `target`. An error
// from the entry itself takes precedence over a failed Flush.
int WriteLocalHeader(const vqrzip::ZIP_FileEntry* entry, vqrzip::FileHandle target) {
    vqrzip::ZIP_Writer out(target);
    const int result = Inside(entry).WriteLocalHeader(out);
    return result == vqrzip::ZIP_OK && !out.Flush() ? vqrzip::ZIP_ERR_IO : result;
}

int CopyData(const vqrzip::ZIP_FileEntry* entry, vqrzip::FileHandle target) {
    vqrzip::ZIP_Writer out(target);
    const int result = Inside(entry).CopyData(out);
    return result == vqrzip::ZIP_OK && !out.Flush() ? vqrzip::ZIP_ERR_FILE : result;
}

// Bits above the low 16 are dropped: 0x031E becomes the bytes 1E 03, and 65536 becomes 00 00.
std::string Le16(uint32_t value) {
    return std::string{static_cast<char>(value), static_cast<char>(value >> 8)};
}

std::string Le32(uint32_t value) {
    return Le16(value) + Le16(value >> 16);
}

uint32_t Crc(const std::string& bytes) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string Deflate(const std::string& bytes) {
    z_stream stream = {};
    // Negative window bits make zlib leave out its own header and trailer, which is the form ZIP
    // members hold.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound leaves room for the whole stream, so a single deflate call with Z_FINISH
    // completes it and no output loop is needed.
    std::string out(deflateBound(&stream, static_cast<uInt>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string Inflate(const std::string& raw) {
    z_stream stream = {};
    inflateInit2(&stream, -MAX_WBITS);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    stream.avail_in = static_cast<uInt>(raw.size());
    std::string out;
    char chunk[16384];
    int rc;
    // inflate returns Z_OK while it makes progress. A complete stream ends the loop with
    // Z_STREAM_END, a truncated one with Z_BUF_ERROR and a damaged one with Z_DATA_ERROR; the
    // check below accepts only the first.
    do {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        rc = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - stream.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&stream);
    EXPECT_EQ(rc, Z_STREAM_END) << "not a complete raw deflate stream";
    EXPECT_EQ(stream.avail_in, 0u) << "bytes behind the deflate stream";
    return out;
}

namespace {

// Larger seeds would only slow every run of the fuzzer.
const uintmax_t FUZZ_SEED_LIMIT = 256 * 1024;

// 0xFFFFFFFF marks a size as not given, so that very size cannot be claimed. Any other value, 0
// included, goes into the headers unchecked.
uint32_t CompressedSizeOf(const RawEntry& entry) {
    return entry.compressedSize != 0xFFFFFFFF ? entry.compressedSize
                                              : static_cast<uint32_t>(entry.data.size());
}

// For deflated data the default is the compressed length, so a valid method 8 entry has to set
// uncompressedSize itself.
uint32_t SizeOf(const RawEntry& entry) {
    return entry.uncompressedSize != 0xFFFFFFFF ? entry.uncompressedSize
                                                : static_cast<uint32_t>(entry.data.size());
}

// The default covers `data` as it lies in the archive; a valid method 8 entry has to give the CRC
// of its plain bytes.
uint32_t CrcOf(const RawEntry& entry) {
    return entry.crc ? entry.crc : Crc(entry.data);
}

// The fields the two headers share, from version needed to uncompressed size.
std::string SharedFields(const RawEntry& entry) {
    return Le16(20) + Le16(0) + Le16(entry.method) + Le16(0x6000) + Le16(0x5A21) + Le32(CrcOf(entry)) +
           Le32(CompressedSizeOf(entry)) + Le32(SizeOf(entry));
}

}  // namespace

// `localName` may differ from entry.name, which the central header carries, to make two headers
// that disagree.
std::string LocalRecord(const RawEntry& entry, const std::string& localName) {
    return Le32(0x04034B50) + SharedFields(entry) + Le16(static_cast<uint32_t>(localName.size())) +
           Le16(static_cast<uint32_t>(entry.localExtra.size())) + localName + entry.localExtra + entry.data;
}

std::string LocalRecord(const RawEntry& entry) {
    return LocalRecord(entry, entry.name);
}

std::string CentralHeader(const RawEntry& entry, uint32_t localOffset) {
    return Le32(0x02014B50) + Le16(0x031E) + SharedFields(entry) +
           Le16(static_cast<uint32_t>(entry.name.size())) +
           Le16(static_cast<uint32_t>(entry.centralExtra.size())) +
           Le16(static_cast<uint32_t>(entry.comment.size())) + Le16(0) + Le16(1) + Le32(0x81A40000) +
           Le32(localOffset) + entry.name + entry.centralExtra + entry.comment;
}

std::string EndRecord(uint32_t entries, uint32_t directorySize, uint32_t directoryOffset,
                      const std::string& comment, uint32_t thisDisk, uint32_t directoryDisk) {
    return Le32(0x06054B50) + Le16(thisDisk) + Le16(directoryDisk) + Le16(entries) + Le16(entries) +
           Le32(directorySize) + Le32(directoryOffset) + Le16(static_cast<uint32_t>(comment.size())) +
           comment;
}

std::string BuildArchive(const std::vector<RawEntry>& entries, const std::string& prefix,
                         const std::string& comment) {
    std::string locals = prefix;
    std::string directory;
    for (const RawEntry& entry : entries) {
        // The size of `locals` before the append is where this record will start, prefix included.
        // Without a prefix, a one-byte name and five bytes of data make a record of 30 + 1 + 5 =
        // 36 bytes, so the second entry gets offset 36.
        directory += CentralHeader(entry, static_cast<uint32_t>(locals.size()));
        locals += LocalRecord(entry);
    }
    return locals + directory +
           EndRecord(static_cast<uint32_t>(entries.size()), static_cast<uint32_t>(directory.size()),
                     static_cast<uint32_t>(locals.size()), comment);
}

std::string LogText(size_t bytes, unsigned seed) {
    static const char* const words[] = {"INFO",     "WARN",       "update",   "service", "started",
                                        "download", "package",    "verified", "retry",   "connection",
                                        "timeout",  "0x80070005", "component"};
    std::mt19937 random(seed);
    std::string text;
    unsigned line = 0;
    while (text.size() < bytes) {
        text += "2026-12-16 21:" + std::to_string(10 + line % 50) + ":" + std::to_string(10 + random() % 50) +
                " [" + std::to_string(1000 + random() % 9000) + "]";
        // The bound is drawn anew on each pass, so a line gets 4 to 11 words. The 13 is the length
        // of `words` and must change with it.
        for (unsigned i = 0; i < 4 + random() % 8; ++i) text += std::string(" ") + words[random() % 13];
        text += "\r\n";
        ++line;
    }
    text.resize(bytes);
    return text;
}

std::string RandomBytes(size_t bytes, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(bytes, '\0');
    for (char& c : out) c = static_cast<char>(random());
    return out;
}

std::string HexNoise(size_t bytes, unsigned seed) {
    // One byte gives two digits, so the count is rounded up: 5 digits take 3 random bytes, which
    // give 6 digits, and the last is cut off.
    const std::string noise = RandomBytes((bytes + 1) / 2, seed);
    std::string hex;
    hex.reserve(noise.size() * 2);
    for (char each : noise) {
        // Going through unsigned char keeps bytes from 0x80 up from turning into a huge index
        // where char is signed.
        const unsigned byte = static_cast<unsigned char>(each);
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 15];
    }
    hex.resize(bytes);
    return hex;
}

// Offset and length come from the entry, so `archiveBytes` must be the file it was read from.
std::string StoredContent(const std::string& archiveBytes, const vqrzip::ZIP_FileEntry* entry) {
    std::string data = archiveBytes.substr(Inside(entry).DataOffset(), Inside(entry).DataLength());
    return entry->Header().method == 8 ? Inflate(data) : data;
}

void ZipTest::SetUp() {
    std::random_device random;
    const std::string name = "vqrzip-archive-" + std::to_string(random());
    dir_ = std::filesystem::temp_directory_path() / name;
    temp_ = std::filesystem::temp_directory_path() / (name + "-temp");
    // create_directory returns false for a folder that already exists, so a name clash stops the
    // test instead of mixing two tests' files.
    ASSERT_TRUE(std::filesystem::create_directory(dir_));
    ASSERT_TRUE(std::filesystem::create_directory(temp_));
    savedTemporaryFolder_ = test_platform::SetTemporaryFolder(temp_.u8string());
}

std::vector<std::string> ZipTest::TemporaryFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp_))
        names.push_back(entry.path().filename().u8string());
    return names;
}

// The library's own counts and the folder are checked separately, since a file left behind but no
// longer counted shows only in the folder.
void ZipTest::ExpectNothingStaged() const {
    const vqrzip::ZIP_StagingUse use = vqrzip::StagingUse();
    EXPECT_EQ(use.bytes, 0u);
    EXPECT_EQ(use.files, 0u);
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>());
}

void ZipTest::TearDown() {
    test_platform::SetTemporaryFolder(savedTemporaryFolder_);
    std::error_code ignored;
    // The archives the tests build seed the fuzzer, when it asks for them.
    if (const char* seeds = std::getenv("QUILLOM_FUZZ_SEEDS")) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string prefix = std::string(test->test_suite_name()) + "." + test->name() + ".";
        for (const auto& entry : std::filesystem::directory_iterator(dir_, ignored)) {
            if (entry.path().extension() == ".zip" && entry.is_regular_file(ignored) &&
                entry.file_size(ignored) <= FUZZ_SEED_LIMIT)
                std::filesystem::copy_file(
                    entry.path(), std::filesystem::path(seeds) / (prefix + entry.path().filename().string()),
                    std::filesystem::copy_options::overwrite_existing, ignored);
        }
    }
    // Tests may leave files or folders without write permission, which can keep remove_all from
    // deleting them or what they contain.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_, ignored))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(dir_, ignored);
    std::filesystem::remove_all(temp_, ignored);
}

void ZipTest::WriteFile(const std::string& name, const std::string& bytes) const {
    // A file some handle still denies writing to (on Windows) fails here,
    // not later as content that is not the case's.
    std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Closing first writes out what the stream still buffers, so the check also catches an error
    // that shows up only then.
    out.close();
    ASSERT_TRUE(out) << "cannot write " << name;
}

std::string ZipTest::ReadFile(const std::string& name) const {
    return ReadPath((dir_ / name).u16string());
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ZipTest::ReadPath(const std::u16string& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// False also comes back for a missing file, so this tells about open handles only when the path
// exists.
bool ZipTest::NotHeldOpen(const std::u16string& path) {
    vqrzip::FileHandle file = vqrzip::FileOpen(path.c_str(), vqrzip::ACCESS_READ_WRITE, vqrzip::SHARE_NONE,
                                               vqrzip::OPEN_EXISTING_FILE);
    if (file == vqrzip::INVALID_FILE) return false;
    vqrzip::FileClose(file);
    return true;
}

}  // namespace ziptest
