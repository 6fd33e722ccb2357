// Test counterpart: another process that keeps files open until its standard
// input ends.
//   file_holder write PATH...   open each file for appending (writing)
//   file_holder read PATH...    open each file for reading
//   file_holder archive PATH    open the archive read-only through the library
//   file_holder rotate WATCHED FROM TO   (Linux) rename FROM to TO at the
//                               moment another process opens WATCHED
// Prints "ready" once everything is open; exits 1 if something cannot be opened.
#include <cstdio>
#include <cstring>
#include <vector>

#include <QString>

#include "vqrzip/zip_file.h"

#ifdef __linux__
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// A write lease makes the kernel hold back any other open of WATCHED until
// the lease is given up, so the rename lands at exactly that point of the
// other process's run, with no timing involved. Prints "no lease" and exits 3
// where the kernel or file system grants none.
int RotateOnWriteOpen(const char* watched, const char* from, const char* to) {
    sigset_t leaseBreak;
    sigemptyset(&leaseBreak);
    sigaddset(&leaseBreak, SIGUSR1);
    if (sigprocmask(SIG_BLOCK, &leaseBreak, nullptr) != 0) return 1;
    const int breakSignals = signalfd(-1, &leaseBreak, SFD_CLOEXEC);
    const int file = open(watched, O_RDONLY | O_CLOEXEC);
    if (breakSignals < 0 || file < 0) return 1;
    if (fcntl(file, F_SETSIG, SIGUSR1) != 0 || fcntl(file, F_SETLEASE, F_WRLCK) != 0) {
        std::puts("no lease");
        return 3;
    }
    std::puts("ready");
    std::fflush(stdout);

    pollfd waits[2] = {{breakSignals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (waits[0].revents & POLLIN) {
            signalfd_siginfo info;
            if (read(breakSignals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                std::rename(from, to);
                fcntl(file, F_SETLEASE, F_UNLCK);
            }
        }
        if (waits[1].revents) {
            char buffer[64];
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
        }
    }
    close(file);
    return 0;
}

}  // namespace
#endif

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const char* mode = argv[1];
    std::vector<FILE*> files;
    vqrzip::ZIP_File archive;

    if (std::strcmp(mode, "rotate") == 0) {
#ifdef __linux__
        return argc == 5 ? RotateOnWriteOpen(argv[2], argv[3], argv[4]) : 2;
#else
        return 2;
#endif
    }
    if (std::strcmp(mode, "archive") == 0) {
        const QString path = QString::fromLocal8Bit(argv[2]);
        if (archive.Open(reinterpret_cast<const vqrzip::WideChar*>(path.utf16()),
                         vqrzip::ZIP_OPEN_READ_ONLY) != vqrzip::ZIP_OK)
            return 1;
    } else {
        const char* openMode = std::strcmp(mode, "write") == 0 ? "ab" : "rb";
        for (int i = 2; i < argc; ++i) {
            FILE* file = std::fopen(argv[i], openMode);
            if (!file) return 1;
            files.push_back(file);
        }
    }

    std::puts("ready");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    for (FILE* file : files) std::fclose(file);
    return 0;
}
