// POSIX (Linux) backend of the file layer. It gives the library the Windows
// rules it relies on: share modes between handles of any process, and the
// read-only attribute that even an administrator cannot write through.
#include "file_layer_shared.h"
#include "vqrzip/file_layer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vqrzip {

extern const int FAULT_SYSTEM_ERROR = EIO;
extern const int NO_MEMORY_ERROR = ENOMEM;
extern const int INVALID_ARGUMENT_ERROR = EINVAL;

// `guard` is a read-only descriptor that carries the handle's share-mode
// locks for its whole life; `fd` is the one data moves through. A read-write
// handle on a file it did not make reads through its guard until its first
// write: most such handles never write (the in-use probe), and opening for
// writing is what costs. Until then `reopen` names the file.
struct PlatformFile {
    int fd;
    int guard;
    std::unique_ptr<char[]> reopen;
    dev_t device;
    ino_t inode;
    // The file as the open found it, good for as long as this handle has
    // not changed it: what it reads is then what was there, whatever a
    // writer outside the share modes does meanwhile.
    struct stat opened;
    bool openedCurrent;
    // The deny-write open of a small file keeps the write lease that showed
    // the file alone, instead of taking the markers (see FileOpen).
    bool leased;
    // Where a handle that holds its file alone finds it, to rename or delete
    // it (FileRenameByHandle); null for other handles.
    std::unique_ptr<char[]> named;
};

namespace {

// Keep why `call` failed, for the calls that answer with false or with no
// position.
bool Failed(int system, const char* call) {
    RecordFileError(system, call);
    return false;
}

uint32_t NoPosition(int system, const char* call) {
    RecordFileError(system, call);
    return FILE_POSITION_INVALID;
}

int NoDescriptor(int system, const char* call) {
    RecordFileError(system, call);
    return -1;
}

// UTF-16 to UTF-8 for the kernel; unpaired surrogates make the path unusable.
std::unique_ptr<char[]> NativePath(const WideChar* path) {
    return std::unique_ptr<char[]>(path ? ToUtf8(path) : nullptr);
}

// UTF-8 to UTF-16 into a bounded buffer, without the terminator. False on
// malformed input or when it does not fit.
bool FromUtf8(const char* text, WideChar* out, uint32_t capacity, uint32_t* length) {
    uint32_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
        uint32_t c = *p++;
        int follow = c < 0x80             ? 0
                     : (c & 0xE0) == 0xC0 ? 1
                     : (c & 0xF0) == 0xE0 ? 2
                     : (c & 0xF8) == 0xF0 ? 3
                                          : -1;
        if (follow < 0) return false;
        c &= 0x7F >> follow;
        for (int i = 0; i < follow; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) return false;
            c = (c << 6) | (*p & 0x3F);
        }
        if (c >= 0x110000 || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (n + (c >= 0x10000 ? 2 : 1) > capacity) return false;
        if (c >= 0x10000) {
            out[n++] = static_cast<WideChar>(0xD800 + ((c - 0x10000) >> 10));
            out[n++] = static_cast<WideChar>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out[n++] = static_cast<WideChar>(c);
        }
    }
    *length = n;
    return true;
}

// Share modes between library handles are advisory open-file-description
// locks on two marker bytes far beyond any data offset. Every handle holds a
// lock on OPEN_MARKER; a handle that denies others anything (it writes, or
// shares nothing) also holds one on EXCLUSIVE_MARKER. A new handle first
// registers its own locks and only then looks for conflicting ones, so of two
// racing opens at least one sees the other. A file system without such locks
// leaves the share modes unenforced rather than the file unopenable.
const off_t OPEN_MARKER = 0x7FFFFFFFFFFF0000LL;
const off_t EXCLUSIVE_MARKER = OPEN_MARKER + 1;

struct flock MarkerLock(short type, off_t marker, off_t length = 1) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = marker;
    lock.l_len = length;
    return lock;
}

// The open marker, and with `exclusive` the exclusive one beside it, in one
// call. False only when a conflicting lock covers a marker: another
// program's, or a library handle's write lock.
bool LockMarkers(int fd, short type, bool exclusive) {
    struct flock lock = MarkerLock(type, OPEN_MARKER, exclusive ? 2 : 1);
    return fcntl(fd, F_OFD_SETLK, &lock) == 0 || (errno != EAGAIN && errno != EACCES);
}

