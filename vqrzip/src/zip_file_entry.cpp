#include "vqrzip/zip_file_entry.h"

#include <cstring>
#include <new>

#include "zip_deflate.h"
#include "zip_entry_internal.h"
#include "zip_format.h"
#include "zip_stream.h"

namespace vqrzip {

namespace {

// Stages a full output buffer and makes it empty again.
bool FlushOutput(ZIP_StreamState* run, ZIP_Stage& stage, ZIP_Error* error) {
    if (!stage.Append(run->output, run->fill, error)) return false;
    run->fill = 0;
    run->stream.next_out = run->output;
    run->stream.avail_out = ZIP_STREAM_CHUNK;
    return true;
}

}  // namespace

ZIP_FileEntry::ZIP_FileEntry(std::unique_ptr<ZIP_EntryInternal> inside) : in_(std::move(inside)) {}

ZIP_FileEntry::~ZIP_FileEntry() = default;

int ZIP_FileEntry::CompressFile(const WideChar* path, uint32_t limit) {
    return in_->CompressFile(path, limit);
}

int ZIP_FileEntry::CompressOpenFile(FileHandle source, uint32_t limit) {
    return in_->Compress(source, limit, ZIP_DEFAULT_LEVEL, nullptr);
}

int ZIP_FileEntry::BeginChunks(uint32_t sourceLength) {
    return in_->BeginChunks(ZIP_DEFAULT_LEVEL, sourceLength);
}

int ZIP_FileEntry::AddChunk(const ZIP_Chunk& chunk) {
    return in_->AddChunk(chunk);
}

int ZIP_FileEntry::EndChunks(FileHandle source) {
    return in_->EndChunks(source);
}

void ZIP_FileEntry::SetProgress(const ZIP_Progress& progress) {
    in_->SetProgress(progress);
}

const ZIP_EntryHeader& ZIP_FileEntry::Header() const {
    return in_->Header();
}

ZIP_EntryState ZIP_FileEntry::State() const {
    return in_->State();
}

const ZIP_Error& ZIP_FileEntry::Error() const {
    return in_->Error();
}

std::unique_ptr<ZIP_FileEntry> ZIP_EntryInternal::Make() {
    std::unique_ptr<ZIP_EntryInternal> inside(new (std::nothrow) ZIP_EntryInternal);
    if (!inside) return nullptr;
    return std::unique_ptr<ZIP_FileEntry>(new (std::nothrow) ZIP_FileEntry(std::move(inside)));
}

void ZIP_EntryInternal::BecomeStored(FileHandle archive) {
    stage_.Clear();
    state_ = ENTRY_STORED;
    archiveFile_ = archive;
    dataOffset_ = header_.localHeaderOffset + ZIP_LOCAL_HEADER_SIZE + header_.name.Length() +
                  header_.extraField.Length();
    dataLength_ = header_.compressedSize;
}

void ZIP_EntryInternal::ReadFromArchive(FileHandle archive, uint32_t dataOffset) {
    state_ = ENTRY_STORED;
    archiveFile_ = archive;
    dataOffset_ = dataOffset;
    dataLength_ = header_.compressedSize;
}

int ZIP_EntryInternal::Record(ZIP_Error error, const WideChar* path) {
    // A cancelled operation concerns no file.
    if (error.code != ZIP_OK && error.code != ZIP_ERR_CANCELLED && !error.Path()) error.SetPath(path);
    error_ = std::move(error);
    return error_.code;
}

int ZIP_EntryInternal::RecordStageFailure(ZIP_Error error) {
    WideChar folder[ZIP_TEMP_FOLDER_CAPACITY];
    const bool named = error.call && TempDirectory(folder, ZIP_TEMP_FOLDER_CAPACITY);
    return Record(std::move(error), named ? folder : nullptr);
}

int ZIP_EntryInternal::CompressFile(const WideChar* path, uint32_t limit) {
    ScopedFile source(FileOpen(path, ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE));
    if (!source) return Record(FileFailure(ZIP_ERR_FILE), path);
    return Compress(source.Get(), limit, ZIP_DEFAULT_LEVEL, path);
}

int ZIP_EntryInternal::Compress(FileHandle source, uint32_t limit, int32_t level, const WideChar* path) {
    int result = Run(source, limit, level, path);
    TakeDetails(source);
    return result;
}

void ZIP_EntryInternal::TakeDetails(FileHandle source) {
    uint16_t dosDate;
    uint16_t dosTime;
    uint32_t attributes = FILE_ATTRIBUTES_INVALID;
    if (FileDosDetails(source, &dosDate, &dosTime, &attributes)) {
        header_.date = dosDate;
        header_.time = dosTime;
    }
    header_.externalAttributes = attributes == FILE_ATTRIBUTES_INVALID ? 0 : attributes;
}

int ZIP_EntryInternal::StartRun() {
    if (state_ != ENTRY_STAGED) return Record(Failure(ZIP_ERR_FILE));
    stage_.Clear();
    header_.crc = 0;
    header_.compressedSize = 0;
    header_.uncompressedSize = 0;
    dataLength_ = 0;
    return ZIP_OK;
}

int ZIP_EntryInternal::FailRun(ZIP_Error error, bool staging, const WideChar* path) {
    stage_.Clear();
    return staging ? RecordStageFailure(std::move(error)) : Record(std::move(error), path);
}

int ZIP_EntryInternal::BeginChunks(int32_t level, uint32_t sourceLength) {
    if (header_.method != ZIP_METHOD_DEFLATED) return Record(Failure(ZIP_ERR_PARAM));
    const int started = StartRun();
    if (started != ZIP_OK) return started;
    header_.flags |= LevelFlags(level);
    if (sourceLength >= ZIP_MAX_ARCHIVE_SIZE)
        return Record(Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_ENTRY_TOO_LARGE));
    return Record(ZIP_Error());
}

