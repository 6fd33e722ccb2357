// Staging: compression runs, header values, data copies, and where staged
// data wait: memory within its bounds, spill files past them.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "test_platform.h"
#include "vqrzip/zip_file.h"
#include "zip_test_support.h"

using namespace vqrzip;
using ziptest::Inside;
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

    // What a staged entry holds, as CopyData writes it.
    std::string StagedData(ZIP_FileEntry* entry) {
        std::filesystem::remove(NativePath("staged.bin"));
        FileHandle target =
            FileOpen(Path("staged.bin").c_str(), ACCESS_READ_WRITE, SHARE_NONE, CREATE_NEW_FILE);
        EXPECT_EQ(ziptest::CopyData(entry, target), ZIP_OK);
        FileClose(target);
        return ReadFile("staged.bin");
    }

    // What a staged entry holds once taken out of its method.
    std::string StagedContent(ZIP_FileEntry* entry) {
        const std::string data = StagedData(entry);
        return entry->Header().method == 8 ? ziptest::Inflate(data) : data;
    }

    FileHandle OpenSource(const std::string& name) {
        return FileOpen(Path(name).c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE);
    }

    ZIP_File archive_;
};

TEST_F(EntryTest, CreatedEntryHasItsDefaultsAndHoldsNothing) {
    ZIP_FileEntry* entry = archive_.CreateEntry(u"bri_mo\\Sub\\Trace.LOG");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->State(), ENTRY_STAGED);
    EXPECT_EQ(entry->Header().versionMadeBy, 0u);
    EXPECT_EQ(entry->Header().versionNeeded, 20u);
    EXPECT_EQ(entry->Header().flags, 0u);
    EXPECT_EQ(entry->Header().method, 8);
    EXPECT_EQ(entry->Header().internalAttributes, 0u);
    EXPECT_EQ(entry->Header().diskNumberStart, 0u);
    EXPECT_EQ(entry->Header().extraField.Length() + entry->Header().centralExtraField.Length() +
                  entry->Header().comment.Length(),
              0u);
    EXPECT_STREQ(entry->Header().name.Data(), "bri_mo\\Sub\\Trace.LOG");
    EXPECT_EQ(Inside(entry).ArchiveFile(), INVALID_FILE);
    // No file is made for an entry, and no memory is taken before its data.
    ExpectNothingStaged();
    EXPECT_EQ(StagedData(entry), "");

    // A 10-byte name and no data.
    ZIP_FileEntry* small = archive_.CreateEntry(u"0123456789");
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(Inside(small).LocalRecordSize(), 40u);
    EXPECT_EQ(Inside(small).CentralRecordSize(), 56u);
}

// Even with no temporary folder to be had, entries are made, and small ones
// are compressed; only a spill needs the folder.
TEST_F(EntryTest, EntriesNeedNoTemporaryFolderUntilTheySpill) {
    std::filesystem::remove(temp_);
    WriteFile("small.log", ziptest::LogText(5000));
    ZIP_FileEntry* entry = archive_.CreateEntry(u"small.log");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->CompressFile(Path("small.log").c_str(), 0xFFFFFFFF), ZIP_OK);
    EXPECT_EQ(StagedContent(entry), ReadFile("small.log"));

    WriteFile("large.bin", ziptest::HexNoise(3 * ZIP_STAGE_ENTRY_MEMORY));
    EXPECT_EQ(entry->CompressFile(Path("large.bin").c_str(), 0xFFFFFFFF), ZIP_ERR_FILE);
    EXPECT_STREQ(entry->Error().call, "open");
    ASSERT_NE(entry->Error().Path(), nullptr);
    EXPECT_EQ(std::filesystem::path(entry->Error().Path()), temp_ / "");
    const ZIP_StagingUse use = StagingUse();
    EXPECT_EQ(use.bytes, 0u);
    EXPECT_EQ(use.files, 0u);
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
        EXPECT_STREQ(entry->Header().name.Data(), c.stored);
        EXPECT_EQ(entry->Header().flags, c.flags);
        // The compression level's bits join the name's.
        WriteFile("source.txt", "text");
        ASSERT_EQ(entry->CompressFile(Path("source.txt").c_str(), 0xFFFFFFFF), ZIP_OK);
        EXPECT_EQ(entry->Header().flags, c.flags);
    }
    EXPECT_EQ(archive_.Close(), ZIP_OK);
    // Longer than a 16-bit length can say.
    EXPECT_EQ(archive_.CreateEntry(std::u16string(0x10000, u'n').c_str()), nullptr);
    EXPECT_NE(archive_.CreateEntry(std::u16string(0xFFFF, u'n').c_str()), nullptr);
    EXPECT_EQ(archive_.EntryCount(), 1);
}

