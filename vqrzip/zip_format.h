// ZIP record layout, result codes and the small file routines every record
// is read and written through.
#pragma once

#include <cstdint>

#include "file_layer.h"

namespace vqrzip {

// Result codes of every archive operation that can fail. -2 is not used.
enum {
    ZIP_OK = 0,
    ZIP_ERR_IO = -1,
    ZIP_ERR_SEEK = -3,
    ZIP_ERR_FILE = -4,
    ZIP_ERR_MEMORY = -5,
    ZIP_ERR_ACCESS = -6,
    ZIP_ERR_FORMAT = -7,
    ZIP_ERR_PARAM = -8,
    ZIP_ERR_NOT_OPEN = -9,
};

const uint32_t ZIP_LOCAL_SIGNATURE = 0x04034B50;
const uint32_t ZIP_CENTRAL_SIGNATURE = 0x02014B50;
const uint32_t ZIP_END_SIGNATURE = 0x06054B50;

const uint32_t ZIP_LOCAL_HEADER_SIZE = 30;
const uint32_t ZIP_CENTRAL_HEADER_SIZE = 46;
const uint32_t ZIP_END_RECORD_SIZE = 22;

const uint32_t ZIP_MAX_ENTRIES = 0xFFFF;
const uint32_t ZIP_MAX_FIELD_LENGTH = 0xFFFF;
// Absolute positions reach the file layer as signed 32-bit values.
const uint32_t ZIP_MAX_ARCHIVE_SIZE = 0x80000000u;

const uint32_t ZIP_COPY_CHUNK = 0x4000;

// A name, extra field or comment: bytes with an explicit length, so that
// fields from other tools keep their zero bytes and their true length. The
// bytes are always followed by a zero in memory, so a name is also usable as
// a C string.
class ZIP_ByteString {
public:
    ZIP_ByteString() = default;
    ~ZIP_ByteString();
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

    const char* Data() const { return data_; }
    uint32_t Length() const { return length_; }
    bool Equals(const ZIP_ByteString& other) const;

private:
    char* data_ = nullptr;
    uint32_t length_ = 0;
};

// Reads records through one buffer, so a central directory costs a read call
// per 16 KiB instead of one per field. Moving inside what is already buffered
// costs nothing. Any read that comes up short marks the reader as short.
class ZIP_Reader {
public:
    explicit ZIP_Reader(FileHandle file);
    ZIP_Reader(const ZIP_Reader&) = delete;
    ZIP_Reader& operator=(const ZIP_Reader&) = delete;

    // False when the position is beyond what the file layer can reach.
    bool Seek(uint32_t position);
    // Copies up to `count` bytes and returns how many; fewer only when the
    // file ends first or a read fails.
    uint32_t Read(void* bytes, uint32_t count);
    bool WasShort() const { return short_; }

private:
    bool Fill();

    FileHandle file_;
    uint32_t position_ = 0;     // file position of the next byte to hand out
    uint32_t bufferStart_ = 0;  // file position of buffer_[0]
    uint32_t fill_ = 0;
    bool short_ = false;
    uint8_t buffer_[ZIP_COPY_CHUNK];
};

// Collects record bytes and hands them to the file in as few write calls as
// the buffer allows. The first failed write sticks: later writes are dropped.
class ZIP_Writer {
public:
    explicit ZIP_Writer(FileHandle file);
    ZIP_Writer(const ZIP_Writer&) = delete;
    ZIP_Writer& operator=(const ZIP_Writer&) = delete;

    bool Write(const void* bytes, uint32_t count);
    // Writes out what is buffered; false if any write so far failed.
    bool Flush();

private:
    FileHandle file_;
    uint32_t fill_ = 0;
    bool failed_ = false;
    uint8_t buffer_[ZIP_COPY_CHUNK];
};

// Reading a field that is not there stores 0 and reports failure.
bool ReadByte(ZIP_Reader& reader, uint8_t* value);
bool ReadLE16(ZIP_Reader& reader, uint32_t* value);
bool ReadLE32(ZIP_Reader& reader, uint32_t* value);

// Reads a variable field of `length` bytes into `field`. ZIP_ERR_MEMORY when
// it cannot be held; a field cut short by the end of the file keeps the bytes
// that were there and marks the reader short.
int ReadField(ZIP_Reader& reader, uint32_t length, ZIP_ByteString* field);

// The low `width` (1 to 4) bytes of `value`, least significant first.
bool WriteLE(ZIP_Writer& writer, uint32_t value, int width);

// Copies `count` bytes between the current positions of two files in chunks
// of ZIP_COPY_CHUNK. A source that ends early makes the copy fail; only bytes
// that were read are written.
bool CopyBytes(FileHandle source, FileHandle target, uint32_t count);

// Length of a zero-terminated string; 0 for nullptr.
uint32_t StringLength(const char* text);

}  // namespace vqrzip
