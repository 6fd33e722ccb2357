// Names on Linux as Windows keeps them: a name deleted or replaced only
// where Windows would let it go, and a file held alone renamed or deleted
// only as itself, since a descriptor holds no name.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "linux/linux_file.h"
#include "linux/share_modes.h"

namespace vqrzip {

namespace {

// Removes the name `path`, which lstat found as `st`: a link itself; a file
// unless Windows would refuse, for it is read-only or a handle holds it open
// (no handle of the library shares deletion); nothing else.
bool RemoveName(const char* path, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return Failed(EISDIR, "delete");
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return Failed(EINVAL, "delete");
    if (S_ISREG(st.st_mode)) {
        if (!(st.st_mode & S_IWUSR)) return Failed(EACCES, "delete");
        // A handle that keeps a lease on the file holds it as surely as one
        // with the markers: the look at them waits on it, and gives up at
        // once. What the look finds is the file seen, or the name is gone.
        int probe = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
        if (probe < 0 && errno == EWOULDBLOCK) return Failed(EBUSY, "delete");
        if (probe >= 0) {
            const int error = !StillFile(probe, st.st_dev, st.st_ino) ? ENOENT
                              : OpenElsewhere(probe)                  ? EBUSY
                                                                      : 0;
            close(probe);
            if (error != 0) return Failed(error, "delete");
        }
    }
    return unlink(path) == 0 || Failed(errno, "delete");
}

// 0 when the name `path` itself is the file `held`; else ENOENT (it leads
// elsewhere), or why it cannot be looked at.
int NameMismatch(const char* path, const struct stat& held) {
    struct stat st;
    if (lstat(path, &st) != 0) return errno;
    return st.st_dev == held.st_dev && st.st_ino == held.st_ino ? 0 : ENOENT;
}

}  // namespace

bool FileDelete(const WideChar* path) {
    std::unique_ptr<char[]> native = NativePath(path);
    if (!native) return Failed(EINVAL, "delete");
    struct stat st;
    if (lstat(native.get(), &st) != 0) return Failed(errno, "delete");
    return RemoveName(native.get(), st);
}

bool FileMakeWritable(const WideChar* path) {
    std::unique_ptr<char[]> native = NativePath(path);
    if (!native) return Failed(EINVAL, "attributes");
    struct stat st;
    if (lstat(native.get(), &st) != 0) return Failed(errno, "attributes");
    if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR)) return true;
    return chmod(native.get(), (st.st_mode & 07777) | S_IWUSR) == 0 || Failed(errno, "attributes");
}

bool FileDeleteIfSame(const WideChar* path, const FileId& id) {
    std::unique_ptr<char[]> native = NativePath(path);
    if (!native) return Failed(EINVAL, "delete");
    struct stat st;
    if (lstat(native.get(), &st) != 0) return Failed(errno, "delete");
    if (!SameFile(IdOf(st), id)) return Failed(ENOENT, "delete");
    return RemoveName(native.get(), st);
}

namespace {

// Holds the file that stands at `target`, if any, as an exclusive writer
// would: one that is read-only or held by anyone refuses, as Windows refuses
// to replace it. The holder keeps others out until it is closed, after the
// rename. False, with the refusal recorded as a "move", when it refuses.
bool HoldReplaced(const char* target, const WideChar* to, FileHandle* replaced) {
    struct stat st;
    *replaced = INVALID_FILE;
    // A link is replaced as a name: what it leads to is never touched.
    if (lstat(target, &st) != 0 || S_ISLNK(st.st_mode)) return true;
    *replaced = FileOpen(to, ACCESS_READ_WRITE, SHARE_NONE, OPEN_EXISTING_FILE);
    return *replaced != INVALID_FILE || Failed(FileLastError().system, "move");
}

// Renames `source` to `target` over a file there that may be replaced.
bool Rename(const char* source, const char* target, const WideChar* to) {
    FileHandle replaced = INVALID_FILE;
    if (!HoldReplaced(target, to, &replaced)) return false;
    int error = rename(source, target) == 0 ? 0 : errno;
    // Only read through, the replaced file's close can lose nothing.
    FileClose(replaced);
    return error == 0 || Failed(error, "move");
}

}  // namespace

bool FileMove(const WideChar* from, const WideChar* to) {
    std::unique_ptr<char[]> source = NativePath(from);
    std::unique_ptr<char[]> target = NativePath(to);
    if (!source || !target) return Failed(EINVAL, "move");
    if (FaultInjected(FAULT_MOVE, "move")) return false;
    return Rename(source.get(), target.get(), to);
}

namespace {

// Gives the file open on `fd` the name `name` as well, from the descriptor
// alone: through /proc, or where that is missing, by the descriptor itself,
// which the kernel grants only to some.
bool LinkDescriptor(int fd, const char* name) {
    char self[32];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, self, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0 ||
           linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0;
}

// Gives the held file, last named `from`, the name `target` instead, checked
// before and after, so that no other file takes the name for it. Where
// another program has moved the file away and put one of its own at `from`,
// the held file is linked under a fresh name beside the target, which then
// replaces the target, and `from` stays the other program's; where the
// system cannot link a file from its descriptor, the rename fails as "gone".
bool RenameHeld(int fd, const struct stat& held, const char* from, const char* target, const WideChar* to) {
    const int mismatch = NameMismatch(from, held);
    if (mismatch == 0) {
        if (!Rename(from, target, to)) return false;
        if (NameMismatch(target, held) == 0) return true;
        // Another file took `from` between the look and the rename: it goes
        // back, unless something has taken its place there too.
        static_cast<void>(renameat2(AT_FDCWD, target, AT_FDCWD, from, RENAME_NOREPLACE));
        return Failed(ENOENT, "move");
    }
    std::unique_ptr<WideChar[]> beside = mismatch == ENOENT ? FreshPathBeside(to) : nullptr;
    std::unique_ptr<char[]> fresh = beside ? NativePath(beside.get()) : nullptr;
    if (!fresh || !LinkDescriptor(fd, fresh.get())) return Failed(mismatch, "move");
    if (!Rename(fresh.get(), target, to)) {
        if (NameMismatch(fresh.get(), held) == 0) unlink(fresh.get());
        return false;
    }
    return NameMismatch(target, held) == 0 || Failed(ENOENT, "move");
}

}  // namespace

bool FileRenameByHandle(FileHandle file, const WideChar* to) {
    if (!file || !file->named) return Failed(EINVAL, "move");
    std::unique_ptr<char[]> target = NativePath(to);
    if (!target) return Failed(EINVAL, "move");
    if (FaultInjected(FAULT_MOVE, "move")) return false;
    struct stat held;
    if (fstat(file->fd, &held) != 0) return Failed(errno, "move");
    if (!RenameHeld(file->fd, held, file->named.get(), target.get(), to)) return false;
    file->named = std::move(target);
    return true;
}

bool FileDeleteByHandle(FileHandle file) {
    if (!file || !file->named) return Failed(EINVAL, "delete");
    // Names are not held on Linux: another program may have moved the file
    // away and put one of its own at its name.
    struct stat held;
    if (fstat(file->fd, &held) != 0) return Failed(errno, "delete");
    if (const int error = NameMismatch(file->named.get(), held)) return Failed(error, "delete");
    if (unlink(file->named.get()) != 0) return Failed(errno, "delete");
    file->named.reset();
    return true;
}

}  // namespace vqrzip