int ZIP_EntryInternal::AddChunk(const ZIP_Chunk& chunk) {
    if (state_ != ENTRY_STAGED) return Record(Failure(ZIP_ERR_PARAM));
    const bool tooLarge = uint64_t(header_.uncompressedSize) + chunk.InputLength() >= ZIP_MAX_ARCHIVE_SIZE ||
                          uint64_t(header_.compressedSize) + chunk.OutputLength() >= ZIP_MAX_ARCHIVE_SIZE;
    ZIP_Error error;
    const bool staged = !tooLarge && stage_.Append(chunk.Output(), chunk.OutputLength(), &error);
    // As a run in one piece, the sizes say what the run reached, failed or
    // not: a failed run's entry then holds fewer bytes than they say, and
    // cannot be saved.
    header_.crc = static_cast<uint32_t>(
        crc32_combine(header_.crc, chunk.Crc(), static_cast<z_off_t>(chunk.InputLength())));
    header_.uncompressedSize += chunk.InputLength();
    header_.compressedSize += chunk.OutputLength();
    dataLength_ = header_.compressedSize;
    if (tooLarge) return FailRun(Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_ENTRY_TOO_LARGE), false);
    if (!staged) return FailRun(std::move(error), true);
    if (progress_.report && !progress_.report(progress_.context, chunk.InputLength()))
        return FailRun(Failure(ZIP_ERR_CANCELLED), false);
    return Record(ZIP_Error());
}

int ZIP_EntryInternal::EndChunks(FileHandle source) {
    if (state_ != ENTRY_STAGED) return Record(Failure(ZIP_ERR_PARAM));
    ZIP_Error error;
    if (!stage_.Finish(&error)) return FailRun(std::move(error), true);
    dataLength_ = header_.compressedSize;
    TakeDetails(source);
    return Record(ZIP_Error());
}

int ZIP_EntryInternal::Run(FileHandle source, uint32_t limit, int32_t level, const WideChar* path) {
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
    if (end == ZIP_OK && failure.code == ZIP_OK && header_.compressedSize >= ZIP_MAX_ARCHIVE_SIZE) {
        failure = Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_ENTRY_TOO_LARGE);
        concerned = path;
    }
    if (failure.code == ZIP_OK) return end;
    return FailRun(std::move(failure), staging, concerned);
}

int ZIP_EntryInternal::BeginStream(ZIP_StreamState* run) {
    const int32_t method = header_.method;
    if ((method != ZIP_METHOD_STORED && method != ZIP_METHOD_DEFLATED) || !run)
        return Record(Failure(ZIP_ERR_PARAM));
    const int started = StartRun();
    if (started != ZIP_OK) return started;

    if (method == ZIP_METHOD_DEFLATED)
        header_.flags |= LevelFlags(run->level);
    else
        header_.flags &= ZIP_FLAG_UTF8;
    run->crc = 0;
    run->fill = 0;
    run->stream.next_in = nullptr;
    run->stream.avail_in = 0;
    run->stream.next_out = run->output;
    run->stream.avail_out = ZIP_STREAM_CHUNK;
    run->stream.total_in = 0;
    run->stream.total_out = 0;
    if (method == ZIP_METHOD_DEFLATED && StartDeflate(&run->stream, run->level) != Z_OK)
        return Record(Failure(ZIP_ERR_IO));
    return Record(ZIP_Error());
}