// A source is deflated whole below the piece threshold and in pieces from
// it on; what does not deflate to fewer bytes than it has is stored as it
// is, with no deflate option bits.
TEST_F(EntryTest, CompressFileRecordsContentCrcAndSizes) {
    const uint32_t pieced = ZIP_CHUNKED_MINIMUM;
    struct Case {
        const char* what;
        std::string content;
        uint32_t limit;
        int32_t method;
    } cases[] = {
        {"empty source", "", 0xFFFFFFFF, 0},
        {"one byte", "x", 0xFFFFFFFF, 0},
        {"log text", ziptest::LogText(200000), 0xFFFFFFFF, 8},
        {"random bytes", ziptest::RandomBytes(70000), 0xFFFFFFFF, 0},
        {"log text just below the piece threshold", ziptest::LogText(pieced - 1), 0xFFFFFFFF, 8},
        {"log text from the piece threshold on", ziptest::LogText(pieced + 12345), 0xFFFFFFFF, 8},
        {"random bytes from the piece threshold on", ziptest::RandomBytes(pieced + 777), 0xFFFFFFFF, 0},
        {"limit 0", ziptest::LogText(5000), 0, 0},
        {"limit inside the source", ziptest::LogText(50000), 20000, 8},
        {"limit at the piece threshold", ziptest::LogText(pieced + 5000), pieced, 8},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = "source" + std::to_string(made++) + ".txt";
        WriteFile(source, c.content);
        ZIP_FileEntry* entry = archive_.CreateEntry(u"source.txt");
        ASSERT_EQ(entry->CompressFile(Path(source).c_str(), c.limit), ZIP_OK);
        const std::string expected = c.content.substr(0, c.limit);
        const std::string data = StagedData(entry);
        EXPECT_EQ(entry->Header().method, c.method);
        EXPECT_TRUE((c.method == 8 ? ziptest::Inflate(data) : data) == expected);
        if (c.method == 8) {
            EXPECT_LT(data.size(), expected.size());
        }
        EXPECT_EQ(entry->Header().crc, ziptest::Crc(expected));
        EXPECT_EQ(entry->Header().uncompressedSize, expected.size());
        EXPECT_EQ(entry->Header().compressedSize, data.size());
        EXPECT_EQ(Inside(entry).DataLength(), entry->Header().compressedSize);
        EXPECT_EQ(entry->Header().flags, 0u);
        EXPECT_EQ(entry->State(), ENTRY_STAGED);
    }
}

// Stored or deflated, a name in UTF-8 keeps its flag.
TEST_F(EntryTest, StoredEntriesKeepTheNameFlagAlone) {
    WriteFile("random.bin", ziptest::RandomBytes(5000));
    WriteFile("text.log", ziptest::LogText(5000));
    for (const char* source : {"random.bin", "text.log"}) {
        SCOPED_TRACE(source);
        ZIP_FileEntry* entry = archive_.CreateEntry(u"\u4e2d.log");
        ASSERT_EQ(entry->CompressFile(Path(source).c_str(), 0xFFFFFFFF), ZIP_OK);
        EXPECT_EQ(entry->Header().flags, 0x800u);
    }
}

