// An entry of an archive: its public calls, and the runs that compress a
// source into its staged data, every byte from the one read of the source.
// The records it writes are in zip_entry_records.cpp.
#include "vqrzip/zip_file_entry.h"

#include <cstring>
#include <new>

#include "zip_compressor.h"
#include "zip_entry_internal.h"
#include "zip_failure.h"
#include "zip_io.h"
#include "zip_paths.h"
#include "zip_records.h"

namespace vqrzip {

// Passes each public call on to the ZIP_EntryInternal it owns, where a run turns a source into
// staged data. A run begins in StartRun and gets its bytes from Compress, which reads an open
// file, or from BeginChunks, AddChunk and EndChunks, which take finished chunks. Stretches from
// either go through AddStretch, which moves stage, segment list, CRC and size counters on in step;
// only a small source that deflates as one whole bypasses it. EndStretches then settles method and
// length, and whole_ is set last. A failure on the way ends in FailRun, which empties the stage.
ZIP_FileEntry::ZIP_FileEntry(std::unique_ptr<ZIP_EntryInternal> inside) : in_(std::move(inside)) {}

ZIP_FileEntry::~ZIP_FileEntry() = default;

int ZIP_FileEntry::CompressFile(const WideChar* path, uint32_t limit) {
    return in_->CompressFile(path, limit);
}

// No path is known here, so a failure of the source is recorded without a file name. No seek is
// made either: reading goes on from where the handle stands.
int ZIP_FileEntry::CompressOpenFile(FileHandle source, uint32_t limit) {
    return in_->Compress(source, limit, nullptr);
}

int ZIP_FileEntry::BeginChunks(uint32_t sourceLength) {
    return in_->BeginChunks(sourceLength);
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

ZIP_StagingUse ZIP_FileEntry::Staged() const {
    return in_->Staged();
}

// Gives null when either allocation fails; an inside already made is freed then by its unique_ptr.
std::unique_ptr<ZIP_FileEntry> ZIP_EntryInternal::Make() {
    std::unique_ptr<ZIP_EntryInternal> inside(new (std::nothrow) ZIP_EntryInternal);
    if (!inside) return nullptr;
    return std::unique_ptr<ZIP_FileEntry>(new (std::nothrow) ZIP_FileEntry(std::move(inside)));
}

// Drops the staged copy and points the entry at its record in `archive`. The header's
// localHeaderOffset must be set before: at offset 1000, with the 30 bytes of a ZIP local header, a
// name of 8 bytes and no extra field, the data start at 1038.
void ZIP_EntryInternal::BecomeStored(FileHandle archive) {
    ClearData();
    ReadFromArchive(archive, header_.localHeaderOffset + ZIP_LOCAL_HEADER_SIZE + header_.name.Length() +
                                 header_.extraField.Length());
}

// Reads nothing: it only notes where the data lie. The header's compressedSize must be filled in
// first, as dataLength_ is taken from it. From here on StartRun refuses the entry.
void ZIP_EntryInternal::ReadFromArchive(FileHandle archive, uint32_t dataOffset) {
    state_ = ENTRY_STORED;
    archiveFile_ = archive;
    dataOffset_ = dataOffset;
    dataLength_ = header_.compressedSize;
}

// Replaces the last outcome, so recording an empty error clears an older failure. A path the error
// carries already wins over `path`.
int ZIP_EntryInternal::Record(ZIP_Error error, const WideChar* path) {
    // A cancelled operation concerns no file.
    if (error.code != ZIP_OK && error.code != ZIP_ERR_CANCELLED && !error.Path()) error.SetPath(path);
    error_ = std::move(error);
    return error_.code;
}

// Names the temporary folder instead of the source, but only for an error with a failed call
// behind it; one without, such as lack of memory, concerns no folder. `named` is worked out first
// because the error is moved away after it.
int ZIP_EntryInternal::RecordStageFailure(ZIP_Error error) {
    WideChar folder[ZIP_TEMP_FOLDER_CAPACITY];
    const bool named = error.call && TempDirectory(folder, ZIP_TEMP_FOLDER_CAPACITY);
    return Record(std::move(error), named ? folder : nullptr);
}

// A source that does not open is recorded before any run starts, so data staged earlier and the
// header stay as they were.
int ZIP_EntryInternal::CompressFile(const WideChar* path, uint32_t limit) {
    ScopedFile source(FileOpen(path, ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE));
    if (!source) return Record(FileFailure(ZIP_ERR_FILE), path);
    return Compress(source.Get(), limit, path);
}

void ZIP_EntryInternal::TakeDetails(FileHandle source) {
    uint16_t dosDate;
    uint16_t dosTime;
    // Starts as invalid so that attributes left unset come out as 0. They are judged apart from
    // the date and time, which keep their old values when the call fails.
    uint32_t attributes = FILE_ATTRIBUTES_INVALID;
    if (FileDosDetails(source, &dosDate, &dosTime, &attributes)) {
        header_.date = dosDate;
        header_.time = dosTime;
    }
    header_.externalAttributes = attributes == FILE_ATTRIBUTES_INVALID ? 0 : attributes;
}

// These go together: segments hold offsets into the stage, and the counters add up what lies
// there. The header's sizes and CRC are not touched; StartRun resets those.
void ZIP_EntryInternal::ClearData() {
    stage_.Clear();
    segments_.clear();
    deflated_ = 0;
    kept_ = 0;
    keptInBlocks_ = 0;
}

// Only a staged entry can take new data, and the refusal comes before anything is cleared. Past
// that check the earlier data are gone, even if the new run fails. Of the old flags only the UTF-8
// one survives, since it speaks of the name and not of the data.
int ZIP_EntryInternal::StartRun() {
    if (state_ != ENTRY_STAGED) return Record(Failure(ZIP_ERR_FILE));
    ClearData();
    whole_ = false;
    header_.method = ZIP_METHOD_DEFLATED;
    header_.flags = (header_.flags & ZIP_FLAG_UTF8) | LevelFlags(ZIP_LEVEL);
    header_.crc = 0;
    header_.compressedSize = 0;
    header_.uncompressedSize = 0;
    dataLength_ = 0;
    return ZIP_OK;
}

// `staging` chooses whom the failure is laid to: the temporary folder, or the source at `path`.
// Clearing chunking_ makes later AddChunk and EndChunks calls fail until BeginChunks is called
// again.
int ZIP_EntryInternal::FailRun(ZIP_Error error, bool staging, const WideChar* path) {
    ClearData();
    chunking_ = false;
    return staging ? RecordStageFailure(std::move(error)) : Record(std::move(error), path);
}

// `bytes` is what the step just done took in, not a running total. Without a callback a run cannot
// be cancelled.
bool ZIP_EntryInternal::Going(uint32_t bytes) const {
    return !progress_.report || progress_.report(progress_.context, bytes);
}

// The second value is 1 only above ZIP_STAGE_ENTRY_MEMORY; a stage of exactly that length still
// counts as 0.
ZIP_StagingUse ZIP_EntryInternal::Staged() const {
    return {stage_.Length(), stage_.Length() > ZIP_STAGE_ENTRY_MEMORY ? 1u : 0u};
}

int ZIP_EntryInternal::Compress(FileHandle source, uint32_t limit, const WideChar* path) {
    const int started = StartRun();
    if (started != ZIP_OK) return started;
    // The source as it is now: a writer that goes on adds nothing. Past 4 GiB
    // its size is not known, and it is read until the archive refuses it.
    const uint32_t size = FileSize(source);
    // The smaller of size and limit: a size of 700 under a limit of 500 gives 500, a size of 300
    // gives 300.
    const uint32_t amount = size != FILE_POSITION_INVALID && size < limit ? size : limit;
    // Set by the helpers around each write to the stage, so that on failure it tells a stage error
    // from one of the source.
    bool staging = false;
    ZIP_Error failure = amount < ZIP_CHUNKED_MINIMUM ? CompressWhole(source, amount, &staging)
                                                     : CompressInPieces(source, amount, &staging);
    ZIP_Error finished;
    if (failure.code == ZIP_OK && !stage_.Finish(&finished)) {
        failure = std::move(finished);
        staging = true;
    }
    TakeDetails(source);
    if (failure.code != ZIP_OK) return FailRun(std::move(failure), staging, path);
    EndStretches();
    whole_ = true;
    return Record(ZIP_Error());
}

// Reads up to `amount` bytes into memory, then tries one deflate over all of them, and falls back
// to stretches. `amount` must be below ZIP_CHUNKED_MINIMUM, which bounds the array of verdicts.
// Progress is reported once, before anything is staged.
ZIP_Error ZIP_EntryInternal::CompressWhole(FileHandle source, uint32_t amount, bool* staging) {
    ZIP_HeldWorkspace workspace = TakeWorkspace();
    uint8_t* data = workspace ? workspace->Input(amount) : nullptr;
    if (!data) return Failure(ZIP_ERR_MEMORY);
    uint32_t total = 0;
    while (total < amount) {
        uint32_t got = 0;
        // The entry would pass as whole while it is cut short.
        if (!FileRead(source, data + total, amount - total, &got)) return FileFailure(ZIP_ERR_FILE);
        if (got == 0) break;
        total += got;
    }
    if (!Going(total)) return Failure(ZIP_ERR_CANCELLED);

    // Each stretch judged on its own; a source below a stretch is judged by
    // deflating it.
    const uint32_t stretches = total == 0 ? 1 : (total - 1) / ZIP_CHUNK_SIZE + 1;
    // An empty source counts as one stretch, as total - 1 would wrap. One byte more than
    // ZIP_CHUNK_SIZE makes two. The array is large enough as long as ZIP_CHUNKED_MINIMUM is a
    // multiple of ZIP_CHUNK_SIZE.
    bool deflates[ZIP_CHUNKED_MINIMUM / ZIP_CHUNK_SIZE];
    uint32_t deflating = 0;
    for (uint32_t i = 0; i < stretches; ++i) {
        const uint32_t offset = i * ZIP_CHUNK_SIZE;
        const uint32_t length = total - offset < ZIP_CHUNK_SIZE ? total - offset : ZIP_CHUNK_SIZE;
        deflates[i] = StretchDeflates(*workspace, data + offset, length);
        if (deflates[i]) ++deflating;
    }
    ZIP_Error error;
    if (deflating == stretches) {
        // Straight into the staged data where it takes the bound in memory,
        // else through the workspace. What does not come out smaller than it
        // went in is kept as it is.
        const uint32_t bound = WholeBound(total);
        // Null without an error means only that the stage does not take the bound in memory; null
        // with an error ends the run.
        uint8_t* out = stage_.Reserve(bound, &error);
        if (error.code != ZIP_OK) return error;
        const bool inPlace = out != nullptr;
        if (!inPlace) out = workspace->Output(bound);
        if (!out) return Failure(ZIP_ERR_MEMORY);
        uint32_t made = 0;
        // A false result without an error is no failure: the size test below then decides whether
        // the output is used.
        if (!DeflateWhole(*workspace, data, total, out, bound, &made, &error) && error.code != ZIP_OK)
            return error;
        if (made > 0 && made < total) {
            *staging = true;
            if (inPlace)
                stage_.Commit(made);
            else if (!stage_.Append(out, made, &error))
                return error;
            *staging = false;
            header_.crc = Crc32(0, data, total);
            header_.uncompressedSize = total;
            // No segment is added on this path; EndStretches gets the compressed size from this
            // counter alone.
            deflated_ = made;
            return ZIP_Error();
        }
        // Anything reserved or half made must go before the stretches are appended from the start.
        // With the verdicts all false, the loop below keeps every stretch. An empty source ends
        // here or goes straight to the loop, and is kept with length 0 either way.
        stage_.Clear();
        for (bool& stretch : deflates) stretch = false;
    }
    // Stretches that shrink are deflated as pieces of one stream, the others
    // kept as they are, between them or, where none shrinks, as the entry.
    ZIP_PieceOutput output;
    for (uint32_t i = 0; i < stretches && error.code == ZIP_OK; ++i) {
        const uint32_t offset = i * ZIP_CHUNK_SIZE;
        const uint32_t length = total - offset < ZIP_CHUNK_SIZE ? total - offset : ZIP_CHUNK_SIZE;
        const uint32_t crc = Crc32(0, data + offset, length);
        if (!deflates[i]) {
            AddStretch(crc, length, nullptr, 0, data + offset, &error, staging);
            continue;
        }
        // Only the final stretch is deflated as the last piece. If that one is kept, no piece in
        // the stage closes the stream.
        const int result = DeflatePiece(*workspace, data + offset, length, i + 1 == stretches, &output);
        if (result != ZIP_OK)
            error = Failure(result);
        else if (output.length >= length)
            AddStretch(crc, length, nullptr, 0, data + offset, &error, staging);
        else
            AddStretch(crc, length, output.bytes, output.length, nullptr, &error, staging);
    }
    ReleasePieceOutput(&output);
    return error;
}

// Holds one piece of the source at a time, so memory does not grow with `amount`. Each piece is
// read, summed, judged and staged before progress is reported, and a cancel takes effect between
// pieces.
ZIP_Error ZIP_EntryInternal::CompressInPieces(FileHandle source, uint32_t amount, bool* staging) {
    ZIP_HeldWorkspace workspace = TakeWorkspace();
    uint8_t* piece = workspace ? workspace->Input(ZIP_CHUNK_SIZE) : nullptr;
    if (!piece) return Failure(ZIP_ERR_MEMORY);
    ZIP_PieceOutput output;
    ZIP_Error error;
    uint32_t remaining = amount;
    for (bool last = false; !last && error.code == ZIP_OK;) {
        const uint32_t asked = remaining < ZIP_CHUNK_SIZE ? remaining : ZIP_CHUNK_SIZE;
        uint32_t got = 0;
        if (!FileRead(source, piece, asked, &got)) {
            error = FileFailure(ZIP_ERR_FILE);
            break;
        }
        remaining -= got;
        // A short read ends the run even if more was expected, as when the source shrank. It may
        // bring no bytes at all; that empty stretch is kept, since no output is shorter than 0.
        last = got < asked || remaining == 0;
        const uint32_t crc = Crc32(0, piece, got);
        if (!StretchDeflates(*workspace, piece, got)) {
            AddStretch(crc, got, nullptr, 0, piece, &error, staging);
        } else {
            const int result = DeflatePiece(*workspace, piece, got, last, &output);
            if (result != ZIP_OK) {
                error = Failure(result);
                break;
            }
            // A short stretch is judged by its deflating.
            if (output.length >= got)
                AddStretch(crc, got, nullptr, 0, piece, &error, staging);
            else
                AddStretch(crc, got, output.bytes, output.length, nullptr, &error, staging);
        }
        if (error.code == ZIP_OK && !Going(got)) error = Failure(ZIP_ERR_CANCELLED);
    }
    ReleasePieceOutput(&output);
    return error;
}

// Non-null `bytes` are `length` deflated bytes; null means the stretch is kept and `data` holds
// its `inputLength` bytes, with `length` ignored. Stretches must come in source order, because
// both the staged bytes and the CRC build on those before. `staging` is left true only when the
// stage itself failed.
bool ZIP_EntryInternal::AddStretch(uint32_t crc, uint32_t inputLength, const uint8_t* bytes, uint32_t length,
                                   const uint8_t* data, ZIP_Error* error, bool* staging) {
    const bool deflated = bytes != nullptr;
    // The data so far stand in the header while the run goes on, as long as
    // they would be with this stretch in stored blocks.
    const uint64_t data64 =
        uint64_t(header_.compressedSize) + (deflated ? length : StoredBlocksLength(inputLength));
    // Summed in 64 bits, so a wrapped total cannot pass. The check comes before the append,
    // leaving the stage untouched by a stretch that is refused.
    const bool tooLarge = uint64_t(header_.uncompressedSize) + inputLength >= ZIP_MAX_ARCHIVE_SIZE ||
                          data64 >= ZIP_MAX_ARCHIVE_SIZE;
    if (tooLarge) return Fail(error, Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_ENTRY_TOO_LARGE));
    ZIP_Segment segment{deflated ? ZIP_Segment::DEFLATED : ZIP_Segment::KEPT, stage_.Length(),
                        deflated ? length : inputLength};
    *staging = true;
    if (!stage_.Append(deflated ? bytes : data, segment.length, error)) return false;
    *staging = false;
    // Each stretch stays one, as its stored blocks were counted.
    try {
        // If this throws, the bytes just appended belong to no segment; the callers then end in
        // FailRun, which clears both.
        segments_.push_back(segment);
    } catch (const std::bad_alloc&) {
        return Fail(error, Failure(ZIP_ERR_MEMORY));
    }
    // Joins the CRC so far with that of this stretch alone, so the earlier bytes need not be read
    // again.
    header_.crc = Crc32Combine(header_.crc, crc, inputLength);
    header_.uncompressedSize += inputLength;
    if (deflated) {
        deflated_ += length;
    } else {
        kept_ += inputLength;
        keptInBlocks_ += StoredBlocksLength(inputLength);
    }
    // Equals the sum checked above, so the cast loses nothing.
    header_.compressedSize = static_cast<uint32_t>(deflated_ + keptInBlocks_);
    return true;
}

// Kept stretches of 1000 and 500 bytes and nothing deflated give a stored entry of 1500. With 300
// deflated bytes beside one kept stretch of 1000, the size is 300 + StoredBlocksLength(1000), and
// the method stays deflate.
void ZIP_EntryInternal::EndStretches() {
    if (deflated_ == 0) {
        header_.method = ZIP_METHOD_STORED;
        // The deflate options mean nothing to a stored entry.
        header_.flags &= ZIP_FLAG_UTF8;
    }
    header_.compressedSize = static_cast<uint32_t>(deflated_ == 0 ? kept_ : deflated_ + keptInBlocks_);
    // Stretches of one kind are the staged bytes as they are, and need no
    // stretches to be written.
    bool oneKind = true;
    // Also true of an empty list, as after a whole deflate; front() is not reached then.
    for (const ZIP_Segment& segment : segments_) oneKind = oneKind && segment.kind == segments_.front().kind;
    if (oneKind) segments_.clear();
    dataLength_ = header_.compressedSize;
}

// `sourceLength` is only checked against the limit and not kept. The check follows StartRun, so a
// refused length has already cost the entry its earlier data.
int ZIP_EntryInternal::BeginChunks(uint32_t sourceLength) {
    const int started = StartRun();
    if (started != ZIP_OK) return started;
    if (sourceLength >= ZIP_MAX_ARCHIVE_SIZE)
        return Record(Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_ENTRY_TOO_LARGE));
    chunking_ = true;
    return Record(ZIP_Error());
}

