#include "zip_file_entry.h"

#include <new>

#include "zip_format.h"
#include "zip_stream.h"

namespace vqrzip {

namespace {

// What the temporary directory may take, terminator included.
const uint32_t TEMP_DIRECTORY_CAPACITY = 260;

// Deflate option bits 1 and 2 of the general purpose flags for a level.
uint32_t LevelFlags(int32_t level) {
    if (level == 8 || level == 9) return 2;
    if (level == 2) return 4;
    if (level == 1) return 6;
    return 0;
}

WideChar* PutHex(WideChar* at, uint32_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        at[i] = static_cast<WideChar>("0123456789abcdef"[value & 0xF]);
        value >>= 4;
    }
    return at + digits;
}

// A failure is ZIP_ERR_IO in `error`.
bool WriteAll(FileHandle file, const void* bytes, uint32_t count, ZIP_Error* error) {
    uint32_t done = 0;
    if (!FileWrite(file, bytes, count, &done)) return Fail(error, FileFailure(ZIP_ERR_IO));
    return done == count || Fail(error, Failure(ZIP_ERR_IO));
}

// Writes out a full output buffer and makes it empty again.
bool FlushOutput(ZIP_StreamState* run, ZIP_Error* error) {
    if (!WriteAll(run->temporary, run->output, run->fill, error)) return false;
    run->fill = 0;
    run->stream.next_out = run->output;
    run->stream.avail_out = ZIP_STREAM_CHUNK;
    return true;
}

// A compressor takes some 270 KB in a handful of blocks. Freed and taken
// again for every small log, they cost more than compressing it (the heap
// gives the memory back to the system and asks for it anew), so each thread
// keeps the blocks of its last compressor for the next one.
class CompressorMemory {
public:
    ~CompressorMemory() {
        for (int i = 0; i < count_; ++i) ::operator delete(blocks_[i]);
    }

    static voidpf Take(voidpf, uInt items, uInt size) {
        CompressorMemory& kept = Kept();
        size_t bytes = size_t(items) * size;
        for (int i = 0; i < kept.count_; ++i) {
            if (Size(kept.blocks_[i]) == bytes) {
                Block* block = kept.blocks_[i];
                kept.blocks_[i] = kept.blocks_[--kept.count_];
                return block + 1;
            }
        }
        Block* block = static_cast<Block*>(::operator new(sizeof(Block) + bytes, std::nothrow));
        if (!block) return Z_NULL;
        block->size = bytes;
        return block + 1;
    }

    static void Give(voidpf, voidpf address) {
        CompressorMemory& kept = Kept();
        Block* block = static_cast<Block*>(address) - 1;
        if (kept.count_ < KEPT_BLOCKS)
            kept.blocks_[kept.count_++] = block;
        else
            ::operator delete(block);
    }

private:
    struct alignas(16) Block {
        size_t size;
    };
    static const int KEPT_BLOCKS = 8;

    static size_t Size(const Block* block) { return block->size; }
    static CompressorMemory& Kept() {
        thread_local CompressorMemory kept;
        return kept;
    }

    Block* blocks_[KEPT_BLOCKS];
    int count_ = 0;
};

}  // namespace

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

bool MakeTempPath(WideChar* buffer, uint32_t capacity) {
    WideChar path[TEMP_DIRECTORY_CAPACITY + ZIP_TEMP_NAME_LENGTH];
    if (!TempDirectory(path, TEMP_DIRECTORY_CAPACITY)) return false;
    uint32_t length = 0;
    while (path[length]) ++length;
    if (!MakeTempName(path + length)) return false;
    length += ZIP_TEMP_NAME_LENGTH;
    if (length >= capacity) return false;
    for (uint32_t i = 0; i <= length; ++i) buffer[i] = path[i];
    return true;
}

ZIP_FileEntry::ZIP_FileEntry() = default;

ZIP_FileEntry::~ZIP_FileEntry() {
    FileClose(created_);
    if (state_ == ENTRY_STAGED && tempPath_) FileDelete(tempPath_, true);
    ReleaseTempPath();
}

