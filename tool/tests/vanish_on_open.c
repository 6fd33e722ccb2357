/* Preloaded into a child run: a file whose name (the last part of its path)
   is QUILLOM_VANISH_ON_OPEN is removed just before any open of it, as if
   another program took it away between a look at it and its open. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

/* Runs ahead of the real open, so the caller meets a missing file although an earlier look found
   it; with O_CREAT it gets a new, empty one instead. */
static void vanish(const char* path) {
    const char* name = getenv("QUILLOM_VANISH_ON_OPEN");
    const char* last = strrchr(path, '/');
    /* Only the part after the last slash counts: "logs/a.txt" matches "a.txt" in whatever folder,
       and a path without a slash is compared whole. The result of unlink is ignored, so a repeated
       open of a file already gone just goes on. */
    if (name && strcmp(last ? last + 1 : path, name) == 0) unlink(path);
}

/* The mode comes only with O_CREAT or O_TMPFILE. */
static mode_t mode_of(int flags, va_list arguments) {
    /* __O_TMPFILE includes the O_DIRECTORY bit, so the whole mask is compared; a plain folder open
       would otherwise read an argument that was never passed. */
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

/* RTLD_NEXT finds the definition after this library's own, without which the call would come back
   here forever. It is looked up once per function and kept in next. */
#define FORWARD_OPEN(name)                                                                   \
    int name(const char* path, int flags, ...) {                                             \
        static int (*next)(const char*, int, ...);                                           \
        va_list arguments;                                                                   \
        va_start(arguments, flags);                                                          \
        mode_t mode = mode_of(flags, arguments);                                             \
        va_end(arguments);                                                                   \
        vanish(path);                                                                        \
        if (!next) next = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, #name);           \
        return next(path, flags, mode);                                                      \
    }

#define FORWARD_OPENAT(name)                                                                 \
    int name(int folder, const char* path, int flags, ...) {                                 \
        static int (*next)(int, const char*, int, ...);                                      \
        va_list arguments;                                                                   \
        va_start(arguments, flags);                                                          \
        mode_t mode = mode_of(flags, arguments);                                             \
        va_end(arguments);                                                                   \
        vanish(path);                                                                        \
        if (!next) next = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, #name);      \
        return next(folder, path, flags, mode);                                              \
    }

/* Programs built for large files call the 64 names, so each name needs its own wrapper. */
FORWARD_OPEN(open)
FORWARD_OPEN(open64)
FORWARD_OPENAT(openat)
FORWARD_OPENAT(openat64)
