// One member of an archive: its header values, its name, and where its
// compressed bytes lie: staged (held for the archive, not yet in it), or
// stored inside the archive.
//
// Staging. A compression run keeps the compressed bytes in memory, in a
// buffer that grows from what its first output needs and gives back what it
// does not fill when the run ends. An entry keeps at most
// ZIP_STAGE_ENTRY_MEMORY bytes in memory, and the staged entries of the
// process together at most ZIP_STAGE_TOTAL_MEMORY. An entry whose bytes would
// pass either bound spills: those bytes and all that follow go to a temporary
// file in the user's temporary folder that the system deletes by itself when
// it is closed or the process ends, however it ends (on Linux it has no name
// at all). The entry holds that file open until its data are in the archive
// or the entry goes. Save and SaveAs write the staged bytes behind the local
// headers. Each spill holds a file open, so a caller that keeps many entries
// staged bounds them by saving the archive whenever StagingUse() grows.
#pragma once

#include <cstdint>
#include <memory>

#include "zip_byte_string.h"
#include "zip_result.h"

namespace vqrzip {

// Paths and entry names cross the library's interface as zero-terminated
// UTF-16. File handles belong to the platform's file layer, which the library
// keeps to itself; here they are opaque.
typedef char16_t WideChar;
struct PlatformFile;
typedef PlatformFile* FileHandle;

// The library's own: record readers and writers, and the working record of
// one compression run.
class ZIP_Reader;
class ZIP_Writer;
struct ZIP_StreamState;
// A piece of a source deflated apart (zip_chunk.h).
class ZIP_Chunk;

// Where an entry's data lie: ENTRY_STAGED, not yet in the archive (in memory
// or in a spill file); ENTRY_STORED, inside the archive.
enum { ENTRY_EMPTY = 0, ENTRY_STAGED = 1, ENTRY_STORED = 2 };

// The bounds of staging in memory: what one entry keeps, and what all the
// staged entries of the process keep together.
const uint32_t ZIP_STAGE_ENTRY_MEMORY = 2u << 20;
const uint32_t ZIP_STAGE_TOTAL_MEMORY = 32u << 20;

// What the staged entries of the process hold now: bytes of memory, and
// spill files open.
struct ZIP_StagingUse {
    uint64_t memory;
    uint32_t spillFiles;
};
ZIP_StagingUse StagingUse();

// The staged bytes of one entry; the library's own.
class ZIP_Stage;

// Every operation that returns a result code keeps its outcome: Error() is
// ZIP_OK after one that succeeded, and else the failure it returned with its
// cause. ErrorPath() is the file concerned where the entry knows it: the
// source for CompressFile, the temporary folder when a spill file cannot be
// made, written or read. It is null where the file is one the caller handed
// in (the source of CompressOpenFile, a target, the archive a stored entry
// lies in), and after a cancelled operation.
class ZIP_FileEntry {
public:
    ZIP_FileEntry();
    virtual ~ZIP_FileEntry();
    ZIP_FileEntry(const ZIP_FileEntry&) = delete;
    ZIP_FileEntry& operator=(const ZIP_FileEntry&) = delete;

    // Deflates up to `limit` bytes of `path` (0xFFFFFFFF: all of it) into the
    // entry's staged data, replacing what it held, and takes the source's
    // time and attributes. A source that cannot be read to its end is
    // ZIP_ERR_FILE, and one of 2 GiB or more (read or compressed) is
    // ZIP_ERR_FORMAT: the archive could not hold it. A failed run keeps no
    // data: saving the entry then fails until a run succeeds.
    int CompressFile(const WideChar* path, uint32_t limit);
    // The same from a source the caller has opened for reading (and keeps).
    int CompressOpenFile(FileHandle source, uint32_t limit);
    int CompressFromHandle(FileHandle source, uint32_t limit, int32_t level);
    // Asked by the three above after each block read from the source; an
    // answer of false fails the run with ZIP_ERR_CANCELLED. Kept until set
    // again.
    void SetProgress(const ZIP_Progress& progress) { progress_ = progress; }

    // A compression run made of pieces deflated apart, on any threads
    // (zip_chunk.h): begun at a level for a source of `sourceLength` bytes
    // (0xFFFFFFFF: more than that), given each piece in the source's order,
    // and ended; the entry then holds one deflate stream, replacing what it
    // held, and takes the time and attributes of `source` as CompressOpenFile
    // does. A source of 2 GiB or more is refused at once, and a piece that
    // takes the source or its compressed data to 2 GiB fails the run, with
    // ZIP_ERR_FORMAT; the progress callback is asked after each piece. A run
    // that fails keeps no data.
    int BeginChunks(int32_t level, uint32_t sourceLength);
    int AddChunk(const ZIP_Chunk& chunk);
    int EndChunks(FileHandle source);

