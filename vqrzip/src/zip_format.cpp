/*
 * Lays out ZIP records as little-endian bytes and reads them back, works out record lengths,
 * builds error values and temporary names, and moves bytes between files and memory. Each encoder
 * and decoder steps one cursor through a fixed-size array with Put or Get, so the order of the
 * calls is the layout on disk. The file side runs through a buffered reader, which refills itself
 * from its own position, and a buffered writer, whose first failure stops all later writes. The
 * variable fields that follow a fixed header pass through ZIP_ByteString, filled by ReadField.
 */
#include "zip_format.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vqrzip {

namespace {

// Stores the lowest byte first on any host and moves the caller's cursor. Bits beyond `width` are
// dropped: 0x12345 at width 2 is stored as 45 23.
void Put(uint8_t*& at, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) *at++ = static_cast<uint8_t>(value >> (8 * i));
}

// The mirror of Put: bytes 34 12 at width 2 give 0x1234. Each byte is widened to unsigned before
// the shift, so a shift by 24 cannot run into a sign bit.
uint32_t Get(const uint8_t*& at, int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) value |= static_cast<uint32_t>(*at++) << (8 * i);
    return value;
}

}  // namespace

// The fields add up to 30 bytes: 4 of signature, five of 2, three of 4 and two of 2. The name and
// extra field follow and are the caller's to write.
void EncodeLocalHeader(const ZIP_LocalHeader& h, uint8_t bytes[ZIP_LOCAL_HEADER_SIZE]) {
    uint8_t* at = bytes;
    Put(at, ZIP_LOCAL_SIGNATURE, 4);
    Put(at, h.versionNeeded, 2);
    Put(at, h.flags, 2);
    Put(at, h.method, 2);
    Put(at, h.time, 2);
    Put(at, h.date, 2);
    Put(at, h.crc, 4);
    Put(at, h.compressedSize, 4);
    Put(at, h.uncompressedSize, 4);
    Put(at, h.nameLength, 2);
    Put(at, h.extraLength, 2);
}

// A wrong signature returns before `h` is touched. The lengths are returned as found, not checked
// against the file.
bool DecodeLocalHeader(const uint8_t bytes[ZIP_LOCAL_HEADER_SIZE], ZIP_LocalHeader* h) {
    const uint8_t* at = bytes;
    if (Get(at, 4) != ZIP_LOCAL_SIGNATURE) return false;
    h->versionNeeded = Get(at, 2);
    h->flags = Get(at, 2);
    h->method = Get(at, 2);
    h->time = Get(at, 2);
    h->date = Get(at, 2);
    h->crc = Get(at, 4);
    h->compressedSize = Get(at, 4);
    h->uncompressedSize = Get(at, 4);
    h->nameLength = Get(at, 2);
    h->extraLength = Get(at, 2);
    return true;
}

// 46 bytes in all, and the order must match DecodeCentralHeader field for field, since nothing but
// position tells the fields apart.
void EncodeCentralHeader(const ZIP_CentralHeader& h, uint8_t bytes[ZIP_CENTRAL_HEADER_SIZE]) {
    uint8_t* at = bytes;
    Put(at, ZIP_CENTRAL_SIGNATURE, 4);
    Put(at, h.versionMadeBy, 2);
    Put(at, h.versionNeeded, 2);
    Put(at, h.flags, 2);
    Put(at, h.method, 2);
    Put(at, h.time, 2);
    Put(at, h.date, 2);
    Put(at, h.crc, 4);
    Put(at, h.compressedSize, 4);
    Put(at, h.uncompressedSize, 4);
    Put(at, h.nameLength, 2);
    Put(at, h.extraLength, 2);
    Put(at, h.commentLength, 2);
    Put(at, h.diskNumberStart, 2);
    Put(at, h.internalAttributes, 2);
    Put(at, h.externalAttributes, 4);
    Put(at, h.localHeaderOffset, 4);
}