void ZIP_FileEntry::ReleaseTempPath() {
    delete[] tempPath_;
    tempPath_ = nullptr;
}

void ZIP_FileEntry::BecomeStored(FileHandle archive) {
    // An entry never compressed still holds the file CreateEntry made.
    FileClose(created_);
    created_ = nullptr;
    FileDelete(tempPath_, true);
    ReleaseTempPath();
    state_ = ENTRY_STORED;
    archiveFile_ = archive;
    dataOffset_ = localHeaderOffset + ZIP_LOCAL_HEADER_SIZE + name.Length() + extraField.Length();
    dataLength_ = compressedSize;
}

int ZIP_FileEntry::Keep(const ZIP_Error& error, const WideChar* path) {
    // A success keeps the old copy, so that a caller may hand ErrorPath() to
    // the next operation.
    if (error.code != ZIP_OK) errorPath_ = CopyPath(path);
    error_ = error;
    return error.code;
}

int ZIP_FileEntry::CompressFile(const WideChar* path, uint32_t limit) {
    ScopedFile source(FileOpen(path, ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE, false));
    if (!source) return Keep(FileFailure(ZIP_ERR_FILE), path);
    return CompressSource(source.Get(), limit, path);
}

int ZIP_FileEntry::CompressOpenFile(FileHandle source, uint32_t limit) {
    return CompressSource(source, limit, nullptr);
}

int ZIP_FileEntry::CompressSource(FileHandle source, uint32_t limit, const WideChar* path) {
    int result = Run(source, limit, Z_DEFAULT_COMPRESSION, path);
    uint16_t dosDate;
    uint16_t dosTime;
    uint32_t attributes = FILE_ATTRIBUTES_INVALID;
    if (FileDosDetails(source, &dosDate, &dosTime, &attributes)) {
        date = dosDate;
        time = dosTime;
    }
    externalAttributes = attributes == FILE_ATTRIBUTES_INVALID ? 0 : attributes;
    return result;
}

int ZIP_FileEntry::CompressFromHandle(FileHandle source, uint32_t limit, int32_t level) {
    return Run(source, limit, level, nullptr);
}

int ZIP_FileEntry::Run(FileHandle source, uint32_t limit, int32_t level, const WideChar* path) {
    ZIP_StreamState run;
    run.level = level;
    int result = BeginStream(&run);
    if (result != ZIP_OK) return result;

    // EndStream runs whatever happens; the first failure stands.
    ZIP_Error failure;
    const WideChar* concerned = nullptr;
    uint8_t input[ZIP_STREAM_CHUNK];
    uint32_t remaining = limit;
    uint32_t total = 0;
    while (remaining > 0) {
        uint32_t got = 0;
        uint32_t asked = remaining < ZIP_STREAM_CHUNK ? remaining : ZIP_STREAM_CHUNK;
        if (!FileRead(source, input, asked, &got)) {
            // The entry would pass as whole while it is cut short.
            failure = FileFailure(ZIP_ERR_FILE);
            concerned = path;
            break;
        }
        if (got == 0) break;
        if (got >= ZIP_MAX_ARCHIVE_SIZE - total) {
            failure = Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_ENTRY_TOO_LARGE);
            concerned = path;
            break;
        }
        total += got;
        if (WriteStream(input, got, &run) != ZIP_OK) {
            failure = error_;
            concerned = tempPath_;
            break;
        }
        remaining -= got;
        // A read comes up short only at the end of the file.
        if (got < asked) break;
    }
    int end = EndStream(&run);
    if (failure.code != ZIP_OK) return Keep(failure, concerned);
    if (end == ZIP_OK && compressedSize >= ZIP_MAX_ARCHIVE_SIZE)
        return Keep(Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_ENTRY_TOO_LARGE), path);
    return end;
}

