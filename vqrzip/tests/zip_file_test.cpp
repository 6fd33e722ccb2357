// Whole archives opened and read back: the end record found, malformed
// archives refused, and what an object holds between its operations.
#include "zip_archive_fixture.h"

namespace {

// A file without an end record is reported as ZIP_ERR_IO, and the detail tells it apart from a
// failed read. A record at offset 0 counts as none, since the search uses 0 for nothing found.
TEST_F(ArchiveTest, OpenFindsNoEndRecordInFilesThatAreNotArchives) {
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"text", "just some text, no archive here"},
        {"signature at offset 0 only", ziptest::EndRecord(0, 0, 0)},
        {"signature too far from the end", ziptest::EndRecord(0, 0, 0) + std::string(65514, 'c')},
    };
    for (const Case& c : cases) {
        WriteFile("file.zip", c.bytes);
        ZIP_File archive;
        EXPECT_EQ(archive.Open(Path("file.zip").c_str(), ZIP_OPEN_READ_ONLY), ZIP_ERR_IO) << c.what;
        EXPECT_EQ(archive.Error().detail, ZIP_DETAIL_NOT_AN_ARCHIVE) << c.what;
        ExpectClosedAndEmpty(archive);
    }
}

// Runs the search by itself. The signature nearest the end wins, and it may lie far back: with one
// byte in front, a record of 22 bytes and a comment of 65,513, the file has 65,536 bytes and the
// answer is 1.
TEST_F(ArchiveTest, EndRecordSearch) {
    std::string sig = ziptest::Le32(ZIP_END_SIGNATURE);
    struct Case {
        const char* what;
        std::string bytes;
        // The expected offset, with 0 for no signature. For two records it is 2 + 4 + 30 = 36. In
        // the straddling row the signature fills offsets 1 to 4 with 1,026 bytes behind it, so a
        // last window of 1,024 + 4 bytes holds just its second half.
        uint32_t found;
    } cases[] = {
        {"last four bytes", std::string(100, 'x') + sig, 100},
        {"two records: the later wins", "xx" + sig + std::string(30, 'y') + sig + "zz", 36},
        {"comment of 65,513 bytes", "p" + ziptest::EndRecord(0, 0, 0, std::string(65513, 'c')), 1},
        {"straddling two windows", "p" + sig + std::string(1024 + 4 - 2, 'w'), 1},
        {"shorter than five bytes", sig, 0},
        {"no signature", std::string(70000, 'n'), 0},
    };
    for (const Case& c : cases) {
        WriteFile("search.bin", c.bytes);
        FileHandle file = FileOpen(Path("search.bin").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE);
        // A value that no row expects, so a search that finds nothing must be seen to store 0. It
        // still returns ZIP_OK.
        uint32_t offset = 12345;
        EXPECT_EQ(ZIP_FileInternal::FindEndOfCentralDirectory(file, &offset), ZIP_OK) << c.what;
        EXPECT_EQ(offset, c.found) << c.what;
        FileClose(file);
    }
}

TEST_F(ArchiveTest, EmptyArchiveIsTheEndRecordAloneAndCannotBeReopened) {
    ZIP_File archive;
    EXPECT_EQ(archive.SaveAs(Path("empty.zip").c_str(), ZIP_SAVE_AND_CLOSE), ZIP_OK);
    EXPECT_EQ(ReadFile("empty.zip"), ziptest::EndRecord(0, 0, 0));
    // Writing succeeds, but the reopening fails: the end record lies at offset 0, which the search
    // takes for none. The file stays on the disk, and the object ends up closed.
    EXPECT_EQ(archive.SaveAs(Path("again.zip").c_str(), ZIP_SAVE_AND_REOPEN), ZIP_ERR_IO);
    EXPECT_EQ(ReadFile("again.zip").size(), 22u);
    ExpectClosedAndEmpty(archive);
}

TEST_F(ArchiveTest, OpenDiscardsStagedEntriesEvenWhenItFails) {
    WriteFile("good.zip", ziptest::BuildArchive({{"a.txt", "alpha"}}));
    for (const char* file : {"good.zip", "missing.zip"}) {
        ZIP_File archive;
        Stage(archive, "staged.txt", "staged");
        // Comparing with a std::string compares the text; two plain pointers would be compared by
        // address.
        EXPECT_EQ(archive.Open(Path(file).c_str(), ZIP_OPEN_READ_ONLY),
                  file == std::string("good.zip") ? ZIP_OK : ZIP_ERR_NOT_OPEN);
        ExpectNothingStaged();
        // After a successful Open the object lists the one entry of the file, and after a failed
        // one none; the staged entry is gone either way.
        EXPECT_EQ(archive.EntryCount(), file == std::string("good.zip") ? 1 : 0);
    }
}