bool DecodeCentralHeader(const uint8_t bytes[ZIP_CENTRAL_HEADER_SIZE], ZIP_CentralHeader* h) {
    const uint8_t* at = bytes;
    if (Get(at, 4) != ZIP_CENTRAL_SIGNATURE) return false;
    h->versionMadeBy = Get(at, 2);
    h->versionNeeded = Get(at, 2);
    h->flags = Get(at, 2);
    h->method = Get(at, 2);
    h->time = Get(at, 2);
    h->date = Get(at, 2);
    h->crc = Get(at, 4);
    h->compressedSize = Get(at, 4);
    h->uncompressedSize = Get(at, 4);
    h->nameLength = Get(at, 2);
    h->extraLength = Get(at, 2);
    h->commentLength = Get(at, 2);
    h->diskNumberStart = Get(at, 2);
    h->internalAttributes = Get(at, 2);
    h->externalAttributes = Get(at, 4);
    h->localHeaderOffset = Get(at, 4);
    return true;
}

void EncodeEndRecord(const ZIP_EndRecord& r, uint8_t bytes[ZIP_END_RECORD_SIZE]) {
    uint8_t* at = bytes;
    Put(at, ZIP_END_SIGNATURE, 4);
    Put(at, r.thisDisk, 2);
    Put(at, r.directoryDisk, 2);
    // Two bytes hold at most 65535, so the entry count has to be limited before it gets here;
    // PlanLayout does that.
    Put(at, r.diskEntries, 2);
    Put(at, r.totalEntries, 2);
    Put(at, r.directorySize, 4);
    Put(at, r.directoryOffset, 4);
    Put(at, r.commentLength, 2);
}

bool DecodeEndRecord(const uint8_t bytes[ZIP_END_RECORD_SIZE], ZIP_EndRecord* r) {
    const uint8_t* at = bytes;
    if (Get(at, 4) != ZIP_END_SIGNATURE) return false;
    r->thisDisk = Get(at, 2);
    r->directoryDisk = Get(at, 2);
    r->diskEntries = Get(at, 2);
    r->totalEntries = Get(at, 2);
    r->directorySize = Get(at, 4);
    r->directoryOffset = Get(at, 4);
    r->commentLength = Get(at, 2);
    return true;
}

// The first operand is widened, so the whole sum is done in 64 bits: a data length of 0xFFFFFFFF
// still gives a larger total instead of wrapping to a small one.
uint64_t LocalRecordLength(uint32_t nameLength, uint32_t extraLength, uint32_t dataLength) {
    return uint64_t(ZIP_LOCAL_HEADER_SIZE) + nameLength + extraLength + dataLength;
}

// Summed in 32 bits, which is ample for lengths that fit their 2-byte fields: 46 + 3 * 65535 is
// 196651.
uint32_t CentralHeaderLength(uint32_t nameLength, uint32_t extraLength, uint32_t commentLength) {
    return ZIP_CENTRAL_HEADER_SIZE + nameLength + extraLength + commentLength;
}

uint32_t EndRecordLength(uint32_t commentLength) {
    return ZIP_END_RECORD_SIZE + commentLength;
}

ZIP_Error Failure(int code, int detail) {
    return ZIP_Error(code, detail);
}

// Picks up the cause at the moment of the call, so call it straight after the file call that
// failed, before another can replace it.
ZIP_Error FileFailure(int code) {
    FileError cause = FileLastError();
    return ZIP_Error(code, ZIP_DETAIL_NONE, cause.system, cause.call);
}

// Returns false so that a caller can store the error and leave in one statement. `error` is
// written without a test and must not be null.
bool Fail(ZIP_Error* error, const ZIP_Error& failure) {
    *error = failure;
    return false;
}

// Null comes back both for a null path and for lack of memory; a caller that must tell them apart
// tests `path` itself, as Rename does.
std::unique_ptr<WideChar[]> CopyPath(const WideChar* path) {
    if (!path) return nullptr;
    size_t length = 0;
    while (path[length]) ++length;
    std::unique_ptr<WideChar[]> copy(new (std::nothrow) WideChar[length + 1]);
    if (copy) std::copy(path, path + length + 1, copy.get());
    return copy;
}

namespace {

// Fills from the last digit backwards, padding with zeros: 0x2f in 4 digits gives 002f. Returns
// the place after the last digit, ready for the next part.
WideChar* PutHex(WideChar* at, uint32_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        at[i] = static_cast<WideChar>("0123456789abcdef"[value & 0xF]);
        value >>= 4;
    }
    return at + digits;
}

}  // namespace

