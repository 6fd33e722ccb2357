/*
 * Compresses a member's content into a private temporary file, then copies it into an archive
 * behind its header. A compression run is BeginStream, WriteStream for each block, then EndStream,
 * all sharing one ZIP_StreamState with the output buffer, running CRC and compressor. EndStream
 * moves the CRC and sizes into the entry, so headers and record sizes are right only after it.
 * WriteLocalHeader must come directly before CopyData on the same target.
 */
#include "zip_file_entry.h"

namespace vqrzip {

namespace {

// What the temporary directory may take, terminator included.
const uint32_t TEMP_DIRECTORY_CAPACITY = 260;
// 32 hex digits, 4 dashes and the 4 characters of .tmp; the terminator is not counted.
const uint32_t TEMP_NAME_LENGTH = 40;

// Deflate option bits 1 and 2 of the general purpose flags for a level.
uint32_t LevelFlags(int32_t level) {
    if (level == 8 || level == 9) return 2;
    if (level == 2) return 4;
    if (level == 1) return 6;
    // Z_DEFAULT_COMPRESSION (-1) ends here too, as do levels 3 to 7: neither bit is set.
    return 0;
}

// Fills from the right, so 0x1a2b with 4 digits gives 1a2b. Bits beyond the digits are dropped, no
// terminator is written, and the result points just past the last digit.
WideChar* PutHex(WideChar* at, uint32_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        at[i] = static_cast<WideChar>("0123456789abcdef"[value & 0xF]);
        value >>= 4;
    }
    return at + digits;
}

bool WriteAll(FileHandle file, const void* bytes, uint32_t count) {
    uint32_t done = 0;
    return FileWrite(file, bytes, count, &done) && done == count;
}

// Writes out a full output buffer and makes it empty again.
bool FlushOutput(ZIP_StreamState* state) {
    if (!WriteAll(state->temporary, state->output, state->fill)) return false;
    // fill plus avail_out stays ZIP_COPY_CHUNK throughout a run, so these are reset together.
    state->fill = 0;
    state->stream.next_out = state->output;
    state->stream.avail_out = ZIP_COPY_CHUNK;
    return true;
}

}  // namespace

// Joins the temporary directory and a fresh GUID. The buffer is written only on success, and
// capacity counts the terminator: a 20-character directory gives 60 characters and needs 61.
bool MakeTempPath(WideChar* buffer, uint32_t capacity) {
    WideChar path[TEMP_DIRECTORY_CAPACITY + TEMP_NAME_LENGTH];
    Guid guid;
    if (!TempDirectory(path, TEMP_DIRECTORY_CAPACITY) || !NewGuid(&guid)) return false;
    uint32_t length = 0;
    while (path[length]) ++length;
    WideChar* at = path + length;
    at = PutHex(at, guid.data1, 8);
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
    length += TEMP_NAME_LENGTH;
    if (length >= capacity) return false;
    for (uint32_t i = 0; i <= length; ++i) buffer[i] = path[i];
    return true;
}

ZIP_FileEntry::ZIP_FileEntry() = default;

// Only a staged entry owns a file on disk; a stored entry's bytes lie in the archive, whose handle
// is not closed here.
ZIP_FileEntry::~ZIP_FileEntry() {
    if (state == ENTRY_STAGED && tempPath) FileDelete(tempPath);
    delete[] tempPath;
}

int ZIP_FileEntry::CompressFile(const WideChar* path, uint32_t limit) {
    FileHandle source = FileOpen(path, ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE, false);
    if (source == INVALID_FILE) return ZIP_ERR_FILE;
    int result = CompressFromHandle(source, limit, Z_DEFAULT_COMPRESSION);
    // Time and attributes are taken even when compression failed; the result returned is still
    // that of the compression.
    uint16_t dosDate;
    uint16_t dosTime;
    if (FileDosDateTime(source, &dosDate, &dosTime)) {
        date = dosDate;
        time = dosTime;
    }
    FileClose(source);
    uint32_t attributes = FileAttributes(path);
    externalAttributes = attributes == FILE_ATTRIBUTES_INVALID ? 0 : attributes;
    return result;
}

