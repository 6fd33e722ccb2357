#include "zip_file_entry.h"

#include <cstring>
#include <new>

#include "zip_chunk.h"
#include "zip_deflate.h"
#include "zip_format.h"
#include "zip_staging.h"
#include "zip_stream.h"

namespace vqrzip {

namespace {

WideChar* PutHex(WideChar* at, uint32_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        at[i] = static_cast<WideChar>("0123456789abcdef"[value & 0xF]);
        value >>= 4;
    }
    return at + digits;
}

// Stages a full output buffer and makes it empty again.
bool FlushOutput(ZIP_StreamState* run, ZIP_Stage* stage, ZIP_Error* error) {
    if (!stage->Append(run->output, run->fill, error)) return false;
    run->fill = 0;
    run->stream.next_out = run->output;
    run->stream.avail_out = ZIP_STREAM_CHUNK;
    return true;
}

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
    WideChar path[ZIP_TEMP_PATH_CAPACITY];
    if (!TempDirectory(path, ZIP_TEMP_FOLDER_CAPACITY)) return false;
    uint32_t length = 0;
    while (path[length]) ++length;
    if (!MakeTempName(path + length)) return false;
    length += ZIP_TEMP_NAME_LENGTH;
    if (length >= capacity) return false;
    for (uint32_t i = 0; i <= length; ++i) buffer[i] = path[i];
    return true;
}

ZIP_FileEntry::ZIP_FileEntry() = default;

ZIP_FileEntry::~ZIP_FileEntry() = default;

void ZIP_FileEntry::BecomeStored(FileHandle archive) {
    stage_.reset();
    state_ = ENTRY_STORED;
    archiveFile_ = archive;
    dataOffset_ = localHeaderOffset + ZIP_LOCAL_HEADER_SIZE + name.Length() + extraField.Length();
    dataLength_ = compressedSize;
}

int ZIP_FileEntry::Keep(const ZIP_Error& error, const WideChar* path) {
    return KeepOutcome(error, path, &error_, &errorPath_);
}

int ZIP_FileEntry::KeepStageFailure(const ZIP_Error& error) {
    WideChar folder[ZIP_TEMP_FOLDER_CAPACITY];
    bool named = error.call && TempDirectory(folder, ZIP_TEMP_FOLDER_CAPACITY);
    return Keep(error, named ? folder : nullptr);
}

int ZIP_FileEntry::CompressFile(const WideChar* path, uint32_t limit) {
    ScopedFile source(FileOpen(path, ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE));
    if (!source) return Keep(FileFailure(ZIP_ERR_FILE), path);
    return CompressSource(source.Get(), limit, path);
}

int ZIP_FileEntry::CompressOpenFile(FileHandle source, uint32_t limit) {
    return CompressSource(source, limit, nullptr);
}

int ZIP_FileEntry::CompressSource(FileHandle source, uint32_t limit, const WideChar* path) {
    int result = Run(source, limit, Z_DEFAULT_COMPRESSION, path);
    TakeDetails(source);
    return result;
}

void ZIP_FileEntry::TakeDetails(FileHandle source) {
    uint16_t dosDate;
    uint16_t dosTime;
    uint32_t attributes = FILE_ATTRIBUTES_INVALID;
    if (FileDosDetails(source, &dosDate, &dosTime, &attributes)) {
        date = dosDate;
        time = dosTime;
    }
    externalAttributes = attributes == FILE_ATTRIBUTES_INVALID ? 0 : attributes;
}

int ZIP_FileEntry::StartRun() {
    if (state_ != ENTRY_STAGED) return Keep(Failure(ZIP_ERR_FILE), nullptr);
    if (!stage_) stage_.reset(new (std::nothrow) ZIP_Stage);
    if (!stage_) return Keep(Failure(ZIP_ERR_MEMORY), nullptr);
    stage_->Clear();
    crc = 0;
    compressedSize = 0;
    uncompressedSize = 0;
    dataLength_ = 0;
    return ZIP_OK;
}

int ZIP_FileEntry::FailRun(const ZIP_Error& error, bool staging, const WideChar* path) {
    stage_->Clear();
    return staging ? KeepStageFailure(error) : Keep(error, path);
}

int ZIP_FileEntry::BeginChunks(int32_t level, uint32_t sourceLength) {
    if (method != Z_DEFLATED) return Keep(Failure(ZIP_ERR_PARAM), nullptr);
    const int started = StartRun();
    if (started != ZIP_OK) return started;
    flags |= LevelFlags(level);
    if (sourceLength >= ZIP_MAX_ARCHIVE_SIZE)
        return Keep(Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_ENTRY_TOO_LARGE), nullptr);
    return Keep(ZIP_Error(), nullptr);
}

