// What the Linux file layer adds to match Windows, beyond the shared tests.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <thread>

#include "vqrzip/file_layer.h"
#include "file_layer_test_fixture.h"
#include "test_platform.h"

using namespace vqrzip;

namespace {

class FileLayerPosixTest : public FileLayerFixture {};

TEST_F(FileLayerPosixTest, TempDirectoryFollowsTmpdir) {
    struct Case {
        const char* tmpdir;  // null: unset
        const char16_t* expected;
    };
    const Case cases[] = {
        {"/var/tmp", u"/var/tmp/"},
        {"/var/tmp/", u"/var/tmp/"},
        {"/tmp/caf\xC3\xA9", u"/tmp/caf\u00e9/"},
        {"", u"/tmp/"},
        {nullptr, u"/tmp/"},
    };
    const char* saved = std::getenv("TMPDIR");
    std::string restore = saved ? saved : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpdir ? c.tmpdir : "(unset)");
        if (c.tmpdir)
            setenv("TMPDIR", c.tmpdir, 1);
        else
            unsetenv("TMPDIR");
        WideChar buffer[260];
        ASSERT_TRUE(TempDirectory(buffer, 260));
        EXPECT_EQ(std::u16string(buffer), c.expected);
    }
    if (saved)
        setenv("TMPDIR", restore.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// Where the layer refuses on Windows' rules, the code is the nearest Linux has
// for Windows' own refusal; where the system refuses, it is the system's.
TEST_F(FileLayerPosixTest, RefusalsKeepTheNearestSystemCode) {
    Write("held", "x");
    Write("locked", "x");
    chmod(Utf8Path("locked").c_str(), 0444);
    mkfifo(Utf8Path("fifo").c_str(), 0600);
    std::filesystem::create_directory(dir_ / "folder");
    FileHandle holder = FileOpen(Path("held").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE);
    ASSERT_NE(holder, INVALID_FILE);
    auto openFails = [this](const char* name, FileAccess access, FileShare share) {
        return FileOpen(Path(name).c_str(), access, share, OPEN_EXISTING_FILE) == INVALID_FILE;
    };
    const struct {
        const char* what;
        std::function<bool()> fails;
        int system;
    } cases[] = {
        {"missing file", [&] { return openFails("missing", ACCESS_READ, SHARE_READ); }, ENOENT},
        {"share-mode conflict", [&] { return openFails("held", ACCESS_READ_WRITE, SHARE_READ); }, EBUSY},
        {"read-only file for writing", [&] { return openFails("locked", ACCESS_READ_WRITE, SHARE_READ); },
         EACCES},
        {"folder", [&] { return openFails("folder", ACCESS_READ, SHARE_READ); }, EISDIR},
        {"FIFO", [&] { return openFails("fifo", ACCESS_READ, SHARE_READ); }, EINVAL},
        {"FIFO, sharing writing", [&] { return openFails("fifo", ACCESS_READ, SHARE_READ_WRITE); }, EINVAL},
        {"writer sharing writing", [&] { return openFails("held", ACCESS_READ_WRITE, SHARE_READ_WRITE); },
         EINVAL},
        {"seek to 2 GiB",
         [&] {
             return FileSeek(holder, 0x7FFFFFFF, ORIGIN_BEGIN) == 0x7FFFFFFFu &&
                    FileSeek(holder, 1, ORIGIN_CURRENT) == FILE_POSITION_INVALID;
         },
         EOVERFLOW},
        {"read-only file deleted", [&] { return !FileDelete(Path("locked").c_str()); }, EACCES},
        {"held file deleted", [&] { return !FileDelete(Path("held").c_str()); }, EBUSY},
        {"injected fault",
         [&] {
             SetFileFaults(FAULT_READ, [](unsigned) { return true; });
             char byte;
             uint32_t done;
             bool failed = !FileRead(holder, &byte, 1, &done);
             SetFileFaults(0, nullptr);
             return failed;
         },
         EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.fails());
        EXPECT_EQ(FileLastError().system, c.system);
    }
    FileClose(holder);
}

// Windows would not call them hidden either.
TEST_F(FileLayerPosixTest, DotNamesGetNoHiddenAttribute) {
    Write(".hidden", "");
    std::filesystem::create_directory(dir_ / ".config");
    EXPECT_EQ(FileAttributes(Path(".hidden").c_str()), ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(FileAttributes(Path(".config/").c_str()), ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(FileAttributes(Path(".config/..").c_str()), ATTRIBUTE_DIRECTORY);
}

// Temporary files and files opened anew are the user's alone, whatever the
// umask lets others see, and so is what they become; a temporary file meant
// for others takes the usual permissions.
TEST_F(FileLayerPosixTest, NewFilesAreTheOwnersAloneUnlessMeantForOthers) {
    TempFile temporary;
    ASSERT_TRUE(temporary.CreateNamed(Path("archive.tmp").c_str()));
    ASSERT_TRUE(temporary.Seal());
    ASSERT_TRUE(temporary.KeepAs(Path("kept.zip").c_str()));
    TempFile shared;
    ASSERT_TRUE(shared.CreateNamed(Path("shared.tmp").c_str(), false));
    ASSERT_TRUE(shared.Seal());
    ASSERT_TRUE(shared.KeepAs(Path("shared.zip").c_str()));
    FileHandle file = FileOpen(Path("listing").c_str(), ACCESS_READ_WRITE, SHARE_NONE, CREATE_NEW_FILE);
    ASSERT_NE(file, INVALID_FILE);
    FileClose(file);
    const mode_t mask = umask(0);
    umask(mask);
    const struct {
        const char* name;
        mode_t mode;
    } cases[] = {{"kept.zip", 0600}, {"listing", 0600}, {"shared.zip", 0666 & ~mask}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat st;
        ASSERT_EQ(stat(Utf8Path(c.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.mode);
    }
}

// Whatever stands at a name, a link included, is never written through by a
// creation; FileDelete removes a link or a file as a name, never what a link
// leads to, and leaves what is neither.
TEST_F(FileLayerPosixTest, LinksAreNamesToCreationAndDeletion) {
    Write("victim", "victim's");
    std::filesystem::create_directory(dir_ / "folder");
    ASSERT_EQ(mkfifo(Utf8Path("fifo").c_str(), 0600), 0);
    std::filesystem::create_hard_link(dir_ / "victim", dir_ / "hard");
    std::filesystem::create_symlink(dir_ / "victim", dir_ / "soft");
    std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    std::filesystem::create_symlink(dir_ / "fifo", dir_ / "to-fifo");
    const struct {
        const char* name;
        int refused;  // the code of a refused deletion; 0 when it goes
    } cases[] = {
        {"hard", 0}, {"soft", 0}, {"dangling", 0}, {"to-fifo", 0}, {"folder", EISDIR}, {"fifo", EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileOpen(Path(c.name).c_str(), ACCESS_READ_WRITE, SHARE_NONE, CREATE_NEW_FILE),
                  INVALID_FILE);
        EXPECT_EQ(FileDelete(Path(c.name).c_str()), c.refused == 0);
        if (c.refused != 0) {
            EXPECT_EQ(FileLastError().system, c.refused);
        }
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(dir_ / c.name)), c.refused != 0);
    }
    EXPECT_EQ(Read("victim"), "victim's");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir_ / "nowhere")));
    EXPECT_TRUE(std::filesystem::is_fifo(dir_ / "fifo"));

    // A move replaces a link itself, even one to a file it could not replace.
    std::filesystem::permissions(dir_ / "victim", std::filesystem::perms::owner_read);
    std::filesystem::create_symlink(dir_ / "victim", dir_ / "soft");
    Write("new", "new");
    EXPECT_TRUE(FileMove(Path("new").c_str(), Path("soft").c_str()));
    EXPECT_FALSE(std::filesystem::is_symlink(dir_ / "soft"));
    EXPECT_EQ(Read("soft"), "new");
    EXPECT_EQ(Read("victim"), "victim's");
}

