// The file layer against real files and real processes holding them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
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

struct Opener {
    const char* name;
    FileAccess access;
    FileShare share;
    FileCreation creation;
};

// The handles the library and the tool open, plus an unshared reader.
const Opener OPENERS[] = {
    {"shared reader", ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE},
    {"writer sharing reads (in-use probe)", ACCESS_READ_WRITE, SHARE_READ, OPEN_EXISTING_FILE},
    {"exclusive writer", ACCESS_READ_WRITE, SHARE_NONE, OPEN_EXISTING_FILE},
    {"exclusive reader", ACCESS_READ, SHARE_NONE, OPEN_EXISTING_FILE},
    {"reader sharing writing (copy of a log in use)", ACCESS_READ, SHARE_READ_WRITE, OPEN_EXISTING_FILE},
};
const int OPENER_COUNT = sizeof OPENERS / sizeof OPENERS[0];

struct Holder {
    const char* name;
    std::vector<std::string> (*command)(const std::string& path);
    bool opens[OPENER_COUNT];  // per opener, while the holder has the file
};

std::vector<std::string> Helper(const char* mode, const std::string& path) {
    return {test_platform::ProgramBeside("file_layer_holder"), mode, path};
}

// On Linux a reader that shares writing takes no part in the share modes, as
// another program's reader: handles that deny everything do not keep it out.
#ifdef _WIN32
const bool EXCLUSIVE_ADMITS_SHARED_WRITING = false;
#else
const bool EXCLUSIVE_ADMITS_SHARED_WRITING = true;
#endif

// The first five are the library's own openers, in the order of OPENERS.
const int LIBRARY_HOLDERS = 5;
const Holder HOLDERS[] = {
    {"library shared reader",
     [](const std::string& p) { return Helper("read", p); },
     {true, false, false, false, true}},
    {"library writer sharing reads",
     [](const std::string& p) { return Helper("read-write", p); },
     {false, false, false, false, true}},
    {"library exclusive writer",
     [](const std::string& p) { return Helper("read-write-exclusive", p); },
     {false, false, false, false, EXCLUSIVE_ADMITS_SHARED_WRITING}},
    {"library exclusive reader",
     [](const std::string& p) { return Helper("read-exclusive", p); },
     {false, false, false, false, EXCLUSIVE_ADMITS_SHARED_WRITING}},
    {"library reader sharing writing",
     [](const std::string& p) { return Helper("read-sharing-write", p); },
     {true, true, false, false, true}},
    // Unrelated programs share everything, so only what they do counts.
    {"foreign reader",
     [](const std::string& p) { return Helper("foreign-read", p); },
     {true, true, false, false, true}},
    {"foreign writer",
     [](const std::string& p) { return Helper("foreign-write", p); },
     {false, false, false, false, true}},
#ifndef _WIN32
    // A shell holding descriptor 3 knows nothing of the library.
    {"shell reader",
     [](const std::string& p) {
         return std::vector<std::string>{"sh", "-c", "exec 3<\"$1\" && echo held && cat >/dev/null", "sh", p};
     },
     {true, true, false, false, true}},
    {"shell appender",
     [](const std::string& p) {
         return std::vector<std::string>{"sh", "-c", "exec 3>>\"$1\" && echo held && cat >/dev/null", "sh",
                                         p};
     },
     {false, false, false, false, true}},
#endif
};

// What the share-mode tests hold: a file large enough that every handle
// takes part in the share modes by its markers (see SmallFilesHeldBy...).
const std::string HELD_CONTENT = "contents" + std::string(1 << 20, 'x');

class FileLayerTest : public FileLayerFixture {
protected:
    // Tries every opener on `name`, expecting `opens` (all when null), and
    // closes each handle again.
    void ExpectOpens(const std::string& name, const bool* opens) {
        for (int i = 0; i < OPENER_COUNT; ++i) {
            const Opener& o = OPENERS[i];
            SCOPED_TRACE(o.name);
            FileHandle file = FileOpen(Path(name).c_str(), o.access, o.share, o.creation);
            EXPECT_EQ(file != INVALID_FILE, opens ? opens[i] : true);
            FileClose(file);
        }
    }
};

TEST_F(FileLayerTest, ShareModesHoldAgainstAnotherProcess) {
    for (const Holder& holder : HOLDERS) {
        SCOPED_TRACE(holder.name);
        Write("held.log", HELD_CONTENT);
        test_platform::ChildProcess child;
        ASSERT_TRUE(child.Start(holder.command(Utf8Path("held.log"))));
        ASSERT_EQ(child.ReadLine(), "held");
        ExpectOpens("held.log", holder.opens);
        ASSERT_EQ(child.Finish(), 0);
        EXPECT_TRUE(Read("held.log") == HELD_CONTENT) << "a refused open changed the file";
        ExpectOpens("held.log", nullptr);
    }
}