// Chunks must be added in the order of the source. A call outside a chunk run is refused without
// touching the staged data, while a failure inside one throws the whole run away.
int ZIP_EntryInternal::AddChunk(const ZIP_Chunk& chunk) {
    if (state_ != ENTRY_STAGED || !chunking_) return Record(Failure(ZIP_ERR_PARAM));
    ZIP_Error error;
    bool staging = false;
    const bool kept = chunk.Stored();
    if (!AddStretch(chunk.Crc(), chunk.InputLength(), kept ? nullptr : chunk.Output(), chunk.OutputLength(),
                    chunk.Input(), &error, &staging))
        return FailRun(std::move(error), staging);
    if (!Going(chunk.InputLength())) return FailRun(Failure(ZIP_ERR_CANCELLED), false);
    return Record(ZIP_Error());
}

// `source` gives only its date and attributes; the data are those the chunks brought. chunking_ is
// cleared first, so a second call is refused whatever the outcome of this one.
int ZIP_EntryInternal::EndChunks(FileHandle source) {
    if (state_ != ENTRY_STAGED || !chunking_) return Record(Failure(ZIP_ERR_PARAM));
    chunking_ = false;
    ZIP_Error error;
    if (!stage_.Finish(&error)) return FailRun(std::move(error), true);
    TakeDetails(source);
    EndStretches();
    whole_ = true;
    return Record(ZIP_Error());
}

}  // namespace vqrzip
