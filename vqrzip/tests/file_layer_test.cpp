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

}  // namespace
