// Staging: temporary files, compression runs, header values, data copies.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "test_platform.h"
#include "zip_file.h"
#include "zip_stream.h"
#include "zip_test_support.h"

using namespace vqrzip;
using ziptest::ZipTest;

namespace {

class EntryTest : public ZipTest {
protected:
    ZIP_FileEntry* Stage(const std::string& source) {
        ZIP_FileEntry* entry = archive_.CreateEntry(u"entry.log");
        EXPECT_NE(entry, nullptr);
        if (entry) {
            EXPECT_EQ(entry->CompressFile(Path(source).c_str(), 0xFFFFFFFF), ZIP_OK);
        }
        return entry;
    }

    // What a staged entry holds, as the bytes of its temporary file.
    static std::string TempData(const ZIP_FileEntry* entry) { return ReadPath(entry->TempPath()); }

    FileHandle OpenSource(const std::string& name) {
        return FileOpen(Path(name).c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE, false);
    }

    ZIP_File archive_;
};

TEST_F(EntryTest, CreatedEntryHasItsDefaultsAndAFreshEmptyTemporaryFile) {
    ZIP_FileEntry* entry = archive_.CreateEntry(u"bri_mo\\Sub\\Trace.LOG");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->State(), ENTRY_STAGED);
    EXPECT_EQ(entry->versionMadeBy, 0u);
    EXPECT_EQ(entry->versionNeeded, 20u);
    EXPECT_EQ(entry->flags, 0u);
    EXPECT_EQ(entry->method, 8);
    EXPECT_EQ(entry->internalAttributes, 0u);
    EXPECT_EQ(entry->diskNumberStart, 0u);
    EXPECT_EQ(entry->extraField.Length() + entry->centralExtraField.Length() + entry->comment.Length(), 0u);
    EXPECT_STREQ(entry->name.Data(), "bri_mo\\Sub\\Trace.LOG");
    EXPECT_EQ(entry->ArchiveFile(), INVALID_FILE);

