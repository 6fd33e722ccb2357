// Whole archives written anew and updated in place, what they keep and
// refuse, and the archive held for update from its first byte to its name.
#include "zip_archive_fixture.h"

namespace {

// Save answers with one of two codes when it can't start. An object that was never opened, that
// has been closed again, or that reads only gets ZIP_ERR_ACCESS, while one whose last Open failed
// repeats that failure, ZIP_ERR_NOT_OPEN.
TEST_F(ArchiveTest, SaveRefusesObjectsWithoutAnArchiveOpenForUpdate) {
    ZIP_File fresh;
    EXPECT_EQ(fresh.Save(), ZIP_ERR_ACCESS);

    ZIP_File missing;
    EXPECT_EQ(missing.Open(Path("missing.zip").c_str(), ZIP_OPEN_UPDATE), ZIP_ERR_NOT_OPEN);
    EXPECT_EQ(missing.Save(), ZIP_ERR_NOT_OPEN);
    // Close succeeds even though nothing was opened, and it ends the failed state: the same Save
    // that gave ZIP_ERR_NOT_OPEN above gives ZIP_ERR_ACCESS below.
    EXPECT_EQ(missing.Close(), ZIP_OK);
    EXPECT_EQ(missing.Save(), ZIP_ERR_ACCESS);

    std::string archive = ziptest::BuildArchive({{"a.txt", "alpha"}});
    WriteFile("read.zip", archive);
    ZIP_File reader;
    ASSERT_EQ(reader.Open(Path("read.zip").c_str(), ZIP_OPEN_READ_ONLY), ZIP_OK);
    // Staging works on an archive opened for reading; it is Save that refuses, and the file must
    // then still hold the bytes it was written with.
    Stage(reader, "new.txt", "new");
    EXPECT_EQ(reader.Save(), ZIP_ERR_ACCESS);
    EXPECT_EQ(reader.Close(), ZIP_OK);
    EXPECT_EQ(ReadFile("read.zip"), archive);
}

// Checks the layout by arithmetic: a local record is 30 bytes, the name and the data, a central
// header is 46 bytes and the name, and the end record is 22 bytes. No extra fields or comments add
// to these sums.
TEST_F(ArchiveTest, SaveAsLaysOutRecordsAndReopensForReading) {
    ZIP_File archive;
    ZIP_FileEntry* first = Stage(archive, "first.log", ziptest::LogText(30000));
    Stage(archive, "second.log", "");
    // Taken before the save, so that the offsets below are checked against the length that staging
    // produced and not against a value read back from the new file.
    uint32_t firstLength = first->Header().compressedSize;
    ASSERT_EQ(archive.SaveAs(Path("new.zip").c_str(), ZIP_SAVE_AND_REOPEN), ZIP_OK);

    EXPECT_TRUE(archive.IsOpen());
    // Access and layout are separate questions: the reopened archive is read-only, yet its records
    // lie in a way that an in-place update could work with.
    EXPECT_TRUE(Inside(archive).IsReadOnly());
    EXPECT_TRUE(Inside(archive).CanUpdateInPlace());
    ASSERT_EQ(archive.EntryCount(), 2);
    EXPECT_EQ(archive.Entry(0)->Header().localHeaderOffset, 0u);
    // The name first.log has 9 characters, so the second record starts 39 bytes plus the
    // compressed data behind the first, which itself starts at 0.
    EXPECT_EQ(archive.Entry(1)->Header().localHeaderOffset, 30 + 9 + firstLength);
    // An empty entry is stored: no deflate stream is smaller than nothing.
    uint32_t directory = archive.Entry(1)->Header().localHeaderOffset + 30 + 10 + 0;
    EXPECT_EQ(Inside(archive).CentralDirOffset(), directory);
    EXPECT_EQ(ReadFile("new.zip").size(), directory + (46 + 9) + (46 + 10) + 22);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(archive.Entry(i)->State(), ENTRY_STORED);
        EXPECT_EQ(archive.Entry(i)->Header().versionMadeBy, 0u);
        // Method 8 is deflate and 0 is stored: the long log text shrinks, the empty entry stays as
        // it is.
        EXPECT_EQ(archive.Entry(i)->Header().method, i == 0 ? 8 : 0);
    }
    ExpectNothingStaged();
    Contents_t expected = {{"first.log", ziptest::LogText(30000)}, {"second.log", ""}};
    EXPECT_EQ(Contents(archive, "new.zip"), expected);

