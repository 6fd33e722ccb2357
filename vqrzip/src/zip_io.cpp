/*
 * Moves record bytes between a file handle and memory through one buffer in each direction. The
 * reader keeps its own position and seeks before every refill, so other users of the handle do not
 * disturb it. The writer appends wherever the handle stands, so a caller must flush it before
 * moving the file. CopyBytes joins a source to a writer by reading straight into the space that
 * Room lends.
 */
#include "zip_io.h"

#include <cstring>
#include <new>

#include "zip_failure.h"
#include "zip_records.h"

namespace vqrzip {

bool SeekTo(FileHandle file, uint32_t position, ZIP_Error* error) {
    if (position >= ZIP_MAX_ARCHIVE_SIZE) return Fail(error, Failure(ZIP_ERR_SEEK));
    if (FileSeek(file, static_cast<int32_t>(position), ORIGIN_BEGIN) != position)
        return Fail(error, FileFailure(ZIP_ERR_SEEK));
    return true;
}

ZIP_Reader::ZIP_Reader(FileHandle file) : file_(file) {}

bool ZIP_Reader::Seek(uint32_t position) {
    if (position >= ZIP_MAX_ARCHIVE_SIZE) return false;
    position_ = position;
    return true;
}

bool ZIP_Reader::Fill() {
    // Set to zero first, so a failed seek leaves an empty buffer and not old bytes under a new
    // start.
    fill_ = 0;
    bufferStart_ = position_;
    if (SeekTo(file_, position_, &error_) && !FileRead(file_, buffer_, sizeof buffer_, &fill_))
        error_ = FileFailure(ZIP_ERR_IO);
    return fill_ > 0;
}

uint32_t ZIP_Reader::Read(void* bytes, uint32_t count) {
    uint8_t* to = static_cast<uint8_t*>(bytes);
    uint32_t done = 0;
    while (done < count) {
        // The first test keeps the unsigned subtraction from wrapping. With a start of 1000 and
        // 500 bytes held, 1499 is buffered and 1500 is not.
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

// Without memory for the large buffer the writer still works through the small one, at the cost of
// more write calls.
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
    if (marks_[markCount_ - 1].at == fill_) {
        marks_[markCount_ - 1].code = code;
        return;
    }
    // The flush empties the buffer, and the next Room opens a first run with the new code, so no
    // mark is needed here.
    if (markCount_ == MARKS) {
        Flush();
        return;
    }
    marks_[markCount_++] = Mark{fill_, code};
}

bool ZIP_Writer::Write(const void* bytes, uint32_t count) {
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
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

// A caller may use less than the room lent, but must report it through Filled before asking again,
// or the same place is handed out twice.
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
    fill_ = 0;
    return put && !failed_;
}

ZIP_Error ZIP_Writer::Failure() const {
    // Asked first because a cancel sets failed_ too, without setting a failed code.
    if (cancelled_) return vqrzip::Failure(ZIP_ERR_CANCELLED);
    return ZIP_Error(failed_ ? failedCode_ : code_, ZIP_DETAIL_NONE, cause_.system, cause_.call);
}

// Marks lie in rising order, so the search runs back from the last. With marks at 0, 30 and 500,
// offset 499 belongs to the one at 30.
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
        // A short write counts as a failure even when the call itself succeeds; it has no system
        // cause.
        failed_ = done != count;
    }
    if (failed_) failedCode_ = buffered ? CodeAt(done) : code_;
    // Counted before the callback can cancel, since these bytes are in the file already; Save
    // relies on this to know whether the old tail was touched.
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
    target.ReportAs(ZIP_ERR_FILE);
    while (count > 0) {
        uint32_t room = 0;
        uint8_t* at = target.Room(&room);
        if (!at) return Fail(error, target.Failure());
        const uint32_t chunk = count < room ? count : room;
        uint32_t read = 0;
        if (!FileRead(source, at, chunk, &read)) return Fail(error, FileFailure(ZIP_ERR_FILE));
        if (read != chunk) return Fail(error, Failure(ZIP_ERR_FILE));  // the source ends early
        target.Filled(chunk);
        count -= chunk;
    }
    return true;
}

uint32_t StringLength(const char* text) {
    return text ? static_cast<uint32_t>(strlen(text)) : 0;
}

}  // namespace vqrzip