// Writes 32 hex digits, 4 dashes and the 4 characters of the tail, 40 in all, then the terminator.
// The name has no folder, so BesidePath and MakeTempPath can append it to theirs.
bool MakeTempName(WideChar name[ZIP_TEMP_NAME_LENGTH + 1]) {
    Guid guid;
    if (!NewGuid(&guid)) return false;
    WideChar* at = PutHex(name, guid.data1, 8);
    *at++ = u'-';
    at = PutHex(at, guid.data2, 4);
    *at++ = u'-';
    at = PutHex(at, guid.data3, 4);
    *at++ = u'-';
    at = PutHex(at, guid.data4[0], 2);
    at = PutHex(at, guid.data4[1], 2);
    *at++ = u'-';
    for (int i = 2; i < 8; ++i) at = PutHex(at, guid.data4[i], 2);
    for (const char* tail = ".tmp"; *tail; ++tail) *at++ = static_cast<WideChar>(*tail);
    *at = 0;
    return true;
}

// The path is put together in a local array, so `buffer` is untouched when any step fails.
bool MakeTempPath(WideChar* buffer, uint32_t capacity) {
    WideChar path[ZIP_TEMP_PATH_CAPACITY];
    if (!TempDirectory(path, ZIP_TEMP_FOLDER_CAPACITY)) return false;
    uint32_t length = 0;
    while (path[length]) ++length;
    if (!MakeTempName(path + length)) return false;
    length += ZIP_TEMP_NAME_LENGTH;
    // `length` leaves out the terminator, so a capacity equal to it is one too small.
    if (length >= capacity) return false;
    for (uint32_t i = 0; i <= length; ++i) buffer[i] = path[i];
    return true;
}

bool SeekTo(FileHandle file, uint32_t position, ZIP_Error* error) {
    // Tested before the cast to a signed offset below. No file call has been made yet, so this
    // error carries no system cause.
    if (position >= ZIP_MAX_ARCHIVE_SIZE) return Fail(error, Failure(ZIP_ERR_SEEK));
    if (FileSeek(file, static_cast<int32_t>(position), ORIGIN_BEGIN) != position)
        return Fail(error, FileFailure(ZIP_ERR_SEEK));
    return true;
}

// Ownership passes to the caller; with INVALID_FILE left behind, a later Reset will not close the
// handle.
FileHandle ScopedFile::Release() {
    FileHandle file = file_;
    file_ = INVALID_FILE;
    return file;
}

void ScopedFile::Reset(FileHandle file) {
    if (file_ != INVALID_FILE) FileClose(file_);
    file_ = file;
}

// The extra byte, zeroed like the rest, keeps the text terminated. The old contents are gone even
// when the allocation fails, and the length is then 0.
char* ZIP_ByteString::Allocate(uint32_t length) {
    data_.reset(new (std::nothrow) char[static_cast<size_t>(length) + 1]());
    length_ = data_ ? length : 0;
    return data_.get();
}

// Allocate frees the old contents before the copy, so `bytes` must not point into this string.
bool ZIP_ByteString::Assign(const char* bytes, uint32_t length) {
    char* to = Allocate(length);
    if (!to) return false;
    if (length) memcpy(to, bytes, length);
    return true;
}

