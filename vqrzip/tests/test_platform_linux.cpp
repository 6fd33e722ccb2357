/*
 * Runs a child program on two pipes and gives the tests their file and environment helpers through
 * POSIX calls. Start fills in the pid and the two pipe ends the test keeps; ReadLine, Kill and
 * Finish then work on them. Finish sets the pid back to -1, so the destructor's own call does
 * nothing after an explicit one.
 */
#include "test_platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace test_platform {

struct ChildProcess::Pipes {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
};

ChildProcess::ChildProcess() : pipes_(new Pipes) {}

ChildProcess::~ChildProcess() {
    Finish();
}

bool ChildProcess::Start(const std::vector<std::string>& argv) {
    int in[2], out[2];
    // Close-on-exec keeps the test's ends out of the child, while the dup2 copies on 0 and 1 do
    // not carry the flag. A child holding the write end of its own input would never see that
    // input end.
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid;
    bool started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // Held open here, the child's output end would keep ReadLine from ever seeing the end.
    close(in[0]);
    close(out[1]);
    if (!started) {
        close(in[1]);
        close(out[0]);
        return false;
    }
    pipes_->pid = pid;
    pipes_->input = in[1];
    pipes_->output = out[0];
    return true;
}

std::string ChildProcess::ReadLine() {
    std::string line;
    char c;
    while (pipes_->output >= 0 && read(pipes_->output, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

int ChildProcess::Finish() {
    if (pipes_->pid < 0) return -1;
    // Closed before the wait, since a child that reads until its input ends would otherwise never
    // exit.
    close(pipes_->input);
    close(pipes_->output);
    int status = 0;
    while (waitpid(pipes_->pid, &status, 0) < 0 && errno == EINTR) {
    }
    pipes_->pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ChildProcess::Kill() {
    if (pipes_->pid >= 0) kill(pipes_->pid, SIGKILL);
}

std::string ProgramBeside(const std::string& name) {
    char self[PATH_MAX];
    // readlink adds no terminator, so the length it returns sets the end of the path.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return name;
    std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + name;
}

bool OpenForeign(const std::string& path, bool forWriting) {
    return open(path.c_str(), forWriting ? O_WRONLY | O_APPEND : O_RDONLY) >= 0;
}

bool WritesReadOnlyFiles(const std::string&) {
    return false;
}

bool SetLocalWriteTime(const std::string& path, int year, int month, int day, int hour, int minute,
                       int second) {
    struct tm local = {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // Leaves it to mktime to find whether daylight saving time applies on that date.
    local.tm_isdst = -1;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = mktime(&local);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

std::string SetTemporaryFolder(const std::string& path) {
    const char* old = getenv("TMPDIR");
    std::string was = old ? old : "";
    if (path.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", path.c_str(), 1);
    return was;
}

}  // namespace test_platform