// Reads from the source's current position and leaves the handle open. A source that ends before
// the limit is no error.
int ZIP_FileEntry::CompressFromHandle(FileHandle source, uint32_t limit, int32_t level) {
    ZIP_StreamState run;
    run.level = level;
    int result = BeginStream(&run);
    // Nothing to release: BeginStream closes its file itself when the compressor cannot start.
    if (result != ZIP_OK) return result;

    uint8_t input[ZIP_COPY_CHUNK];
    uint32_t remaining = limit;
    uint32_t total = 0;
    while (remaining > 0) {
        uint32_t got = 0;
        if (!FileRead(source, input, remaining < ZIP_COPY_CHUNK ? remaining : ZIP_COPY_CHUNK, &got)) {
            // The entry would pass as whole while it is cut short.
            result = ZIP_ERR_FILE;
            break;
        }
        if (got == 0) break;
        // Subtracting keeps the sum from wrapping. With total at 0x7FFFC000, a block of 0x3FFF
        // still fits and 0x4000 is refused, so total stays below ZIP_MAX_ARCHIVE_SIZE.
        if (got >= ZIP_MAX_ARCHIVE_SIZE - total) {
            result = ZIP_ERR_FORMAT;
            break;
        }
        total += got;
        if (WriteStream(input, got, &run) != ZIP_OK) {
            result = ZIP_ERR_IO;
            break;
        }
        remaining -= got;
    }
    // Needed after a failure in the loop too, because it closes the temporary file and frees the
    // compressor. The earlier error is the one returned.
    int end = EndStream(&run);
    if (result == ZIP_OK) result = end;
    // Deflate can make incompressible data slightly larger, so the output needs its own check.
    if (result == ZIP_OK && compressedSize >= ZIP_MAX_ARCHIVE_SIZE) result = ZIP_ERR_FORMAT;
    return result;
}

