// How the file layer fails: each failure keeps its call and the system's
// code, injected faults look like real ones, the system's words for them,
// and what a failure says of its file.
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

class FileLayerFailureTest : public FileLayerFixture {};

// Each failing call leaves its name and a code the system has words for.
// Calls that succeed leave both as they were, and each thread has its own.
TEST_F(FileLayerFailureTest, FailuresKeepTheCallAndTheSystemsCode) {
    // One file is opened for reading, so that writing to it and setting its length fail; the other
    // is opened without sharing, so that a second open fails.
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
    // Too short for the temporary folder's path and terminator, which makes TempDirectory fail
    // below.
    WideChar tiny[2];
    const std::u16string missing = Path("missing");
    // Neighbours differ in their call, so each case sees its own record.
    const struct {
        // `call` is the name the failure record must carry, and `fails` runs the operation and is
        // true when it failed as wanted.
        const char* call;
        std::function<bool()> fails;
    } cases[] = {
        {"open",
         [&] { return FileOpen(missing.c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE) == nullptr; }},
        {"read", [&] { return !FileRead(nullptr, &date, 1, &done); }},
        {"open",
         [&] {
             // This file exists, so the open is refused for its sharing, unlike the missing file
             // above.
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
             // An ordinary close of a good handle succeeds, so this failure is injected. The
             // result is kept while the hook is cleared, so that no later case meets the fault.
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
        // Copied straight after the call, before another failure can replace it.
        const FileError error = FileLastError();
        EXPECT_STREQ(error.call, c.call);
        EXPECT_NE(error.system, 0);
        char text[256];
        EXPECT_TRUE(FileErrorText(error.system, text, sizeof text));
    }
    // This is the record of the last case, the temporary folder. The seek that follows succeeds
    // and must not clear or replace it.
    const FileError last = FileLastError();
    EXPECT_EQ(FileSeek(reader, 0, ORIGIN_BEGIN), 0u);
    EXPECT_EQ(FileLastError().system, last.system);
    EXPECT_STREQ(FileLastError().call, last.call);
    // Starts as a copy of this thread's failure, so the zero and the null below show that the new
    // thread read an empty record of its own. The join comes before the reads, as the thread
    // writes through a reference.
    FileError elsewhere = last;
    std::thread([&elsewhere] { elsewhere = FileLastError(); }).join();
    EXPECT_EQ(elsewhere.system, 0);
    EXPECT_EQ(elsewhere.call, nullptr);
    FileClose(reader);
    FileClose(holder);
}

// A close that fails has still let go of its handle, as the system's does.
TEST_F(FileLayerFailureTest, FailedCloseReleasesItsHandle) {
    Write("closed", "x");
    FileHandle file = FileOpen(Path("closed").c_str(), ACCESS_READ_WRITE, SHARE_NONE, OPEN_EXISTING_FILE);
    ASSERT_NE(file, INVALID_FILE);
    SetFileFaults(FAULT_CLOSE, [](unsigned) { return true; });
    EXPECT_FALSE(FileClose(file));
    SetFileFaults(0, nullptr);
    // The delete stands in for a look at the handle: its success is taken as the sign that the
    // unshared open has ended.
    EXPECT_TRUE(FileDelete(Path("closed").c_str()));
    EXPECT_TRUE(FileClose(INVALID_FILE)) << "nothing to close";
}

// Fails a read and a seek on a good handle, and expects each to be recorded under its own name
// with one shared, nonzero system code.
TEST_F(FileLayerFailureTest, InjectedFaultsAreRecordedAsTheirCallsFailures) {
    Write("faulty", "x");
    FileHandle file = FileOpen(Path("faulty").c_str(), ACCESS_READ_WRITE, SHARE_NONE, OPEN_EXISTING_FILE);
    ASSERT_NE(file, INVALID_FILE);
    SetFileFaults(FAULT_READ | FAULT_SEEK, [](unsigned) { return true; });
    char byte;
    uint32_t done = 0;
    const bool read = FileRead(file, &byte, 1, &done);
    // Taken before the seek, whose failure replaces this record.
    const FileError readError = FileLastError();
    const uint32_t position = FileSeek(file, 0, ORIGIN_BEGIN);
    const FileError seekError = FileLastError();
    // Cleared before the checks, since the hook applies to the whole process and would reach later
    // tests.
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
TEST_F(FileLayerFailureTest, ErrorTextIsTheSystemsOwnWords) {
    // A missing file yields a genuine code from the system, rather than a number picked by the
    // test.
    EXPECT_EQ(FileOpen(Path("missing").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE), nullptr);
    const int missing = FileLastError().system;
    char text[512];
    ASSERT_TRUE(FileErrorText(missing, text, sizeof text));
    const std::string words = text;
    ASSERT_FALSE(words.empty());
    EXPECT_NE(words.back(), '\n');
    EXPECT_NE(words.back(), '\r');
    // Five bytes hold four characters and the terminator, hence the comparison with the first
    // four. A cut text still counts as success.
    char cut[5];
    EXPECT_TRUE(FileErrorText(missing, cut, sizeof cut));
    EXPECT_EQ(std::string(cut), words.substr(0, 4));
    // With no room even for a terminator the call must fail.
    EXPECT_FALSE(FileErrorText(missing, cut, 0));
}

// The characters take 1, 2, 3 and 1 bytes, so the text needs 8 with its terminator. Capacity 3
// leaves two bytes for text, "a" and half of the next character, so "a" alone is copied. Capacity
// 6 leaves five, two short of nothing but one short of the euro sign's end, so the copy stops
// after three; capacity 7 fits the sign exactly.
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
        // Filled with x so that a missing terminator shows: the comparison would run on into the
        // x's.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_TRUE(CopyUtf8(text, buffer, c.capacity)) << c.capacity;
        EXPECT_STREQ(buffer, c.copied) << c.capacity;
    }
    char buffer[8] = "old";
    // Without a text the result is false, yet the buffer must still become an empty string, so
    // "old" has to go.
    EXPECT_FALSE(CopyUtf8(nullptr, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "");
    // An empty text counts as nothing to copy, just as null does.
    EXPECT_FALSE(CopyUtf8("", buffer, sizeof buffer));
}

// The highest count the hook was given. It is atomic because the hook runs on whichever thread
// calls the layer.
std::atomic<unsigned> highestFaultCount{0};

// A fault callback that injects nothing and keeps the maximum. If `seen` is 5 and `count` is 7
// while another thread stores 9, the exchange fails and reloads `seen` as 9; the loop then ends
// and the 9 stands.
bool CountWithoutFailing(unsigned count) {
    for (unsigned seen = highestFaultCount;
         seen < count && !highestFaultCount.compare_exchange_weak(seen, count);) {
    }
    return false;
}

// The hook counts every operation of every thread once, and setting or
// clearing it while others call the layer never leaves them a null callback.
TEST_F(FileLayerFailureTest, FaultHookMayChangeWhileOtherThreadsCallTheLayer) {
    Write("shared", "x");
    const std::u16string path = Path("shared");
    const unsigned threads = 4;
    const unsigned seeks = 20000;
    std::atomic<unsigned> failed{0};
    auto seekMany = [&path, &failed] {
        FileHandle file = FileOpen(path.c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE);
        // Failures are added up here and checked once after the joins, which keeps assertions out
        // of the worker threads.
        for (unsigned i = 0; i < seeks; ++i)
            if (FileSeek(file, 0, ORIGIN_BEGIN) != 0) ++failed;
        FileClose(file);
    };

    // Reset before the hook is set, while no worker runs, so the maximum belongs to this run.
    highestFaultCount = 0;
    SetFileFaults(FAULT_SEEK, CountWithoutFailing);
    std::vector<std::thread> running;
    for (unsigned t = 0; t < threads; ++t) running.emplace_back(seekMany);
    for (std::thread& thread : running) thread.join();
    // Four threads of 20000 seeks must reach exactly 80000. A count kept per thread would stop at
    // 20000, and an operation counted twice would go past the total.
    EXPECT_EQ(highestFaultCount, threads * seeks);

    // The joined threads must leave the list, because the second join loop would otherwise join
    // them again and throw.
    running.clear();
    for (unsigned t = 0; t < threads; ++t) running.emplace_back(seekMany);
    // The callback never asks for a failure, so a seek that fails during these changes is the
    // layer's own doing. The last round leaves the hook cleared.
    for (unsigned i = 0; i < 2000; ++i) {
        SetFileFaults(FAULT_SEEK, CountWithoutFailing);
        SetFileFaults(0, nullptr);
    }
    for (std::thread& thread : running) thread.join();
    // `failed` was not reset between the two runs, so this covers both.
    EXPECT_EQ(failed, 0u);
}

// What stands at a path, and what a failure says of its file.
TEST_F(FileLayerFailureTest, KindsOfFilesAndOfFailures) {
    Write("plain", "x");
    fs::create_directory(dir_ / "folder");
    EXPECT_EQ(FileKindOf(Path("plain").c_str()), FILE_KIND_REGULAR);
    EXPECT_EQ(FileKindOf(Path("folder").c_str()), FILE_KIND_FOLDER);
    EXPECT_EQ(FileKindOf(Path("missing").c_str()), FILE_KIND_MISSING);
    // A path whose parent folder is missing counts as missing too.
    EXPECT_EQ(FileKindOf(Path("missing/deeper").c_str()), FILE_KIND_MISSING);

    EXPECT_EQ(FileOpen(Path("missing").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE), INVALID_FILE);
    EXPECT_EQ(FailureKind(FileLastError()), FILE_FAILURE_MISSING);
    // Held without sharing, so the next open finds an existing file it may not have, and the
    // failure reads as held rather than missing.
    FileHandle held = FileOpen(Path("plain").c_str(), ACCESS_READ_WRITE, SHARE_NONE, OPEN_EXISTING_FILE);
    EXPECT_EQ(FileOpen(Path("plain").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE), INVALID_FILE);
    EXPECT_EQ(FailureKind(FileLastError()), FILE_FAILURE_HELD);
    FileClose(held);
    // The holder is closed by now, so this refusal comes from the access and sharing asked for,
    // and must read as neither missing nor held.
    EXPECT_EQ(FileOpen(Path("plain").c_str(), ACCESS_READ_WRITE, SHARE_READ_WRITE, OPEN_EXISTING_FILE),
              INVALID_FILE);
    EXPECT_EQ(FailureKind(FileLastError()), FILE_FAILURE_OTHER);
}

// A call on a file another program holds for a moment is tried again until
// it lets go; any other failure ends the tries at once.
TEST_F(FileLayerFailureTest, HeldWaitTriesAgainOnlyWhileTheFileIsHeld) {
    Write("held.bin", "x");
    test_platform::ChildProcess holder;
    ASSERT_TRUE(holder.Start(Helper("read", Utf8Path("held.bin"))));
    // Waits for the child's word that it has the file, so that the first open below meets a held
    // file.
    ASSERT_EQ(holder.ReadLine(), "held");
    // The release needs its own thread, because this one is busy in the retry loop. The delay
    // leaves time for at least one failed try.
    std::thread release([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        holder.Finish();
    });
    HeldWait wait;
    FileHandle file = INVALID_FILE;
    // Starts at 1 for the first open; each further try adds one. Again is asked straight after a
    // failed open and not at all once an open succeeds.
    int tries = 1;
    while (!(file = FileOpen(Path("held.bin").c_str(), ACCESS_READ_WRITE, SHARE_NONE, OPEN_EXISTING_FILE)) &&
           wait.Again())
        ++tries;
    // Joined before the checks: the thread uses `holder` by reference, and a std::thread destroyed
    // while joinable would end the process.
    release.join();
    EXPECT_NE(file, INVALID_FILE);
    // More than one try shows that the file really was held at first and that the wait led to the
    // success.
    EXPECT_GT(tries, 1);
    FileClose(file);

    // A fresh wait, so that its refusal owes nothing to the tries already made above.
    HeldWait other;
    EXPECT_EQ(FileOpen(Path("missing").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE), INVALID_FILE);
    EXPECT_FALSE(other.Again());
    EXPECT_EQ(FailureKind(FileLastError()), FILE_FAILURE_MISSING) << "the failure stays the last";
}

}  // namespace
