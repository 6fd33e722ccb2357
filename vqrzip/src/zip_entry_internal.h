// The inside of an entry: where its data lie, its staged bytes, its
// compression runs and the records it writes. Private to the library, as
// zlib's deflate.h is to zlib.h; the tests include it to judge the parts.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vqrzip/zip_chunk.h"
#include "vqrzip/zip_file_entry.h"
#include "zip_io.h"
#include "zip_staging.h"

namespace vqrzip {

// A stretch of an entry's staged data, in order: deflated bytes, or bytes of
// the source kept as they are, which go in stored blocks inside a deflated
// entry.
struct ZIP_Segment {
    enum Kind { DEFLATED, KEPT };
    Kind kind;
    // In the staged bytes.
    uint32_t offset;
    uint32_t length;
};

class ZIP_EntryInternal {
public:
    ZIP_EntryInternal() = default;
    ZIP_EntryInternal(const ZIP_EntryInternal&) = delete;
    ZIP_EntryInternal& operator=(const ZIP_EntryInternal&) = delete;

    // A new entry holding nothing (ENTRY_EMPTY); nullptr without memory.
    static std::unique_ptr<ZIP_FileEntry> Make();
    static ZIP_EntryInternal& Of(ZIP_FileEntry& entry) { return *entry.in_; }
    static const ZIP_EntryInternal& Of(const ZIP_FileEntry& entry) { return *entry.in_; }

    // ZIP_FileEntry::CompressFile.
    int CompressFile(const WideChar* path, uint32_t limit);
    // Up to `limit` bytes of the source from its position, as much as it
    // holds now, in one run on this thread: a source below
    // ZIP_CHUNKED_MINIMUM whole, a larger one in pieces; each stretch judged
    // on its own. `path` names the source in the failures that concern it;
    // null for a handle the caller handed in.
    int Compress(FileHandle source, uint32_t limit, const WideChar* path);
    int BeginChunks(uint32_t sourceLength);
    int AddChunk(const ZIP_Chunk& chunk);
    int EndChunks(FileHandle source);

    uint32_t LocalRecordSize() const;
    uint32_t CentralRecordSize() const;
    // The records through a writer that gathers many of them; a failure is
    // the writer's, or the staged data's.
    int WriteLocalHeader(ZIP_Writer& out);
    // `localHeaderOffset`: where the layout being written puts the local
    // header, which the entry takes only once the archive holds it.
    int WriteCentralHeader(ZIP_Writer& out, uint32_t localHeaderOffset);
    int CopyData(ZIP_Writer& out);

    // Makes a staged entry one stored in `archive` at its local header
    // offset, and lets go of the staged data.
    void BecomeStored(FileHandle archive);
    // Makes an empty entry one stored in `archive` as the headers read from
    // it say, its data at `dataOffset`.
    void ReadFromArchive(FileHandle archive, uint32_t dataOffset);
    // Makes an empty entry a staged one, ready for its first run.
    void BeginStaging() { state_ = ENTRY_STAGED; }

    ZIP_EntryHeader& Header() { return header_; }
    const ZIP_EntryHeader& Header() const { return header_; }
    ZIP_EntryState State() const { return state_; }
    // ENTRY_STORED: the archive (borrowed from the archive object, never
    // closed here) and the data's offset in it. Either state: the data's
    // length.
    FileHandle ArchiveFile() const { return archiveFile_; }
    uint32_t DataOffset() const { return dataOffset_; }
    uint32_t DataLength() const { return dataLength_; }

    void SetProgress(const ZIP_Progress& progress) { progress_ = progress; }
    const ZIP_Error& Error() const { return error_; }
    ZIP_StagingUse Staged() const;

private:
    // Takes the source's last-write time and attributes.
    void TakeDetails(FileHandle source);
    // Readies the entry for a run that replaces what it held: staged, its
    // data and sizes emptied, deflated unless the run stores it.
    int StartRun();
    // The two kinds of run of Compress, after StartRun.
    ZIP_Error CompressWhole(FileHandle source, uint32_t amount, bool* staging);
    ZIP_Error CompressInPieces(FileHandle source, uint32_t amount, bool* staging);
    // Stages the next stretch of the source, of `inputLength` bytes with the
    // CRC `crc`: deflated as `bytes` (`length` of them), or, with `bytes`
    // null, kept as it is from `data`. False, with the failure in `error`
    // and `staging` telling whether the staged data failed, when the stretch
    // takes the source or its data to 2 GiB, or cannot be staged.
    bool AddStretch(uint32_t crc, uint32_t inputLength, const uint8_t* bytes, uint32_t length,
                    const uint8_t* data, ZIP_Error* error, bool* staging);
    // Ends the stretches of a run: the method, and the data's length.
    void EndStretches();
    // Lets go of the staged data.
    void ClearData();
    // Asks the progress callback after `bytes` of the source were taken.
    bool Going(uint32_t bytes) const;
    // Ends a run that failed: no data kept, the failure kept, naming the
    // temporary folder when the staged data failed (`staging`), else `path`.
    int FailRun(ZIP_Error error, bool staging, const WideChar* path = nullptr);
    // Keeps `error` as the outcome of the operation ending, naming `path`;
    // returns its code.
    int Record(ZIP_Error error, const WideChar* path = nullptr);
    // Keeps a failure of the staged data, naming the temporary folder when a
    // file call failed.
    int RecordStageFailure(ZIP_Error error);

    ZIP_EntryHeader header_;
    ZIP_EntryState state_ = ENTRY_EMPTY;
    FileHandle archiveFile_ = nullptr;
    uint32_t dataOffset_ = 0;
    uint32_t dataLength_ = 0;
    ZIP_Stage stage_;
    // The data's stretches, where they are not simply the staged bytes, of
    // one kind.
    std::vector<ZIP_Segment> segments_;
    // The data's length so far: deflated bytes, and kept bytes alone and in
    // their stored blocks.
    uint64_t deflated_ = 0;
    uint64_t kept_ = 0;
    uint64_t keptInBlocks_ = 0;
    // Whether the staged data are all a run made: a run that failed or is
    // under way leaves an entry that cannot be written.
    bool whole_ = true;
    // A run of pieces is under way, and has not failed.
    bool chunking_ = false;
    ZIP_Progress progress_;
    ZIP_Error error_;
};

}  // namespace vqrzip