int ZIP_FileEntry::BeginStream(ZIP_StreamState* run) {
    if ((method != 0 && method != Z_DEFLATED) || !run) return Keep(Failure(ZIP_ERR_PARAM), nullptr);
    if (state_ != ENTRY_STAGED) return Keep(Failure(ZIP_ERR_FILE), nullptr);
    ScopedFile temporary(
        created_ ? created_ : FileOpen(tempPath_, ACCESS_READ_WRITE, SHARE_NONE, CREATE_ALWAYS_FILE, true));
    created_ = nullptr;
    if (!temporary) return Keep(FileFailure(ZIP_ERR_FILE), tempPath_);

    if (method == Z_DEFLATED)
        flags |= LevelFlags(run->level);
    else
        flags &= ZIP_FLAG_UTF8;
    run->crc = 0;
    run->fill = 0;
    run->stream.next_in = nullptr;
    run->stream.avail_in = 0;
    run->stream.next_out = run->output;
    run->stream.avail_out = ZIP_STREAM_CHUNK;
    run->stream.total_in = 0;
    run->stream.total_out = 0;
    if (method == Z_DEFLATED) {
        run->stream.zalloc = CompressorMemory::Take;
        run->stream.zfree = CompressorMemory::Give;
        run->stream.opaque = nullptr;
        if (deflateInit2(&run->stream, run->level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return Keep(Failure(ZIP_ERR_IO), tempPath_);
    }
    run->temporary = temporary.Release();
    return Keep(ZIP_Error(), nullptr);
}

int ZIP_FileEntry::WriteStream(const uint8_t* data, uint32_t length, ZIP_StreamState* run) {
    if (!run || !data || length == 0) return Keep(Failure(ZIP_ERR_PARAM), nullptr);
    z_stream& stream = run->stream;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = length;
    run->crc = static_cast<uint32_t>(crc32(run->crc, data, length));
    ZIP_Error error;
    while (stream.avail_in > 0) {
        // A full buffer goes out only when more output must go in, so the
        // last one of a run is always written by EndStream.
        if (stream.avail_out == 0 && !FlushOutput(run, &error)) return Keep(error, tempPath_);
        if (method == Z_DEFLATED) {
            uLong before = stream.total_out;
            int rc = deflate(&stream, Z_NO_FLUSH);
            run->fill += static_cast<uint32_t>(stream.total_out - before);
            if (rc != Z_OK) return Keep(Failure(ZIP_ERR_IO), tempPath_);
        } else {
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
    return Keep(ZIP_Error(), nullptr);
}

int ZIP_FileEntry::EndStream(ZIP_StreamState* run) {
    if (!run) return Keep(Failure(ZIP_ERR_PARAM), nullptr);
    // Closed on every path, once the last buffer is out.
    ScopedFile temporary(run->temporary);
    z_stream& stream = run->stream;
    stream.avail_in = 0;
    ZIP_Error error;
    if (method == Z_DEFLATED) {
        for (;;) {
            if (stream.avail_out == 0 && !FlushOutput(run, &error)) break;
            uLong before = stream.total_out;
            int rc = deflate(&stream, Z_FINISH);
            run->fill += static_cast<uint32_t>(stream.total_out - before);
            if (rc == Z_STREAM_END) break;
            if (rc != Z_OK) {
                error = Failure(ZIP_ERR_IO);
                break;
            }
        }
    }
    if (error.code == ZIP_OK && run->fill > 0) WriteAll(temporary.Get(), run->output, run->fill, &error);
    // Released on every path: a run that failed halfway still holds the
    // compressor's memory, and deflateEnd then reports the unfinished stream.
    if (method == Z_DEFLATED && deflateEnd(&stream) != Z_OK && error.code == ZIP_OK)
        error = Failure(ZIP_ERR_IO);

    crc = run->crc;
    compressedSize = static_cast<uint32_t>(stream.total_out);
    uncompressedSize = static_cast<uint32_t>(stream.total_in);
    dataLength_ = compressedSize;
    run->temporary = INVALID_FILE;
    return Keep(error, tempPath_);
}

uint32_t ZIP_FileEntry::LocalRecordSize() const {
    return static_cast<uint32_t>(LocalRecordLength(name.Length(), extraField.Length(), dataLength_));
}

uint32_t ZIP_FileEntry::CentralRecordSize() const {
    return CentralHeaderLength(name.Length(), centralExtraField.Length(), comment.Length());
}

int ZIP_FileEntry::WriteLocalHeader(FileHandle target) {
    ZIP_Writer out(target);
    int result = WriteLocalHeader(out);
    if (result == ZIP_OK && !out.Flush()) return Keep(out.Failure(ZIP_ERR_IO), nullptr);
    return result;
}

int ZIP_FileEntry::WriteLocalHeader(ZIP_Writer& out) {
    ZIP_LocalHeader header = {versionNeeded,
                              flags,
                              static_cast<uint32_t>(method),
                              time,
                              date,
                              crc,
                              compressedSize,
                              uncompressedSize,
                              name.Length(),
                              extraField.Length()};
    uint8_t fixed[ZIP_LOCAL_HEADER_SIZE];
    EncodeLocalHeader(header, fixed);
    bool ok = out.Write(fixed, sizeof fixed) && out.Write(name.Data(), name.Length()) &&
              out.Write(extraField.Data(), extraField.Length());
    return Keep(ok ? ZIP_Error() : out.Failure(ZIP_ERR_IO), nullptr);
}

int ZIP_FileEntry::WriteCentralHeader(ZIP_Writer& out) {
    ZIP_CentralHeader header = {versionMadeBy,
                                versionNeeded,
                                flags,
                                static_cast<uint32_t>(method),
                                time,
                                date,
                                crc,
                                compressedSize,
                                uncompressedSize,
                                name.Length(),
                                centralExtraField.Length(),
                                comment.Length(),
                                diskNumberStart,
                                internalAttributes,
                                externalAttributes,
                                localHeaderOffset};
    uint8_t fixed[ZIP_CENTRAL_HEADER_SIZE];
    EncodeCentralHeader(header, fixed);
    bool ok = out.Write(fixed, sizeof fixed) && out.Write(name.Data(), name.Length()) &&
              out.Write(centralExtraField.Data(), centralExtraField.Length()) &&
              out.Write(comment.Data(), comment.Length());
    return Keep(ok ? ZIP_Error() : out.Failure(ZIP_ERR_IO), nullptr);
}

int ZIP_FileEntry::CopyData(FileHandle target) {
    if (target == INVALID_FILE) return Keep(Failure(ZIP_ERR_FILE), nullptr);
    ZIP_Writer out(target);
    int result = CopyData(out);
    if (result == ZIP_OK && !out.Flush()) return Keep(out.Failure(ZIP_ERR_FILE), nullptr);
    return result;
}

int ZIP_FileEntry::CopyData(ZIP_Writer& out) {
    ScopedFile temporary;
    FileHandle source;
    ZIP_Error error;
    if (state_ == ENTRY_STORED) {
        if (!SeekTo(archiveFile_, dataOffset_, &error)) return Keep(error, nullptr);
        source = archiveFile_;
    } else if (state_ == ENTRY_STAGED && created_) {
        // Never compressed: there is nothing to copy.
        return Keep(dataLength_ == 0 ? ZIP_Error() : Failure(ZIP_ERR_FILE), nullptr);
    } else if (state_ == ENTRY_STAGED) {
        temporary.Reset(FileOpen(tempPath_, ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE, true));
        if (!temporary) return Keep(FileFailure(ZIP_ERR_FILE), tempPath_);
        source = temporary.Get();
    } else {
        return Keep(Failure(ZIP_ERR_FILE), nullptr);
    }
    if (CopyBytes(source, out, dataLength_, &error)) return Keep(ZIP_Error(), nullptr);
    // A failed read of the temporary file concerns it; the rest are files the caller knows.
    return Keep(error, temporary && !out.Failed() ? tempPath_ : nullptr);
}

}  // namespace vqrzip
