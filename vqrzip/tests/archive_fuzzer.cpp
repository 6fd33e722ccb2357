// libFuzzer target. The input's first bytes go through the record decoders;
// then the whole input is an archive file: opened for update, given a new
// entry, saved in place (cancelled at a write its last byte picks, or not at
// all) and opened again. Whatever the input, nothing may crash or touch
// memory it does not own, and:
// - a save that succeeds leaves an archive that opens again with every entry
//   it held, in order, and the new one behind them;
// - a save that fails, cancelled or not, leaves the file byte for byte as it
//   was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "vqrzip/zip_file.h"
#include "zip_failure.h"
#include "zip_io.h"
#include "zip_paths.h"
#include "zip_records.h"

using namespace vqrzip;

namespace {

std::string scratch;

std::u16string Wide(const std::string& path) {
    return std::u16string(path.begin(), path.end());
}

bool WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

std::string ReadBytes(const std::string& path) {
    std::string bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return bytes;
    char chunk[4096];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, got);
    std::fclose(file);
    return bytes;
}

std::vector<std::string> Names(const ZIP_File& archive) {
    std::vector<std::string> names;
    for (int i = 0; i < archive.EntryCount(); ++i)
        names.emplace_back(archive.Entry(i)->Header().name.Data(), archive.Entry(i)->Header().name.Length());
    return names;
}

void Require(bool holds) {
    if (!holds) std::abort();
}

// Answers false at the write the context counts down to.
bool CountDown(void* context, uint32_t) {
    unsigned* left = static_cast<unsigned*>(context);
    return --*left != 0;
}

void DecodeRecords(const uint8_t* data, size_t size) {
    ZIP_LocalHeader local;
    ZIP_CentralHeader central;
    ZIP_EndRecord end;
    uint8_t bytes[ZIP_CENTRAL_HEADER_SIZE];
    if (size >= ZIP_END_RECORD_SIZE && DecodeEndRecord(data, &end)) {
        EncodeEndRecord(end, bytes);
        Require(std::equal(bytes, bytes + ZIP_END_RECORD_SIZE, data));
    }
    if (size >= ZIP_LOCAL_HEADER_SIZE && DecodeLocalHeader(data, &local)) {
        EncodeLocalHeader(local, bytes);
        Require(std::equal(bytes, bytes + ZIP_LOCAL_HEADER_SIZE, data));
    }
    if (size >= ZIP_CENTRAL_HEADER_SIZE && DecodeCentralHeader(data, &central)) {
        EncodeCentralHeader(central, bytes);
        Require(std::equal(bytes, bytes + ZIP_CENTRAL_HEADER_SIZE, data));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/vqrzip-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) std::abort();
    scratch = made;
    // Staged entries go to the scratch folder too.
    setenv("TMPDIR", made, 1);
    const std::string log = "2026-12-17 08:00:00 [1234] INFO update service started\r\n";
    if (!WriteBytes(scratch + "/new.log", reinterpret_cast<const uint8_t*>(log.data()), log.size()))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DecodeRecords(data, size);

    const std::string path = scratch + "/archive.zip";
    if (!WriteBytes(path, data, size)) std::abort();
    std::vector<std::string> before;
    int saved;
    {
        ZIP_File archive;
        if (archive.Open(Wide(path).c_str(), ZIP_OPEN_UPDATE) != ZIP_OK) return 0;
        before = Names(archive);
        ZIP_FileEntry* entry = archive.CreateEntry(u"fuzz\\new.log");
        Require(entry && entry->CompressFile(Wide(scratch + "/new.log").c_str(), 0xFFFFFFFFu) == ZIP_OK);
        unsigned stopAt = data[size - 1] % 4;
        ZIP_Progress progress;
        if (stopAt != 0) {
            progress.report = CountDown;
            progress.context = &stopAt;
        }
        archive.SetProgress(progress);
        saved = archive.Save();
    }
    if (saved != ZIP_OK) {
        Require(ReadBytes(path) == std::string(reinterpret_cast<const char*>(data), size));
        return 0;
    }
    ZIP_File reopened;
    Require(reopened.Open(Wide(path).c_str(), ZIP_OPEN_READ_ONLY) == ZIP_OK);
    before.push_back("fuzz\\new.log");
    Require(Names(reopened) == before);
    return 0;
}
