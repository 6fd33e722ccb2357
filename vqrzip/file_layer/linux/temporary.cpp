// Temporary files on Linux: made new, with a name or without one, in the
// folder TMPDIR names; and the fresh GUIDs their names are made of.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "linux/linux_file.h"
#include "linux/share_modes.h"

namespace vqrzip {

namespace {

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

}  // namespace

namespace {

// A temporary file's descriptor, open for reading and writing, or -1 with
// the failure recorded. A named one takes the exclusive markers' write
// locks, as a file FileOpen creates exclusively does.
int OpenNamedTemporary(const char* path, bool ownerOnly) {
    int fd = open(path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_CREAT | O_EXCL, ownerOnly ? 0600 : 0666);
    if (fd < 0) return NoDescriptor(errno, "open");
    if (HoldNewFileAlone(fd)) return fd;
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

}  // namespace vqrzip