// What the tool copies a log through while its program writes it, or
// rotates it.
TEST_F(FileLayerTest, ReaderSharingWritingReadsAFileBeingWritten) {
    Write("written.log", "first line\n");
    test_platform::ChildProcess writer;
    ASSERT_TRUE(writer.Start(HOLDERS[6].command(Utf8Path("written.log"))));
    ASSERT_EQ(writer.ReadLine(), "held");
    FileHandle reader =
        FileOpen(Path("written.log").c_str(), ACCESS_READ, SHARE_READ_WRITE, OPEN_EXISTING_FILE);
    ASSERT_NE(reader, INVALID_FILE);
    char buffer[32];
    uint32_t done = 0;
    EXPECT_TRUE(FileRead(reader, buffer, sizeof buffer, &done));
    EXPECT_EQ(std::string(buffer, done), "first line\n");
    EXPECT_FALSE(FileWrite(reader, "x", 1, &done));
    FileClose(reader);
    EXPECT_EQ(writer.Finish(), 0);
    // Its program may rotate the log meanwhile, and the reader reads on.
    reader = FileOpen(Path("written.log").c_str(), ACCESS_READ, SHARE_READ_WRITE, OPEN_EXISTING_FILE);
    ASSERT_NE(reader, INVALID_FILE);
    EXPECT_TRUE(FileMove(Path("written.log").c_str(), Path("written.1.log").c_str()));
    EXPECT_TRUE(FileRead(reader, buffer, sizeof buffer, &done));
    EXPECT_EQ(std::string(buffer, done), "first line\n");
    FileClose(reader);
    EXPECT_TRUE(FileMove(Path("written.1.log").c_str(), Path("written.log").c_str()));
    for (FileCreation creation : {OPEN_EXISTING_FILE, CREATE_NEW_FILE}) {
        EXPECT_EQ(FileOpen(Path("written.log").c_str(), ACCESS_READ_WRITE, SHARE_READ_WRITE, creation),
                  INVALID_FILE)
            << "only readers share writing";
    }
}

TEST_F(FileLayerTest, ShareModesHoldBetweenHandlesOfOneProcess) {
    for (int h = 0; h < LIBRARY_HOLDERS; ++h) {  // the library holders, as openers of this process
        const Opener& held = OPENERS[h];
        SCOPED_TRACE(held.name);
        Write("held.log", HELD_CONTENT);
        FileHandle holder = FileOpen(Path("held.log").c_str(), held.access, held.share, OPEN_EXISTING_FILE);
        ASSERT_NE(holder, INVALID_FILE);
        ExpectOpens("held.log", HOLDERS[h].opens);
        FileClose(holder);
        EXPECT_TRUE(Read("held.log") == HELD_CONTENT);
        ExpectOpens("held.log", nullptr);
    }
}

TEST_F(FileLayerTest, TransfersAndPositions) {
    FileHandle file = FileOpen(Path("data").c_str(), ACCESS_READ_WRITE, SHARE_NONE, CREATE_NEW_FILE);
    ASSERT_NE(file, INVALID_FILE);
    uint32_t done = 99;
    ASSERT_TRUE(FileWrite(file, "0123456789", 10, &done));
    EXPECT_EQ(done, 10u);
    EXPECT_EQ(FileSize(file), 10u);

    char buffer[16] = {};
    EXPECT_TRUE(FileRead(file, buffer, sizeof buffer, &done)) << "a read at the end succeeds";
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(FileSeek(file, -3, ORIGIN_CURRENT), 7u);
    EXPECT_TRUE(FileRead(file, buffer, sizeof buffer, &done));
    EXPECT_EQ(std::string(buffer, done), "789");

    EXPECT_EQ(FileSeek(file, -1, ORIGIN_BEGIN), FILE_POSITION_INVALID);
    EXPECT_EQ(FileSeek(file, -11, ORIGIN_CURRENT), FILE_POSITION_INVALID);
    EXPECT_EQ(FileSeek(file, 0, ORIGIN_CURRENT), 10u) << "a refused move keeps the position";
    EXPECT_EQ(FileSeek(file, 4, ORIGIN_BEGIN), 4u);
    EXPECT_TRUE(FileRead(file, buffer, 2, &done));
    EXPECT_EQ(std::string(buffer, done), "45");
    FileClose(file);

    file = FileOpen(Path("data").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE);
    ASSERT_NE(file, INVALID_FILE);
    EXPECT_FALSE(FileWrite(file, "x", 1, &done)) << "a read handle cannot write";
    FileClose(file);
    EXPECT_EQ(Read("data"), "0123456789");

    // A read-write handle on an existing file writes where its reads stopped.
    file = FileOpen(Path("data").c_str(), ACCESS_READ_WRITE, SHARE_READ, OPEN_EXISTING_FILE);
    ASSERT_NE(file, INVALID_FILE);
    EXPECT_TRUE(FileRead(file, buffer, 3, &done));
    EXPECT_TRUE(FileWrite(file, "ab", 2, &done));
    EXPECT_TRUE(FileRead(file, buffer, 2, &done));
    EXPECT_EQ(std::string(buffer, done), "56");
    EXPECT_TRUE(FileSetLength(file, 8));
    EXPECT_EQ(FileSeek(file, 0, ORIGIN_CURRENT), 7u);
    FileClose(file);
    EXPECT_EQ(Read("data"), "012ab567");
}