// The caller must have set run->level and staged the entry with a tempPath.
int ZIP_FileEntry::BeginStream(ZIP_StreamState* run) {
    if ((method != 0 && method != Z_DEFLATED) || !run) return ZIP_ERR_PARAM;
    if (state != ENTRY_STAGED) return ZIP_ERR_FILE;
    run->temporary = FileOpen(tempPath, ACCESS_READ_WRITE, SHARE_NONE, CREATE_ALWAYS_FILE, false);
    if (run->temporary == INVALID_FILE) return ZIP_ERR_FILE;

    if (method == Z_DEFLATED)
        flags |= LevelFlags(run->level);
    else
        flags = 0;
    run->crc = 0;
    run->fill = 0;
    run->stream.next_in = nullptr;
    run->stream.avail_in = 0;
    run->stream.next_out = run->output;
    run->stream.avail_out = ZIP_COPY_CHUNK;
    run->stream.total_in = 0;
    run->stream.total_out = 0;
    if (method == Z_DEFLATED) {
        run->stream.zalloc = nullptr;
        run->stream.zfree = nullptr;
        run->stream.opaque = nullptr;
        // Negative window bits give raw deflate without the zlib header and trailer, as ZIP
        // requires.
        if (deflateInit2(&run->stream, run->level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            FileClose(run->temporary);
            run->temporary = INVALID_FILE;
            return ZIP_ERR_IO;
        }
    }
    return ZIP_OK;
}

// Takes in the whole block or fails. On success, bytes may still wait in run->output or inside the
// compressor until EndStream.
int ZIP_FileEntry::WriteStream(const uint8_t* data, uint32_t length, ZIP_StreamState* run) {
    if (!run || !data || length == 0) return ZIP_ERR_PARAM;
    z_stream& stream = run->stream;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = length;
    // Covers the uncompressed bytes and continues from the previous block, so blocks must arrive
    // in order.
    run->crc = static_cast<uint32_t>(crc32(run->crc, data, length));
    while (stream.avail_in > 0) {
        // A full buffer goes out only when more output must go in, so the
        // last one of a run is always written by EndStream.
        if (stream.avail_out == 0 && !FlushOutput(run)) return ZIP_ERR_IO;
        if (method == Z_DEFLATED) {
            uLong before = stream.total_out;
            int rc = deflate(&stream, Z_NO_FLUSH);
            // deflate may take input and give out nothing, so fill grows by what total_out really
            // gained.
            run->fill += static_cast<uint32_t>(stream.total_out - before);
            if (rc != Z_OK) return ZIP_ERR_IO;
        } else {
            // With 0x4000 bytes waiting and room for 0x1000, this round copies 0x1000; after a
            // flush the next copies 0x3000.
            uint32_t n = stream.avail_in < stream.avail_out ? stream.avail_in : stream.avail_out;
            for (uint32_t i = 0; i < n; ++i) stream.next_out[i] = stream.next_in[i];
            stream.next_in += n;
            stream.next_out += n;
            stream.avail_in -= n;
            stream.avail_out -= n;
            stream.total_in += n;
            stream.total_out += n;
            run->fill += n;
        }
    }
    return ZIP_OK;
}

int ZIP_FileEntry::EndStream(ZIP_StreamState* run) {
    if (!run) return ZIP_ERR_PARAM;
    z_stream& stream = run->stream;
    // A failed WriteStream can leave unread input, which Z_FINISH must not pick up.
    stream.avail_in = 0;
    bool failed = false;
    if (method == Z_DEFLATED) {
        for (;;) {
            if (stream.avail_out == 0 && !FlushOutput(run)) {
                failed = true;
                break;
            }
            uLong before = stream.total_out;
            // Z_OK means the buffer filled before the compressor was done, so the loop empties it
            // and calls again.
            int rc = deflate(&stream, Z_FINISH);
            run->fill += static_cast<uint32_t>(stream.total_out - before);
            if (rc == Z_STREAM_END) break;
            if (rc != Z_OK) {
                failed = true;
                break;
            }
        }
    }
    if (!failed && run->fill > 0) failed = !WriteAll(run->temporary, run->output, run->fill);
    // Released on every path: a run that failed halfway still holds the
    // compressor's memory, and deflateEnd then reports the unfinished stream.
    if (method == Z_DEFLATED && deflateEnd(&stream) != Z_OK) failed = true;

    // Set even on failure, so check the result before using them.
    crc = run->crc;
    compressedSize = static_cast<uint32_t>(stream.total_out);
    uncompressedSize = static_cast<uint32_t>(stream.total_in);
    FileClose(run->temporary);
    run->temporary = INVALID_FILE;
    dataLength = compressedSize;
    return failed ? ZIP_ERR_IO : ZIP_OK;
}

// A 5-byte name, no extra field and 100 data bytes give 30 + 5 + 100 = 135.
uint32_t ZIP_FileEntry::LocalRecordSize() const {
    return ZIP_LOCAL_HEADER_SIZE + name.Length() + extraField.Length() + dataLength;
}

uint32_t ZIP_FileEntry::CentralRecordSize() const {
    return ZIP_CENTRAL_HEADER_SIZE + name.Length() + centralExtraField.Length() + comment.Length();
}

int ZIP_FileEntry::WriteLocalHeader(FileHandle target) const {
    // This writer has its own buffer, which must be flushed before CopyData writes to the same
    // handle directly.
    ZIP_Writer out(target);
    bool ok = WriteLE(out, ZIP_LOCAL_SIGNATURE, 4) && WriteLE(out, versionNeeded, 2) &&
              WriteLE(out, flags, 2) && WriteLE(out, static_cast<uint32_t>(method), 2) &&
              WriteLE(out, time, 2) && WriteLE(out, date, 2) && WriteLE(out, crc, 4) &&
              WriteLE(out, compressedSize, 4) && WriteLE(out, uncompressedSize, 4) &&
              WriteLE(out, name.Length(), 2) && WriteLE(out, extraField.Length(), 2) &&
              out.Write(name.Data(), name.Length()) && out.Write(extraField.Data(), extraField.Length()) &&
              out.Flush();
    return ok ? ZIP_OK : ZIP_ERR_IO;
}

// Leaves the bytes in the caller's writer, which the caller must flush; ZIP_OK means only that no
// write has failed yet.
int ZIP_FileEntry::WriteCentralHeader(ZIP_Writer& out) const {
    bool ok = WriteLE(out, ZIP_CENTRAL_SIGNATURE, 4) && WriteLE(out, versionMadeBy, 2) &&
              WriteLE(out, versionNeeded, 2) && WriteLE(out, flags, 2) &&
              WriteLE(out, static_cast<uint32_t>(method), 2) && WriteLE(out, time, 2) &&
              WriteLE(out, date, 2) && WriteLE(out, crc, 4) && WriteLE(out, compressedSize, 4) &&
              WriteLE(out, uncompressedSize, 4) && WriteLE(out, name.Length(), 2) &&
              WriteLE(out, centralExtraField.Length(), 2) && WriteLE(out, comment.Length(), 2) &&
              WriteLE(out, diskNumberStart, 2) && WriteLE(out, internalAttributes, 2) &&
              WriteLE(out, externalAttributes, 4) && WriteLE(out, localHeaderOffset, 4) &&
              out.Write(name.Data(), name.Length()) &&
              out.Write(centralExtraField.Data(), centralExtraField.Length()) &&
              out.Write(comment.Data(), comment.Length());
    return ok ? ZIP_OK : ZIP_ERR_IO;
}

int ZIP_FileEntry::CopyData(FileHandle target) {
    if (target == INVALID_FILE) return ZIP_ERR_FILE;
    FileHandle source;
    if (state == ENTRY_STORED) {
        // The seek takes a signed 32-bit offset, and 0x80000000 would turn negative in the cast.
        if (dataOffset >= ZIP_MAX_ARCHIVE_SIZE ||
            FileSeek(archiveFile, static_cast<int32_t>(dataOffset), ORIGIN_BEGIN) != dataOffset)
            return ZIP_ERR_SEEK;
        source = archiveFile;
    } else if (state == ENTRY_STAGED) {
        source = FileOpen(tempPath, ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE, false);
        if (source == INVALID_FILE) return ZIP_ERR_FILE;
    } else {
        return ZIP_ERR_FILE;
    }
    int result = CopyBytes(source, target, dataLength) ? ZIP_OK : ZIP_ERR_FILE;
    // The archive's handle stays open; only the one opened here is closed.
    if (state == ENTRY_STAGED) FileClose(source);
    return result;
}

}  // namespace vqrzip