// True when a descriptor other than `fd` holds a lock on the marker.
bool MarkerHeldByOthers(int fd, off_t marker) {
    struct flock lock = MarkerLock(F_WRLCK, marker);
    return fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// A lease is held for an instant, and a program that opens the file within
// that instant makes the kernel send this process SIGIO, which by default
// ends it. Unless the process has chosen what SIGIO does, it is ignored,
// once for the whole process, instead of each descriptor naming another
// signal.
void IgnoreLeaseBreaks() {
    [[maybe_unused]] static const bool ignored = [] {
        struct sigaction current;
        if (sigaction(SIGIO, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) ||
            current.sa_handler != SIG_DFL)
            return false;
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        return sigaction(SIGIO, &ignore, nullptr) == 0;
    }();
}

enum LeaseAnswer { LEASE_GRANTED, LEASE_REFUSED, LEASE_UNAVAILABLE };

// A lease granted is held until `keep` is false (dropped at once: held, it
// stalls the next opener) or the descriptor closes.
LeaseAnswer TryLease(int fd, int type, bool keep = false) {
    if (fcntl(fd, F_SETLEASE, type) != 0) return errno == EAGAIN ? LEASE_REFUSED : LEASE_UNAVAILABLE;
    if (!keep) fcntl(fd, F_SETLEASE, F_UNLCK);
    return LEASE_GRANTED;
}

// Whether a handle open on the file forbids the new one on `fd`, which has
// registered its markers already. Programs outside the library take no
// marker locks; a file lease sees them. A write lease is refused while anyone
// else has the file open at all, a read lease while anyone has it open for
// writing. Most files are open nowhere else, and a granted write lease says
// so for library handles as well, so it is asked first; only when others
// hold the file do the markers tell library handles from other programs'.
// When the kernel grants no leases on this file at all (not our file and no
// CAP_LEASE, or a file system without them), foreign handles go unseen.
bool Conflicts(int fd, bool exclusive, bool shareNothing) {
    IgnoreLeaseBreaks();
    LeaseAnswer alone = TryLease(fd, F_WRLCK);
    if (alone == LEASE_GRANTED) return false;
    if (alone == LEASE_REFUSED && (shareNothing || TryLease(fd, F_RDLCK) == LEASE_REFUSED)) return true;
    return MarkerHeldByOthers(fd, exclusive ? OPEN_MARKER : EXCLUSIVE_MARKER);
}

// Registers the new handle on `guard` and tells whether it may stand beside
// the handles already open. Only a reader that shares reading lets others
// in. A file this call has just made is written through its guard, so an
// exclusive handle on it takes write locks, which the kernel grants only
// while no other handle holds a marker and which keep every later opener
// out: one call decides. No program outside the layer has reason to hold
// such a file, so it needs no lease.
//
// An existing file is first asked for a write lease, held for now: most
// files are open nowhere else, and while the lease is held nobody can open
// the file, so the markers can be taken after it without a race. With
// `keepLease` a handle the lease showed alone keeps it instead of the
// markers, until it closes (`*leased`).
bool JoinShareModes(int guard, bool created, bool exclusive, bool shareNothing, bool keepLease,
                    bool* leased) {
    *leased = false;
    if (created && exclusive) return LockMarkers(guard, F_WRLCK, true);
    if (created) return LockMarkers(guard, F_RDLCK, false) && !MarkerHeldByOthers(guard, EXCLUSIVE_MARKER);
    IgnoreLeaseBreaks();
    if (TryLease(guard, F_WRLCK, true) == LEASE_GRANTED) {
        *leased = keepLease;
        if (keepLease) return true;
        const bool marked = LockMarkers(guard, F_RDLCK, exclusive);
        fcntl(guard, F_SETLEASE, F_UNLCK);
        return marked;
    }
    return LockMarkers(guard, F_RDLCK, exclusive) && !Conflicts(guard, exclusive, shareNothing);
}

FileId IdOf(const struct stat& st) {
    return FileId{st.st_dev, 0, st.st_ino};
}

// Whether the descriptor still reaches the file a name reached.
bool StillFile(int fd, dev_t device, ino_t inode) {
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

// Whether this process may open the file for writing, asked as the open
// itself would (modes, ACLs, read-only mounts, immutable files): of the open
// descriptor, or by path where the kernel cannot ask a descriptor.
bool MayWrite(int fd, const char* path) {
    if (faccessat(fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) return true;
    return errno == EINVAL && faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0;
}

// A file smaller than this is read whole by the kernel's default read-ahead,
// so hinting sequential access would only cost a call.
const off_t SEQUENTIAL_HINT_MINIMUM = off_t{1} << 20;

// The largest file a deny-write open keeps its lease on (see FileOpen): one
// read of it takes a millisecond or two.
const off_t LEASE_KEPT_MAXIMUM = off_t{1} << 20;

// The descriptor to write through: a deferred read-write handle opens its
// file for writing now, at the position its reads have reached. A failure is
// `call`'s.
bool OpenForWriting(PlatformFile* file, const char* call) {
    if (!file->reopen) return true;
    // A kept lease gives way to the markers first, while it still keeps
    // everyone out: the open below would wait on it. Its holder asked only
    // the mode bits whether the file may be written.
    if (file->leased) {
        if (!LockMarkers(file->guard, F_RDLCK, true) || !MayWrite(file->guard, file->reopen.get()))
            return Failed(errno, call);
        fcntl(file->guard, F_SETLEASE, F_UNLCK);
        file->leased = false;
    }
    int fd = open(file->reopen.get(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Failed(errno, call);
    int error = 0;
    off_t at = 0;
    if (!StillFile(fd, file->device, file->inode))
        error = EBUSY;  // another file took its name meanwhile
    else if ((at = lseek(file->guard, 0, SEEK_CUR)) < 0 || lseek(fd, at, SEEK_SET) != at)
        error = errno;
    if (error != 0) {
        close(fd);
        return Failed(error, call);
    }
    file->fd = fd;
    file->reopen.reset();
    file->openedCurrent = false;
    return true;
}

// How long an open waits for another program to give up its lease on the
// file, and how often it looks again meanwhile.
const long LEASE_WAIT_NS = 1000000000L;
const long LEASE_RETRY_NS = 5000000L;

// An open that meets another program's lease fails at once when it does not
// block, while the kernel asks that program to give the lease up; a blocking
// open would wait for that. This one waits too, for a while, but never on
// what is not a regular file (a FIFO): each try looks at the name afresh and
// does not block.
int OpenWaitingForLeases(const char* path) {
    for (long waited = 0;; waited += LEASE_RETRY_NS) {
        int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0 || errno != EWOULDBLOCK || waited >= LEASE_WAIT_NS) return fd;
        const struct timespec pause = {0, LEASE_RETRY_NS};
        nanosleep(&pause, nullptr);
    }
}

// Opens the guard descriptor and tells what it is. O_NONBLOCK keeps a FIFO
// from stalling the open, and changes nothing for the regular files that
// alone are accepted. `created` tells whether this call made it. Records
// why it fails.
int OpenGuard(const char* path, FileCreation creation, bool* created, struct stat* st) {
    *created = false;
    if (creation == CREATE_NEW_FILE) {
        // O_EXCL follows no link. A file made here is a new, empty, regular
        // one that nobody else holds, so its guard can be its writing
        // descriptor as well.
        int fd = open(path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) {
            RecordFileError(errno, "open");
            return -1;
        }
        *created = true;
        *st = {};
        st->st_mode = S_IFREG | S_IWUSR;
        return fd;
    }
    int fd = OpenWaitingForLeases(path);
    if (fd < 0) {
        RecordFileError(errno, "open");
        return -1;
    }
    int error = fstat(fd, st) != 0      ? errno
                : S_ISDIR(st->st_mode)  ? EISDIR
                : !S_ISREG(st->st_mode) ? EINVAL
                                        : 0;
    if (error != 0) {
        RecordFileError(error, "open");
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

FileHandle FileOpen(const WideChar* path, FileAccess access, FileShare share, FileCreation creation) {
    std::unique_ptr<char[]> native = NativePath(path);
    if (!native || (share == SHARE_READ_WRITE && (access != ACCESS_READ || creation != OPEN_EXISTING_FILE))) {
        RecordFileError(EINVAL, "open");
        return INVALID_FILE;
    }
    if (FaultInjected(FAULT_OPEN, "open")) return INVALID_FILE;
    bool created = false;
    struct stat st;
    int guard = OpenGuard(native.get(), creation, &created, &st);
    if (guard < 0) return INVALID_FILE;

    // A reader that shares writing is one more reader to the others, as any
    // program's. Read-write handles fail on a file whose owner may not write
    // it, as the read-only attribute refuses them on Windows, whoever asks,
    // and on one this process may not write. A refusal is recorded with the
    // code nearest Windows' own: a sharing violation as EBUSY, a read-only
    // file as EACCES.
    //
    // The deny-write open (read-write, sharing reading) of a small file that
    // nobody else holds keeps its write lease until it closes: such a file
    // is read at once, an opener waits no longer than that, and the markers
    // and the write right (beyond the owner's write bit) are asked only when
    // it would write. That makes it as cheap as a plain open and read.
    bool exclusive = access != ACCESS_READ || share == SHARE_NONE;
    bool writesExisting = access == ACCESS_READ_WRITE && !created;
    bool keepLease = writesExisting && share == SHARE_READ && creation == OPEN_EXISTING_FILE &&
                     st.st_size < LEASE_KEPT_MAXIMUM;
    bool leased = false;
    int refusal = 0;
    if (share != SHARE_READ_WRITE &&
        !JoinShareModes(guard, created, exclusive, share == SHARE_NONE, keepLease, &leased))
        refusal = EBUSY;
    else if (writesExisting && !(st.st_mode & S_IWUSR))
        refusal = EACCES;
    else if (writesExisting && !leased && !MayWrite(guard, native.get()))
        refusal = errno;
    PlatformFile* file = nullptr;
    if (refusal == 0) {
        file = new (std::nothrow) PlatformFile{
            guard, guard, nullptr, st.st_dev, st.st_ino, st, creation == OPEN_EXISTING_FILE, leased, nullptr};
        if (!file) refusal = ENOMEM;
    }
    if (!file) {
        RecordFileError(refusal, "open");
        close(guard);
        // What this call created goes again, so a refused creation leaves nothing.
        if (created) unlink(native.get());
        return INVALID_FILE;
    }
    if (access == ACCESS_READ_WRITE && share == SHARE_NONE) {
        // Named for renaming and deleting through the handle; a read-write
        // open that defers its writing keeps the name for that too.
        file->named.reset(ToUtf8(path));
        if (!file->named) {
            RecordFileError(ENOMEM, "open");
            FileClose(file);
            return INVALID_FILE;
        }
    }
    if (writesExisting) file->reopen = std::move(native);
    if (st.st_size >= SEQUENTIAL_HINT_MINIMUM) posix_fadvise(guard, 0, 0, POSIX_FADV_SEQUENTIAL);
    return file;
}

bool FileRead(FileHandle file, void* buffer, uint32_t count, uint32_t* done) {
    *done = 0;
    if (!file) return Failed(EBADF, "read");
    if (FaultInjected(FAULT_READ, "read")) return false;
    // A regular file comes up short only at its end, so one read does.
    ssize_t n;
    do n = read(file->fd, buffer, count);
    while (n < 0 && errno == EINTR);
    if (n < 0) return Failed(errno, "read");
    *done = static_cast<uint32_t>(n);
    return true;
}

bool FileWrite(FileHandle file, const void* buffer, uint32_t count, uint32_t* done) {
    *done = 0;
    if (!file) return Failed(EBADF, "write");
    if (FaultInjected(FAULT_WRITE, "write") || !OpenForWriting(file, "write")) return false;
    const char* at = static_cast<const char*>(buffer);
    while (*done < count) {
        ssize_t n = write(file->fd, at + *done, count - *done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Failed(n < 0 ? errno : EIO, "write");
        *done += static_cast<uint32_t>(n);
    }
    return true;
}

uint32_t FileSeek(FileHandle file, int32_t distance, FileOrigin origin) {
    if (!file) return NoPosition(EBADF, "seek");
    if (FaultInjected(FAULT_SEEK, "seek")) return FILE_POSITION_INVALID;
    off_t base = 0;
    if (origin == ORIGIN_CURRENT && (base = lseek(file->fd, 0, SEEK_CUR)) < 0)
        return NoPosition(errno, "seek");
    // A refused move leaves the position where it was.
    off_t target = base + distance;
    if (target < 0) return NoPosition(EINVAL, "seek");
    if (target >= 0x80000000LL) return NoPosition(EOVERFLOW, "seek");
    if (lseek(file->fd, target, SEEK_SET) != target) return NoPosition(errno, "seek");
    return static_cast<uint32_t>(target);
}

namespace {

// The file as this handle answers for it: what its open saw while the handle
// has changed nothing, else a fresh look. 0, or the system's error.
int StatusOf(FileHandle file, struct stat* st) {
    if (!file) return EBADF;
    if (file->openedCurrent) {
        *st = file->opened;
        return 0;
    }
    return fstat(file->fd, st) == 0 ? 0 : errno;
}

}  // namespace

uint32_t FileSize(FileHandle file) {
    struct stat st;
    if (const int error = StatusOf(file, &st)) return NoPosition(error, "size");
    if (st.st_size >= 0xFFFFFFFFLL) return NoPosition(EOVERFLOW, "size");
    return static_cast<uint32_t>(st.st_size);
}

bool FileSetLength(FileHandle file, uint32_t length) {
    const char* call = "set length";
    struct stat st;
    if (!file) return Failed(EBADF, call);
    if (FaultInjected(FAULT_LENGTH, call) || !OpenForWriting(file, call)) return false;
    if (fstat(file->fd, &st) != 0) return Failed(errno, call);
    if (length <= st.st_size) return ftruncate(file->fd, length) == 0 || Failed(errno, call);
    // A file system that cannot reserve space still takes the new length.
    int reserved = posix_fallocate(file->fd, st.st_size, length - st.st_size);
    if (reserved == EOPNOTSUPP || reserved == EINVAL)
        return ftruncate(file->fd, length) == 0 || Failed(errno, call);
    return reserved == 0 || Failed(reserved, call);
}

bool FileFlush(FileHandle file) {
    if (!file) return Failed(EBADF, "flush");
    if (FaultInjected(FAULT_FLUSH, "flush")) return false;
    return fsync(file->fd) == 0 || Failed(errno, "flush");
}

bool FileClose(FileHandle file) {
    if (!file) return true;
    bool injected = FaultInjected(FAULT_CLOSE, "close");
    // Linux releases a descriptor even when its close fails, so neither is
    // closed again.
    int error = 0;
    if (file->fd != file->guard && close(file->fd) != 0) error = errno;
    if (close(file->guard) != 0 && error == 0) error = errno;
    delete file;
    return !injected && (error == 0 || Failed(error, "close"));
}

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
            const int error = !StillFile(probe, st.st_dev, st.st_ino)  ? ENOENT
                              : MarkerHeldByOthers(probe, OPEN_MARKER) ? EBUSY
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
    // Names are not held on POSIX: another program may have moved the file
    // away and put one of its own at its name.
    struct stat held;
    if (fstat(file->fd, &held) != 0) return Failed(errno, "delete");
    if (const int error = NameMismatch(file->named.get(), held)) return Failed(error, "delete");
    if (unlink(file->named.get()) != 0) return Failed(errno, "delete");
    file->named.reset();
    return true;
}

FileKind FileKindOf(const WideChar* path) {
    std::unique_ptr<char[]> native = NativePath(path);
    struct stat st;
    if (!native) {
        RecordFileError(EINVAL, "status");
        return FILE_KIND_UNKNOWN;
    }
    if (stat(native.get(), &st) != 0) {
        const int error = errno;
        RecordFileError(error, "status");
        return error == ENOENT || error == ENOTDIR ? FILE_KIND_MISSING : FILE_KIND_UNKNOWN;
    }
    return S_ISREG(st.st_mode) ? FILE_KIND_REGULAR : S_ISDIR(st.st_mode) ? FILE_KIND_FOLDER : FILE_KIND_OTHER;
}

FileFailureKind FailureKind(const FileError& error) {
    switch (error.system) {
        case ENOENT:
        case ENOTDIR:
            return FILE_FAILURE_MISSING;
        case EBUSY:
        case EWOULDBLOCK:
        case EEXIST:
            return FILE_FAILURE_HELD;
        default:
            return FILE_FAILURE_OTHER;
    }
}

namespace {

// A temporary file's descriptor, open for reading and writing, or -1 with
// the failure recorded. A named one takes the exclusive markers' write
// locks, as a file FileOpen creates exclusively does.
int OpenNamedTemporary(const char* path, bool ownerOnly) {
    int fd = open(path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_CREAT | O_EXCL, ownerOnly ? 0600 : 0666);
    if (fd < 0) return NoDescriptor(errno, "open");
    if (LockMarkers(fd, F_WRLCK, true)) return fd;
    // Someone opened the fresh name between its creation and the locks.
    close(fd);
    unlink(path);
    return NoDescriptor(EBUSY, "open");
}

// O_TMPFILE makes a file without a name in the folder of `path`. Where the
// kernel or the folder's file system cannot, the file is made under `path`
// and its name removed at once, which leaves the same: a file that goes with
// its last descriptor.
int OpenUnnamedTemporary(char* path) {
    char* name = strrchr(path, '/');
    int fd = -1;
    if (name) {
        char first = name[1];
        name[1] = 0;
        fd = open(path, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        name[1] = first;
    }
    if (fd >= 0) return fd;
    if (name && errno != EOPNOTSUPP && errno != EISDIR) return NoDescriptor(errno, "open");
    fd = open(path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return NoDescriptor(errno, "open");
    if (unlink(path) == 0) return fd;
    int error = errno;
    close(fd);
    return NoDescriptor(error, "open");
}

}  // namespace

FileHandle CreateNewFile(const WideChar* path, bool unnamed, bool ownerOnly) {
    std::unique_ptr<char[]> native = NativePath(path);
    if (!native) {
        RecordFileError(EINVAL, "open");
        return INVALID_FILE;
    }
    if (FaultInjected(FAULT_OPEN, "open")) return INVALID_FILE;
    int fd = unnamed ? OpenUnnamedTemporary(native.get()) : OpenNamedTemporary(native.get(), ownerOnly);
    if (fd < 0) return INVALID_FILE;
    PlatformFile* file = new (std::nothrow) PlatformFile{fd, fd, nullptr, 0, 0, {}, false, false, nullptr};
    if (!file) {
        close(fd);
        if (!unnamed) unlink(native.get());
        RecordFileError(ENOMEM, "open");
        return INVALID_FILE;
    }
    if (!unnamed) file->named = std::move(native);
    return file;
}

namespace {

uint32_t AttributesOf(const struct stat& st) {
    uint32_t bits = S_ISDIR(st.st_mode) ? ATTRIBUTE_DIRECTORY : ATTRIBUTE_ARCHIVE;
    if (!(st.st_mode & S_IWUSR)) bits |= ATTRIBUTE_READONLY;
    return bits;
}

}  // namespace

bool FileDosDetails(FileHandle file, uint16_t* date, uint16_t* time, uint32_t* attributes) {
    struct stat st;
    if (const int error = StatusOf(file, &st)) return Failed(error, "status");
    *attributes = AttributesOf(st);
    struct tm local;
    if (!localtime_r(&st.st_mtime, &local)) return Failed(errno, "status");
    return DosDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                       local.tm_sec, date, time) ||
           Failed(EOVERFLOW, "status");
}

bool FileSetLastWriteTime(FileHandle target, FileHandle from) {
    struct stat st;
    if (!target || !from) return Failed(EBADF, "set time");
    if (fstat(from->fd, &st) != 0) return Failed(errno, "set time");
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = st.st_mtim;
    target->openedCurrent = false;
    return futimens(target->fd, times) == 0 || Failed(errno, "set time");
}

bool FileIdentity(FileHandle file, FileId* id) {
    struct stat st;
    if (!file) return Failed(EBADF, "identity");
    // What the open saw; no file has inode 0.
    if (file->inode != 0) {
        *id = FileId{file->device, 0, file->inode};
        return true;
    }
    if (fstat(file->fd, &st) != 0) return Failed(errno, "identity");
    *id = IdOf(st);
    return true;
}

bool PathIdentity(const WideChar* path, FileId* id) {
    std::unique_ptr<char[]> native = NativePath(path);
    struct stat st;
    if (!native) return Failed(EINVAL, "identity");
    if (stat(native.get(), &st) != 0) return Failed(errno, "identity");
    *id = IdOf(st);
    return true;
}

bool ReadStandardInput(void* buffer, uint32_t count, uint32_t* done) {
    *done = 0;
    if (FaultInjected(FAULT_READ, "read")) return false;
    ssize_t n;
    do n = read(STDIN_FILENO, buffer, count);
    while (n < 0 && errno == EINTR);
    if (n < 0) return Failed(errno, "read");
    *done = static_cast<uint32_t>(n);
    return true;
}

uint32_t FileAttributes(const WideChar* path) {
    std::unique_ptr<char[]> native = NativePath(path);
    struct stat st;
    int error = !native ? EINVAL : stat(native.get(), &st) != 0 ? errno : 0;
    if (error != 0) {
        RecordFileError(error, "attributes");
        return FILE_ATTRIBUTES_INVALID;
    }
    return AttributesOf(st);
}

bool TempDirectory(WideChar* buffer, uint32_t capacity) {
    // Nothing changes the environment once the process runs.
    const char* dir = getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe)
    if (!dir || !*dir) dir = "/tmp";
    uint32_t length = 0;
    // Too long for `capacity`, or no UTF-8.
    if (capacity < 2 || !FromUtf8(dir, buffer, capacity - 2, &length))
        return Failed(EINVAL, "temporary folder");
    if (buffer[length - 1] != u'/') buffer[length++] = u'/';
    buffer[length] = 0;
    return true;
}

namespace {

// The kernel's randomness, asked for in blocks rather than per GUID.
bool RandomBytes(uint8_t* out, size_t count) {
    thread_local uint8_t pool[4096];
    thread_local size_t left = 0;
    if (left < count) {
        size_t got = 0;
        while (got < sizeof pool) {
            ssize_t n = getrandom(pool + got, sizeof pool - got, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        left = sizeof pool;
    }
    memcpy(out, pool + sizeof pool - left, count);
    // What was handed out is not kept.
    memset(pool + sizeof pool - left, 0, count);
    left -= count;
    return true;
}

}  // namespace

bool NewGuid(Guid* guid) {
    uint8_t bytes[16];
    if (!RandomBytes(bytes, sizeof bytes)) return Failed(errno, "guid");
    guid->data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    guid->data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    guid->data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    memcpy(guid->data4, bytes + 8, 8);
    return true;
}

namespace {

// Windows-1252 bytes 0x80-0x9F; 0 marks the five the code page leaves
// undefined, which map to the C1 controls of the same value.
const char16_t CP1252_HIGH[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The byte for `c`, or 0 when the code page has none.
char ToCp1252(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (int i = 0; i < 32; ++i) {
        char16_t mapped = CP1252_HIGH[i] ? CP1252_HIGH[i] : static_cast<char16_t>(0x80 + i);
        if (mapped == c) return static_cast<char>(0x80 + i);
    }
    return 0;
}

}  // namespace

// The thread's ANSI code page is Windows-1252 here, so both builds store the
// same bytes for the same name.
char* ToAnsiCodePage(const WideChar* text, bool* exact) {
    if (!text) return nullptr;
    size_t length = 0;
    while (text[length]) ++length;
    char* out = new (std::nothrow) char[length + 1];
    if (!out) return nullptr;
    bool spelled = true;
    for (size_t i = 0; i < length; ++i) {
        out[i] = ToCp1252(text[i]);
        if (!out[i]) {
            out[i] = '?';
            spelled = false;
        }
    }
    out[length] = 0;
    if (exact) *exact = spelled;
    return out;
}

bool AnsiCodePageIsUtf8() {
    return false;
}

namespace {

// strerror_r comes in two forms: GNU's gives the text, the POSIX one fills
// the buffer. The C library uses one of them.
[[maybe_unused]] const char* ErrorText(const char* text, const char*) {
    return text;
}

[[maybe_unused]] const char* ErrorText(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}

}  // namespace

bool FileErrorText(int system, char* buffer, uint32_t capacity) {
    char text[256];
    return CopyUtf8(ErrorText(strerror_r(system, text, sizeof text), text), buffer, capacity);
}

}  // namespace vqrzip
