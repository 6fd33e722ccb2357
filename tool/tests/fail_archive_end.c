/* Preloaded into a child run: every fsync or fdatasync of the archive (a
   file whose path holds "BRIMO_Logs_") is counted, from 1, in a line of the
   file QUILLOM_ARCHIVE_FSYNC_LOG names. The one numbered
   QUILLOM_ARCHIVE_FSYNC_FAIL_AT fails, as a disk that gives up at that
   moment: with EIO, and every close of the archive after it with ENOSPC
   (each still releasing its descriptor). Each failure it makes is a line
   ("fsync", "close") of the file QUILLOM_ARCHIVE_FAILURE_LOG names. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static atomic_int syncs;
static atomic_int failing;

static int is_archive(int fd) {
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0) return 0;
    path[length] = 0;
    return strstr(path, "BRIMO_Logs_") != NULL;
}

static void note(const char* log_name, const char* line) {
    const char* log = getenv(log_name);
    if (!log) return;
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const ssize_t written = write(fd, line, strlen(line));
    (void)written;
    syscall(SYS_close, fd);
}

/* Whether this sync of `fd` is the one to fail. */
static int sync_fails(int fd) {
    if (!is_archive(fd)) return 0;
    const int call = atomic_fetch_add(&syncs, 1) + 1;
    char line[32];
    snprintf(line, sizeof line, "%d\n", call);
    note("QUILLOM_ARCHIVE_FSYNC_LOG", line);
    const char* at = getenv("QUILLOM_ARCHIVE_FSYNC_FAIL_AT");
    if (!at || atoi(at) != call) return 0;
    atomic_store(&failing, 1);
    note("QUILLOM_ARCHIVE_FAILURE_LOG", "fsync\n");
    return 1;
}

int fsync(int fd) {
    static int (*next)(int);
    if (!next) next = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    const int fails = sync_fails(fd);
    const int result = next(fd);
    if (!fails) return result;
    errno = EIO;
    return -1;
}

int fdatasync(int fd) {
    static int (*next)(int);
    if (!next) next = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    const int fails = sync_fails(fd);
    const int result = next(fd);
    if (!fails) return result;
    errno = EIO;
    return -1;
}

int close(int fd) {
    static int (*next)(int);
    if (!next) next = (int (*)(int))dlsym(RTLD_NEXT, "close");
    const int fails = atomic_load(&failing) && is_archive(fd);
    const int result = next(fd);
    if (!fails) return result;
    note("QUILLOM_ARCHIVE_FAILURE_LOG", "close\n");
    errno = ENOSPC;
    return -1;
}