    // Stored entries copy from the open archive into a new file.
    ASSERT_EQ(archive.SaveAs(Path("copy.zip").c_str(), ZIP_SAVE_AND_CLOSE), ZIP_OK);
    // Equal bytes mean that the copy keeps the compressed data, the headers and the offsets
    // exactly as the first save wrote them.
    EXPECT_EQ(ReadFile("copy.zip"), ReadFile("new.zip"));
    ExpectClosedAndEmpty(archive);
}

// Save puts new records where the old directory began and writes a new directory behind them, so
// records already in the file need not move. One object goes through the whole cycle of SaveAs,
// Open, Save and Close.
TEST_F(ArchiveTest, SaveAddsEntriesInPlaceAndASecondSaveChangesNothing) {
    ZIP_File archive;
    Stage(archive, "root.txt", "root entry");
    ASSERT_EQ(archive.SaveAs(Path("update.zip").c_str(), ZIP_SAVE_AND_CLOSE), ZIP_OK);
    std::string before = ReadFile("update.zip");

    ASSERT_EQ(archive.Open(Path("update.zip").c_str(), ZIP_OPEN_UPDATE), ZIP_OK);
    EXPECT_FALSE(Inside(archive).IsReadOnly());
    // Its own archive, held exclusively, cannot be the target of SaveAs.
    EXPECT_EQ(archive.SaveAs(Path("update.zip").c_str(), ZIP_SAVE_AND_CLOSE), ZIP_ERR_FILE);
    // The refused SaveAs must leave the archive open and usable, as the staging and the Save that
    // follow go through the same object.
    EXPECT_TRUE(archive.IsOpen());
    Stage(archive, "dir1.log", ziptest::LogText(50000));
    Stage(archive, "dir2.log", "second");
    ASSERT_EQ(archive.Save(), ZIP_OK);
    ExpectNothingStaged();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(archive.Entry(i)->State(), ENTRY_STORED);
    }
    // The first new record begins where the old directory began, so its offset is also the length
    // of the part that must not change. It is read while the archive is still open.
    uint32_t oldRecords = archive.Entry(1)->Header().localHeaderOffset;
    EXPECT_EQ(archive.Close(), ZIP_OK);
    std::string after = ReadFile("update.zip");
    // The old local record is untouched; the old directory was overwritten.
    EXPECT_EQ(after.substr(0, oldRecords), before.substr(0, oldRecords));

    ASSERT_EQ(archive.Open(Path("update.zip").c_str(), ZIP_OPEN_UPDATE), ZIP_OK);
    // Nothing is staged this time. Save still reports success, and the file must come out byte for
    // byte the same.
    ASSERT_EQ(archive.Save(), ZIP_OK);
    EXPECT_EQ(archive.Close(), ZIP_OK);
    EXPECT_EQ(ReadFile("update.zip"), after);

    ZIP_File reader;
    ASSERT_EQ(reader.Open(Path("update.zip").c_str(), ZIP_OPEN_READ_ONLY), ZIP_OK);
    Contents_t expected = {
        {"root.txt", "root entry"}, {"dir1.log", ziptest::LogText(50000)}, {"dir2.log", "second"}};
    EXPECT_EQ(Contents(reader, "update.zip"), expected);
}

TEST_F(ArchiveTest, PrefixIsKeptBySaveAndCopiedBySaveAs) {
    std::string prefix = ziptest::RandomBytes(100);
    WriteFile("prefixed.zip", ziptest::BuildArchive({{"a.txt", "alpha"}}, prefix));
    ZIP_File archive;
    ASSERT_EQ(archive.Open(Path("prefixed.zip").c_str(), ZIP_OPEN_UPDATE), ZIP_OK);
    // The data starts at the first local record, so 100 bytes in front of it count as a prefix.
    EXPECT_EQ(Inside(archive).DataStart(), 100u);
    EXPECT_TRUE(Inside(archive).HasPrefix());
    Stage(archive, "b.txt", "bravo");
    ASSERT_EQ(archive.Save(), ZIP_OK);
    // Save leaves the archive open, so this SaveAs copies both entries: the one read from the file
    // and the one just added.
    ASSERT_EQ(archive.SaveAs(Path("copy.zip").c_str(), ZIP_SAVE_AND_CLOSE), ZIP_OK);
    EXPECT_EQ(ReadFile("prefixed.zip").substr(0, 100), prefix);
    EXPECT_EQ(ReadFile("copy.zip").substr(0, 100), prefix);

    ASSERT_EQ(archive.Open(Path("copy.zip").c_str(), ZIP_OPEN_READ_ONLY), ZIP_OK);
    // Offsets count from the start of the file, prefix included. The first record of the copy
    // therefore lies at 100, not at 0.
    EXPECT_EQ(archive.Entry(0)->Header().localHeaderOffset, 100u);
    Contents_t expected = {{"a.txt", "alpha"}, {"b.txt", "bravo"}};
    EXPECT_EQ(Contents(archive, "copy.zip"), expected);
}

