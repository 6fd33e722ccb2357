// What the tests need from the platform beyond the file layer itself: child
// processes to hold files open, handles opened by a program that knows
// nothing of the library, file times set to a chosen local moment, and the
// temporary folder pointed elsewhere.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace test_platform {

// A child process whose standard input and output are pipes to the test.
class ChildProcess {
public:
    ChildProcess();
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // argv[0] is the program; on Linux it is also looked up in PATH.
    bool Start(const std::vector<std::string>& argv);
    // One line of the child's output without its end; "" once it ends.
    std::string ReadLine();
    // Closes the child's input, waits for it to end and returns its exit
    // status, or -1 when it did not end normally.
    int Finish();
    // Ends the child at once, giving it no chance to clean up: SIGKILL, or
    // TerminateProcess on Windows. Finish then waits for it.
    void Kill();

private:
    struct Pipes;
    std::unique_ptr<Pipes> pipes_;
};

// The path of a program built beside the running test executable.
std::string ProgramBeside(const std::string& name);

// Opens `path` outside the file layer the way an unrelated program would:
// sharing everything with everyone. The handle stays open until the process
// ends. False when the open fails.
bool OpenForeign(const std::string& path, bool forWriting);

// True when the platform itself lets this user open the read-only file
// `path` for writing, as Wine does for root; a refusal then cannot be had.
// False on Linux, where the file layer refuses whoever asks.
bool WritesReadOnlyFiles(const std::string& path);

// Sets the last-write time of `path` to a local date and time.
bool SetLocalWriteTime(const std::string& path, int year, int month, int day, int hour, int minute,
                       int second);

// Points the user's temporary folder, as the file layer finds it (TMPDIR on
// Linux, TMP on Windows), at `path`, or unsets that variable when `path` is
// empty. Returns what it was, "" when unset. Child processes started later
// inherit it.
std::string SetTemporaryFolder(const std::string& path);

}  // namespace test_platform