int ZIP_FileEntry::AddChunk(const ZIP_Chunk& chunk) {
    if (!stage_) return Keep(Failure(ZIP_ERR_PARAM), nullptr);
    const bool tooLarge = uint64_t(uncompressedSize) + chunk.InputLength() >= ZIP_MAX_ARCHIVE_SIZE ||
                          uint64_t(compressedSize) + chunk.OutputLength() >= ZIP_MAX_ARCHIVE_SIZE;
    ZIP_Error error;
    const bool staged = !tooLarge && stage_->Append(chunk.Output(), chunk.OutputLength(), &error);
    // As a run in one piece, the sizes say what the run reached, failed or
    // not: a failed run's entry then holds fewer bytes than they say, and
    // cannot be saved.
    crc = static_cast<uint32_t>(crc32_combine(crc, chunk.Crc(), static_cast<z_off_t>(chunk.InputLength())));
    uncompressedSize += chunk.InputLength();
    compressedSize += chunk.OutputLength();
    dataLength_ = compressedSize;
    if (tooLarge) return FailRun(Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_ENTRY_TOO_LARGE), false);
    if (!staged) return FailRun(error, true);
    if (progress_.report && !progress_.report(progress_.context, chunk.InputLength()))
        return FailRun(Failure(ZIP_ERR_CANCELLED), false);
    return Keep(ZIP_Error(), nullptr);
}

int ZIP_FileEntry::EndChunks(FileHandle source) {
    if (!stage_) return Keep(Failure(ZIP_ERR_PARAM), nullptr);
    ZIP_Error error;
    if (!stage_->Finish(&error)) return FailRun(error, true);
    dataLength_ = compressedSize;
    TakeDetails(source);
    return Keep(ZIP_Error(), nullptr);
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
    bool staging = false;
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
            staging = true;
            break;
        }
        if (progress_.report && !progress_.report(progress_.context, got)) {
            failure = Failure(ZIP_ERR_CANCELLED);
            break;
        }
        remaining -= got;
        // A read comes up short only at the end of the file.
        if (got < asked) break;
    }
    int end = EndStream(&run);
    if (end == ZIP_OK && failure.code == ZIP_OK && compressedSize >= ZIP_MAX_ARCHIVE_SIZE) {
        failure = Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_ENTRY_TOO_LARGE);
        concerned = path;
    }
    if (failure.code == ZIP_OK) return end;
    return FailRun(failure, staging, concerned);
}

int ZIP_FileEntry::BeginStream(ZIP_StreamState* run) {
    if ((method != 0 && method != Z_DEFLATED) || !run) return Keep(Failure(ZIP_ERR_PARAM), nullptr);
    const int started = StartRun();
    if (started != ZIP_OK) return started;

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
    if (method == Z_DEFLATED && StartDeflate(&run->stream, run->level) != Z_OK)
        return Keep(Failure(ZIP_ERR_IO), nullptr);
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
        // last one of a run is always staged by EndStream.
        if (stream.avail_out == 0 && !FlushOutput(run, stage_.get(), &error)) return KeepStageFailure(error);
        if (method == Z_DEFLATED) {
            uLong before = stream.total_out;
            int rc = deflate(&stream, Z_NO_FLUSH);
            run->fill += static_cast<uint32_t>(stream.total_out - before);
            if (rc != Z_OK) return Keep(Failure(ZIP_ERR_IO), nullptr);
        } else {
            uint32_t n = stream.avail_in < stream.avail_out ? stream.avail_in : stream.avail_out;
            memcpy(stream.next_out, stream.next_in, n);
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
    z_stream& stream = run->stream;
    stream.avail_in = 0;
    ZIP_Error error;
    if (method == Z_DEFLATED) {
        for (;;) {
            if (stream.avail_out == 0 && !FlushOutput(run, stage_.get(), &error)) break;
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
    // The last bytes, and then the end of the staging: a spill's buffer goes
    // to its file, and memory the bytes do not fill goes back.
    if (error.code == ZIP_OK) stage_->Append(run->output, run->fill, &error);
    if (error.code == ZIP_OK) stage_->Finish(&error);
    // Released on every path: a run that failed halfway still holds the
    // compressor's memory, and deflateEnd then reports the unfinished stream.
    if (method == Z_DEFLATED && deflateEnd(&stream) != Z_OK && error.code == ZIP_OK)
        error = Failure(ZIP_ERR_IO);

    crc = run->crc;
    compressedSize = static_cast<uint32_t>(stream.total_out);
    uncompressedSize = static_cast<uint32_t>(stream.total_in);
    dataLength_ = compressedSize;
    if (error.code == ZIP_OK) return Keep(error, nullptr);
    return FailRun(error, true);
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
    ZIP_Error error;
    if (state_ == ENTRY_STORED) {
        if (!SeekTo(archiveFile_, dataOffset_, &error) || !CopyBytes(archiveFile_, out, dataLength_, &error))
            return Keep(error, nullptr);
        return Keep(ZIP_Error(), nullptr);
    }
    if (state_ != ENTRY_STAGED) return Keep(Failure(ZIP_ERR_FILE), nullptr);
    // A run that failed left fewer bytes than its sizes claim.
    if ((stage_ ? stage_->Length() : 0) != dataLength_) return Keep(Failure(ZIP_ERR_FILE), nullptr);
    if (!stage_ || stage_->CopyTo(out, &error)) return Keep(ZIP_Error(), nullptr);
    // The target is the caller's to name; a spill's failure names its folder.
    return out.Failed() ? Keep(error, nullptr) : KeepStageFailure(error);
}

}  // namespace vqrzip