TEST_F(ArchiveTest, CommentIsWrittenBackBySaveAndSaveAs) {
    WriteFile("commented.zip", ziptest::BuildArchive({{"a.txt", "alpha"}}, "", "archive comment"));
    ZIP_File archive;
    ASSERT_EQ(archive.Open(Path("commented.zip").c_str(), ZIP_OPEN_UPDATE), ZIP_OK);
    EXPECT_EQ(std::string(Inside(archive).Comment().Data()), "archive comment");
    Stage(archive, "b.txt", "bravo");
    ASSERT_EQ(archive.Save(), ZIP_OK);
    ASSERT_EQ(archive.SaveAs(Path("copy.zip").c_str(), ZIP_SAVE_AND_CLOSE), ZIP_OK);
    for (const char* file : {"commented.zip", "copy.zip"}) {
        std::string bytes = ReadFile(file);
        // The comment is the last thing in the file, with its 16-bit length right in front of it:
        // 2 + 15 = 17 bytes. Comparing both shows that the length fits the text and that nothing
        // follows it.
        EXPECT_EQ(bytes.substr(bytes.size() - 17), ziptest::Le16(15) + "archive comment") << file;
    }
}

// Archives that open but do not lie as an in-place update needs: Save must
// refuse before it writes, and SaveAs still writes every entry anew.
TEST_F(ArchiveTest, SaveRefusesArchivesItCannotUpdateFaithfully) {
    RawEntry a{"a.txt", "alpha"};
    RawEntry b{"b.txt", "bravo"};
    std::string la = ziptest::LocalRecord(a);
    std::string lb = ziptest::LocalRecord(b);
    // Puts together an archive of two entries whose end record gives the directory offset passed
    // in at. The caller keeps that offset in step with any bytes slipped into locals; tail lands
    // behind the end record.
    auto assemble = [](const std::string& locals, const std::string& directory, uint32_t at,
                       const std::string& tail) {
        return locals + directory + ziptest::EndRecord(2, static_cast<uint32_t>(directory.size()), at) + tail;
    };
    std::string ab =
        ziptest::CentralHeader(a, 0) + ziptest::CentralHeader(b, static_cast<uint32_t>(la.size()));
    // The second offset is 16 higher to make room for the descriptor, which is four 32-bit values
    // long. The entry can thus still be found, and the only oddity is the bytes between the two
    // records.
    std::string gapped =
        ziptest::CentralHeader(a, 0) + ziptest::CentralHeader(b, static_cast<uint32_t>(la.size()) + 16);
    std::string descriptor = ziptest::Le32(0x08074B50) + ziptest::Le32(ziptest::Crc("alpha")) +
                             ziptest::Le32(5) + ziptest::Le32(5);
    // Both offsets are right; only the order of the headers is turned round. Reading doesn't mind
    // this, but an in-place update does.
    std::string swapped =
        ziptest::CentralHeader(b, static_cast<uint32_t>(la.size())) + ziptest::CentralHeader(a, 0);
    uint32_t directoryAt = static_cast<uint32_t>(la.size() + lb.size());
    // The orderly archive that some cases below start from. The cut comment, for example, drops
    // its last two bytes, the comment length, and claims 40 bytes where just the five of "short"
    // follow.
    std::string proper = assemble(la + lb, ab, directoryAt, "");
    // Some damage is already visible to the reader, which refuses it with its
    // own detail; there is nothing to save then.
    struct Case {
        const char* what;
        std::string bytes;
        // The detail Open is expected to leave. ZIP_DETAIL_NONE marks archives that open and are
        // then refused by Save.
        int openDetail;
    } cases[] = {
        {"descriptor behind a record", assemble(la + descriptor + lb, gapped, directoryAt + 16, ""),
         ZIP_DETAIL_NONE},
        {"gap before the directory", assemble(la + lb + "gap!", ab, directoryAt + 4, ""), ZIP_DETAIL_NONE},
        {"directory order unlike file order", assemble(la + lb, swapped, directoryAt, ""), ZIP_DETAIL_NONE},
        {"bytes behind the end record", proper + "trailing", ZIP_DETAIL_NONE},
        {"gap between directory and end record",
         la + lb + ab + "gap!" + ziptest::EndRecord(2, static_cast<uint32_t>(ab.size()), directoryAt),
         ZIP_DETAIL_NONE},
        {"comment cut short", proper.substr(0, proper.size() - 2) + ziptest::Le16(40) + "short",
         ZIP_DETAIL_NONE},
        {"end record cut short",
         la + lb + ab + ziptest::EndRecord(2, static_cast<uint32_t>(ab.size()), directoryAt).substr(0, 20),
         ZIP_DETAIL_END_RECORD_CUT_SHORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile("odd.zip", c.bytes);
        ZIP_File archive;
        int opened = archive.Open(Path("odd.zip").c_str(), ZIP_OPEN_UPDATE);
        // Checked before the branch, so that it covers archives that open as well as those that
        // don't.
        EXPECT_EQ(archive.Error().detail, c.openDetail);
        if (opened != ZIP_OK) {
            EXPECT_EQ(opened, ZIP_ERR_FORMAT);
            continue;
        }
        EXPECT_FALSE(Inside(archive).CanUpdateInPlace());
        // The staged entry must outlive the refused Save, because the SaveAs further down is
        // expected to write it.
        Stage(archive, "new.txt", "new");
        EXPECT_EQ(archive.Save(), ZIP_ERR_FORMAT);
        EXPECT_EQ(archive.Error().detail, ZIP_DETAIL_NOT_IN_PLACE);
        EXPECT_EQ(std::u16string(archive.Error().Path()), Path("odd.zip"));
        ASSERT_EQ(archive.SaveAs(Path("rewritten.zip").c_str(), ZIP_SAVE_AND_REOPEN), ZIP_OK);
        EXPECT_EQ(archive.Close(), ZIP_OK);
        // Neither the refused Save nor the SaveAs to another name may have touched the source, odd
        // bytes included.
        EXPECT_EQ(ReadFile("odd.zip"), c.bytes);

        ZIP_File rewritten;
        ASSERT_EQ(rewritten.Open(Path("rewritten.zip").c_str(), ZIP_OPEN_READ_ONLY), ZIP_OK);
        // Writing the entries anew puts the records back in line, so the result can be updated in
        // place where its source could not.
        EXPECT_TRUE(Inside(rewritten).CanUpdateInPlace());
        Contents_t contents = Contents(rewritten, "rewritten.zip");
        ASSERT_EQ(contents.size(), 3u);
        // New entries come behind those the archive already had, whatever order those two are in.
        EXPECT_EQ(contents[2], (std::pair<std::string, std::string>("new.txt", "new")));
    }
}

TEST_F(ArchiveTest, CentralExtraFieldsAndCommentsSurviveAnUpdate) {
    // As other tools write them: zero bytes, and central fields unlike the
    // local ones.
    RawEntry a{"a.txt", "alpha", std::string("UT\x09\0\x03\0\0\0\0\0\0\0\0", 13),
               std::string("UT\x05\0\x03\0\0\0\0", 9), "entry comment"};
    // The lengths are passed explicitly because a string built from a plain literal would end at
    // its first zero byte. This name would shrink from three characters to "b", and the extra
    // field would be empty.
    RawEntry b{std::string("b\0z", 3), "bravo", std::string("\0\0\0\0", 4)};
    std::string original = ziptest::BuildArchive({a, b}, "", "zip comment");
    WriteFile("foreign.zip", original);
    ZIP_File archive;
    ASSERT_EQ(archive.Open(Path("foreign.zip").c_str(), ZIP_OPEN_UPDATE), ZIP_OK);
    // Local and central extra fields of different content are no obstacle to an update in place.
    EXPECT_TRUE(Inside(archive).CanUpdateInPlace());
    Stage(archive, "c.txt", "charlie");
    ASSERT_EQ(archive.Save(), ZIP_OK);
    EXPECT_EQ(archive.Close(), ZIP_OK);

    std::string updated = ReadFile("foreign.zip");
    std::string locals = ziptest::LocalRecord(a) + ziptest::LocalRecord(b);
    EXPECT_EQ(updated.substr(0, locals.size()), locals);
    // The old directory, byte for byte, now sits behind the new record.
    std::string oldDirectory =
        ziptest::CentralHeader(a, 0) +
        ziptest::CentralHeader(b, static_cast<uint32_t>(ziptest::LocalRecord(a).size()));
    // The old records keep their offsets, so their central headers stay true and can be carried
    // over unchanged, along with the extra fields and the entry comment. Only their place in the
    // file moves, behind the record of c.txt.
    EXPECT_NE(updated.find(oldDirectory), std::string::npos);
    EXPECT_EQ(updated.substr(updated.size() - 11), "zip comment");

    ZIP_File reader;
    ASSERT_EQ(reader.Open(Path("foreign.zip").c_str(), ZIP_OPEN_READ_ONLY), ZIP_OK);
    ASSERT_EQ(reader.EntryCount(), 3);
    EXPECT_EQ(std::string(reader.Entry(0)->Header().comment.Data()), "entry comment");
    // The length counts the zero byte inside the name; measured as a C string, it would be 1.
    EXPECT_EQ(reader.Entry(1)->Header().name.Length(), 3u);
    EXPECT_EQ(ziptest::StoredContent(updated, reader.Entry(2)), "charlie");
    // An archive that has been updated once must still qualify for the next update.
    EXPECT_TRUE(Inside(reader).CanUpdateInPlace());
}

TEST_F(ArchiveTest, LimitsAreRefusedBeforeAnythingIsWritten) {
    // 65,535 entries are the most the end record can count.
    std::vector<RawEntry> many(ZIP_MAX_ENTRIES);
    // The names run from "0" to "65534", so no two are alike; the entries have no content.
    for (size_t i = 0; i < many.size(); ++i) many[i].name = std::to_string(i);
    std::string full = ziptest::BuildArchive(many);
    WriteFile("full.zip", full);
    ZIP_File archive;
    ASSERT_EQ(archive.Open(Path("full.zip").c_str(), ZIP_OPEN_UPDATE), ZIP_OK);
    ASSERT_EQ(archive.EntryCount(), 65535);
    ASSERT_EQ(archive.SaveAs(Path("same.zip").c_str(), ZIP_SAVE_AND_CLOSE), ZIP_OK);
    // An archive filled to the limit can still be written, and comes out byte for byte as it was
    // read.
    EXPECT_EQ(ReadFile("same.zip"), full);
    ASSERT_EQ(archive.Open(Path("full.zip").c_str(), ZIP_OPEN_UPDATE), ZIP_OK);
    // Entry 65,536 is one more than a 16-bit count can hold. Creating it succeeds; the limit is
    // applied when saving.
    archive.CreateEntry(u"one too many");
    EXPECT_EQ(archive.Save(), ZIP_ERR_FORMAT);
    EXPECT_EQ(archive.Error().detail, ZIP_DETAIL_TOO_MANY_ENTRIES);
    EXPECT_EQ(archive.SaveAs(Path("over.zip").c_str(), ZIP_SAVE_AND_CLOSE), ZIP_ERR_FORMAT);
    EXPECT_EQ(archive.Error().detail, ZIP_DETAIL_TOO_MANY_ENTRIES);
    // The error names the file that was to be written, not the archive the entries come from.
    EXPECT_EQ(std::u16string(archive.Error().Path()), Path("over.zip"));
    EXPECT_FALSE(Exists("over.zip"));
    // Both refusals left the archive open, and closing it now must leave the file as it was.
    EXPECT_EQ(archive.Close(), ZIP_OK);
    EXPECT_EQ(ReadFile("full.zip"), full);

    // Offsets from 2 GiB on cannot be reached: entries that claim that much.
    RawEntry first{"first", ""};
    RawEntry second{"second", ""};
    // Each claimed size stays below the limit by itself, but 0x7FFF0000 + 0x10000 = 0x80000000,
    // exactly 2 GiB before any header is counted.
    first.compressedSize = 0x7FFF0000;
    second.compressedSize = 0x10000;
    WriteFile("claims.zip", ziptest::BuildArchive({first, second}));
    ZIP_File big;
    ASSERT_EQ(big.Open(Path("claims.zip").c_str(), ZIP_OPEN_READ_ONLY), ZIP_OK);
    // The records hold no data behind their claims, so the refusal has to come from adding up the
    // sizes, before data is copied and before the target is made.
    EXPECT_EQ(big.SaveAs(Path("big.zip").c_str(), ZIP_SAVE_AND_CLOSE), ZIP_ERR_FORMAT);
    EXPECT_EQ(big.Error().detail, ZIP_DETAIL_TOO_LARGE);
    EXPECT_FALSE(Exists("big.zip"));
}

// The run's archive: written anew and held for update by the handle that
// wrote it, so that nobody else can open it; updated in place, renamed
// through that handle, or deleted through it. Another program that holds the
// target name refuses the rename, and the archive stays as it was.
TEST_F(ArchiveTest, SaveAsForUpdateHoldsTheNewArchiveUntilItIsRenamedOrDeleted) {
    // The renamed pass must come first: it leaves final.zip behind for the checks after the loop,
    // and frees the name work.zip for the second pass.
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "renamed" : "deleted");
        ZIP_File archive;
        Stage(archive, "root.txt", "root entry");
        ASSERT_EQ(archive.SaveAs(Path("work.zip").c_str(), ZIP_SAVE_AND_UPDATE), ZIP_OK);
        EXPECT_TRUE(archive.IsOpen());
        EXPECT_FALSE(Inside(archive).IsReadOnly());
        EXPECT_TRUE(Inside(archive).CanUpdateInPlace());
        EXPECT_EQ(archive.Entry(0)->State(), ENTRY_STORED);
        ExpectNothingStaged();
        EXPECT_EQ(FileOpen(Path("work.zip").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE),
                  INVALID_FILE)
            << "held alone";
        // The handle that wrote the archive goes on to update it, with no Close and Open in
        // between that would let somebody else in.
        Stage(archive, "walked.log", ziptest::LogText(20000));
        ASSERT_EQ(archive.Save(), ZIP_OK);
        if (!keep) {
            EXPECT_EQ(archive.Delete(), ZIP_OK);
            ExpectClosedAndEmpty(archive);
            EXPECT_FALSE(Exists("work.zip"));
            continue;
        }
        // The target name is already taken. Rename must fail while that file is held open, and
        // replace it once it is let go.
        WriteFile("final.zip", "an earlier archive");
        {
            FileHandle other =
                FileOpen(Path("final.zip").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE);
            EXPECT_EQ(archive.Rename(Path("final.zip").c_str()), ZIP_ERR_FILE);
            // Asked for right after the Rename, because a further file call could replace the last
            // error.
            EXPECT_EQ(FailureKind(FileLastError()), FILE_FAILURE_HELD);
            // As long as this handle is open, the second Rename would be refused like the first.
            FileClose(other);
        }
        EXPECT_EQ(ReadFile("final.zip"), "an earlier archive");
        ASSERT_EQ(archive.Rename(Path("final.zip").c_str()), ZIP_OK);
        EXPECT_FALSE(Exists("work.zip"));
        // The object follows its file to the new name: it is still open for update, and the next
        // Save goes into final.zip.
        Stage(archive, "later.log", "later");
        ASSERT_EQ(archive.Save(), ZIP_OK);
        EXPECT_EQ(archive.Close(), ZIP_OK);
        ZIP_File reader;
        ASSERT_EQ(reader.Open(Path("final.zip").c_str(), ZIP_OPEN_READ_ONLY), ZIP_OK);
        Contents_t expected = {
            {"root.txt", "root entry"}, {"walked.log", ziptest::LogText(20000)}, {"later.log", "later"}};
        EXPECT_EQ(Contents(reader, "final.zip"), expected);
    }
    ZIP_File reader;
    ASSERT_EQ(reader.Open(Path("final.zip").c_str(), ZIP_OPEN_READ_ONLY), ZIP_OK);
    EXPECT_EQ(reader.Rename(Path("other.zip").c_str()), ZIP_ERR_ACCESS);
    EXPECT_EQ(reader.Delete(), ZIP_ERR_ACCESS);
    ZIP_File closed;
    // On an object with no archive, Rename and Delete report ZIP_ERR_NOT_OPEN, unlike Save, which
    // reports ZIP_ERR_ACCESS for a fresh object.
    EXPECT_EQ(closed.Rename(Path("other.zip").c_str()), ZIP_ERR_NOT_OPEN);
    EXPECT_EQ(closed.Delete(), ZIP_ERR_NOT_OPEN);
}

