// POSIX (Linux) backend of the file layer. It gives the library the Windows
// rules it relies on: share modes between handles of any process, and the
// read-only attribute that even an administrator cannot write through.
#include "file_layer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vqrzip {

// `guard` is a read-only descriptor that carries the handle's share-mode
// locks for its whole life; for read handles it is also the data descriptor.
struct PlatformFile {
    int fd;
    int guard;
};

namespace {

// UTF-16 to UTF-8 for the kernel; unpaired surrogates make the path unusable.
bool ToUtf8(const WideChar* text, std::string* out) {
    out->clear();
    for (const WideChar* p = text; *p; ++p) {
        uint32_t c = *p;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (p[1] < 0xDC00 || p[1] > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (c < 0x80) {
            out->push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (c >> 6)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (c >> 12)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (c >> 18)));
            out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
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
// read lock on kOpenMarker; a handle that denies others anything (it writes,
// or shares nothing) also holds one on kExclusiveMarker. A new handle first
// registers its own locks and only then looks for conflicting ones, so of two
// racing opens at least one sees the other. A file system without such locks
// leaves the share modes unenforced rather than the file unopenable.
const off_t kOpenMarker = 0x7FFFFFFFFFFF0000LL;
const off_t kExclusiveMarker = kOpenMarker + 1;

struct flock MarkerLock(short type, off_t marker) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = marker;
    lock.l_len = 1;
    return lock;
}

// False only when another program's write lock covers the marker.
bool LockMarker(int fd, off_t marker) {
    struct flock lock = MarkerLock(F_RDLCK, marker);
    return fcntl(fd, F_OFD_SETLK, &lock) == 0 || (errno != EAGAIN && errno != EACCES);
}

// True when a descriptor other than `fd` holds a lock on the marker.
bool MarkerHeldByOthers(int fd, off_t marker) {
    struct flock lock = MarkerLock(F_WRLCK, marker);
    return fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// Programs outside the library take no marker locks; a file lease sees them.
// A read lease is refused while anyone has the file open for writing, a write
// lease while anyone has it open at all. The lease is dropped at once: held,
// it would stall the next opener. Its break signal is one that is ignored by
// default, so an opener arriving in between cannot kill this process. When
// the kernel grants no leases on this file at all (not our file and no
// CAP_LEASE, or a file system without them), foreign handles go unseen.
bool ForeignHandleConflicts(int fd, bool shareNothing) {
    fcntl(fd, F_SETSIG, SIGURG);
    if (fcntl(fd, F_SETLEASE, shareNothing ? F_WRLCK : F_RDLCK) != 0) return errno == EAGAIN;
    fcntl(fd, F_SETLEASE, F_UNLCK);
    return false;
}

bool SameFile(int a, int b) {
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Opens the guard descriptor. O_NONBLOCK keeps a FIFO from stalling the open;
// only regular files are accepted. `created` tells whether this call made it.
int OpenGuard(const char* path, FileCreation creation, bool* created) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    *created = false;
    int fd = -1;
    if (creation == CREATE_ALWAYS_FILE) {
        fd = open(path, flags | O_CREAT | O_EXCL, 0666);
        *created = fd >= 0;
    }
    if (fd < 0 && (creation == OPEN_EXISTING_FILE || errno == EEXIST)) fd = open(path, flags);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Read-write handles fail on a file whose owner may not write it, as the
// read-only attribute refuses them on Windows, whoever the caller is.
bool OwnerMayWrite(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && (st.st_mode & S_IWUSR);
}

}  // namespace

FileHandle FileOpen(const WideChar* path, FileAccess access, FileShare share, FileCreation creation,
                    bool temporary) {
    // Temporary files get no special treatment here.
    (void)temporary;
    std::string native;
    if (!path || !ToUtf8(path, &native)) return INVALID_FILE;
    bool created = false;
    int guard = OpenGuard(native.c_str(), creation, &created);
    if (guard < 0) return INVALID_FILE;

    // Only a reader that shares reading lets others in.
    bool exclusive = access != ACCESS_READ || share != SHARE_READ;
    bool refused = !LockMarker(guard, kOpenMarker) || (exclusive && !LockMarker(guard, kExclusiveMarker)) ||
                   MarkerHeldByOthers(guard, exclusive ? kOpenMarker : kExclusiveMarker) ||
                   ForeignHandleConflicts(guard, share == SHARE_NONE) ||
                   (access == ACCESS_READ_WRITE && !created && !OwnerMayWrite(guard));
    int fd = guard;
    if (!refused && access == ACCESS_READ_WRITE) {
        // Everything is checked before the file is touched: only now is it
        // opened for writing, and only now emptied.
        fd = open(native.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
        refused = fd < 0 || !SameFile(fd, guard) || (creation == CREATE_ALWAYS_FILE && ftruncate(fd, 0) != 0);
    }
    PlatformFile* file = refused ? nullptr : new (std::nothrow) PlatformFile{fd, guard};
    if (!file) {
        if (fd >= 0 && fd != guard) close(fd);
        close(guard);
        return INVALID_FILE;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return file;
}

bool FileRead(FileHandle file, void* buffer, uint32_t count, uint32_t* done) {
    *done = 0;
    if (!file) return false;
    char* at = static_cast<char*>(buffer);
    while (*done < count) {
        ssize_t n = read(file->fd, at + *done, count - *done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        *done += static_cast<uint32_t>(n);
    }
    return true;
}

bool FileWrite(FileHandle file, const void* buffer, uint32_t count, uint32_t* done) {
    *done = 0;
    if (!file) return false;
    const char* at = static_cast<const char*>(buffer);
    while (*done < count) {
        ssize_t n = write(file->fd, at + *done, count - *done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        *done += static_cast<uint32_t>(n);
    }
    return true;
}

uint32_t FileSeek(FileHandle file, int32_t distance, FileOrigin origin) {
    if (!file) return FILE_POSITION_INVALID;
    off_t base = 0;
    if (origin == ORIGIN_CURRENT && (base = lseek(file->fd, 0, SEEK_CUR)) < 0) return FILE_POSITION_INVALID;
    // A refused move leaves the position where it was.
    off_t target = base + distance;
    if (target < 0 || target >= 0x80000000LL || lseek(file->fd, target, SEEK_SET) != target)
        return FILE_POSITION_INVALID;
    return static_cast<uint32_t>(target);
}

uint32_t FileSize(FileHandle file) {
    struct stat st;
    if (!file || fstat(file->fd, &st) != 0 || st.st_size >= 0xFFFFFFFFLL) return FILE_POSITION_INVALID;
    return static_cast<uint32_t>(st.st_size);
}

void FileClose(FileHandle file) {
    if (!file) return;
    if (file->fd != file->guard) close(file->fd);
    close(file->guard);
    delete file;
}

bool FileDelete(const WideChar* path) {
    std::string native;
    struct stat st;
    if (!path || !ToUtf8(path, &native) || lstat(native.c_str(), &st) != 0) return false;
    // Windows refuses to delete a read-only file, and one that a handle
    // holds open, since no handle of the library shares deletion.
    if (!(st.st_mode & S_IWUSR)) return false;
    int probe = open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (probe >= 0) {
        bool held = MarkerHeldByOthers(probe, kOpenMarker);
        close(probe);
        if (held) return false;
    }
    return unlink(native.c_str()) == 0;
}

bool FileDosDateTime(FileHandle file, uint16_t* date, uint16_t* time) {
    struct stat st;
    if (!file || fstat(file->fd, &st) != 0) return false;
    struct tm local;
    if (!localtime_r(&st.st_mtime, &local)) return false;
    if (local.tm_year < 80) {  // MS-DOS dates start in 1980
        *date = (1 << 5) | 1;
        *time = 0;
        return true;
    }
    if (local.tm_year > 207) return false;
    *date = static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    *time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    return true;
}

uint32_t FileAttributes(const WideChar* path) {
    std::string native;
    struct stat st;
    if (!path || !ToUtf8(path, &native) || stat(native.c_str(), &st) != 0) return FILE_ATTRIBUTES_INVALID;
    uint32_t bits = S_ISDIR(st.st_mode) ? ATTRIBUTE_DIRECTORY : ATTRIBUTE_ARCHIVE;
    if (!(st.st_mode & S_IWUSR)) bits |= ATTRIBUTE_READONLY;
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    size_t slash = native.rfind('/');
    std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
    if (name[0] == '.' && name != "." && name != "..") bits |= ATTRIBUTE_HIDDEN;
    return bits;
}

bool TempDirectory(WideChar* buffer, uint32_t capacity) {
    const char* dir = getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    uint32_t length = 0;
    if (capacity < 2 || !FromUtf8(dir, buffer, capacity - 2, &length)) return false;
    if (buffer[length - 1] != u'/') buffer[length++] = u'/';
    buffer[length] = 0;
    return true;
}

bool NewGuid(Guid* guid) {
    uint8_t bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    guid->data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    guid->data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    guid->data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    memcpy(guid->data4, bytes + 8, 8);
    return true;
}

namespace {

// Windows-1252 bytes 0x80-0x9F; 0 marks the five the code page leaves
// undefined, which map to the C1 controls of the same value.
const char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char ToCp1252(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (int i = 0; i < 32; ++i) {
        char16_t mapped = kCp1252High[i] ? kCp1252High[i] : static_cast<char16_t>(0x80 + i);
        if (mapped == c) return static_cast<char>(0x80 + i);
    }
    return '?';
}

}  // namespace

// The thread's ANSI code page is Windows-1252 here, so both builds store the
// same bytes for the same name.
char* ToAnsiCodePage(const WideChar* text) {
    if (!text) return nullptr;
    size_t length = 0;
    while (text[length]) ++length;
    char* out = new (std::nothrow) char[length + 1];
    if (!out) return nullptr;
    for (size_t i = 0; i < length; ++i) out[i] = ToCp1252(text[i]);
    out[length] = 0;
    return out;
}

}  // namespace vqrzip
