// What the file layer tells of files and does with them besides reading and
// writing: attributes, times, identities, temporary files and their
// keeping, renames and deletes through a handle, GUIDs and the code page.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vqrzip/file_layer.h"
#include "file_layer_shared.h"
#include "file_layer_test_fixture.h"
#include "test_platform.h"

using namespace vqrzip;
namespace fs = std::filesystem;

namespace {

// Checks what the file layer reports about files and what it does to them besides reading and
// writing. The tests put files in the fixture's directory, call the layer through handles or wide
// paths, and then look at the result through std::filesystem or a fresh handle, so that a call's
// own word is not the sole evidence. Refusals matter as much as successes: after a failed rename,
// keeping or deletion the tests also check what is left on disk. TempFile runs in a fixed order:
// create, write, then either seal and keep, or keep open and release. Whatever it still owns when
// it goes is removed.
class FileLayerFilesTest : public FileLayerFixture {};

TEST_F(FileLayerFilesTest, AttributesOfPlainFilesAndDirectories) {
    Write("plain.txt", "");
    fs::create_directory(dir_ / "sub");
    // Compared whole, not bit by bit, so an extra attribute on an ordinary file or directory would
    // fail too.
    EXPECT_EQ(FileAttributes(Path("plain.txt").c_str()), ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(FileAttributes(Path("sub").c_str()), ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(FileAttributes(Path("missing").c_str()), FILE_ATTRIBUTES_INVALID);
}

TEST_F(FileLayerFilesTest, LastWriteTimeAsLocalDosDateAndTime) {
    struct Case {
        int year, month, day, hour, minute, second;
        bool ok;
        uint16_t date, time;
    };
    // A date packs the years since 1980, the month and the day; a time packs hours, minutes and
    // half seconds. 2024-07-15 gives (44 << 9) + (7 << 5) + 15 = 22767, and 13:45:58 gives 26624 +
    // 1440 + 29 = 28093. Second 59 also halves to 29, so the first two rows expect the same value.
    const Case cases[] = {
        {2024, 7, 15, 13, 45, 58, true, (44 << 9) | (7 << 5) | 15, (13 << 11) | (45 << 5) | 29},
        {2024, 7, 15, 13, 45, 59, true, (44 << 9) | (7 << 5) | 15, (13 << 11) | (45 << 5) | 29},
        {1980, 1, 1, 0, 0, 0, true, (1 << 5) | 1, 0},
        {1975, 6, 1, 12, 30, 0, true, (1 << 5) | 1, 0},  // before 1980: its first moment
        {2107, 12, 31, 23, 59, 58, true, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
        {2108, 1, 1, 0, 0, 0, false, 0, 0},
    };
    Write("dated", "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":"
                                        << c.minute << ":" << c.second);
        ASSERT_TRUE(test_platform::SetLocalWriteTime(Utf8Path("dated"), c.year, c.month, c.day, c.hour,
                                                     c.minute, c.second));
        // Opened anew for each case, after the time is set, because a handle that has not written
        // may answer for the file as it was when opened.
        FileHandle file = FileOpen(Path("dated").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE);
        ASSERT_NE(file, INVALID_FILE);
        // The refused 2108 row expects zeros, which is what these start with. Zero cannot be
        // mistaken for a converted date, as the lowest one is (1 << 5) | 1 = 33.
        uint16_t date = 0, time = 0;
        uint32_t attributes = 0;
        EXPECT_EQ(FileDosDetails(file, &date, &time, &attributes), c.ok);
        EXPECT_EQ(date, c.date) << "a time past 2107 leaves the date as it was";
        EXPECT_EQ(time, c.time);
        // Checked for the refused date as well: the attributes must be filled in even when the
        // time does not fit.
        EXPECT_EQ(attributes, FileAttributes(Path("dated").c_str()));
        FileClose(file);
    }
}

TEST(DosDateTimeTest, ClampsBefore1980RefusesAfter2107AndHalvesSeconds) {
    struct Case {
        int year, month, day, hour, minute, second;
        bool ok;
        uint16_t date, time;
    };
    // Put in both outputs before each call, so that a refused conversion shows it wrote neither.
    // Read as a date it would have month 14, so no valid date equals it.
    const uint16_t untouched = 0xABCD;
    // Seven bits hold the year, so 127, or 2107, is the last that fits; 2108 would need 128 << 9 =
    // 65536, one more than 16 bits can hold. At the lower end the whole moment is clamped, not
    // just the year: 1979-12-31 23:59:59 becomes 1980-01-01 00:00:00.
    const Case cases[] = {
        {1979, 12, 31, 23, 59, 59, true, (1 << 5) | 1, 0},
        {1601, 1, 1, 0, 0, 0, true, (1 << 5) | 1, 0},
        {1980, 1, 1, 0, 0, 0, true, (1 << 5) | 1, 0},
        {1980, 1, 1, 0, 0, 1, true, (1 << 5) | 1, 0},
        {2024, 2, 29, 13, 45, 59, true, (44 << 9) | (2 << 5) | 29, (13 << 11) | (45 << 5) | 29},
        {2024, 7, 15, 23, 59, 58, true, (44 << 9) | (7 << 5) | 15, (23 << 11) | (59 << 5) | 29},
        {2107, 12, 31, 23, 59, 58, true, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
        {2107, 12, 31, 23, 59, 59, true, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
        {2108, 1, 1, 0, 0, 0, false, untouched, untouched},
        {9999, 12, 31, 0, 0, 0, false, untouched, untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":"
                                        << c.minute << ":" << c.second);
        uint16_t date = untouched, time = untouched;
        EXPECT_EQ(DosDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second, &date, &time), c.ok);
        EXPECT_EQ(date, c.date);
        EXPECT_EQ(time, c.time);
    }
}

TEST_F(FileLayerFilesTest, TempDirectoryIsADirectoryEndingInASeparator) {
    WideChar buffer[260];
    ASSERT_TRUE(TempDirectory(buffer, 260));
    std::u16string dir(buffer);
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(dir.back() == u'/' || dir.back() == u'\\');
    // Only the directory bit is tested here, as a system's temporary directory may carry other
    // attributes.
    EXPECT_NE(FileAttributes(buffer) & ATTRIBUTE_DIRECTORY, 0u);
    // The size counts the terminator: "/tmp/" has five characters and needs room for six, so
    // passing the bare length must fail.
    EXPECT_FALSE(TempDirectory(buffer, static_cast<uint32_t>(dir.size()))) << "no room for the terminator";
}

// A copy takes its source's last-write time, and keeps it once closed.
TEST_F(FileLayerFilesTest, LastWriteTimeIsCopiedFromAnotherFile) {
    Write("source.log", "source");
    // A time well in the past, which a copy made just now could not have by chance.
    ASSERT_TRUE(test_platform::SetLocalWriteTime(Utf8Path("source.log"), 2023, 7, 14, 15, 42, 36));
    FileHandle source = FileOpen(Path("source.log").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE);
    FileHandle copy = FileOpen(Path("copy.log").c_str(), ACCESS_READ_WRITE, SHARE_NONE, CREATE_NEW_FILE);
    ASSERT_NE(source, INVALID_FILE);
    ASSERT_NE(copy, INVALID_FILE);
    uint32_t done = 0;
    ASSERT_TRUE(FileWrite(copy, "source", 6, &done));
    // Set after the write, since writing would move the time on again. The close that follows must
    // not do so either.
    EXPECT_TRUE(FileSetLastWriteTime(copy, source));
    EXPECT_TRUE(FileClose(copy));
    uint16_t sourceDate = 0, sourceTime = 0, date = 1, time = 1;
    uint32_t attributes = 0;
    ASSERT_TRUE(FileDosDetails(source, &sourceDate, &sourceTime, &attributes));
    FileClose(source);
    // Opened again to read the time the file itself carries, not one the writing handle might
    // remember.
    copy = FileOpen(Path("copy.log").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE);
    ASSERT_TRUE(FileDosDetails(copy, &date, &time, &attributes));
    FileClose(copy);
    EXPECT_EQ(date, sourceDate);
    EXPECT_EQ(time, sourceTime);
    // Pins the source to 2023-07-14, 43 years after 1980. Without this, two equally wrong dates
    // would pass as a good copy.
    EXPECT_EQ(sourceDate, (43 << 9) | (7 << 5) | 14);
}

// One file reached under two names has one identity; two files have two.
TEST_F(FileLayerFilesTest, IdentityTellsFilesApartWhateverTheirNames) {
    Write("log.txt", "one");
    Write("other.txt", "other");
    fs::create_hard_link(dir_ / "log.txt", dir_ / "link.txt");
    FileId ids[3];
    const char* names[3] = {"log.txt", "link.txt", "other.txt"};
    for (int i = 0; i < 3; ++i) {
        FileHandle file = FileOpen(Path(names[i]).c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE);
        ASSERT_NE(file, INVALID_FILE);
        EXPECT_TRUE(FileIdentity(file, &ids[i]));
        // Closed before the next file is opened, so the identities compared below have to outlive
        // their handles.
        FileClose(file);
    }
    EXPECT_TRUE(SameFile(ids[0], ids[1]));
    EXPECT_FALSE(SameFile(ids[0], ids[2]));
    EXPECT_TRUE(KnownFile(ids[0]));
}

// Identities differ in any of their parts, the upper half of a 128-bit ID
// included; one the system did not give equals none, not even itself.
TEST_F(FileLayerFilesTest, UnknownIdentitiesAreNeverTheSameFile) {
    const FileId known = {7, 0, 42};
    // Each differing row changes a single part, so a comparison that skipped that part would fail
    // on its row.
    const struct {
        FileId other;
        bool same;
    } cases[] = {
        {{7, 0, 42}, true},
        {{8, 0, 42}, false},
        {{7, 1, 42}, false},
        {{7, 0, 43}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SameFile(known, c.other), c.same);
        EXPECT_EQ(SameFile(c.other, known), c.same);
        // The ordering has to agree with SameFile for known identities: neither is less than the
        // other exactly when they are the same file. Ordered sets and maps rely on this to
        // recognise duplicates.
        EXPECT_EQ(!(known < c.other) && !(c.other < known), c.same);
    }
    // A first part that is set does not make an identity known while the other two are zero.
    const FileId unknown = {7, 0, 0};
    EXPECT_FALSE(KnownFile(unknown));
    EXPECT_FALSE(SameFile(unknown, unknown));
    // And nothing goes by a name whose identity is unknown.
    Write("log.txt", "one");
    EXPECT_FALSE(FileDeleteIfSame(Path("log.txt").c_str(), unknown));
    EXPECT_TRUE(fs::exists(dir_ / "log.txt"));
}

// A temporary file is either kept under its final name or leaves nothing:
// discarded on request, when its owner goes, or when its keeping fails.
TEST_F(FileLayerFilesTest, TemporaryFilesAreKeptOrLeaveNothing) {
    Write("archive.zip", "old");
    {
        // The inner scope makes the destructor run after the keeping, when it must no longer
        // delete anything.
        TempFile kept;
        ASSERT_TRUE(kept.CreateNamed(Path("new.tmp").c_str()));
        EXPECT_TRUE(fs::exists(dir_ / "new.tmp"));
        // Nobody shares it, the library's handles included.
        EXPECT_EQ(FileOpen(Path("new.tmp").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE),
                  INVALID_FILE);
        uint32_t done = 0;
        ASSERT_TRUE(FileWrite(kept.Handle(), "new", 3, &done));
        // Sealing closes the handle but leaves the file under its temporary name; only KeepAs
        // moves it over the old archive.
        EXPECT_TRUE(kept.Seal());
        EXPECT_EQ(kept.Handle(), INVALID_FILE);
        EXPECT_EQ(Read("archive.zip"), "old") << "sealed, not yet kept";
        EXPECT_TRUE(kept.KeepAs(Path("archive.zip").c_str()));
    }
    EXPECT_EQ(Read("archive.zip"), "new");
    EXPECT_FALSE(fs::exists(dir_ / "new.tmp"));

    TempFile refused;
    // Creation never takes over an existing file. The object then owns nothing, so neither the
    // failure nor its destructor may touch the archive.
    EXPECT_FALSE(refused.CreateNamed(Path("archive.zip").c_str())) << "something stands there";
    EXPECT_EQ(Read("archive.zip"), "new");
    EXPECT_FALSE(refused.Seal()) << "no file to seal";
    EXPECT_FALSE(refused.KeepAs(Path("other.zip").c_str())) << "no file to keep";

    {
        TempFile first;
        ASSERT_TRUE(first.CreateNamed(Path("first.tmp").c_str()));
        // The move hands over the file along with the duty to delete it. If the source kept
        // either, its destructor would remove a file that now belongs to another.
        TempFile second(std::move(first));
        EXPECT_EQ(first.Handle(), INVALID_FILE);
        TempFile third;
        ASSERT_TRUE(third.CreateNamed(Path("third.tmp").c_str()));
        third = std::move(second);  // discards third.tmp
        EXPECT_FALSE(fs::exists(dir_ / "third.tmp"));
        // Now owned by third, still under the name it was created with.
        EXPECT_TRUE(fs::exists(dir_ / "first.tmp"));
        TempFile unnamed;
        ASSERT_TRUE(unnamed.CreateUnnamed(Path("unnamed.tmp").c_str()));
        EXPECT_FALSE(unnamed.Seal()) << "an unnamed file cannot be kept";
        EXPECT_EQ(unnamed.Handle(), INVALID_FILE);
        // The failed Seal has dropped the file, yet the object can be used again. This second file
        // is left for the destructor to remove.
        ASSERT_TRUE(unnamed.CreateUnnamed(Path("unnamed.tmp").c_str()));
        third.Discard();
        // Discarding twice must do no harm, as the destructor may also run after an explicit
        // discard.
        third.Discard();
        EXPECT_FALSE(fs::exists(dir_ / "first.tmp"));
    }
    // Listed after the block, once its destructors have run, so a stray file under any name would
    // show up.
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>{"archive.zip"});
}

// A file held alone is renamed and deleted through its handle, which keeps
// it the whole time: no other handle, of this process or another, gets in.
// Replacing a file another program holds is refused as a hold, and changes
// nothing.
TEST_F(FileLayerFilesTest, AFileHeldAloneIsRenamedAndDeletedThroughItsHandle) {
    uint32_t done = 0;
    char buffer[8];
    FileHandle file = FileOpen(Path("work.bin").c_str(), ACCESS_READ_WRITE, SHARE_NONE, CREATE_NEW_FILE);
    ASSERT_NE(file, INVALID_FILE);
    ASSERT_TRUE(FileWrite(file, "abc", 3, &done));
    ASSERT_TRUE(FileRenameByHandle(file, Path("named.bin").c_str()));
    EXPECT_FALSE(fs::exists(dir_ / "work.bin"));
    EXPECT_EQ(FileOpen(Path("named.bin").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE), INVALID_FILE);
    // The rename leaves the write position alone: these bytes land at offset 3, after "abc", and
    // the read below finds all six.
    ASSERT_TRUE(FileWrite(file, "def", 3, &done));
    ASSERT_EQ(FileSeek(file, 0, ORIGIN_BEGIN), 0u);
    ASSERT_TRUE(FileRead(file, buffer, sizeof buffer, &done));
    EXPECT_EQ(std::string(buffer, done), "abcdef");

    Write("target.bin", "kept");
    {
        test_platform::ChildProcess holder;
        ASSERT_TRUE(holder.Start(Helper("read", Utf8Path("target.bin"))));
        // The helper prints this only once it has the file open, so the rename cannot run ahead of
        // the hold.
        ASSERT_EQ(holder.ReadLine(), "held");
        EXPECT_FALSE(FileRenameByHandle(file, Path("target.bin").c_str()));
        // The error is looked at before further calls to the layer, which could replace it.
        EXPECT_STREQ(FileLastError().call, "move");
        EXPECT_EQ(FailureKind(FileLastError()), FILE_FAILURE_HELD);
        // The helper closes its file and returns 0 when its input ends, so the target is free
        // after this.
        EXPECT_EQ(holder.Finish(), 0);
    }
    EXPECT_EQ(Read("target.bin"), "kept");
    ASSERT_TRUE(FileRenameByHandle(file, Path("target.bin").c_str())) << "let go, it may be replaced";
    // The handle still stands for the same file after two renames and a refused one, so no name is
    // needed to delete it.
    EXPECT_TRUE(FileDeleteByHandle(file));
    FileClose(file);
    EXPECT_FALSE(fs::exists(dir_ / "target.bin"));
    EXPECT_FALSE(fs::exists(dir_ / "named.bin"));
}

// Held, a temporary file is named through its handle and handed over open.
TEST_F(FileLayerFilesTest, TemporaryFileKeptOpenIsNamedThroughItsHandle) {
    Write("archive.zip", "old");
    TempFile temporary;
    ASSERT_TRUE(temporary.CreateNamed(Path("new.tmp").c_str()));
    uint32_t done = 0;
    ASSERT_TRUE(FileWrite(temporary.Handle(), "new", 3, &done));
    // A refused Release must leave the file with its owner, or the keeping on the next line would
    // have nothing to name.
    EXPECT_EQ(temporary.Release(), INVALID_FILE) << "not kept yet";
    ASSERT_TRUE(temporary.KeepOpenAs(Path("archive.zip").c_str()));
    FileHandle kept = temporary.Release();
    ASSERT_NE(kept, INVALID_FILE);
    EXPECT_EQ(temporary.Handle(), INVALID_FILE);
    // After the handover the object owns nothing, so this must not delete the archive. The open
    // below is still refused, because the handle keeps its exclusive hold under the new name.
    temporary.Discard();
    EXPECT_FALSE(fs::exists(dir_ / "new.tmp"));
    EXPECT_EQ(FileOpen(Path("archive.zip").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE),
              INVALID_FILE);
    EXPECT_TRUE(FileClose(kept));
    EXPECT_EQ(Read("archive.zip"), "new");
}

TEST_F(FileLayerFilesTest, FailedKeepingDiscardsTheFileAndLeavesTheTargetAsItWas) {
    Write("archive.zip", "old");
    const struct {
        const char* call;
        unsigned fault;
    } cases[] = {{"flush", FAULT_FLUSH}, {"close", FAULT_CLOSE}, {"move", FAULT_MOVE}, {"move", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        TempFile temporary;
        ASSERT_TRUE(temporary.CreateNamed(Path("new.tmp").c_str()));
        // Without a fault, the target is held open by another handle.
        FileHandle holder =
            c.fault ? INVALID_FILE
                    : FileOpen(Path("archive.zip").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE);
        // The callback makes the chosen fault strike every time it is asked.
        SetFileFaults(c.fault, [](unsigned) { return true; });
        // Either step may be the one to fail; if sealing does, KeepAs is not called at all.
        EXPECT_FALSE(temporary.Seal() && temporary.KeepAs(Path("archive.zip").c_str()));
        // Faults are switched off before the checks, or they would also strike the calls made
        // there.
        SetFileFaults(0, nullptr);
        EXPECT_STREQ(FileLastError().call, c.call);
        FileClose(holder);
        EXPECT_EQ(temporary.Handle(), INVALID_FILE);
        // The temporary object is still alive here, so it is the failure that removed the file,
        // not the destructor.
        EXPECT_FALSE(fs::exists(dir_ / "new.tmp"));
        EXPECT_EQ(Read("archive.zip"), "old");
    }
}

TEST_F(FileLayerFilesTest, GuidsAreFresh) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        Guid guid;
        ASSERT_TRUE(NewGuid(&guid));
        std::ostringstream text;
        // The dashes keep the parts apart: without them 1 followed by 23 would read the same as 12
        // followed by 3, and two different GUIDs could look like a repeat.
        text << guid.data1 << "-" << guid.data2 << "-" << guid.data3;
        for (uint8_t b : guid.data4) text << "-" << int(b);
        // The insertion reports false if the text was already in the set, which is how a repeated
        // GUID is caught.
        EXPECT_TRUE(seen.insert(text.str()).second);
    }
}

TEST_F(FileLayerFilesTest, AnsiCodePageIsWindows1252) {
    struct Case {
        const char16_t* text;
        const char* bytes;
    };
    // Characters are converted one UTF-16 unit at a time: U+20AC becomes the byte 80 hex, while
    // U+1F600 takes two units and so yields two question marks.
    const Case cases[] = {
        {u"bri_mo\\sub\\a.log", "bri_mo\\sub\\a.log"},
        {u"\u00e9\u20ac\u65e5", "\xE9\x80?"},         // the last has no byte in the code page
        {u"\U0001F600|\u0081\u00ff", "??|\x81\xFF"},  // each half of a pair is unmappable
        {u"", ""},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<char[]> converted = ToAnsiCodePage(c.text);
        // Empty text must also give a string, holding just the terminator, and not null.
        ASSERT_NE(converted, nullptr);
        EXPECT_EQ(std::string(converted.get()), c.bytes);
    }
}

}  // namespace