// An archive saved many times before it is whole is written through once,
// by the Rename that names it: unflushed saves put nothing on the disk
// themselves, and no name comes before the bytes, nor after a cancel.
TEST_F(ArchiveTest, UnflushedSavesReachTheDiskAtTheRename) {
    // Static, so that the callback can count without capturing anything.
    static unsigned flushes;
    // Returning false lets the flush go ahead, so this callback only counts; the one further down
    // returns true and makes the flush fail.
    const auto count = [](unsigned) {
        ++flushes;
        return false;
    };
    ZIP_File archive;
    Stage(archive, "root.txt", "root entry");
    ASSERT_EQ(archive.SaveAs(Path("work.zip").c_str(), ZIP_SAVE_AND_UPDATE), ZIP_OK);
    // Reset and hooked up after the SaveAs, so that its own flushes don't count.
    flushes = 0;
    SetFileFaults(FAULT_FLUSH, count);
    for (const char* name : {"a.log", "b.log"}) {
        Stage(archive, name, name);
        ASSERT_EQ(archive.Save(ZIP_SAVE_UNFLUSHED), ZIP_OK);
    }
    EXPECT_EQ(flushes, 0u);
    // Nothing new is staged here, yet the call flushes once, and so covers the two unflushed saves
    // before it.
    ASSERT_EQ(archive.Save(), ZIP_OK);
    EXPECT_EQ(flushes, 1u) << "a save flushes unless told not to";

    SetFileFaults(FAULT_FLUSH, [](unsigned) { return true; });
    // Rename flushes before it gives the name. With the flush failing, the archive keeps its old
    // name, and the error tells which call failed.
    EXPECT_EQ(archive.Rename(Path("final.zip").c_str()), ZIP_ERR_IO);
    EXPECT_STREQ(archive.Error().call, "flush");
    SetFileFaults(0, nullptr);
    // A progress callback that returns false cancels the operation. The flush is allowed again by
    // now, so the refusal comes from the callback alone.
    archive.SetProgress(ZIP_Progress{[](void*, uint32_t) { return false; }, nullptr});
    EXPECT_EQ(archive.Rename(Path("final.zip").c_str()), ZIP_ERR_CANCELLED);
    EXPECT_FALSE(Exists("final.zip"));
    archive.SetProgress(ZIP_Progress());
    flushes = 0;
    SetFileFaults(FAULT_FLUSH, count);
    // Two failed attempts must not spoil the archive: the third goes through on the same object,
    // with exactly one flush.
    ASSERT_EQ(archive.Rename(Path("final.zip").c_str()), ZIP_OK);
    SetFileFaults(0, nullptr);
    EXPECT_EQ(flushes, 1u);
    EXPECT_EQ(archive.Close(), ZIP_OK);
    ZIP_File reader;
    ASSERT_EQ(reader.Open(Path("final.zip").c_str(), ZIP_OPEN_READ_ONLY), ZIP_OK);
    Contents_t expected = {{"root.txt", "root entry"}, {"a.log", "a.log"}, {"b.log", "b.log"}};
    EXPECT_EQ(Contents(reader, "final.zip"), expected);
}