TEST_F(EntryTest, CompressingAgainStartsAfresh) {
    WriteFile("long.txt", ziptest::LogText(100000));
    WriteFile("short.txt", "short");
    ZIP_FileEntry* entry = archive_.CreateEntry(u"again.txt");
    ASSERT_EQ(entry->CompressFile(Path("long.txt").c_str(), 0xFFFFFFFF), ZIP_OK);
    ASSERT_EQ(entry->CompressFile(Path("short.txt").c_str(), 0xFFFFFFFF), ZIP_OK);
    EXPECT_EQ(StagedContent(entry), "short");
    EXPECT_EQ(entry->Header().uncompressedSize, 5u);
}

TEST_F(EntryTest, CompressFileTakesTimeAndAttributesOfTheSource) {
    WriteFile("dated.log", "dated");
    ASSERT_TRUE(test_platform::SetLocalWriteTime(NativePath("dated.log"), 2023, 7, 14, 15, 42, 36));
    std::filesystem::permissions(dir_ / "dated.log", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    ZIP_FileEntry* entry = Stage("dated.log");
    EXPECT_EQ(entry->Header().date, uint32_t((2023 - 1980) << 9 | 7 << 5 | 14));
    EXPECT_EQ(entry->Header().time, uint32_t(15 << 11 | 42 << 5 | 36 / 2));
    EXPECT_EQ(entry->Header().externalAttributes, FileAttributes(Path("dated.log").c_str()));
    EXPECT_NE(entry->Header().externalAttributes & ATTRIBUTE_READONLY, 0u);
}

TEST_F(EntryTest, UnopenableSourceLeavesTheEntryAsItWas) {
    ZIP_FileEntry* entry = archive_.CreateEntry(u"missing.log");
    EXPECT_EQ(entry->CompressFile(Path("missing.log").c_str(), 0xFFFFFFFF), ZIP_ERR_FILE);
    EXPECT_EQ(entry->Error().code, ZIP_ERR_FILE);
    EXPECT_STREQ(entry->Error().call, "open");
    EXPECT_NE(entry->Error().system, 0);
    EXPECT_EQ(std::u16string(entry->Error().Path()), Path("missing.log"));
    EXPECT_EQ(entry->Header().compressedSize + entry->Header().uncompressedSize + entry->Header().crc +
                  Inside(entry).DataLength(),
              0u);
    EXPECT_EQ(entry->Header().date + entry->Header().time + entry->Header().externalAttributes, 0u);
    EXPECT_EQ(StagedData(entry), "");
}

// A run that fails keeps none of its data, and an archive that holds the
// entry cannot be written until a run succeeds.
TEST_F(EntryTest, FailedSourceReadIsAFailureAndKeepsNoData) {
    ZIP_FileEntry* entry = archive_.CreateEntry(u"unreadable.log");
    EXPECT_EQ(entry->CompressOpenFile(INVALID_FILE, 0xFFFFFFFF), ZIP_ERR_FILE);
    // The run kept the read's failure, not the end of the run that followed it.
    EXPECT_STREQ(entry->Error().call, "read");
    EXPECT_EQ(entry->Error().Path(), nullptr) << "the caller knows its source";
    EXPECT_EQ(entry->State(), ENTRY_STAGED);
    ExpectNothingStaged();
    EXPECT_EQ(archive_.SaveAs(Path("failed.zip").c_str(), ZIP_SAVE_AND_CLOSE), ZIP_ERR_FILE);
    EXPECT_FALSE(Exists("failed.zip"));

    WriteFile("source.txt", "readable");
    ASSERT_EQ(entry->CompressFile(Path("source.txt").c_str(), 0xFFFFFFFF), ZIP_OK);
    ASSERT_EQ(archive_.SaveAs(Path("whole.zip").c_str(), ZIP_SAVE_AND_REOPEN), ZIP_OK);
    EXPECT_EQ(ziptest::StoredContent(ReadFile("whole.zip"), archive_.Entry(0)), "readable");
}

// Only a staged entry takes a run; a run in pieces that lost a piece ends
// in failure, and the entry holds nothing to write.
TEST_F(EntryTest, RunsNeedAStagedEntryAndAllTheirPieces) {
    std::unique_ptr<ZIP_FileEntry> unstaged = ZIP_EntryInternal::Make();
    WriteFile("source.txt", "text");
    FileHandle source = OpenSource("source.txt");
    EXPECT_EQ(unstaged->CompressOpenFile(source, 0xFFFFFFFF), ZIP_ERR_FILE);
    EXPECT_EQ(unstaged->BeginChunks(4), ZIP_ERR_FILE);
    EXPECT_EQ(unstaged->AddChunk(ZIP_Chunk()), ZIP_ERR_PARAM);

    ZIP_FileEntry* entry = archive_.CreateEntry(u"pieces.log");
    const std::string text = ziptest::LogText(1000);
    ZIP_Chunk piece;
    ASSERT_EQ(entry->BeginChunks(2000), ZIP_OK);
    ASSERT_EQ(piece.Deflate(reinterpret_cast<const uint8_t*>(text.data()), 1000, false), ZIP_OK);
    ASSERT_EQ(entry->AddChunk(piece), ZIP_OK);
    ZIP_Progress stop;
    stop.report = [](void*, uint32_t) { return false; };
    entry->SetProgress(stop);
    EXPECT_EQ(entry->AddChunk(piece), ZIP_ERR_CANCELLED);
    entry->SetProgress(ZIP_Progress());
    EXPECT_EQ(entry->EndChunks(source), ZIP_ERR_PARAM);
    FileClose(source);
    ExpectNothingStaged();
    EXPECT_EQ(archive_.SaveAs(Path("failed.zip").c_str(), ZIP_SAVE_AND_CLOSE), ZIP_ERR_FILE);
}

TEST_F(EntryTest, CopyDataSourcesAndFailures) {
    ZIP_FileEntry* empty = archive_.CreateEntry(u"empty.log");
    FileHandle target = FileOpen(Path("target.bin").c_str(), ACCESS_READ_WRITE, SHARE_NONE, CREATE_NEW_FILE);
    ASSERT_NE(target, INVALID_FILE);
    // Nothing staged yet: nothing written.
    EXPECT_EQ(ziptest::CopyData(empty, target), ZIP_OK);

    std::unique_ptr<ZIP_FileEntry> blank = ZIP_EntryInternal::Make();
    EXPECT_EQ(ziptest::CopyData(blank.get(), target), ZIP_ERR_FILE);

    // Stored entries copy from the archive they were read from; one that
    // claims more data than the file holds fails.
    ziptest::RawEntry whole{"whole.txt", "3456"};
    ziptest::RawEntry claiming{"claiming.txt", "78"};
    claiming.compressedSize = 0x10000;
    WriteFile("stored.zip", ziptest::BuildArchive({whole, claiming}));
    ZIP_File stored;
    ASSERT_EQ(stored.Open(Path("stored.zip").c_str(), ZIP_OPEN_READ_ONLY), ZIP_OK);
    EXPECT_EQ(ziptest::CopyData(stored.Entry(0), target), ZIP_OK);
    EXPECT_EQ(ziptest::CopyData(stored.Entry(1), target), ZIP_ERR_FILE);
    EXPECT_EQ(stored.Entry(1)->Error().call, nullptr) << "the archive merely ended";
    SetFileFaults(FAULT_SEEK, [](unsigned) { return true; });
    EXPECT_EQ(ziptest::CopyData(stored.Entry(0), target), ZIP_ERR_SEEK);
    SetFileFaults(0, nullptr);
    EXPECT_STREQ(stored.Entry(0)->Error().call, "seek");
    EXPECT_EQ(stored.Entry(0)->Error().Path(), nullptr) << "the archive object names its archive";
    FileClose(target);
    EXPECT_EQ(ReadFile("target.bin"), "3456");
}

TEST_F(EntryTest, CloseLetsGoOfWhatStagedEntriesHold) {
    WriteFile("small.txt", "content");
    WriteFile("large.bin", ziptest::RandomBytes(ZIP_STAGE_ENTRY_MEMORY + 1000));
    Stage("small.txt");
    ZIP_FileEntry* large = archive_.CreateEntry(u"large.bin");
    ASSERT_EQ(large->CompressFile(Path("large.bin").c_str(), 0xFFFFFFFF), ZIP_OK);
    archive_.CreateEntry(u"never.log");
    EXPECT_EQ(StagingUse().files, 1u);
    EXPECT_EQ(archive_.Close(), ZIP_OK);
    ExpectNothingStaged();
}

// The memory an entry keeps is what its data need: a small entry does not
// hold a whole output buffer.
TEST_F(EntryTest, SmallEntriesHoldOnlyTheirBytes) {
    WriteFile("small.log", ziptest::LogText(3000));
    WriteFile("medium.log", ziptest::LogText(300000));
    ZIP_FileEntry* small = Stage("small.log");
    EXPECT_LT(small->Header().compressedSize, 1000u);
    EXPECT_EQ(StagingUse().bytes, small->Header().compressedSize);
    ZIP_FileEntry* medium = Stage("medium.log");
    EXPECT_GT(medium->Header().compressedSize, 16384u);
    EXPECT_EQ(StagingUse().bytes, uint64_t(small->Header().compressedSize) + medium->Header().compressedSize);
    EXPECT_EQ(StagingUse().files, 0u);
}

// Incompressible data beyond an entry's bound spill into a file: the entry
// keeps at most its bound in memory while it runs, none once it holds the
// file, and its data come back whole. Saved, it holds nothing any more.
TEST_F(EntryTest, EntryPastItsBoundSpillsAndRoundTrips) {
    // In pieces, so that the run is watched while it stages.
    const std::string content = ziptest::HexNoise(2 * ZIP_CHUNKED_MINIMUM + 500000);
    WriteFile("large.bin", content);
    ZIP_FileEntry* entry = archive_.CreateEntry(u"large.bin");
    static uint64_t mostHeld;
    mostHeld = 0;
    ZIP_Progress watch;
    watch.report = [](void*, uint32_t) {
        mostHeld = std::max(mostHeld, StagingUse().bytes);
        return true;
    };
    entry->SetProgress(watch);
    ASSERT_EQ(entry->CompressFile(Path("large.bin").c_str(), 0xFFFFFFFF), ZIP_OK);
    EXPECT_GT(entry->Header().compressedSize, ZIP_STAGE_ENTRY_MEMORY);
    EXPECT_GT(mostHeld, 0u);
    EXPECT_LE(mostHeld, ZIP_STAGE_ENTRY_MEMORY);
    ZIP_StagingUse use = StagingUse();
    EXPECT_EQ(use.bytes, 0u);
    EXPECT_EQ(use.files, 1u);
    // Read back as often as asked.
    EXPECT_TRUE(StagedContent(entry) == content);
    EXPECT_TRUE(StagedContent(entry) == content);

    ASSERT_EQ(archive_.SaveAs(Path("large.zip").c_str(), ZIP_SAVE_AND_REOPEN), ZIP_OK);
    ExpectNothingStaged();
    EXPECT_EQ(ziptest::StoredContent(ReadFile("large.zip"), archive_.Entry(0)), content);
}

// Entries compressed on several threads at once share the process's bound:
// past it they spill, whatever entry reaches it first, and every byte is
// counted once.
TEST_F(EntryTest, EntriesTogetherStayWithinTheProcesssBound) {
    const int count = int(ZIP_STAGE_TOTAL_MEMORY / ZIP_STAGE_ENTRY_MEMORY) + 2;
    const std::string content = ziptest::RandomBytes(ZIP_STAGE_ENTRY_MEMORY);
    WriteFile("bound.bin", content);
    std::vector<std::unique_ptr<ZIP_FileEntry>> entries(static_cast<size_t>(count));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&entries, t, this] {
            for (size_t i = static_cast<size_t>(t); i < entries.size(); i += 4) {
                // Random bytes are stored: each entry holds exactly its bound.
                entries[i] = ZIP_File::NewEntry(u"bound.bin");
                FileHandle source =
                    FileOpen(Path("bound.bin").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE);
                EXPECT_EQ(entries[i]->CompressOpenFile(source, 0xFFFFFFFF), ZIP_OK);
                FileClose(source);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const ZIP_StagingUse use = StagingUse();
    EXPECT_LE(use.bytes, ZIP_STAGE_TOTAL_MEMORY);
    EXPECT_GE(use.files, 2u);
    EXPECT_EQ(use.bytes, uint64_t(count - int(use.files)) * ZIP_STAGE_ENTRY_MEMORY);

    for (std::unique_ptr<ZIP_FileEntry>& entry : entries)
        ASSERT_NE(archive_.AddEntry(std::move(entry)), nullptr);
    ASSERT_EQ(archive_.SaveAs(Path("bound.zip").c_str(), ZIP_SAVE_AND_REOPEN), ZIP_OK);
    ExpectNothingStaged();
    const std::string bytes = ReadFile("bound.zip");
    for (int i = 0; i < count; ++i)
        EXPECT_TRUE(ziptest::StoredContent(bytes, archive_.Entry(i)) == content) << i;
}

// A spill file goes with the process that holds it, however it ends.
TEST_F(EntryTest, SpillFileGoesWithAKilledProcess) {
    WriteFile("large.bin", ziptest::RandomBytes(ZIP_STAGE_ENTRY_MEMORY + 1000));
    test_platform::ChildProcess holder;
    ASSERT_TRUE(holder.Start({test_platform::ProgramBeside("zip_stage_holder"), NativePath("large.bin")}));
    EXPECT_EQ(holder.ReadLine(), "staged 1");
    holder.Kill();
    holder.Finish();
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>());
}

// A callback that answers false stops the run: it fails as cancelled, keeps
// no data and names no file; the next run goes through, reporting every
// byte. A source in pieces is asked after each piece, one read whole after
// it is read.
TEST_F(EntryTest, CompressionStopsWhenTheCallbackSaysSo) {
    const std::string content = ziptest::HexNoise(2 * ZIP_CHUNKED_MINIMUM + 100000);
    WriteFile("source.bin", content);
    WriteFile("small.log", ziptest::LogText(5000));
    struct Count {
        unsigned calls = 0;
        unsigned stopAt = 0;
        uint64_t bytes = 0;
        uint32_t spilled = 0;
    } count;
    ZIP_Progress progress;
    progress.context = &count;
    progress.report = [](void* context, uint32_t bytes) {
        Count* c = static_cast<Count*>(context);
        c->bytes += bytes;
        c->spilled = std::max(c->spilled, StagingUse().files);
        return ++c->calls != c->stopAt;
    };
    ZIP_FileEntry* entry = archive_.CreateEntry(u"source.bin");
    entry->SetProgress(progress);
    // Early, and once the data have spilled; and a source read whole.
    const struct {
        const char* source;
        unsigned stopAt;
        uint32_t spilled;
    } stops[] = {{"source.bin", 1, 0}, {"source.bin", 6, 1}, {"small.log", 1, 0}};
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.stopAt);
        count = Count();
        count.stopAt = stop.stopAt;
        EXPECT_EQ(entry->CompressFile(Path(stop.source).c_str(), 0xFFFFFFFF), ZIP_ERR_CANCELLED);
        EXPECT_EQ(count.calls, stop.stopAt);
        EXPECT_EQ(count.spilled, stop.spilled);
        EXPECT_EQ(entry->Error().code, ZIP_ERR_CANCELLED);
        EXPECT_EQ(entry->Error().Path(), nullptr);
        ExpectNothingStaged();
    }
    count = Count();
    ASSERT_EQ(entry->CompressFile(Path("source.bin").c_str(), 0xFFFFFFFF), ZIP_OK);
    EXPECT_EQ(count.bytes, content.size());
    EXPECT_EQ(count.calls, 9u);
    EXPECT_TRUE(StagedContent(entry) == content);
}

}  // namespace
