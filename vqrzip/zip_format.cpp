/*
 * Provides the byte-level groundwork for ZIP records: length-counted strings, buffered reading and
 * writing, and little-endian numbers. Numbers and variable fields pass through ZIP_Reader or
 * ZIP_Writer, while CopyBytes works on the file handles directly. Short reads and failed writes
 * stay recorded, so a caller can process several fields and check once. A writer must be flushed
 * at the end, as its destruction does not do it.
 */
#include "zip_format.h"

#include <cstring>
#include <new>

namespace vqrzip {

ZIP_ByteString::~ZIP_ByteString() {
    Clear();
}

char* ZIP_ByteString::Allocate(uint32_t length) {
    Clear();
    // Widened before adding 1, so that a length of 0xFFFFFFFF cannot wrap to 0 where size_t has 64
    // bits. Length 0 still allocates the terminator.
    data_ = new (std::nothrow) char[static_cast<size_t>(length) + 1]();
    if (!data_) return nullptr;
    length_ = length;
    return data_;
}

// The source bytes must not lie in this string, because Allocate frees the old content first.
bool ZIP_ByteString::Assign(const char* bytes, uint32_t length) {
    char* to = Allocate(length);
    if (!to) return false;
    if (length) memcpy(to, bytes, length);
    return true;
}

void ZIP_ByteString::Truncate(uint32_t length) {
    // Also covers the empty string, whose data_ may be null.
    if (length >= length_) return;
    length_ = length;
    data_[length] = 0;
}

void ZIP_ByteString::Clear() {
    delete[] data_;
    data_ = nullptr;
    length_ = 0;
}

bool ZIP_ByteString::Equals(const ZIP_ByteString& other) const {
    return length_ == other.length_ && (length_ == 0 || memcmp(data_, other.data_, length_) == 0);
}

ZIP_Reader::ZIP_Reader(FileHandle file) : file_(file) {}

bool ZIP_Reader::Seek(uint32_t position) {
    if (position >= ZIP_MAX_ARCHIVE_SIZE) return false;
    position_ = position;
    return true;
}

bool ZIP_Reader::Fill() {
    fill_ = 0;
    bufferStart_ = position_;
    // Seeks on each refill, so the handle's position may be moved elsewhere between reads.
    if (FileSeek(file_, static_cast<int32_t>(position_), ORIGIN_BEGIN) != position_) return false;
    return FileRead(file_, buffer_, sizeof buffer_, &fill_) && fill_ > 0;
}

uint32_t ZIP_Reader::Read(void* bytes, uint32_t count) {
    uint8_t* to = static_cast<uint8_t*>(bytes);
    uint32_t done = 0;
    while (done < count) {
        // The first test keeps the unsigned subtraction from wrapping after a move backwards.
        bool buffered = position_ >= bufferStart_ && position_ - bufferStart_ < fill_;
        if (!buffered && !Fill()) {
            short_ = true;
            break;
        }
        uint32_t at = position_ - bufferStart_;
        // Asked for 10 bytes with 4 left in the buffer, this round gives 4 and the next, after
        // Fill, gives 6.
        uint32_t n = fill_ - at < count - done ? fill_ - at : count - done;
        memcpy(to + done, buffer_ + at, n);
        done += n;
        position_ += n;
    }
    return done;
}

ZIP_Writer::ZIP_Writer(FileHandle file) : file_(file) {}

bool ZIP_Writer::Write(const void* bytes, uint32_t count) {
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    while (count > 0 && !failed_) {
        if (fill_ == sizeof buffer_ && !Flush()) break;
        uint32_t n = sizeof buffer_ - fill_ < count ? sizeof buffer_ - fill_ : count;
        memcpy(buffer_ + fill_, from, n);
        fill_ += n;
        from += n;
        count -= n;
    }
    return !failed_;
}

bool ZIP_Writer::Flush() {
    if (fill_ > 0 && !failed_) {
        uint32_t done = 0;
        failed_ = !FileWrite(file_, buffer_, fill_, &done) || done != fill_;
    }
    // Emptied after a failure too; those bytes are dropped and failed_ keeps the fact.
    fill_ = 0;
    return !failed_;
}

bool ReadByte(ZIP_Reader& reader, uint8_t* value) {
    if (reader.Read(value, 1) == 1) return true;
    *value = 0;
    return false;
}

namespace {

bool ReadLittleEndian(ZIP_Reader& reader, int width, uint32_t* value) {
    uint32_t result = 0;
    for (int i = 0; i < width; ++i) {
        uint8_t byte;
        if (!ReadByte(reader, &byte)) {
            *value = 0;
            return false;
        }
        // The bytes 50 4B give 0x4B50. The cast keeps a shift by 24 out of int's sign bit.
        result |= static_cast<uint32_t>(byte) << (8 * i);
    }
    *value = result;
    return true;
}

}  // namespace

bool ReadLE16(ZIP_Reader& reader, uint32_t* value) {
    return ReadLittleEndian(reader, 2, value);
}

bool ReadLE32(ZIP_Reader& reader, uint32_t* value) {
    return ReadLittleEndian(reader, 4, value);
}

int ReadField(ZIP_Reader& reader, uint32_t length, ZIP_ByteString* field) {
    if (length == 0) {
        field->Clear();
        return ZIP_OK;
    }
    char* bytes = field->Allocate(length);
    if (!bytes) return ZIP_ERR_MEMORY;
    // Keep only what the file really holds, so no length is ever larger than
    // the bytes behind it.
    field->Truncate(reader.Read(bytes, length));
    return ZIP_OK;
}

bool WriteLE(ZIP_Writer& writer, uint32_t value, int width) {
    uint8_t bytes[4];
    // Width must not exceed the 4 bytes of the array.
    for (int i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return writer.Write(bytes, static_cast<uint32_t>(width));
}

bool CopyBytes(FileHandle source, FileHandle target, uint32_t count) {
    uint8_t buffer[ZIP_COPY_CHUNK];
    while (count > 0) {
        uint32_t chunk = count < ZIP_COPY_CHUNK ? count : ZIP_COPY_CHUNK;
        uint32_t read = 0;
        uint32_t written = 0;
        // A short read fails before the write, so the incomplete chunk never reaches the target,
        // though earlier chunks already have.
        if (!FileRead(source, buffer, chunk, &read) || read != chunk) return false;
        if (!FileWrite(target, buffer, chunk, &written) || written != chunk) return false;
        count -= chunk;
    }
    return true;
}

uint32_t StringLength(const char* text) {
    return text ? static_cast<uint32_t>(strlen(text)) : 0;
}

}  // namespace vqrzip