// Entries made on other threads join the archive in the order they are
// added; one never added takes its data with it.
TEST_F(ArchiveTest, EntriesMadeApartJoinInTheOrderAdded) {
    WriteFile("first.txt", "first");
    WriteFile("second.txt", "second");
    WriteFile("never.txt", "never");
    std::unique_ptr<ZIP_FileEntry> made[3];
    std::thread makers[3];
    const char16_t* names[3] = {u"first.txt", u"second.txt", u"never.txt"};
    for (int i = 0; i < 3; ++i) {
        // Each thread writes its own slot of made, so no lock is needed. The index is captured by
        // value, because the loop changes its variable while the threads run.
        makers[i] = std::thread([&made, &names, i, this] {
            made[i] = ZIP_File::NewEntry(names[i]);
            if (made[i]) {
                EXPECT_EQ(made[i]->CompressFile((dir_ / names[i]).u16string().c_str(), 0xFFFFFFFF), ZIP_OK);
            }
        });
    }
    // Joined before the slots are read, and before the ASSERT below can leave the function:
    // destroying a thread that is still joinable ends the program.
    for (std::thread& maker : makers) maker.join();
    ASSERT_TRUE(made[0] && made[1] && made[2]);

    ZIP_File archive;
    int result = ZIP_OK;
    EXPECT_EQ(ZIP_File::NewEntry(nullptr, &result), nullptr);
    EXPECT_EQ(result, ZIP_ERR_PARAM);
    // 0xD800 is the first half of a surrogate pair, and the full stop behind it cannot be the
    // second half, so the name is not valid UTF-16.
    const char16_t halfAPair[] = {u'a', 0xD800, u'.', u'l', u'o', u'g', 0};
    EXPECT_EQ(ZIP_File::NewEntry(halfAPair, &result), nullptr);
    EXPECT_EQ(result, ZIP_ERR_PARAM) << "no UTF-16 is no lack of memory";
    // The entry returned here is dropped at the end of the statement, so it adds nothing to the
    // staging use measured below. Success also resets the result left by the failed calls.
    EXPECT_NE(ZIP_File::NewEntry(u"fine.log", &result), nullptr);
    EXPECT_EQ(result, ZIP_OK);
    EXPECT_EQ(archive.AddEntry(nullptr), nullptr);
    // The second entry made is added first and becomes entry 0. The archive takes ownership, and
    // the plain pointer returned is the one to go on using.
    ZIP_FileEntry* added = archive.AddEntry(std::move(made[1]));
    EXPECT_EQ(added, archive.Entry(0));
    EXPECT_NE(archive.AddEntry(std::move(made[0])), nullptr);
    made[2].reset();
    // Only the two added entries may still count. Had the third kept its data after the reset, the
    // sum would be larger.
    EXPECT_EQ(StagingUse().bytes, uint64_t(archive.Entry(0)->Header().compressedSize) +
                                      archive.Entry(1)->Header().compressedSize);
    ASSERT_EQ(archive.SaveAs(Path("apart.zip").c_str(), ZIP_SAVE_AND_REOPEN), ZIP_OK);
    ExpectNothingStaged();
    Contents_t expected = {{"second.txt", "second"}, {"first.txt", "first"}};
    EXPECT_EQ(Contents(archive, "apart.zip"), expected);
}

