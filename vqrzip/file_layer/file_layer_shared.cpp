// The parts of the file layer that are the same on every platform.
#include <atomic>
#include <cstddef>
#include <new>

#include "file_faults.h"
#include "file_layer.h"

namespace vqrzip {

namespace {

std::atomic<unsigned> faultMask{0};
bool (*faultAsked)(unsigned count) = nullptr;
unsigned faultCount = 0;

}  // namespace

void SetFileFaults(unsigned mask, bool (*fail)(unsigned count)) {
    faultAsked = fail;
    faultCount = 0;
    faultMask = fail ? mask : 0;
}

bool FaultInjected(FileFault kind) {
    return (faultMask.load(std::memory_order_relaxed) & kind) != 0 && faultAsked(++faultCount);
}

char* ToUtf8(const WideChar* text) {
    if (!text) return nullptr;
    size_t units = 0;
    while (text[units]) ++units;
    // Three bytes at most per UTF-16 unit; a pair of units makes four.
    char* out = new (std::nothrow) char[units * 3 + 1];
    if (!out) return nullptr;
    char* at = out;
    for (const WideChar* p = text; *p; ++p) {
        uint32_t c = *p;
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            delete[] out;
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
