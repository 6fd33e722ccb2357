/* Preloaded into a child run: every fsync and fdatasync is counted, from 1,
   in a line of the file QUILLOM_FSYNC_LOG names, written as the call
   begins; from the one numbered QUILLOM_FSYNC_SLOW_FROM on, each then takes
   QUILLOM_FSYNC_DELAY_MS longer, as on a slow disk. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static atomic_int calls;

static long setting(const char* name) {
    const char* value = getenv(name);
    return value ? atol(value) : 0;
}

static void begin(void) {
    const int call = atomic_fetch_add(&calls, 1) + 1;
    const char* log = getenv("QUILLOM_FSYNC_LOG");
    if (log) {
        char line[32];
        const int length = snprintf(line, sizeof line, "%d\n", call);
        const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const ssize_t written = write(fd, line, (size_t)length);
            (void)written;
            close(fd);
        }
    }
    const long from = setting("QUILLOM_FSYNC_SLOW_FROM");
    const long delay = setting("QUILLOM_FSYNC_DELAY_MS");
    if (from <= 0 || call < from || delay <= 0) return;
    /* Slept out whatever signals arrive meanwhile. */
    struct timespec left = {delay / 1000, (delay % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0) {
    }
}

int fsync(int fd) {
    static int (*next)(int);
    begin();
    if (!next) next = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    return next(fd);
}

int fdatasync(int fd) {
    static int (*next)(int);
    begin();
    if (!next) next = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    return next(fd);
}
