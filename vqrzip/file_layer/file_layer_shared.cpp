// The parts of the file layer that are the same on every platform.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <new>
#include <thread>

#include "file_layer_shared.h"
#include "vqrzip/file_layer.h"

namespace vqrzip {

namespace {

// A check that sees a kind in the mask finds the callback set, or finds it
// null and injects nothing: the mask goes before the callback when the hook
// is cleared, and after it when the hook is set.
std::atomic<unsigned> faultMask{0};
std::atomic<bool (*)(unsigned count)> faultAsked{nullptr};
std::atomic<unsigned> faultCount{0};

// Per thread, as errno and GetLastError() are.
thread_local FileError lastError = {0, nullptr};

}  // namespace

void RecordFileError(int system, const char* call) {
    lastError = {system, call};
}

FileError FileLastError() {
    return lastError;
}

bool CopyUtf8(const char* text, char* buffer, uint32_t capacity) {
    if (capacity > 0) buffer[0] = 0;
    if (!text || !*text || capacity == 0) return false;
    uint32_t length = 0;
    while (text[length] && length < capacity - 1) ++length;
    // A character that does not fit whole goes whole.
    if (text[length])
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    memcpy(buffer, text, length);
    buffer[length] = 0;
    return true;
}

void SetFileFaults(unsigned mask, bool (*fail)(unsigned count)) {
    faultMask = 0;
    faultAsked = fail;
    faultCount = 0;
    if (fail) faultMask = mask;
}

bool FaultInjected(FileFault kind, const char* call) {
    if ((faultMask & static_cast<unsigned>(kind)) == 0) return false;
    bool (*fail)(unsigned count) = faultAsked;
    if (!fail || !fail(++faultCount)) return false;
    RecordFileError(FAULT_SYSTEM_ERROR, call);
    return true;
}

bool SameFile(const FileId& a, const FileId& b) {
    return KnownFile(a) && a.volume == b.volume && a.high == b.high && a.low == b.low;
}

bool KnownFile(const FileId& id) {
    return id.high != 0 || id.low != 0;
}

bool operator<(const FileId& a, const FileId& b) {
    if (a.volume != b.volume) return a.volume < b.volume;
    return a.high != b.high ? a.high < b.high : a.low < b.low;
}

bool HeldWait::Again() {
    if (FailureKind(FileLastError()) != FILE_FAILURE_HELD || waited_ >= HELD_WAIT_MS) return false;
    const uint32_t pause = pause_ < HELD_WAIT_MS - waited_ ? pause_ : HELD_WAIT_MS - waited_;
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    waited_ += pause;
    pause_ *= 2;
    return true;
}

namespace {

WideChar* PutHex(WideChar* at, uint32_t value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        *at++ = u"0123456789abcdef"[(value >> shift) & 15];
    return at;
}

}  // namespace

std::unique_ptr<WideChar[]> FreshPathBeside(const WideChar* path) {
    Guid guid;
    if (!NewGuid(&guid)) return nullptr;
    size_t length = 0;
    while (path[length]) ++length;
    // A dot, then 8 + 4 + 4 digits.
    std::unique_ptr<WideChar[]> fresh(new (std::nothrow) WideChar[length + 18]);
    if (!fresh) {
        RecordFileError(NO_MEMORY_ERROR, "guid");
        return nullptr;
    }
    WideChar* at = std::copy(path, path + length, fresh.get());
    *at++ = u'.';
    at = PutHex(at, guid.data1, 8);
    at = PutHex(at, guid.data2, 4);
    at = PutHex(at, guid.data3, 4);
    *at = 0;
    return fresh;
}

bool FileDeleteAndClose(FileHandle file, const WideChar* path) {
    // Known while the handle is open: once it is closed, the name alone is
    // left, and it may lead elsewhere by then.
    FileId id = {0, 0, 0};
    const bool known = FileIdentity(file, &id);
    const bool doomed = FileDeleteByHandle(file);
    // Going, the file loses nothing by a failed close.
    FileClose(file);
    if (doomed || !known) return doomed;
    HeldWait wait;
    bool deleted = false;
    while (!(deleted = FileDeleteIfSame(path, id)) && wait.Again()) {
    }
    return deleted;
}

ScopedFile& ScopedFile::operator=(ScopedFile&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
}

FileHandle ScopedFile::Release() {
    FileHandle file = file_;
    file_ = INVALID_FILE;
    return file;
}

void ScopedFile::Reset(FileHandle file) {
    FileClose(file_);
    file_ = file;
}

bool ScopedFile::Close() {
    return FileClose(Release());
}

bool DosDateTime(int year, int month, int day, int hour, int minute, int second, uint16_t* date,
                 uint16_t* time) {
    if (year < 1980) {
        *date = (1 << 5) | 1;
        *time = 0;
        return true;
    }
    if (year > 2107) return false;
    *date = static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    *time = static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
    return true;
}

std::unique_ptr<char[]> ToUtf8(const WideChar* text) {
    if (!text) return nullptr;
    size_t units = 0;
    while (text[units]) ++units;
    // Three bytes at most per UTF-16 unit; a pair of units makes four.
    std::unique_ptr<char[]> out(new (std::nothrow) char[units * 3 + 1]);
    if (!out) return nullptr;
    char* at = out.get();
    for (const WideChar* p = text; *p; ++p) {
        uint32_t c = *p;
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return nullptr;
        }
        if (c < 0x80) {
            *at++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *at++ = static_cast<char>(0xC0 | (c >> 6));
            *at++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *at++ = static_cast<char>(0xE0 | (c >> 12));
            *at++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *at++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *at++ = static_cast<char>(0xF0 | (c >> 18));
            *at++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *at++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *at++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    *at = 0;
    return out;
}

}  // namespace vqrzip