    WideChar directory[260];
    ASSERT_TRUE(TempDirectory(directory, 260));
    std::u16string path(entry->TempPath());
    std::u16string dir(directory);
    ASSERT_EQ(path.substr(0, dir.size()), dir);
    std::string name(path.begin() + static_cast<std::ptrdiff_t>(dir.size()), path.end());
    EXPECT_TRUE(std::regex_match(
        name, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.tmp")))
        << name;
    EXPECT_TRUE(PathExists(path));
    EXPECT_EQ(ReadPath(path), "");

    // A 10-byte name and no data.
    ZIP_FileEntry* small = archive_.CreateEntry(u"0123456789");
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->LocalRecordSize(), 40u);
    EXPECT_EQ(small->CentralRecordSize(), 56u);
}

TEST_F(EntryTest, EntriesOfTheSameNameNeverShareATemporaryFile) {
    std::set<std::u16string> paths;
    for (int i = 0; i < 20; ++i) paths.insert(archive_.CreateEntry(u"same.log")->TempPath());
    EXPECT_EQ(paths.size(), 20u);
}

// Names the code page spells stay in it; any other goes in UTF-8 with flag bit
// 11, so that two such names never come out as the same string of "?".
TEST_F(EntryTest, NamesAreInTheAnsiCodePageOrElseInUtf8) {
    EXPECT_EQ(archive_.CreateEntry(nullptr), nullptr);
    struct Case {
        const char16_t* name;
        const char* stored;
        uint32_t flags;
    } cases[] = {
        {u"bri_mo\\caf\u00e9\u20ac.log", "bri_mo\\caf\xe9\x80.log", 0},
        {u"caf\u00e9 \u4e2d.log", "caf\xc3\xa9 \xe4\xb8\xad.log", 0x800},
        {u"\u0436\u0443\u0440\u043d\u0430\u043b.log", "\xd0\xb6\xd1\x83\xd1\x80\xd0\xbd\xd0\xb0\xd0\xbb.log",
         0x800},
    };
    for (const Case& c : cases) {
        ZIP_FileEntry* entry = archive_.CreateEntry(c.name);
        ASSERT_NE(entry, nullptr);
        EXPECT_STREQ(entry->name.Data(), c.stored);
        EXPECT_EQ(entry->flags, c.flags);
        // The compression level's bits join the name's.
        WriteFile("source.txt", "text");
        ASSERT_EQ(entry->CompressFile(Path("source.txt").c_str(), 0xFFFFFFFF), ZIP_OK);
        EXPECT_EQ(entry->flags, c.flags);
    }
    archive_.Close();
    // Longer than a 16-bit length can say.
    EXPECT_EQ(archive_.CreateEntry(std::u16string(0x10000, u'n').c_str()), nullptr);
    EXPECT_NE(archive_.CreateEntry(std::u16string(0xFFFF, u'n').c_str()), nullptr);
    EXPECT_EQ(archive_.EntryCount(), 1);
}

TEST_F(EntryTest, CompressFileRecordsContentCrcAndSizes) {
    struct Case {
        const char* what;
        std::string content;
        uint32_t limit;
    } cases[] = {
        {"empty source", "", 0xFFFFFFFF},
        {"one byte", "x", 0xFFFFFFFF},
        {"exactly one read", ziptest::LogText(16384), 0xFFFFFFFF},
        {"several reads of log text", ziptest::LogText(200000), 0xFFFFFFFF},
        {"incompressible, several output buffers", ziptest::RandomBytes(70000), 0xFFFFFFFF},
        {"limit 0", ziptest::LogText(5000), 0},
        {"limit inside the first read", ziptest::LogText(5000), 1234},
        {"limit past the first read", ziptest::LogText(50000), 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile("source.txt", c.content);
        ZIP_FileEntry* entry = archive_.CreateEntry(u"source.txt");
        ASSERT_EQ(entry->CompressFile(Path("source.txt").c_str(), c.limit), ZIP_OK);
        std::string expected = c.content.substr(0, c.limit);
        std::string data = TempData(entry);
        EXPECT_EQ(ziptest::Inflate(data), expected);
        EXPECT_EQ(entry->crc, ziptest::Crc(expected));
        EXPECT_EQ(entry->uncompressedSize, expected.size());
        EXPECT_EQ(entry->compressedSize, data.size());
        EXPECT_EQ(entry->DataLength(), entry->compressedSize);
        EXPECT_EQ(entry->flags, 0u);
        EXPECT_EQ(entry->State(), ENTRY_STAGED);
        if (expected.empty()) {
            EXPECT_EQ(data.size(), 2u);
        }
    }
}

TEST_F(EntryTest, OutputOfWholeBuffersIsWrittenInFull) {
    // Stored output is as long as its input: two full output buffers, the
    // last of which only the end of the run writes.
    std::string content = ziptest::RandomBytes(2 * ZIP_COPY_CHUNK);
    WriteFile("source.bin", content);
    ZIP_FileEntry* entry = archive_.CreateEntry(u"whole.bin");
    entry->method = 0;
    FileHandle source = OpenSource("source.bin");
    ASSERT_EQ(entry->CompressFromHandle(source, 0xFFFFFFFF, -1), ZIP_OK);
    FileClose(source);
    EXPECT_EQ(entry->DataLength(), 2 * ZIP_COPY_CHUNK);
    EXPECT_EQ(TempData(entry), content);
}

TEST_F(EntryTest, LevelsSetTheDeflateOptionBits) {
    WriteFile("source.txt", ziptest::LogText(3000));
    struct Case {
        int32_t level;
        uint32_t flags;
    } cases[] = {{-1, 0}, {0, 0}, {1, 6}, {2, 4}, {3, 0}, {6, 0}, {8, 2}, {9, 2}};
    for (const Case& c : cases) {
        ZIP_FileEntry* entry = archive_.CreateEntry(u"level.txt");
        FileHandle source = OpenSource("source.txt");
        ASSERT_EQ(entry->CompressFromHandle(source, 0xFFFFFFFF, c.level), ZIP_OK);
        FileClose(source);
        EXPECT_EQ(entry->flags, c.flags) << "level " << c.level;
        EXPECT_EQ(ziptest::Inflate(TempData(entry)), ReadFile("source.txt"));
    }
}

TEST_F(EntryTest, MethodZeroStoresTheBytesAsTheyAre) {
    std::string content = ziptest::LogText(40000);
    WriteFile("source.txt", content);
    ZIP_FileEntry* entry = archive_.CreateEntry(u"stored.txt");
    entry->method = 0;
    entry->flags = 6;
    FileHandle source = OpenSource("source.txt");
    ASSERT_EQ(entry->CompressFromHandle(source, 0xFFFFFFFF, 9), ZIP_OK);
    FileClose(source);
    EXPECT_EQ(TempData(entry), content);
    EXPECT_EQ(entry->flags, 0u);
    EXPECT_EQ(entry->compressedSize, content.size());
    EXPECT_EQ(entry->uncompressedSize, content.size());
    EXPECT_EQ(entry->crc, ziptest::Crc(content));
}

TEST_F(EntryTest, CompressingAgainStartsAfresh) {
    WriteFile("long.txt", ziptest::LogText(100000));
    WriteFile("short.txt", "short");
    ZIP_FileEntry* entry = archive_.CreateEntry(u"again.txt");
    ASSERT_EQ(entry->CompressFile(Path("long.txt").c_str(), 0xFFFFFFFF), ZIP_OK);
    ASSERT_EQ(entry->CompressFile(Path("short.txt").c_str(), 0xFFFFFFFF), ZIP_OK);
    EXPECT_EQ(ziptest::Inflate(TempData(entry)), "short");
    EXPECT_EQ(entry->uncompressedSize, 5u);
}

TEST_F(EntryTest, CompressFileTakesTimeAndAttributesOfTheSource) {
    WriteFile("dated.log", "dated");
    ASSERT_TRUE(test_platform::SetLocalWriteTime(NativePath("dated.log"), 2023, 7, 14, 15, 42, 36));
    std::filesystem::permissions(dir_ / "dated.log", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    ZIP_FileEntry* entry = Stage("dated.log");
    EXPECT_EQ(entry->date, uint32_t((2023 - 1980) << 9 | 7 << 5 | 14));
    EXPECT_EQ(entry->time, uint32_t(15 << 11 | 42 << 5 | 36 / 2));
    EXPECT_EQ(entry->externalAttributes, FileAttributes(Path("dated.log").c_str()));
    EXPECT_NE(entry->externalAttributes & ATTRIBUTE_READONLY, 0u);
}

TEST_F(EntryTest, UnopenableSourceLeavesTheEntryAsItWas) {
    ZIP_FileEntry* entry = archive_.CreateEntry(u"missing.log");
    EXPECT_EQ(entry->CompressFile(Path("missing.log").c_str(), 0xFFFFFFFF), ZIP_ERR_FILE);
    EXPECT_EQ(entry->Error().code, ZIP_ERR_FILE);
    EXPECT_STREQ(entry->Error().call, "open");
    EXPECT_NE(entry->Error().system, 0);
    EXPECT_EQ(std::u16string(entry->ErrorPath()), Path("missing.log"));
    EXPECT_EQ(entry->compressedSize + entry->uncompressedSize + entry->crc + entry->DataLength(), 0u);
    EXPECT_EQ(entry->date + entry->time + entry->externalAttributes, 0u);
    EXPECT_EQ(TempData(entry), "");
}

TEST_F(EntryTest, FailedSourceReadIsAFailureAndReleasesTheTemporaryFile) {
    ZIP_FileEntry* entry = archive_.CreateEntry(u"unreadable.log");
    EXPECT_EQ(entry->CompressFromHandle(INVALID_FILE, 0xFFFFFFFF, -1), ZIP_ERR_FILE);
    // The run kept the read's failure, not the end of the run that followed it.
    EXPECT_STREQ(entry->Error().call, "read");
    EXPECT_EQ(entry->ErrorPath(), nullptr) << "the caller knows its source";
    EXPECT_TRUE(NotHeldOpen(entry->TempPath()));
    EXPECT_EQ(entry->State(), ENTRY_STAGED);
}

TEST_F(EntryTest, StreamOperationsRefuseBadArguments) {
    ZIP_FileEntry* entry = archive_.CreateEntry(u"stream.log");
    ZIP_StreamState run;
    run.level = -1;
    EXPECT_EQ(entry->BeginStream(nullptr), ZIP_ERR_PARAM);
    EXPECT_EQ(entry->EndStream(nullptr), ZIP_ERR_PARAM);
    const uint8_t byte = 0;
    EXPECT_EQ(entry->WriteStream(&byte, 1, nullptr), ZIP_ERR_PARAM);
    EXPECT_EQ(entry->WriteStream(nullptr, 1, &run), ZIP_ERR_PARAM);
    EXPECT_EQ(entry->WriteStream(&byte, 0, &run), ZIP_ERR_PARAM);
    EXPECT_EQ(entry->Error().code, ZIP_ERR_PARAM);
    EXPECT_EQ(entry->Error().call, nullptr);
    entry->method = 12;
    EXPECT_EQ(entry->BeginStream(&run), ZIP_ERR_PARAM);
    entry->method = 8;

    ZIP_FileEntry unstaged;
    unstaged.method = 8;
    EXPECT_EQ(unstaged.BeginStream(&run), ZIP_ERR_FILE);

    // The compressor refuses the level after the temporary file was opened.
    WriteFile("source.txt", "text");
    FileHandle source = OpenSource("source.txt");
    EXPECT_EQ(entry->CompressFromHandle(source, 0xFFFFFFFF, 42), ZIP_ERR_IO);
    FileClose(source);
    EXPECT_TRUE(NotHeldOpen(entry->TempPath()));
}

TEST_F(EntryTest, CopyDataSourcesAndFailures) {
    ZIP_FileEntry* empty = archive_.CreateEntry(u"empty.log");
    WriteFile("target.bin", "");
    FileHandle target =
        FileOpen(Path("target.bin").c_str(), ACCESS_READ_WRITE, SHARE_NONE, CREATE_ALWAYS_FILE, false);
    ASSERT_NE(target, INVALID_FILE);
    EXPECT_EQ(empty->CopyData(INVALID_FILE), ZIP_ERR_FILE);
    // Nothing staged yet: nothing written.
    EXPECT_EQ(empty->CopyData(target), ZIP_OK);

    ZIP_FileEntry blank;
    EXPECT_EQ(blank.CopyData(target), ZIP_ERR_FILE);

    // Stored entries copy from the archive they were read from; one that
    // claims more data than the file holds fails.
    ziptest::RawEntry whole{"whole.txt", "3456"};
    ziptest::RawEntry claiming{"claiming.txt", "78"};
    claiming.compressedSize = 0x10000;
    WriteFile("stored.zip", ziptest::BuildArchive({whole, claiming}));
    ZIP_File stored;
    ASSERT_EQ(stored.Open(Path("stored.zip").c_str(), 1), ZIP_OK);
    EXPECT_EQ(stored.Entry(0)->CopyData(target), ZIP_OK);
    EXPECT_EQ(stored.Entry(1)->CopyData(target), ZIP_ERR_FILE);
    EXPECT_EQ(stored.Entry(1)->Error().call, nullptr) << "the archive merely ended";
    SetFileFaults(FAULT_SEEK, [](unsigned) { return true; });
    EXPECT_EQ(stored.Entry(0)->CopyData(target), ZIP_ERR_SEEK);
    SetFileFaults(0, nullptr);
    EXPECT_STREQ(stored.Entry(0)->Error().call, "seek");
    EXPECT_EQ(stored.Entry(0)->ErrorPath(), nullptr) << "the archive object names its archive";
    FileClose(target);
    EXPECT_EQ(ReadFile("target.bin"), "3456");
}

TEST_F(EntryTest, CloseDeletesTheTemporaryFilesOfStagedEntries) {
    WriteFile("source.txt", "content");
    std::u16string compressed = Stage("source.txt")->TempPath();
    std::u16string untouched = archive_.CreateEntry(u"never.log")->TempPath();
    ASSERT_TRUE(PathExists(compressed) && PathExists(untouched));
    archive_.Close();
    EXPECT_FALSE(PathExists(compressed));
    EXPECT_FALSE(PathExists(untouched));
}

}  // namespace