TEST_F(ArchiveTest, MalformedArchivesAreRefusedAndLeaveTheObjectClosed) {
    RawEntry a{"a.txt", "alpha"};
    RawEntry b{"b.txt", "bravo"};
    std::string la = ziptest::LocalRecord(a);
    std::string directory = ziptest::CentralHeader(a, 0);
    // An end record for one entry that is right except for the two disk numbers passed in.
    auto end = [&](uint32_t thisDisk, uint32_t directoryDisk) {
        return ziptest::EndRecord(1, static_cast<uint32_t>(directory.size()),
                                  static_cast<uint32_t>(la.size()), "", thisDisk, directoryDisk);
    };
    std::string countsDiffer = ziptest::BuildArchive({a});
    // The end record is the last 22 bytes. Its entry count for this disk is at offset 8 and the
    // total at offset 10, so this makes the record say 2 and 1.
    countsDiffer[countsDiffer.size() - 22 + 8] = 2;
    std::string underCounted = ziptest::BuildArchive({a, b});
    // Both counts are cleared, so they agree with each other but not with the two headers in the
    // directory.
    underCounted[underCounted.size() - 22 + 8] = 0;
    underCounted[underCounted.size() - 22 + 10] = 0;
    RawEntry withoutValues = a;
    // Only the local record is built from these values; the directory keeps those of the unchanged
    // entry, so the two headers disagree.
    withoutValues.crc = 1;
    withoutValues.uncompressedSize = 0;
    std::string localWithoutValues = ziptest::LocalRecord(withoutValues);
    std::string wrongLocal = la;
    wrongLocal[0] = 'X';
    std::string wrongCentral = la + directory + end(0, 0);
    wrongCentral[la.size()] = 'X';
    // A local header behind the end record, where the file ends in its name.
    std::string pointsBehind = ziptest::CentralHeader(a, static_cast<uint32_t>(directory.size()) + 22);
    // The directory comes first, 46 + 5 = 51 bytes, then the end record of 22, so the local header
    // starts at 73. Of that record 32 bytes are kept: the 30 of the fixed header and two of the
    // five in the name.
    std::string localCutShort = pointsBehind +
                                ziptest::EndRecord(1, static_cast<uint32_t>(pointsBehind.size()), 0) +
                                la.substr(0, 32);
    struct Case {
        const char* what;
        std::string bytes;
        // ZIP_ERR_FORMAT except for the directory offset of 2 GiB, which is refused as a seek and
        // has no detail.
        int result;
        int detail;
    } cases[] = {
        {"this disk is 1", la + directory + end(1, 0), ZIP_ERR_FORMAT, ZIP_DETAIL_MULTI_DISK},
        {"directory on disk 1", la + directory + end(0, 1), ZIP_ERR_FORMAT, ZIP_DETAIL_MULTI_DISK},
        {"entry counts differ", countsDiffer, ZIP_ERR_FORMAT, ZIP_DETAIL_ENTRY_COUNTS_DIFFER},
        {"names differ in case", ziptest::LocalRecord(a, "A.txt") + directory + end(0, 0), ZIP_ERR_FORMAT,
         ZIP_DETAIL_HEADERS_DIFFER},
        {"local header values differ", localWithoutValues + directory + end(0, 0), ZIP_ERR_FORMAT,
         ZIP_DETAIL_HEADERS_DIFFER},
        {"wrong local signature", wrongLocal + directory + end(0, 0), ZIP_ERR_FORMAT,
         ZIP_DETAIL_LOCAL_HEADER_SIGNATURE},
        {"wrong central signature", wrongCentral, ZIP_ERR_FORMAT, ZIP_DETAIL_CENTRAL_HEADER_SIGNATURE},
        {"directory offset wrong", la + directory + ziptest::EndRecord(1, 0, 3), ZIP_ERR_FORMAT,
         ZIP_DETAIL_CENTRAL_HEADER_OVERRUN},
        {"directory into the end record",
         la + directory +
             ziptest::EndRecord(1, static_cast<uint32_t>(directory.size()) + 1,
                                static_cast<uint32_t>(la.size())),
         ZIP_ERR_FORMAT, ZIP_DETAIL_DIRECTORY_OUT_OF_BOUNDS},
        {"local name cut short", localCutShort, ZIP_ERR_FORMAT, ZIP_DETAIL_FIELD_CUT_SHORT},
        {"end record cut short", la + directory + end(0, 0).substr(0, 20), ZIP_ERR_FORMAT,
         ZIP_DETAIL_END_RECORD_CUT_SHORT},
        {"directory offset out of reach", la + directory + ziptest::EndRecord(1, 0, 0x80000000u),
         ZIP_ERR_SEEK, ZIP_DETAIL_NONE},
        {"two records, counted as none", underCounted, ZIP_ERR_FORMAT, ZIP_DETAIL_DIRECTORY_COUNT},
        {"bytes left in the declared directory",
         la + directory + "junk" +
             ziptest::EndRecord(1, static_cast<uint32_t>(directory.size()) + 4,
                                static_cast<uint32_t>(la.size())),
         ZIP_ERR_FORMAT, ZIP_DETAIL_DIRECTORY_COUNT},
        {"second entry missing",
         ziptest::BuildArchive({a, b}).substr(0, la.size()) + directory +
             ziptest::EndRecord(2, 0, static_cast<uint32_t>(la.size())),
         ZIP_ERR_FORMAT, ZIP_DETAIL_CENTRAL_HEADER_OVERRUN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile("bad.zip", c.bytes);
        ZIP_File archive;
        EXPECT_EQ(archive.Open(Path("bad.zip").c_str(), ZIP_OPEN_UPDATE), c.result);
        // Refused by a check of the library's, not by a failing file call.
        EXPECT_EQ(archive.Error().code, c.result);
        EXPECT_EQ(archive.Error().detail, c.detail);
        EXPECT_EQ(archive.Error().call, nullptr);
        ASSERT_NE(archive.Error().Path(), nullptr);
        EXPECT_EQ(std::u16string(archive.Error().Path()), Path("bad.zip"));
        ExpectClosedAndEmpty(archive);
        // The archive was opened for update, but after a refusal the object is back in its closed
        // state, which counts as read-only.
        EXPECT_TRUE(Inside(archive).IsReadOnly()) << c.what;
        // A handle left open by the failed Open would keep the file held, so each refusal has to
        // release it.
        EXPECT_TRUE(NotHeldOpen(Path("bad.zip"))) << c.what;
    }
}

// Each operation that can fail keeps its outcome, and Close keeps the last
// one, so that a failure can still be reported once the archive is let go.
TEST_F(ArchiveTest, ErrorIsTheLastOutcomeAndOutlivesClose) {
    ZIP_File archive;
    EXPECT_EQ(archive.Open(Path("missing.zip").c_str(), ZIP_OPEN_READ_ONLY), ZIP_ERR_NOT_OPEN);
    // Close reports its own success through the return value only, and leaves the stored error of
    // the failed Open in place.
    EXPECT_EQ(archive.Close(), ZIP_OK);
    EXPECT_EQ(archive.Error().code, ZIP_ERR_NOT_OPEN);
    EXPECT_STREQ(archive.Error().call, "open");
    EXPECT_NE(archive.Error().system, 0);
    ASSERT_NE(archive.Error().Path(), nullptr);
    EXPECT_EQ(std::u16string(archive.Error().Path()), Path("missing.zip"));

    WriteFile("good.zip", ziptest::BuildArchive({{"a.txt", "alpha"}}));
    ASSERT_EQ(archive.Open(Path("good.zip").c_str(), ZIP_OPEN_READ_ONLY), ZIP_OK);
    // A successful operation replaces the whole outcome: the call name and the path of the earlier
    // failure are gone too.
    EXPECT_EQ(archive.Error().code, ZIP_OK);
    EXPECT_EQ(archive.Error().call, nullptr);
    EXPECT_EQ(archive.Error().Path(), nullptr);

    // An entry that was never staged has nothing to write.
    ASSERT_NE(archive.AddEntry(ZIP_EntryInternal::Make()), nullptr);
    EXPECT_EQ(archive.SaveAs(Path("copy.zip").c_str(), ZIP_SAVE_AND_CLOSE), ZIP_ERR_FORMAT);
    EXPECT_EQ(archive.Error().detail, ZIP_DETAIL_ENTRY_EMPTY);
    // The entry is refused before the target file is created.
    EXPECT_FALSE(Exists("copy.zip"));
}

TEST_F(ArchiveTest, MovesHandOverWhatTheSourceOwnsAndLeaveItClosedAndEmpty) {
    WriteFile("update.zip", ziptest::BuildArchive({{"a.txt", "alpha"}}));
    ZIP_File holding;
    ASSERT_EQ(holding.Open(Path("update.zip").c_str(), ZIP_OPEN_UPDATE), ZIP_OK);
    // The length is copied out because the entry changes owner twice below.
    const uint32_t held = Stage(holding, "staged.txt", "staged")->Header().compressedSize;

    ZIP_File moved(std::move(holding));
    ExpectClosedAndEmpty(holding);
    EXPECT_EQ(StagingUse().bytes, held) << "the move let go of nothing";
    ZIP_File assigned;
    // Gives the target something of its own to lose. If the assignment failed to release it, the
    // staging use below would exceed held.
    Stage(assigned, "other.txt", "other");
    assigned = std::move(moved);
    ExpectClosedAndEmpty(moved);
    EXPECT_EQ(StagingUse().bytes, held) << "what the target held went, what it took stayed";
    // Using the object after the move is intended: it must behave like one that was never opened.
    EXPECT_EQ(holding.Save(), ZIP_ERR_ACCESS) << "a moved-from object holds no archive";

    // Shows that the open file and the staged entry came through both moves together, as Save
    // needs the one to write the other.
    ASSERT_EQ(assigned.Save(), ZIP_OK);
    EXPECT_EQ(assigned.Close(), ZIP_OK);
    ZIP_File reader;
    ASSERT_EQ(reader.Open(Path("update.zip").c_str(), ZIP_OPEN_READ_ONLY), ZIP_OK);
    Contents_t expected = {{"a.txt", "alpha"}, {"staged.txt", "staged"}};
    EXPECT_EQ(Contents(reader, "update.zip"), expected);
}

}  // namespace
