/* Preloaded into a child run: every open that asks for a file without a
   name (O_TMPFILE) is refused as a file system that cannot make one refuses
   it; other opens go through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>

/* Defines open, open64, openat and openat64 ahead of the C library's own. Each wrapper reads the
   optional mode, asks refused() about the flags, and then either returns -1 with errno set or
   hands the call on unchanged to the next definition of the same name. */
static int refused(int flags) {
    /* O_TMPFILE is this bit together with O_DIRECTORY, so testing the bit alone lets ordinary
       folder opens through. */
    if ((flags & __O_TMPFILE) != __O_TMPFILE) return 0;
    errno = EOPNOTSUPP;
    return 1;
}

/* The mode comes only with O_CREAT or O_TMPFILE. */
static mode_t mode_of(int flags, va_list arguments) {
    /* Reading an argument the caller never passed is undefined, so 0 stands in for it. */
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

/* RTLD_NEXT searches after this library; an ordinary lookup could find this wrapper again and
   recurse without end. Each expansion keeps its own pointer, filled at the first call it forwards. */
#define FORWARD_OPEN(name)                                                                   \
    int name(const char* path, int flags, ...) {                                             \
        static int (*next)(const char*, int, ...);                                           \
        va_list arguments;                                                                   \
        va_start(arguments, flags);                                                          \
        mode_t mode = mode_of(flags, arguments);                                             \
        va_end(arguments);                                                                   \
        if (refused(flags)) return -1;                                                       \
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
        if (refused(flags)) return -1;                                                       \
        if (!next) next = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, #name);      \
        return next(folder, path, flags, mode);                                              \
    }

/* Programs built for large files may call the 64 names, so both forms are covered. */
FORWARD_OPEN(open)
FORWARD_OPEN(open64)
FORWARD_OPENAT(openat)
FORWARD_OPENAT(openat64)
