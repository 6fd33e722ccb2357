// The file routines every record is read and written through: a buffered
// reader and writer, field and byte copies. Private to the library.
#pragma once

#include <cstdint>
#include <memory>

#include "vqrzip/file_layer.h"
#include "vqrzip/zip_byte_string.h"
#include "vqrzip/zip_result.h"

namespace vqrzip {

// What records are read through at a time, and what they are written and
// copied through: large writes, so that saving many small records or a large
// one costs few calls.
const uint32_t ZIP_COPY_CHUNK = 0x4000;
const uint32_t ZIP_WRITE_BUFFER = 256 * 1024;

// Moves `file` to an absolute position; false, with ZIP_ERR_SEEK in `error`,
// unless it lands exactly there.
bool SeekTo(FileHandle file, uint32_t position, ZIP_Error* error);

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
    uint32_t Position() const { return position_; }
    // Copies up to `count` bytes and returns how many; fewer only when the
    // file ends first or a read fails.
    uint32_t Read(void* bytes, uint32_t count);
    bool WasShort() const { return short_; }
    // ZIP_ERR_SEEK or ZIP_ERR_IO once a seek or a read of the file failed,
    // as against the file simply ending; ZIP_OK otherwise.
    const ZIP_Error& Error() const { return error_; }

private:
    bool Fill();

    FileHandle file_;
    uint32_t position_ = 0;     // file position of the next byte to hand out
    uint32_t bufferStart_ = 0;  // file position of buffer_[0]
    uint32_t fill_ = 0;
    bool short_ = false;
    ZIP_Error error_;
    uint8_t buffer_[ZIP_COPY_CHUNK];
};

// Collects record bytes and hands them to the file in as few write calls as
// the buffer allows (ZIP_WRITE_BUFFER bytes, or ZIP_COPY_CHUNK when the heap
// has no room for that); a block at least as large as the buffer goes out in
// one call of its own. The first failed write sticks: later writes are
// dropped. With a progress callback, each write call reports its bytes, and
// an answer of false fails the writer as cancelled.
//
// A failure is reported with the code of the bytes that did not reach the
// file, as if each had been written on its own: the records' ZIP_ERR_IO, the
// copied data's ZIP_ERR_FILE. Writers say which they are writing (ReportAs).
class ZIP_Writer {
public:
    explicit ZIP_Writer(FileHandle file, const ZIP_Progress* progress = nullptr);
    ZIP_Writer(const ZIP_Writer&) = delete;
    ZIP_Writer& operator=(const ZIP_Writer&) = delete;

    // The code a failed write of the bytes given from now on is reported with.
    void ReportAs(int code);
    bool Write(const void* bytes, uint32_t count);
    // Room at the end of the buffer to fill in place, at least one byte,
    // then counted in by Filled; nullptr once a write failed.
    uint8_t* Room(uint32_t* length);
    void Filled(uint32_t count) { fill_ += count; }
    // Writes out what is buffered; false if any write so far failed.
    bool Flush();
    bool Failed() const { return failed_; }
    // The failed write under the code of its first byte that did not reach
    // the file, with its cause; ZIP_ERR_CANCELLED when the callback stopped it.
    ZIP_Error Failure() const;
    // Bytes that reached the file, a failed write's share included.
    uint64_t Written() const { return written_; }

private:
    // Where in the buffer bytes of another code begin. When the buffer holds
    // as many runs as it keeps marks for, it is written out early.
    struct Mark {
        uint32_t at;
        int code;
    };
    static const int MARKS = 256;

    // Writes bytes given under one code; `buffered`: the buffer's, under its marks.
    bool Put(const void* bytes, uint32_t count, bool buffered);
    // The code of the buffer's byte at `offset`.
    int CodeAt(uint32_t offset) const;

    FileHandle file_;
    const ZIP_Progress* progress_;
    std::unique_ptr<uint8_t[]> large_;
    uint8_t small_[ZIP_COPY_CHUNK];
    uint8_t* buffer_;
    uint32_t capacity_;
    uint32_t fill_ = 0;
    Mark marks_[MARKS];
    int markCount_ = 0;
    int code_;
    bool failed_ = false;
    bool cancelled_ = false;
    int failedCode_ = 0;
    uint64_t written_ = 0;
    FileError cause_ = {0, nullptr};
};

// Reads a variable field of `length` bytes into `field`. ZIP_ERR_MEMORY when
// it cannot be held; a field cut short by the end of the file keeps the bytes
// that were there and marks the reader short.
int ReadField(ZIP_Reader& reader, uint32_t length, ZIP_ByteString* field);

// Copies `count` bytes from the source's current position into a writer,
// read straight into its buffer. A source that ends early makes the copy
// fail; only bytes that were read are written. A failure is ZIP_ERR_FILE in
// `error`, or the target's (see ZIP_Writer), which then has Failed().
bool CopyBytes(FileHandle source, ZIP_Writer& target, uint32_t count, ZIP_Error* error);

// Length of a zero-terminated string; 0 for nullptr.
uint32_t StringLength(const char* text);

}  // namespace vqrzip
