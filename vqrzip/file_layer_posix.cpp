// POSIX backend of the file layer.
#include "file_layer.h"

#include <cerrno>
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

// Heap record behind a handle: FileOpen creates it and FileClose frees it. Because the handle is a
// pointer, descriptor 0 still gives a non-null one.
struct PlatformFile {
    int fd;
};

namespace {

// UTF-16 to UTF-8 for the kernel; unpaired surrogates make the path unusable.
bool ToUtf8(const WideChar* text, std::string* out) {
    out->clear();
    for (const WideChar* p = text; *p; ++p) {
        uint32_t c = *p;
        if (c >= 0xD800 && c <= 0xDBFF) {
            // At the end of the text p[1] is the terminating zero, which fails this test, so the
            // look-ahead stays inside the string.
            if (p[1] < 0xDC00 || p[1] > 0xDFFF) return false;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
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
            // U+20AC comes out as E2 82 AC: the top four bits, then two groups of six.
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

}  // namespace

FileHandle FileOpen(const WideChar* path, FileAccess access, FileShare share,
                    FileCreation creation, bool temporary) {
    (void)share;
    (void)temporary;
    std::string native;
    if (!path || !ToUtf8(path, &native)) return INVALID_FILE;
    // O_CLOEXEC keeps the descriptor from leaking into a program this process starts with exec.
    int flags = O_CLOEXEC | (access == ACCESS_READ ? O_RDONLY : O_RDWR);
    // Any other creation value adds no flag, so the open then fails when the file does not exist.
    if (creation == CREATE_ALWAYS_FILE) flags |= O_CREAT | O_TRUNC;
    int fd = open(native.c_str(), flags, 0666);
    if (fd < 0) return INVALID_FILE;
    PlatformFile* file = new (std::nothrow) PlatformFile{fd};
    // Without a record nothing could close the descriptor later, so it is closed here and the
    // caller gets null.
    if (!file) close(fd);
    return file;
}

bool FileRead(FileHandle file, void* buffer, uint32_t count, uint32_t* done) {
    *done = 0;
    if (!file) return false;
    char* at = static_cast<char*>(buffer);
    // read may deliver less than asked, so the loop goes on until the buffer is full or the file
    // ends. Success with *done below count therefore means the end of the file.
    while (*done < count) {
        ssize_t n = read(file->fd, at + *done, count - *done);
        if (n < 0 && errno == EINTR) continue;
        // *done still holds the bytes that arrived before the error.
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
        // A write that moves nothing counts as a failure; going round again could loop forever.
        if (n <= 0) return false;
        *done += static_cast<uint32_t>(n);
    }
    return true;
}

uint32_t FileSeek(FileHandle file, int32_t distance, FileOrigin origin) {
    if (!file) return FILE_POSITION_INVALID;
    off_t at = lseek(file->fd, distance, origin == ORIGIN_BEGIN ? SEEK_SET : SEEK_CUR);
    // Valid positions run from 0 to 0x7FFFFFFF. A target before the start makes lseek return -1,
    // which the first test catches.
    if (at < 0 || at >= 0x80000000LL) return FILE_POSITION_INVALID;
    return static_cast<uint32_t>(at);
}

uint32_t FileSize(FileHandle file) {
    struct stat st;
    // The largest size reported is 0xFFFFFFFE, which is beyond the positions FileSeek can return.
    if (!file || fstat(file->fd, &st) != 0 || st.st_size >= 0xFFFFFFFFLL)
        return FILE_POSITION_INVALID;
    return static_cast<uint32_t>(st.st_size);
}

// The record is freed here, so the handle must not be used or closed again; null is ignored.
void FileClose(FileHandle file) {
    if (!file) return;
    close(file->fd);
    delete file;
}

bool FileDelete(const WideChar* path) {
    std::string native;
    // unlink removes a symbolic link itself, not the file it leads to.
    return path && ToUtf8(path, &native) && unlink(native.c_str()) == 0;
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
    // tm_year counts from 1900, and the seven-bit year field counts from 1980, so it ends at 127,
    // the year 2107.
    if (local.tm_year > 207) return false;
    *date = static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    *time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    // 15 March 2024, 13:45:30 gives date 44 << 9 | 3 << 5 | 15 = 0x586F and time 13 << 11 | 45 <<
    // 5 | 15 = 0x6DAF. Seconds are stored halved, so an odd second is rounded down.
    return true;
}

uint32_t FileAttributes(const WideChar* path) {
    std::string native;
    struct stat st;
    // stat follows links, so the type and mode bits are the target's, while the hidden bit below
    // comes from the name in the path.
    if (!path || !ToUtf8(path, &native) || stat(native.c_str(), &st) != 0)
        return FILE_ATTRIBUTES_INVALID;
    uint32_t bits = S_ISDIR(st.st_mode) ? ATTRIBUTE_DIRECTORY : ATTRIBUTE_ARCHIVE;
    // Only the owner's write bit is looked at, not whether this process may write.
    if (!(st.st_mode & S_IWUSR)) bits |= ATTRIBUTE_READONLY;
    const char* slash = strrchr(native.c_str(), '/');
    const char* name = slash ? slash + 1 : native.c_str();
    if (name[0] == '.' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0)
        bits |= ATTRIBUTE_HIDDEN;
    return bits;
}

bool TempDirectory(WideChar* buffer, uint32_t capacity) {
    const char* dir = getenv("TMPDIR");
    // An empty TMPDIR counts as unset, which also keeps dir[length - 1] below within the string.
    if (!dir || !*dir) dir = "/tmp";
    size_t length = strlen(dir);
    bool slash = dir[length - 1] == '/';
    // Bytes above 0x7F would need decoding; such a directory is not used.
    if (length + (slash ? 0 : 1) + 1 > capacity) return false;
    uint32_t i = 0;
    for (; i < length; ++i) {
        if (static_cast<unsigned char>(dir[i]) > 0x7F) return false;
        buffer[i] = static_cast<WideChar>(dir[i]);
    }
    // The result ends in a slash, so a file name can be appended directly; "/tmp" needs a capacity
    // of 6, for four characters, the slash and the zero.
    if (!slash) buffer[i++] = u'/';
    buffer[i] = 0;
    return true;
}

bool NewGuid(Guid* guid) {
    uint8_t bytes[16];
    size_t got = 0;
    // getrandom may be interrupted or return fewer bytes than asked, so the rest is requested
    // until all 16 are there.
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    // The shifts fix the byte order whatever the machine's own: bytes 12 34 56 78 give 0x12345678.
    guid->data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    guid->data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    guid->data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    memcpy(guid->data4, bytes + 8, 8);
    return true;
}

namespace {

// Windows-1252 bytes 0x80-0x9F; 0 marks the five the code page leaves
// undefined, which map to the C1 controls of the same value.
const char16_t kCp1252High[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

char ToCp1252(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (int i = 0; i < 32; ++i) {
        char16_t mapped = kCp1252High[i] ? kCp1252High[i] : static_cast<char16_t>(0x80 + i);
        if (mapped == c) return static_cast<char>(0x80 + i);
    }
    return '?';
}

}  // namespace

// The caller owns the result and releases it with delete[]. Null means null text or no memory;
// characters the code page lacks do not fail the call but become '?'.
char* ToAnsiCodePage(const WideChar* text) {
    if (!text) return nullptr;
    size_t length = 0;
    while (text[length]) ++length;
    // Each UTF-16 unit yields at most one byte, so this always suffices.
    char* out = new (std::nothrow) char[length + 1];
    if (!out) return nullptr;
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        // A surrogate pair is one character the code page lacks.
        if (text[i] >= 0xD800 && text[i] <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
        // After a pair, i stands on its low half, which has no mapping, so U+1F600 gives a single
        // '?'.
        out[n++] = ToCp1252(text[i]);
    }
    out[n] = 0;
    return out;
}

}  // namespace vqrzip
