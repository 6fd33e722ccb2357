// Names, extra fields and comments as the archive holds them.
#pragma once

#include <cstdint>
#include <memory>

namespace vqrzip {

// Bytes with an explicit length, so that fields from other tools keep their
// zero bytes and their true length. The bytes are always followed by a zero
// in memory, so a name is also usable as a C string.
class ZIP_ByteString {
public:
    ZIP_ByteString() = default;
    ZIP_ByteString(const ZIP_ByteString&) = delete;
    ZIP_ByteString& operator=(const ZIP_ByteString&) = delete;

    // Replaces the content with `length` bytes, zero-filled and terminated;
    // returns the buffer to fill, or nullptr when there is no memory (the
    // old content is then gone).
    char* Allocate(uint32_t length);
    bool Assign(const char* bytes, uint32_t length);
    // Keeps the first `length` bytes (no more than are held).
    void Truncate(uint32_t length);
    void Clear();

    const char* Data() const { return data_.get(); }
    uint32_t Length() const { return length_; }
    bool Equals(const ZIP_ByteString& other) const;

private:
    std::unique_ptr<char[]> data_;
    uint32_t length_ = 0;
};

}  // namespace vqrzip
