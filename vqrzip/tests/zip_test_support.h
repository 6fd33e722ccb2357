// Shared by the archive tests: a fresh directory per test, a fresh temporary
// folder per test, file chores, and hand-made ZIP records for archives the
// library would never write itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vqrzip/file_layer.h"
#include "vqrzip/zip_file.h"
#include "zip_entry_internal.h"
#include "zip_file_internal.h"
#include "zip_failure.h"
#include "zip_io.h"
#include "zip_paths.h"
#include "zip_records.h"

namespace ziptest {

// The library's insides, which the tests judge beside what callers see.
inline vqrzip::ZIP_EntryInternal& Inside(vqrzip::ZIP_FileEntry* entry) {
    return vqrzip::ZIP_EntryInternal::Of(*entry);
}
inline vqrzip::ZIP_EntryInternal& Inside(const vqrzip::ZIP_FileEntry* entry) {
    return vqrzip::ZIP_EntryInternal::Of(*const_cast<vqrzip::ZIP_FileEntry*>(entry));
}
inline vqrzip::ZIP_EntryInternal& Inside(const std::unique_ptr<vqrzip::ZIP_FileEntry>& entry) {
    return vqrzip::ZIP_EntryInternal::Of(*entry);
}
inline vqrzip::ZIP_FileInternal& Inside(vqrzip::ZIP_File& archive) {
    return vqrzip::ZIP_FileInternal::Of(archive);
}
inline const vqrzip::ZIP_FileInternal& Inside(const vqrzip::ZIP_File& archive) {
    return vqrzip::ZIP_FileInternal::Of(archive);
}

// An entry's data written to `target` where it stands, as Save and SaveAs
// write them: the local header, and the data behind it.
int WriteLocalHeader(const vqrzip::ZIP_FileEntry* entry, vqrzip::FileHandle target);
int CopyData(const vqrzip::ZIP_FileEntry* entry, vqrzip::FileHandle target);

// One member of a hand-made archive. Data is stored (method 0) unless
// `method` and `data` say otherwise; `crc` and the sizes follow `data` unless
// given.
struct RawEntry {
    RawEntry() = default;
    RawEntry(std::string entryName, std::string bytes, std::string local = "", std::string central = "",
             std::string entryComment = "")
        : name(std::move(entryName)),
          data(std::move(bytes)),
          localExtra(std::move(local)),
          centralExtra(std::move(central)),
          comment(std::move(entryComment)) {}

    std::string name;
    std::string data;
    std::string localExtra;
    std::string centralExtra;
    std::string comment;
    uint16_t method = 0;
    uint32_t compressedSize = 0xFFFFFFFF;    // default: data's size; any other claims what is not there
    uint32_t uncompressedSize = 0xFFFFFFFF;  // default: data's size
    uint32_t crc = 0;                        // default: CRC-32 of data (method 0)
};

std::string Le16(uint32_t value);
std::string Le32(uint32_t value);
uint32_t Crc(const std::string& bytes);
// Raw deflate of `bytes`, and back.
std::string Deflate(const std::string& bytes);
std::string Inflate(const std::string& raw);

std::string LocalRecord(const RawEntry& entry, const std::string& localName);
std::string LocalRecord(const RawEntry& entry);
std::string CentralHeader(const RawEntry& entry, uint32_t localOffset);
std::string EndRecord(uint32_t entries, uint32_t directorySize, uint32_t directoryOffset,
                      const std::string& comment = "", uint32_t thisDisk = 0, uint32_t directoryDisk = 0);
// Records back to back behind `prefix`, as a well-behaved writer lays them.
std::string BuildArchive(const std::vector<RawEntry>& entries, const std::string& prefix = "",
                         const std::string& comment = "");

// One kind of file layer operation that a test makes fail, as the layer
// names it in FileError.
struct Fault {
    const char* call;
    unsigned mask;
};
// Every kind the layer can be made to fail.
extern const std::vector<Fault> EVERY_FAULT;

// While it lives, the `count`th operation (from 1) of the kinds in `mask`
// fails, and with `forGood` every one after it too: a disk that fails from
// then on.
class InjectedFault {
public:
    InjectedFault(unsigned mask, unsigned count, bool forGood = false);
    ~InjectedFault();
    InjectedFault(const InjectedFault&) = delete;
    InjectedFault& operator=(const InjectedFault&) = delete;
};

// The fail-at-N loop: `attempt(n)` for n = 1, 2, ... until an attempt says
// it met no failure (false), or the test has failed fatally. Each attempt
// makes the n-th operation of what it tests fail (InjectedFault). Returns
// how many attempts met a failure.
unsigned FailEachInTurn(const std::function<bool(unsigned failAt)>& attempt);

// Text that compresses like a log file.
std::string LogText(size_t bytes, unsigned seed = 1);
std::string RandomBytes(size_t bytes, unsigned seed = 1);
// Random bytes written in hexadecimal digits: text that deflates to about
// half, so that a large amount of it still outgrows memory once deflated.
std::string HexNoise(size_t bytes, unsigned seed = 1);

// The uncompressed content of an entry read from `archiveBytes`.
std::string StoredContent(const std::string& archiveBytes, const vqrzip::ZIP_FileEntry* entry);

// Each test works in a folder of its own, and the library's temporary folder
// is one of its own too, beside it, so that what staging leaves there shows.
class ZipTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The names in the test's temporary folder.
    std::vector<std::string> TemporaryFiles() const;
    // Staging holds nothing: no memory, no spill file, nothing in the
    // temporary folder.
    void ExpectNothingStaged() const;

    std::u16string Path(const std::string& name) const { return (dir_ / name).u16string(); }
    std::string NativePath(const std::string& name) const { return (dir_ / name).string(); }
    void WriteFile(const std::string& name, const std::string& bytes) const;
    std::string ReadFile(const std::string& name) const;
    bool Exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }
    static std::string ReadPath(const std::u16string& path);
    static bool PathExists(const std::u16string& path) {
        return std::filesystem::exists(std::filesystem::path(path));
    }
    // True when nothing holds `path` open: an exclusive open succeeds.
    static bool NotHeldOpen(const std::u16string& path);

    std::filesystem::path dir_;
    std::filesystem::path temp_;

private:
    std::string savedTemporaryFolder_;
};

}  // namespace ziptest