int ZIP_EntryInternal::WriteStream(const uint8_t* data, uint32_t length, ZIP_StreamState* run) {
    if (!run || !data || length == 0) return Record(Failure(ZIP_ERR_PARAM));
    z_stream& stream = run->stream;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = length;
    run->crc = static_cast<uint32_t>(crc32(run->crc, data, length));
    ZIP_Error error;
    while (stream.avail_in > 0) {
        // A full buffer goes out only when more output must go in, so the
        // last one of a run is always staged by EndStream.
        if (stream.avail_out == 0 && !FlushOutput(run, stage_, &error))
            return RecordStageFailure(std::move(error));
        if (header_.method == ZIP_METHOD_DEFLATED) {
            uLong before = stream.total_out;
            int rc = deflate(&stream, Z_NO_FLUSH);
            run->fill += static_cast<uint32_t>(stream.total_out - before);
            if (rc != Z_OK) return Record(Failure(ZIP_ERR_IO));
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
    return Record(ZIP_Error());
}

int ZIP_EntryInternal::EndStream(ZIP_StreamState* run) {
    if (!run) return Record(Failure(ZIP_ERR_PARAM));
    z_stream& stream = run->stream;
    stream.avail_in = 0;
    ZIP_Error error;
    const bool deflated = header_.method == ZIP_METHOD_DEFLATED;
    if (deflated) {
        for (;;) {
            if (stream.avail_out == 0 && !FlushOutput(run, stage_, &error)) break;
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
    if (error.code == ZIP_OK) stage_.Append(run->output, run->fill, &error);
    if (error.code == ZIP_OK) stage_.Finish(&error);
    // Released on every path: a run that failed halfway still holds the
    // compressor's memory, and deflateEnd then reports the unfinished stream.
    if (deflated && deflateEnd(&stream) != Z_OK && error.code == ZIP_OK) error = Failure(ZIP_ERR_IO);

    header_.crc = run->crc;
    header_.compressedSize = static_cast<uint32_t>(stream.total_out);
    header_.uncompressedSize = static_cast<uint32_t>(stream.total_in);
    dataLength_ = header_.compressedSize;
    if (error.code == ZIP_OK) return Record(std::move(error));
    return FailRun(std::move(error), true);
}

uint32_t ZIP_EntryInternal::LocalRecordSize() const {
    return static_cast<uint32_t>(
        LocalRecordLength(header_.name.Length(), header_.extraField.Length(), dataLength_));
}

uint32_t ZIP_EntryInternal::CentralRecordSize() const {
    return CentralHeaderLength(header_.name.Length(), header_.centralExtraField.Length(),
                               header_.comment.Length());
}

int ZIP_EntryInternal::WriteLocalHeader(ZIP_Writer& out) {
    const ZIP_EntryHeader& h = header_;
    ZIP_LocalHeader header = {h.versionNeeded,
                              h.flags,
                              static_cast<uint32_t>(h.method),
                              h.time,
                              h.date,
                              h.crc,
                              h.compressedSize,
                              h.uncompressedSize,
                              h.name.Length(),
                              h.extraField.Length()};
    uint8_t fixed[ZIP_LOCAL_HEADER_SIZE];
    EncodeLocalHeader(header, fixed);
    bool ok = out.Write(fixed, sizeof fixed) && out.Write(h.name.Data(), h.name.Length()) &&
              out.Write(h.extraField.Data(), h.extraField.Length());
    return Record(ok ? ZIP_Error() : out.Failure(ZIP_ERR_IO));
}

int ZIP_EntryInternal::WriteCentralHeader(ZIP_Writer& out, uint32_t localHeaderOffset) {
    const ZIP_EntryHeader& h = header_;
    ZIP_CentralHeader header = {h.versionMadeBy,
                                h.versionNeeded,
                                h.flags,
                                static_cast<uint32_t>(h.method),
                                h.time,
                                h.date,
                                h.crc,
                                h.compressedSize,
                                h.uncompressedSize,
                                h.name.Length(),
                                h.centralExtraField.Length(),
                                h.comment.Length(),
                                h.diskNumberStart,
                                h.internalAttributes,
                                h.externalAttributes,
                                localHeaderOffset};
    uint8_t fixed[ZIP_CENTRAL_HEADER_SIZE];
    EncodeCentralHeader(header, fixed);
    bool ok = out.Write(fixed, sizeof fixed) && out.Write(h.name.Data(), h.name.Length()) &&
              out.Write(h.centralExtraField.Data(), h.centralExtraField.Length()) &&
              out.Write(h.comment.Data(), h.comment.Length());
    return Record(ok ? ZIP_Error() : out.Failure(ZIP_ERR_IO));
}

int ZIP_EntryInternal::CopyData(ZIP_Writer& out) {
    ZIP_Error error;
    if (state_ == ENTRY_STORED) {
        if (!SeekTo(archiveFile_, dataOffset_, &error) || !CopyBytes(archiveFile_, out, dataLength_, &error))
            return Record(std::move(error));
        return Record(ZIP_Error());
    }
    if (state_ != ENTRY_STAGED) return Record(Failure(ZIP_ERR_FILE));
    // A run that failed left fewer bytes than its sizes claim.
    if (stage_.Length() != dataLength_) return Record(Failure(ZIP_ERR_FILE));
    if (stage_.CopyTo(out, &error)) return Record(ZIP_Error());
    // The target is the caller's to name; a spill's failure names its folder.
    return out.Failed() ? Record(std::move(error)) : RecordStageFailure(std::move(error));
}

}  // namespace vqrzip