// Another program moves a held file away and puts a file of its own at its
// name. Renamed through its handle, the held file takes the new name, or the
// rename fails as "gone"; deleted through its handle, or by the name its
// owner knew once closed, it stays, and the deletion fails as "gone". The
// other program's file stays where it is, as it is.
TEST_F(FileLayerPosixTest, ADecoyAtAHeldFilesNameIsNeverTakenForIt) {
    enum Action { RENAME, KEEP_OPEN_AS, DELETE_BY_HANDLE, DELETE_AND_CLOSE, DISCARD };
    const struct {
        const char* name;
        Action action;
    } cases[] = {
        {"renamed through its handle", RENAME},
        {"temporary file kept open under a name", KEEP_OPEN_AS},
        {"deleted through its handle", DELETE_BY_HANDLE},
        {"deleted and closed", DELETE_AND_CLOSE},
        {"temporary file discarded", DISCARD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"work.partial", "moved away", "final.zip"})
            std::filesystem::remove(dir_ / name);
        const bool temporary = c.action == KEEP_OPEN_AS || c.action == DISCARD;
        TempFile owner;
        FileHandle file = INVALID_FILE;
        if (temporary) {
            ASSERT_TRUE(owner.CreateNamed(Path("work.partial").c_str()));
            file = owner.Handle();
        } else {
            file = FileOpen(Path("work.partial").c_str(), ACCESS_READ_WRITE, SHARE_NONE, CREATE_NEW_FILE);
        }
        ASSERT_NE(file, INVALID_FILE);
        uint32_t done = 0;
        ASSERT_TRUE(FileWrite(file, "the archive", 11, &done));
        std::filesystem::rename(dir_ / "work.partial", dir_ / "moved away");
        Write("work.partial", "the decoy");

        bool succeeded = false;
        switch (c.action) {
            case RENAME:
                succeeded = FileRenameByHandle(file, Path("final.zip").c_str());
                break;
            case KEEP_OPEN_AS:
                succeeded = owner.KeepOpenAs(Path("final.zip").c_str());
                file = owner.Release();
                break;
            case DELETE_BY_HANDLE:
                succeeded = FileDeleteByHandle(file);
                break;
            case DELETE_AND_CLOSE:
                succeeded = FileDeleteAndClose(file, Path("work.partial").c_str());
                file = INVALID_FILE;
                break;
            case DISCARD:
                owner.Discard();
                file = INVALID_FILE;
                break;
        }
        if (c.action == RENAME || c.action == KEEP_OPEN_AS) {
            if (succeeded) {
                EXPECT_EQ(Read("final.zip"), "the archive");
            } else {
                EXPECT_EQ(FailureKind(FileLastError()), FILE_FAILURE_MISSING);
            }
        } else if (c.action != DISCARD) {
            EXPECT_FALSE(succeeded);
            EXPECT_EQ(FailureKind(FileLastError()), FILE_FAILURE_MISSING);
        }
        EXPECT_EQ(Read("work.partial"), "the decoy");
        EXPECT_EQ(Read("moved away"), "the archive");
        FileClose(file);
    }
}