// An entry saved without ever being compressed is an empty one, and leaves
// nothing behind.
TEST_F(ArchiveTest, EntryNeverCompressedIsSavedEmpty) {
    ZIP_File archive;
    Stage(archive, "kept.txt", "kept");
    ASSERT_EQ(archive.SaveAs(Path("e.zip").c_str(), ZIP_SAVE_AND_CLOSE), ZIP_OK);
    ASSERT_EQ(archive.Open(Path("e.zip").c_str(), ZIP_OPEN_UPDATE), ZIP_OK);
    archive.CreateEntry(u"untouched.txt");
    ASSERT_EQ(archive.Save(), ZIP_OK);
    ExpectNothingStaged();
    // The entry sits behind kept.txt, at index 1.
    EXPECT_EQ(Inside(archive.Entry(1)).DataLength(), 0u);
}

#ifndef _WIN32
// An archive is its owner's alone only when its maker asks: by default it
// takes the permissions new files usually get, whatever becomes of the
// object after the save.
TEST_F(ArchiveTest, SaveAsGivesTheNewArchiveTheAccessAskedFor) {
    const struct {
        ZIP_SaveAsMode mode;
        ZIP_NewFileAccess access;
        mode_t expected;
    } cases[] = {
        {ZIP_SAVE_AND_CLOSE, ZIP_ACCESS_USUAL, 0644},
        {ZIP_SAVE_AND_UPDATE, ZIP_ACCESS_USUAL, 0644},
        {ZIP_SAVE_AND_CLOSE, ZIP_ACCESS_OWNER_ONLY, 0600},
        {ZIP_SAVE_AND_UPDATE, ZIP_ACCESS_OWNER_ONLY, 0600},
    };
    // The usual mode depends on the umask: 0666 without the bits of 022 gives 0644. Setting it
    // here makes the expectation independent of the environment. It applies to the whole process,
    // hence the restore at the end.
    const mode_t saved = umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", access " << c.access);
        ZIP_File archive;
        Stage(archive, "private.log", "private");
        ASSERT_EQ(archive.SaveAs(Path("made.zip").c_str(), c.mode, c.access), ZIP_OK);
        struct stat st;
        ASSERT_EQ(stat(NativePath("made.zip").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.expected);
        // Only the update mode leaves the archive open; there Delete removes the file, and the
        // Close that follows succeeds on an object already closed.
        if (archive.IsOpen()) {
            EXPECT_EQ(archive.Delete(), ZIP_OK);
        }
        ASSERT_EQ(archive.Close(), ZIP_OK);
        // Clears away what the closing modes leave, so that the next case creates its file anew
        // and inherits no permissions. Removing a file that Delete already took is no error.
        std::filesystem::remove(NativePath("made.zip"));
    }
    umask(saved);
}
#endif

}  // namespace