    // One compression run into the entry's staged data, which it replaces.
    // Whatever fails, the run keeps no data, holds no file and releases the
    // compressor.
    int BeginStream(ZIP_StreamState* run);
    int WriteStream(const uint8_t* data, uint32_t length, ZIP_StreamState* run);
    int EndStream(ZIP_StreamState* run);

    uint32_t LocalRecordSize() const;
    uint32_t CentralRecordSize() const;
    // The local header goes out in one write, ready for CopyData behind it;
    // central headers are gathered by the caller's writer.
    int WriteLocalHeader(FileHandle target);
    int WriteCentralHeader(ZIP_Writer& target);
    int CopyData(FileHandle target);

    const ZIP_Error& Error() const { return error_; }
    const WideChar* ErrorPath() const { return error_.code != ZIP_OK ? errorPath_.get() : nullptr; }

    // Header values; 16-bit record fields are held in 32 bits.
    uint32_t versionMadeBy = 0;
    uint32_t versionNeeded = 0;
    uint32_t flags = 0;
    int32_t method = 0;
    uint32_t time = 0;
    uint32_t date = 0;
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint32_t diskNumberStart = 0;
    uint32_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    uint32_t localHeaderOffset = 0;

    // The local extra field goes into the local header. The central extra
    // field and the comment go into the central header; entries read from an
    // archive keep theirs so a rewritten central directory says what the old
    // one said. Created entries have all three empty.
    ZIP_ByteString name;
    ZIP_ByteString extraField;
    ZIP_ByteString centralExtraField;
    ZIP_ByteString comment;

    // Where the data lie, as the library keeps it: ENTRY_STAGED as the
    // entry's staged data, ENTRY_STORED at DataOffset in the archive behind
    // ArchiveFile (borrowed from the archive object, never closed here);
    // DataLength bytes either way.
    int State() const { return state_; }
    FileHandle ArchiveFile() const { return archiveFile_; }
    uint32_t DataOffset() const { return dataOffset_; }
    uint32_t DataLength() const { return dataLength_; }

private:
    friend class ZIP_File;

    // Makes a staged entry a stored one of `archive`, whose local record
    // starts at its local header offset; lets go of the staged data.
    void BecomeStored(FileHandle archive);
    // The same as the public ones, into a writer that gathers many records.
    int WriteLocalHeader(ZIP_Writer& target);
    int CopyData(ZIP_Writer& target);
    // CompressOpenFile and CompressFromHandle knowing the source's path, if
    // any, for the failures that concern it.
    int CompressSource(FileHandle source, uint32_t limit, const WideChar* path);
    // Takes the source's last-write time and attributes.
    void TakeDetails(FileHandle source);
    // Readies the entry for a run that replaces what it held: staged, its
    // data and sizes emptied.
    int StartRun();
    // Ends a run that failed: no data kept, the failure kept, naming the
    // temporary folder when the staged data failed (`staging`), else `path`.
    int FailRun(const ZIP_Error& error, bool staging, const WideChar* path = nullptr);
    int Run(FileHandle source, uint32_t limit, int32_t level, const WideChar* path);
    // Keeps `error` as the outcome of the operation ending, with a copy of the
    // path concerned; returns its code.
    int Keep(const ZIP_Error& error, const WideChar* path);
    // Keeps a failure of the staged data, naming the temporary folder when a
    // file call failed.
    int KeepStageFailure(const ZIP_Error& error);

    int state_ = ENTRY_EMPTY;
    FileHandle archiveFile_ = nullptr;
    uint32_t dataOffset_ = 0;
    uint32_t dataLength_ = 0;
    // Made by the first compression run; null before it and once stored.
    std::unique_ptr<ZIP_Stage> stage_;
    ZIP_Progress progress_;
    ZIP_Error error_;
    std::unique_ptr<WideChar[]> errorPath_;
};

// A fresh temporary file name in the user's temporary directory: a new GUID
// as "%08lx-%04lx-%04lx-%02x%02x-%02x%02x%02x%02x%02x%02x.tmp". Fills
// `buffer` only when the path and its terminator fit `capacity`. For a
// caller that needs a name, as for TempFile of the file layer.
bool MakeTempPath(WideChar* buffer, uint32_t capacity);

}  // namespace vqrzip
