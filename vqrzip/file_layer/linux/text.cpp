// Text on Linux as the Windows calls give it: the ANSI code page (Windows-1252
// here), the system's words for an error, and what a failure says of its file.
#include <cerrno>
#include <cstring>
#include <new>

#include "linux/linux_file.h"

namespace vqrzip {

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
std::unique_ptr<char[]> ToAnsiCodePage(const WideChar* text, bool* exact) {
    if (!text) return nullptr;
    size_t length = 0;
    while (text[length]) ++length;
    std::unique_ptr<char[]> out(new (std::nothrow) char[length + 1]);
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