void ZIP_ByteString::Truncate(uint32_t length) {
    // Also covers a cleared string, whose data_ is null and must not be written to.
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

ZIP_Reader::ZIP_Reader(FileHandle file) : file_(file) {}

// Makes no file call and keeps the buffer; the next Read decides whether the position lies inside
// it.
bool ZIP_Reader::Seek(uint32_t position) {
    if (position >= ZIP_MAX_ARCHIVE_SIZE) return false;
    position_ = position;
    return true;
}

bool ZIP_Reader::Fill() {
    fill_ = 0;
    bufferStart_ = position_;
    // A false result with error_ still clear means that the file has ended.
    if (SeekTo(file_, position_, &error_) && !FileRead(file_, buffer_, sizeof buffer_, &fill_))
        error_ = FileFailure(ZIP_ERR_IO);
    return fill_ > 0;
}

uint32_t ZIP_Reader::Read(void* bytes, uint32_t count) {
    uint8_t* to = static_cast<uint8_t*>(bytes);
    uint32_t done = 0;
    while (done < count) {
        bool buffered = position_ >= bufferStart_ && position_ - bufferStart_ < fill_;
        if (!buffered && !Fill()) {
            short_ = true;
            break;
        }
        uint32_t at = position_ - bufferStart_;
        uint32_t n = fill_ - at < count - done ? fill_ - at : count - done;
        memcpy(to + done, buffer_ + at, n);
        done += n;
        position_ += n;
    }
    return done;
}

ZIP_Writer::ZIP_Writer(FileHandle file, const ZIP_Progress* progress)
    : file_(file),
      progress_(progress),
      large_(new (std::nothrow) uint8_t[ZIP_WRITE_BUFFER]),
      code_(ZIP_ERR_IO) {
    buffer_ = large_ ? large_.get() : small_;
    capacity_ = large_ ? ZIP_WRITE_BUFFER : ZIP_COPY_CHUNK;
}

void ZIP_Writer::ReportAs(int code) {
    if (code == code_) return;
    code_ = code;
    if (fill_ == 0) return;
    // No byte has been given since the last mark, so its run is empty and can simply take the new
    // code.
    if (marks_[markCount_ - 1].at == fill_) {
        marks_[markCount_ - 1].code = code;
        return;
    }
    if (markCount_ == MARKS) {
        Flush();
        return;
    }
    marks_[markCount_++] = Mark{fill_, code};
}

bool ZIP_Writer::Write(const void* bytes, uint32_t count) {
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    // What is buffered goes first, or the large block would overtake bytes given before it.
    if (count >= capacity_) return Flush() && Put(from, count, false);
    while (count > 0 && !failed_) {
        uint32_t room = 0;
        uint8_t* at = Room(&room);
        if (!at) break;
        const uint32_t n = room < count ? room : count;
        memcpy(at, from, n);
        fill_ += n;
        from += n;
        count -= n;
    }
    return !failed_;
}

uint8_t* ZIP_Writer::Room(uint32_t* length) {
    if (fill_ == capacity_ && !Flush()) return nullptr;
    if (failed_) return nullptr;
    // The buffer's first run is of the code in force.
    if (fill_ == 0) {
        marks_[0] = Mark{0, code_};
        markCount_ = 1;
    }
    *length = capacity_ - fill_;
    return buffer_ + fill_;
}

bool ZIP_Writer::Flush() {
    bool put = failed_ || fill_ == 0 || Put(buffer_, fill_, true);
    // Emptied even after a failure: the bytes are dropped, not tried again.
    fill_ = 0;
    return put && !failed_;
}

ZIP_Error ZIP_Writer::Failure() const {
    if (cancelled_) return vqrzip::Failure(ZIP_ERR_CANCELLED);
    return ZIP_Error(failed_ ? failedCode_ : code_, ZIP_DETAIL_NONE, cause_.system, cause_.call);
}

int ZIP_Writer::CodeAt(uint32_t offset) const {
    int i = markCount_ - 1;
    while (i > 0 && marks_[i].at > offset) --i;
    return marks_[i].code;
}

bool ZIP_Writer::Put(const void* bytes, uint32_t count, bool buffered) {
    if (failed_) return false;
    uint32_t done = 0;
    if (!FileWrite(file_, bytes, count, &done)) {
        failed_ = true;
        cause_ = FileLastError();
    } else {
        failed_ = done != count;
    }
    // With `done` bytes written, the byte at offset `done` is the first one lost, and its run
    // decides the code.
    if (failed_) failedCode_ = buffered ? CodeAt(done) : code_;
    written_ += done;
    if (!failed_ && progress_ && progress_->report && !progress_->report(progress_->context, done))
        failed_ = cancelled_ = true;
    return !failed_;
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

bool CopyBytes(FileHandle source, ZIP_Writer& target, uint32_t count, ZIP_Error* error) {
    // This code stays in force after the copy, so whoever writes a record next has to set its own.
    target.ReportAs(ZIP_ERR_FILE);
    while (count > 0) {
        uint32_t room = 0;
        uint8_t* at = target.Room(&room);
        if (!at) return Fail(error, target.Failure());
        const uint32_t chunk = count < room ? count : room;
        uint32_t read = 0;
        if (!FileRead(source, at, chunk, &read)) return Fail(error, FileFailure(ZIP_ERR_FILE));
        if (read != chunk) return Fail(error, Failure(ZIP_ERR_FILE));  // the source ends early
        // Counted in only after a full read, so a failed or short one leaves no stray bytes to be
        // flushed.
        target.Filled(chunk);
        count -= chunk;
    }
    return true;
}

uint32_t StringLength(const char* text) {
    return text ? static_cast<uint32_t>(strlen(text)) : 0;
}

}  // namespace vqrzip