// An unnamed temporary file never shows in its folder.
TEST_F(FileLayerPosixTest, UnnamedTemporaryFilesHaveNoName) {
    TempFile temporary;
    ASSERT_TRUE(temporary.CreateUnnamed(Path("spill.tmp").c_str()));
    uint32_t done = 0;
    EXPECT_TRUE(FileWrite(temporary.Handle(), "spilled", 7, &done));
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
    EXPECT_EQ(FileSeek(temporary.Handle(), 0, ORIGIN_BEGIN), 0u);
    char back[7];
    EXPECT_TRUE(FileRead(temporary.Handle(), back, sizeof back, &done));
    EXPECT_EQ(std::string(back, done), "spilled");
}

// One descriptor to spare: a creation either gets its handle or leaves no
// file behind, never an empty file nobody will delete.
TEST_F(FileLayerPosixTest, CreationWithOneDescriptorLeftLeavesNoStrayFile) {
    const std::u16string path = Path("new.tmp");
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int spare = dup(0);
    ASSERT_GE(spare, 0);
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(spare) + 1;
    close(spare);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    FileHandle file = FileOpen(path.c_str(), ACCESS_READ_WRITE, SHARE_NONE, CREATE_NEW_FILE);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(file != INVALID_FILE, std::filesystem::exists(dir_ / "new.tmp"));
    FileClose(file);
}

TEST_F(FileLayerPosixTest, PositionsFrom2GiBOnAreOutOfReach) {
    FileHandle file = FileOpen(Path("sparse").c_str(), ACCESS_READ_WRITE, SHARE_NONE, CREATE_NEW_FILE);
    ASSERT_NE(file, INVALID_FILE);
    EXPECT_EQ(FileSeek(file, 0x7FFFFFFF, ORIGIN_BEGIN), 0x7FFFFFFFu);
    EXPECT_EQ(FileSeek(file, 1, ORIGIN_CURRENT), FILE_POSITION_INVALID);
    EXPECT_EQ(FileSeek(file, 0, ORIGIN_CURRENT), 0x7FFFFFFFu);
    FileClose(file);
}

// Checking for foreign writers briefly takes a lease, and a writer opening
// the file meanwhile makes the kernel signal this process.
TEST_F(FileLayerPosixTest, WritersOpeningDuringChecksDoNotHarmTheProcess) {
    Write("busy.log", "");
    test_platform::ChildProcess writer;
    ASSERT_TRUE(writer.Start(
        {"sh", "-c", "echo started; i=0; while [ $i -lt 5000 ]; do echo x >>\"$1\"; i=$((i+1)); done", "sh",
         Utf8Path("busy.log")}));
    ASSERT_EQ(writer.ReadLine(), "started");
    for (int i = 0; i < 5000; ++i) {
        FileClose(FileOpen(Path("busy.log").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE));
        FileClose(FileOpen(Path("busy.log").c_str(), ACCESS_READ, SHARE_NONE, OPEN_EXISTING_FILE));
    }
    EXPECT_EQ(writer.Finish(), 0);
    EXPECT_EQ(Read("busy.log").size(), 10000u) << "every write went through";
}

