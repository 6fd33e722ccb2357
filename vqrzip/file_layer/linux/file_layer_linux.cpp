// Linux backend of the file layer: handles, their transfers and what they
// tell of their files. It gives the library the Windows rules it relies on:
// share modes between handles of any process (share_modes.cpp), and the
// read-only attribute that even an administrator cannot write through.
// Names are in names.cpp, temporary files in temporary.cpp, text and
// failures in words in text.cpp.
#include "file_layer_shared.h"
#include "linux/linux_file.h"
#include "linux/share_modes.h"
#include "vqrzip/file_layer.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace vqrzip {

extern const int FAULT_SYSTEM_ERROR = EIO;
extern const int NO_MEMORY_ERROR = ENOMEM;
extern const int INVALID_ARGUMENT_ERROR = EINVAL;

// The file a status describes.
FileId IdOf(const struct stat& st) {
    return FileId{st.st_dev, 0, st.st_ino};
}

bool StillFile(int fd, dev_t device, ino_t inode) {
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

namespace {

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
        if (!TakeWriterMarkers(file->guard) || !MayWrite(file->guard, file->reopen.get()))
            return Failed(errno, call);
        ReleaseLease(file->guard);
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
        file->named = ToUtf8(path);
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

}  // namespace vqrzip
