/*
 * Keeps bytes in one owned heap buffer with a zero behind the last, and falls back to empty when
 * memory runs out.
 */
#include "vqrzip/zip_byte_string.h"

#include <cstring>
#include <new>

namespace vqrzip {

char* ZIP_ByteString::Allocate(uint32_t length) {
    data_.reset(new (std::nothrow) char[static_cast<size_t>(length) + 1]());
    length_ = data_ ? length : 0;
    return data_.get();
}

bool ZIP_ByteString::Assign(const char* bytes, uint32_t length) {
    // Allocate frees the old buffer before the copy, so `bytes` must not point into this string.
    char* to = Allocate(length);
    if (!to) return false;
    if (length) memcpy(to, bytes, length);
    return true;
}

void ZIP_ByteString::Truncate(uint32_t length) {
    if (length >= length_) return;
    length_ = length;
    data_[length] = 0;
}

void ZIP_ByteString::Clear() {
    data_.reset();
    length_ = 0;
}

bool ZIP_ByteString::Equals(const ZIP_ByteString& other) const {
    return length_ == other.length_ && (length_ == 0 || memcmp(Data(), other.Data(), length_) == 0);
}

}  // namespace vqrzip