// A writer that takes no part in share modes may add to a file that a
// handle of the layer reads: the handle answers for the file as it was when
// opened, so that what is read is what was there then. Once the handle
// writes, it answers for the file as it is. (The file is large enough that
// the read-write handle takes the markers, not a lease that would keep the
// writer waiting.)
TEST_F(FileLayerPosixTest, AHandleThatHasNotWrittenAnswersForTheFileAsOpened) {
    const std::string first = "first\n" + std::string(1 << 20, '-');
    const uint32_t firstSize = static_cast<uint32_t>(first.size());
    for (FileAccess access : {ACCESS_READ, ACCESS_READ_WRITE}) {
        SCOPED_TRACE(access == ACCESS_READ ? "reader" : "writer");
        // Written long ago, so that the append shows in the time too.
        Write("log", first);
        std::filesystem::last_write_time(
            dir_ / "log", std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400));
        FileHandle file = FileOpen(Path("log").c_str(), access, SHARE_READ, OPEN_EXISTING_FILE);
        ASSERT_NE(file, INVALID_FILE);
        uint16_t date = 0;
        uint16_t time = 0;
        uint32_t attributes = 0;
        ASSERT_TRUE(FileDosDetails(file, &date, &time, &attributes));
        std::ofstream(dir_ / "log", std::ios::binary | std::ios::app) << "appended meanwhile\n";
        EXPECT_EQ(FileSize(file), firstSize);
        uint16_t laterDate = 0;
        uint16_t laterTime = 0;
        ASSERT_TRUE(FileDosDetails(file, &laterDate, &laterTime, &attributes));
        EXPECT_EQ(laterDate, date);
        EXPECT_EQ(laterTime, time);
        if (access == ACCESS_READ_WRITE) {
            uint32_t done = 0;
            ASSERT_TRUE(FileSeek(file, 0, ORIGIN_BEGIN) == 0 && FileWrite(file, "F", 1, &done));
            EXPECT_EQ(FileSize(file), firstSize + 19);
        }
        EXPECT_TRUE(FileClose(file));
    }
}

// The deny-write open of a small file keeps the lease that showed it alone
// instead of taking the markers: until it closes, every other opener waits
// (a library one up to a second), rather than being refused as by markers;
// the file cannot be deleted from under it. Once it writes, the markers take
// over, and refuse as on Windows.
TEST_F(FileLayerPosixTest, SmallFilesKeepOtherOpenersWaitingWhileTheDenyWriteOpenReadsThem) {
    Write("small.log", "small");
    FileHandle probe = FileOpen(Path("small.log").c_str(), ACCESS_READ_WRITE, SHARE_READ, OPEN_EXISTING_FILE);
    ASSERT_NE(probe, INVALID_FILE);
    EXPECT_FALSE(FileDelete(Path("small.log").c_str()));
    EXPECT_EQ(FileLastError().system, EBUSY);
    const auto start = std::chrono::steady_clock::now();
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        FileClose(probe);
    });
    FileHandle reader =
        FileOpen(Path("small.log").c_str(), ACCESS_READ, SHARE_READ_WRITE, OPEN_EXISTING_FILE);
    const auto waited = std::chrono::steady_clock::now() - start;
    closer.join();
    EXPECT_NE(reader, INVALID_FILE) << "the opener waited for the close";
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    FileClose(reader);

    probe = FileOpen(Path("small.log").c_str(), ACCESS_READ_WRITE, SHARE_READ, OPEN_EXISTING_FILE);
    ASSERT_NE(probe, INVALID_FILE);
    uint32_t done = 0;
    ASSERT_TRUE(FileWrite(probe, "S", 1, &done));
    EXPECT_EQ(FileOpen(Path("small.log").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE), INVALID_FILE);
    EXPECT_EQ(FileLastError().system, EBUSY);
    FileHandle sharing =
        FileOpen(Path("small.log").c_str(), ACCESS_READ, SHARE_READ_WRITE, OPEN_EXISTING_FILE);
    EXPECT_NE(sharing, INVALID_FILE) << "a reader sharing writing stands beside the markers";
    FileClose(sharing);
    EXPECT_TRUE(FileClose(probe));
    EXPECT_EQ(Read("small.log"), "Small");
}

}  // namespace