// A creation makes a new file or nothing: whatever stands at the name stays
// as it was, and counts as another program's hold of a moment.
TEST_F(FileLayerTest, CreationMakesOnlyNewFilesAndOpeningNeedsTheFile) {
    Write("old", "old contents");
    EXPECT_EQ(FileOpen(Path("old").c_str(), ACCESS_READ_WRITE, SHARE_NONE, CREATE_NEW_FILE), INVALID_FILE);
    EXPECT_EQ(FailureKind(FileLastError()), FILE_FAILURE_HELD);
    EXPECT_EQ(Read("old"), "old contents");

    FileHandle file = FileOpen(Path("new").c_str(), ACCESS_READ_WRITE, SHARE_NONE, CREATE_NEW_FILE);
    ASSERT_NE(file, INVALID_FILE);
    EXPECT_EQ(FileSize(file), 0u);
    FileClose(file);
    EXPECT_TRUE(fs::exists(dir_ / "new"));

    EXPECT_EQ(FileOpen(Path("").c_str(), ACCESS_READ_WRITE, SHARE_NONE, CREATE_NEW_FILE), INVALID_FILE)
        << "a directory is no file";
    for (const Opener& o : OPENERS) {
        SCOPED_TRACE(o.name);
        EXPECT_EQ(FileOpen(Path("missing").c_str(), o.access, o.share, o.creation), INVALID_FILE);
        EXPECT_EQ(FileOpen(Path("").c_str(), o.access, o.share, o.creation), INVALID_FILE)
            << "a directory is no file";
    }
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(FileLayerTest, ReadOnlyFileRefusesWritingAndDeletionWhoeverAsks) {
    Write("locked", "keep");
    fs::permissions(dir_ / "locked",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_EQ(FileAttributes(Path("locked").c_str()), ATTRIBUTE_ARCHIVE | ATTRIBUTE_READONLY);

    EXPECT_FALSE(FileDelete(Path("locked").c_str()));
    if (test_platform::WritesReadOnlyFiles(Utf8Path("locked"))) {
        GTEST_SKIP() << "this platform lets this user write read-only files";
    }
    const bool opens[OPENER_COUNT] = {true, false, false, true, true};
    ExpectOpens("locked", opens);
    EXPECT_EQ(Read("locked"), "keep");

    fs::permissions(dir_ / "locked", fs::perms::owner_write, fs::perm_options::add);
    EXPECT_TRUE(FileDelete(Path("locked").c_str()));
}

// What a run clears from its way: the read-only attribute of a file, never
// of what a link leads to.
TEST_F(FileLayerTest, MakingAFileWritableLetsItGoAndLeavesALinksTargetAlone) {
    const fs::perms writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    for (const char* name : {"left", "target"}) {
        Write(name, "keep");
        fs::permissions(dir_ / name, writable, fs::perm_options::remove);
    }
#ifndef _WIN32
    fs::create_symlink(dir_ / "target", dir_ / "link");
    EXPECT_TRUE(FileMakeWritable(Path("link").c_str()));
    EXPECT_EQ(FileAttributes(Path("target").c_str()), ATTRIBUTE_ARCHIVE | ATTRIBUTE_READONLY);
#endif
    EXPECT_TRUE(FileMakeWritable(Path("left").c_str()));
    EXPECT_EQ(FileAttributes(Path("left").c_str()), ATTRIBUTE_ARCHIVE);
    EXPECT_TRUE(FileDelete(Path("left").c_str()));
    EXPECT_FALSE(FileMakeWritable(Path("left").c_str()));
    fs::permissions(dir_ / "target", fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(FileLayerTest, DeletionWaitsForHandlesToClose) {
    Write("busy", "x");
    FileHandle file = FileOpen(Path("busy").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE);
    ASSERT_NE(file, INVALID_FILE);
    EXPECT_FALSE(FileDelete(Path("busy").c_str()));
    FileClose(file);
    EXPECT_TRUE(FileDelete(Path("busy").c_str()));
    EXPECT_FALSE(fs::exists(dir_ / "busy"));
    EXPECT_FALSE(FileDelete(Path("busy").c_str()));
}

// Each failing call leaves its name and a code the system has words for.
// Calls that succeed leave both as they were, and each thread has its own.
TEST_F(FileLayerTest, FailuresKeepTheCallAndTheSystemsCode) {
    Write("present", "x");
    Write("held", "x");
    FileHandle reader = FileOpen(Path("present").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE);
    FileHandle holder = FileOpen(Path("held").c_str(), ACCESS_READ_WRITE, SHARE_NONE, OPEN_EXISTING_FILE);
    ASSERT_NE(reader, INVALID_FILE);
    ASSERT_NE(holder, INVALID_FILE);
    uint32_t done = 0;
    uint16_t date = 0, time = 0;
    uint32_t attributes = 0;
    FileId id;
    WideChar tiny[2];
    const std::u16string missing = Path("missing");
    // Neighbours differ in their call, so each case sees its own record.
    const struct {
        const char* call;
        std::function<bool()> fails;
    } cases[] = {
        {"open",
         [&] { return FileOpen(missing.c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE) == nullptr; }},
        {"read", [&] { return !FileRead(nullptr, &date, 1, &done); }},
        {"open",
         [&] {
             return FileOpen(Path("held").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE) == nullptr;
         }},
        {"write", [&] { return !FileWrite(reader, "x", 1, &done); }},
        {"seek", [&] { return FileSeek(reader, -1, ORIGIN_BEGIN) == FILE_POSITION_INVALID; }},
        {"size", [&] { return FileSize(nullptr) == FILE_POSITION_INVALID; }},
        {"set length", [&] { return !FileSetLength(reader, 0); }},
        {"flush", [&] { return !FileFlush(nullptr); }},
        {"close",
         [&] {
             FileHandle file = FileOpen(Path("present").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE);
             SetFileFaults(FAULT_CLOSE, [](unsigned) { return true; });
             const bool failed = !FileClose(file);
             SetFileFaults(0, nullptr);
             return failed;
         }},
        {"delete", [&] { return !FileDelete(missing.c_str()); }},
        {"move", [&] { return !FileMove(missing.c_str(), Path("moved").c_str()); }},
        {"status", [&] { return !FileDosDetails(nullptr, &date, &time, &attributes); }},
        {"set time", [&] { return !FileSetLastWriteTime(nullptr, reader); }},
        {"identity", [&] { return !FileIdentity(nullptr, &id); }},
        {"attributes", [&] { return FileAttributes(missing.c_str()) == FILE_ATTRIBUTES_INVALID; }},
        {"temporary folder", [&] { return !TempDirectory(tiny, 2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_TRUE(c.fails());
        const FileError error = FileLastError();
        EXPECT_STREQ(error.call, c.call);
        EXPECT_NE(error.system, 0);
        char text[256];
        EXPECT_TRUE(FileErrorText(error.system, text, sizeof text));
    }
    const FileError last = FileLastError();
    EXPECT_EQ(FileSeek(reader, 0, ORIGIN_BEGIN), 0u);
    EXPECT_EQ(FileLastError().system, last.system);
    EXPECT_STREQ(FileLastError().call, last.call);
    FileError elsewhere = last;
    std::thread([&elsewhere] { elsewhere = FileLastError(); }).join();
    EXPECT_EQ(elsewhere.system, 0);
    EXPECT_EQ(elsewhere.call, nullptr);
    FileClose(reader);
    FileClose(holder);
}

// A close that fails has still let go of its handle, as the system's does.
TEST_F(FileLayerTest, FailedCloseReleasesItsHandle) {
    Write("closed", "x");
    FileHandle file = FileOpen(Path("closed").c_str(), ACCESS_READ_WRITE, SHARE_NONE, OPEN_EXISTING_FILE);
    ASSERT_NE(file, INVALID_FILE);
    SetFileFaults(FAULT_CLOSE, [](unsigned) { return true; });
    EXPECT_FALSE(FileClose(file));
    SetFileFaults(0, nullptr);
    EXPECT_TRUE(FileDelete(Path("closed").c_str()));
    EXPECT_TRUE(FileClose(INVALID_FILE)) << "nothing to close";
}

TEST_F(FileLayerTest, InjectedFaultsAreRecordedAsTheirCallsFailures) {
    Write("faulty", "x");
    FileHandle file = FileOpen(Path("faulty").c_str(), ACCESS_READ_WRITE, SHARE_NONE, OPEN_EXISTING_FILE);
    ASSERT_NE(file, INVALID_FILE);
    SetFileFaults(FAULT_READ | FAULT_SEEK, [](unsigned) { return true; });
    char byte;
    uint32_t done = 0;
    const bool read = FileRead(file, &byte, 1, &done);
    const FileError readError = FileLastError();
    const uint32_t position = FileSeek(file, 0, ORIGIN_BEGIN);
    const FileError seekError = FileLastError();
    SetFileFaults(0, nullptr);
    FileClose(file);
    EXPECT_FALSE(read);
    EXPECT_STREQ(readError.call, "read");
    EXPECT_EQ(position, FILE_POSITION_INVALID);
    EXPECT_STREQ(seekError.call, "seek");
    EXPECT_EQ(seekError.system, readError.system);
    EXPECT_NE(seekError.system, 0);
}

// The system's words come without a line end, and are cut to fit.
TEST_F(FileLayerTest, ErrorTextIsTheSystemsOwnWords) {
    EXPECT_EQ(FileOpen(Path("missing").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE), nullptr);
    const int missing = FileLastError().system;
    char text[512];
    ASSERT_TRUE(FileErrorText(missing, text, sizeof text));
    const std::string words = text;
    ASSERT_FALSE(words.empty());
    EXPECT_NE(words.back(), '\n');
    EXPECT_NE(words.back(), '\r');
    char cut[5];
    EXPECT_TRUE(FileErrorText(missing, cut, sizeof cut));
    EXPECT_EQ(std::string(cut), words.substr(0, 4));
    EXPECT_FALSE(FileErrorText(missing, cut, 0));
}

TEST(CopyUtf8Test, CutsAtACharactersEnd) {
    const char* text = "a\xC3\xB1\xE2\x82\xACz";  // a, n with tilde, euro sign, z
    const struct {
        uint32_t capacity;
        const char* copied;
    } cases[] = {{1, ""},          {2, "a"},         {3, "a"},
                 {4, "a\xC3\xB1"}, {6, "a\xC3\xB1"}, {7, "a\xC3\xB1\xE2\x82\xAC"},
                 {8, text},        {100, text}};
    for (const auto& c : cases) {
        char buffer[100];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_TRUE(CopyUtf8(text, buffer, c.capacity)) << c.capacity;
        EXPECT_STREQ(buffer, c.copied) << c.capacity;
    }
    char buffer[8] = "old";
    EXPECT_FALSE(CopyUtf8(nullptr, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "");
    EXPECT_FALSE(CopyUtf8("", buffer, sizeof buffer));
}

TEST_F(FileLayerTest, AttributesOfPlainFilesAndDirectories) {
    Write("plain.txt", "");
    fs::create_directory(dir_ / "sub");
    EXPECT_EQ(FileAttributes(Path("plain.txt").c_str()), ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(FileAttributes(Path("sub").c_str()), ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(FileAttributes(Path("missing").c_str()), FILE_ATTRIBUTES_INVALID);
}

TEST_F(FileLayerTest, LastWriteTimeAsLocalDosDateAndTime) {
    struct Case {
        int year, month, day, hour, minute, second;
        bool ok;
        uint16_t date, time;
    };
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
        FileHandle file = FileOpen(Path("dated").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE);
        ASSERT_NE(file, INVALID_FILE);
        uint16_t date = 0, time = 0;
        uint32_t attributes = 0;
        EXPECT_EQ(FileDosDetails(file, &date, &time, &attributes), c.ok);
        EXPECT_EQ(date, c.date) << "a time past 2107 leaves the date as it was";
        EXPECT_EQ(time, c.time);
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
    const uint16_t untouched = 0xABCD;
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

TEST_F(FileLayerTest, TempDirectoryIsADirectoryEndingInASeparator) {
    WideChar buffer[260];
    ASSERT_TRUE(TempDirectory(buffer, 260));
    std::u16string dir(buffer);
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(dir.back() == u'/' || dir.back() == u'\\');
    EXPECT_NE(FileAttributes(buffer) & ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_FALSE(TempDirectory(buffer, static_cast<uint32_t>(dir.size()))) << "no room for the terminator";
}

std::atomic<unsigned> highestFaultCount{0};

bool CountWithoutFailing(unsigned count) {
    for (unsigned seen = highestFaultCount;
         seen < count && !highestFaultCount.compare_exchange_weak(seen, count);) {
    }
    return false;
}

// The hook counts every operation of every thread once, and setting or
// clearing it while others call the layer never leaves them a null callback.
TEST_F(FileLayerTest, FaultHookMayChangeWhileOtherThreadsCallTheLayer) {
    Write("shared", "x");
    const std::u16string path = Path("shared");
    const unsigned threads = 4;
    const unsigned seeks = 20000;
    std::atomic<unsigned> failed{0};
    auto seekMany = [&path, &failed] {
        FileHandle file = FileOpen(path.c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE);
        for (unsigned i = 0; i < seeks; ++i)
            if (FileSeek(file, 0, ORIGIN_BEGIN) != 0) ++failed;
        FileClose(file);
    };

    highestFaultCount = 0;
    SetFileFaults(FAULT_SEEK, CountWithoutFailing);
    std::vector<std::thread> running;
    for (unsigned t = 0; t < threads; ++t) running.emplace_back(seekMany);
    for (std::thread& thread : running) thread.join();
    EXPECT_EQ(highestFaultCount, threads * seeks);

    running.clear();
    for (unsigned t = 0; t < threads; ++t) running.emplace_back(seekMany);
    for (unsigned i = 0; i < 2000; ++i) {
        SetFileFaults(FAULT_SEEK, CountWithoutFailing);
        SetFileFaults(0, nullptr);
    }
    for (std::thread& thread : running) thread.join();
    EXPECT_EQ(failed, 0u);
}

// A copy takes its source's last-write time, and keeps it once closed.
TEST_F(FileLayerTest, LastWriteTimeIsCopiedFromAnotherFile) {
    Write("source.log", "source");
    ASSERT_TRUE(test_platform::SetLocalWriteTime(Utf8Path("source.log"), 2023, 7, 14, 15, 42, 36));
    FileHandle source = FileOpen(Path("source.log").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE);
    FileHandle copy = FileOpen(Path("copy.log").c_str(), ACCESS_READ_WRITE, SHARE_NONE, CREATE_NEW_FILE);
    ASSERT_NE(source, INVALID_FILE);
    ASSERT_NE(copy, INVALID_FILE);
    uint32_t done = 0;
    ASSERT_TRUE(FileWrite(copy, "source", 6, &done));
    EXPECT_TRUE(FileSetLastWriteTime(copy, source));
    EXPECT_TRUE(FileClose(copy));
    uint16_t sourceDate = 0, sourceTime = 0, date = 1, time = 1;
    uint32_t attributes = 0;
    ASSERT_TRUE(FileDosDetails(source, &sourceDate, &sourceTime, &attributes));
    FileClose(source);
    copy = FileOpen(Path("copy.log").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE);
    ASSERT_TRUE(FileDosDetails(copy, &date, &time, &attributes));
    FileClose(copy);
    EXPECT_EQ(date, sourceDate);
    EXPECT_EQ(time, sourceTime);
    EXPECT_EQ(sourceDate, (43 << 9) | (7 << 5) | 14);
}

// One file reached under two names has one identity; two files have two.
TEST_F(FileLayerTest, IdentityTellsFilesApartWhateverTheirNames) {
    Write("log.txt", "one");
    Write("other.txt", "other");
    fs::create_hard_link(dir_ / "log.txt", dir_ / "link.txt");
    FileId ids[3];
    const char* names[3] = {"log.txt", "link.txt", "other.txt"};
    for (int i = 0; i < 3; ++i) {
        FileHandle file = FileOpen(Path(names[i]).c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE);
        ASSERT_NE(file, INVALID_FILE);
        EXPECT_TRUE(FileIdentity(file, &ids[i]));
        FileClose(file);
    }
    EXPECT_TRUE(SameFile(ids[0], ids[1]));
    EXPECT_FALSE(SameFile(ids[0], ids[2]));
    EXPECT_TRUE(KnownFile(ids[0]));
}

// Identities differ in any of their parts, the upper half of a 128-bit ID
// included; one the system did not give equals none, not even itself.
TEST_F(FileLayerTest, UnknownIdentitiesAreNeverTheSameFile) {
    const FileId known = {7, 0, 42};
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
        EXPECT_EQ(!(known < c.other) && !(c.other < known), c.same);
    }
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
TEST_F(FileLayerTest, TemporaryFilesAreKeptOrLeaveNothing) {
    Write("archive.zip", "old");
    {
        TempFile kept;
        ASSERT_TRUE(kept.CreateNamed(Path("new.tmp").c_str()));
        EXPECT_TRUE(fs::exists(dir_ / "new.tmp"));
        // Nobody shares it, the library's handles included.
        EXPECT_EQ(FileOpen(Path("new.tmp").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE),
                  INVALID_FILE);
        uint32_t done = 0;
        ASSERT_TRUE(FileWrite(kept.Handle(), "new", 3, &done));
        EXPECT_TRUE(kept.Seal());
        EXPECT_EQ(kept.Handle(), INVALID_FILE);
        EXPECT_EQ(Read("archive.zip"), "old") << "sealed, not yet kept";
        EXPECT_TRUE(kept.KeepAs(Path("archive.zip").c_str()));
    }
    EXPECT_EQ(Read("archive.zip"), "new");
    EXPECT_FALSE(fs::exists(dir_ / "new.tmp"));

    TempFile refused;
    EXPECT_FALSE(refused.CreateNamed(Path("archive.zip").c_str())) << "something stands there";
    EXPECT_EQ(Read("archive.zip"), "new");
    EXPECT_FALSE(refused.Seal()) << "no file to seal";
    EXPECT_FALSE(refused.KeepAs(Path("other.zip").c_str())) << "no file to keep";

    {
        TempFile first;
        ASSERT_TRUE(first.CreateNamed(Path("first.tmp").c_str()));
        TempFile second(std::move(first));
        EXPECT_EQ(first.Handle(), INVALID_FILE);
        TempFile third;
        ASSERT_TRUE(third.CreateNamed(Path("third.tmp").c_str()));
        third = std::move(second);  // discards third.tmp
        EXPECT_FALSE(fs::exists(dir_ / "third.tmp"));
        EXPECT_TRUE(fs::exists(dir_ / "first.tmp"));
        TempFile unnamed;
        ASSERT_TRUE(unnamed.CreateUnnamed(Path("unnamed.tmp").c_str()));
        EXPECT_FALSE(unnamed.Seal()) << "an unnamed file cannot be kept";
        EXPECT_EQ(unnamed.Handle(), INVALID_FILE);
        ASSERT_TRUE(unnamed.CreateUnnamed(Path("unnamed.tmp").c_str()));
        third.Discard();
        third.Discard();
        EXPECT_FALSE(fs::exists(dir_ / "first.tmp"));
    }
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>{"archive.zip"});
}

// A file held alone is renamed and deleted through its handle, which keeps
// it the whole time: no other handle, of this process or another, gets in.
// Replacing a file another program holds is refused as a hold, and changes
// nothing.
TEST_F(FileLayerTest, AFileHeldAloneIsRenamedAndDeletedThroughItsHandle) {
    uint32_t done = 0;
    char buffer[8];
    FileHandle file = FileOpen(Path("work.bin").c_str(), ACCESS_READ_WRITE, SHARE_NONE, CREATE_NEW_FILE);
    ASSERT_NE(file, INVALID_FILE);
    ASSERT_TRUE(FileWrite(file, "abc", 3, &done));
    ASSERT_TRUE(FileRenameByHandle(file, Path("named.bin").c_str()));
    EXPECT_FALSE(fs::exists(dir_ / "work.bin"));
    EXPECT_EQ(FileOpen(Path("named.bin").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE), INVALID_FILE);
    ASSERT_TRUE(FileWrite(file, "def", 3, &done));
    ASSERT_EQ(FileSeek(file, 0, ORIGIN_BEGIN), 0u);
    ASSERT_TRUE(FileRead(file, buffer, sizeof buffer, &done));
    EXPECT_EQ(std::string(buffer, done), "abcdef");

    Write("target.bin", "kept");
    {
        test_platform::ChildProcess holder;
        ASSERT_TRUE(holder.Start(Helper("read", Utf8Path("target.bin"))));
        ASSERT_EQ(holder.ReadLine(), "held");
        EXPECT_FALSE(FileRenameByHandle(file, Path("target.bin").c_str()));
        EXPECT_STREQ(FileLastError().call, "move");
        EXPECT_EQ(FailureKind(FileLastError()), FILE_FAILURE_HELD);
        EXPECT_EQ(holder.Finish(), 0);
    }
    EXPECT_EQ(Read("target.bin"), "kept");
    ASSERT_TRUE(FileRenameByHandle(file, Path("target.bin").c_str())) << "let go, it may be replaced";
    EXPECT_TRUE(FileDeleteByHandle(file));
    FileClose(file);
    EXPECT_FALSE(fs::exists(dir_ / "target.bin"));
    EXPECT_FALSE(fs::exists(dir_ / "named.bin"));
}

// Held, a temporary file is named through its handle and handed over open.
TEST_F(FileLayerTest, TemporaryFileKeptOpenIsNamedThroughItsHandle) {
    Write("archive.zip", "old");
    TempFile temporary;
    ASSERT_TRUE(temporary.CreateNamed(Path("new.tmp").c_str()));
    uint32_t done = 0;
    ASSERT_TRUE(FileWrite(temporary.Handle(), "new", 3, &done));
    EXPECT_EQ(temporary.Release(), INVALID_FILE) << "not kept yet";
    ASSERT_TRUE(temporary.KeepOpenAs(Path("archive.zip").c_str()));
    FileHandle kept = temporary.Release();
    ASSERT_NE(kept, INVALID_FILE);
    EXPECT_EQ(temporary.Handle(), INVALID_FILE);
    temporary.Discard();
    EXPECT_FALSE(fs::exists(dir_ / "new.tmp"));
    EXPECT_EQ(FileOpen(Path("archive.zip").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE),
              INVALID_FILE);
    EXPECT_TRUE(FileClose(kept));
    EXPECT_EQ(Read("archive.zip"), "new");
}

// What stands at a path, and what a failure says of its file.
TEST_F(FileLayerTest, KindsOfFilesAndOfFailures) {
    Write("plain", "x");
    fs::create_directory(dir_ / "folder");
    EXPECT_EQ(FileKindOf(Path("plain").c_str()), FILE_KIND_REGULAR);
    EXPECT_EQ(FileKindOf(Path("folder").c_str()), FILE_KIND_FOLDER);
    EXPECT_EQ(FileKindOf(Path("missing").c_str()), FILE_KIND_MISSING);
    EXPECT_EQ(FileKindOf(Path("missing/deeper").c_str()), FILE_KIND_MISSING);

    EXPECT_EQ(FileOpen(Path("missing").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE), INVALID_FILE);
    EXPECT_EQ(FailureKind(FileLastError()), FILE_FAILURE_MISSING);
    FileHandle held = FileOpen(Path("plain").c_str(), ACCESS_READ_WRITE, SHARE_NONE, OPEN_EXISTING_FILE);
    EXPECT_EQ(FileOpen(Path("plain").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE), INVALID_FILE);
    EXPECT_EQ(FailureKind(FileLastError()), FILE_FAILURE_HELD);
    FileClose(held);
    EXPECT_EQ(FileOpen(Path("plain").c_str(), ACCESS_READ_WRITE, SHARE_READ_WRITE, OPEN_EXISTING_FILE),
              INVALID_FILE);
    EXPECT_EQ(FailureKind(FileLastError()), FILE_FAILURE_OTHER);
}

// A call on a file another program holds for a moment is tried again until
// it lets go; any other failure ends the tries at once.
TEST_F(FileLayerTest, HeldWaitTriesAgainOnlyWhileTheFileIsHeld) {
    Write("held.bin", "x");
    test_platform::ChildProcess holder;
    ASSERT_TRUE(holder.Start(Helper("read", Utf8Path("held.bin"))));
    ASSERT_EQ(holder.ReadLine(), "held");
    std::thread release([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        holder.Finish();
    });
    HeldWait wait;
    FileHandle file = INVALID_FILE;
    int tries = 1;
    while (!(file = FileOpen(Path("held.bin").c_str(), ACCESS_READ_WRITE, SHARE_NONE, OPEN_EXISTING_FILE)) &&
           wait.Again())
        ++tries;
    release.join();
    EXPECT_NE(file, INVALID_FILE);
    EXPECT_GT(tries, 1);
    FileClose(file);

    HeldWait other;
    EXPECT_EQ(FileOpen(Path("missing").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE), INVALID_FILE);
    EXPECT_FALSE(other.Again());
    EXPECT_EQ(FailureKind(FileLastError()), FILE_FAILURE_MISSING) << "the failure stays the last";
}

TEST_F(FileLayerTest, FailedKeepingDiscardsTheFileAndLeavesTheTargetAsItWas) {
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
        SetFileFaults(c.fault, [](unsigned) { return true; });
        EXPECT_FALSE(temporary.Seal() && temporary.KeepAs(Path("archive.zip").c_str()));
        SetFileFaults(0, nullptr);
        EXPECT_STREQ(FileLastError().call, c.call);
        FileClose(holder);
        EXPECT_EQ(temporary.Handle(), INVALID_FILE);
        EXPECT_FALSE(fs::exists(dir_ / "new.tmp"));
        EXPECT_EQ(Read("archive.zip"), "old");
    }
}

TEST_F(FileLayerTest, GuidsAreFresh) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        Guid guid;
        ASSERT_TRUE(NewGuid(&guid));
        std::ostringstream text;
        text << guid.data1 << "-" << guid.data2 << "-" << guid.data3;
        for (uint8_t b : guid.data4) text << "-" << int(b);
        EXPECT_TRUE(seen.insert(text.str()).second);
    }
}

TEST_F(FileLayerTest, AnsiCodePageIsWindows1252) {
    struct Case {
        const char16_t* text;
        const char* bytes;
    };
    const Case cases[] = {
        {u"bri_mo\\sub\\a.log", "bri_mo\\sub\\a.log"},
        {u"\u00e9\u20ac\u65e5", "\xE9\x80?"},         // the last has no byte in the code page
        {u"\U0001F600|\u0081\u00ff", "??|\x81\xFF"},  // each half of a pair is unmappable
        {u"", ""},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<char[]> converted = ToAnsiCodePage(c.text);
        ASSERT_NE(converted, nullptr);
        EXPECT_EQ(std::string(converted.get()), c.bytes);
    }
}

}  // namespace
