/* Preloaded into a child run: the removal of any file whose name (the last
   part of its path) is QUILLOM_UNLINK_REFUSED is refused as a folder that
   forbids it refuses it; every other removal goes through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

static int refused(const char* path) {
    const char* name = getenv("QUILLOM_UNLINK_REFUSED");
    const char* last = strrchr(path, '/');
    if (!name || strcmp(last ? last + 1 : path, name) != 0) return 0;
    errno = EPERM;
    return 1;
}

int unlink(const char* path) {
    static int (*next)(const char*);
    if (refused(path)) return -1;
    if (!next) next = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
    return next(path);
}

int unlinkat(int folder, const char* path, int flags) {
    static int (*next)(int, const char*, int);
    if (refused(path)) return -1;
    if (!next) next = (int (*)(int, const char*, int))dlsym(RTLD_NEXT, "unlinkat");
    return next(folder, path, flags);
}
