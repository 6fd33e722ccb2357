// One member of an archive: its header values, its name, and where its
// compressed bytes lie: staged (held for the archive, not yet in it), or
// stored inside the archive. Entries are made by the archive object
// (zip_file.h) and filled by compressing a source into them.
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
// or the entry goes.
//
// Judged a MiB at a time. Each stretch of a source of ZIP_CHUNK_SIZE bytes
// is judged on its own from a sample spread over it: one that would not
// shrink (random or already compressed bytes) costs no deflating and is
// staged as it is, for stored blocks of the entry's deflate stream; an entry
// of nothing but such stretches is stored.
//
// One snapshot. Every byte of an entry's data, deflated or kept as it is,
// comes from the one read of its source in its run, and so does its CRC:
// the entry holds no source afterwards, and whatever another program does
// to the source later (grow it, rewrite it, cut it short, delete it) cannot
// make the entry disagree with its CRC. The entry's bytes depend on the
// source's bytes alone.
//
// Each spill keeps a file open, so a caller that keeps many entries staged
// bounds them by saving the archive whenever StagingUse() grows.
//
// Failures. Every operation that returns a result code keeps its outcome:
// Error() is ZIP_OK after one that succeeded, and else the failure it
// returned with its cause. Its path is the file concerned where the entry
// knows it: the source for CompressFile, the temporary folder when a spill
// file cannot be made, written or read. It names none where the file is one
// the caller handed in (the source of CompressOpenFile and EndChunks), and
// after a cancelled operation.
#pragma once

#include <cstdint>
#include <memory>

#include "vqrzip/file_layer.h"
#include "vqrzip/zip_byte_string.h"
#include "vqrzip/zip_result.h"
#include "vqrzip/zip_staging_use.h"

namespace vqrzip {

// A piece of a source deflated apart (zip_chunk.h).
class ZIP_Chunk;

// Where an entry's data lie: ENTRY_STAGED, not yet in the archive (in memory
// or in a spill file); ENTRY_STORED, inside the archive.
enum ZIP_EntryState { ENTRY_EMPTY = 0, ENTRY_STAGED = 1, ENTRY_STORED = 2 };

// The limit that takes a source whole, whatever its size.
const uint32_t ZIP_WHOLE_SOURCE = 0xFFFFFFFFu;

// An entry's record fields, as its local and central headers carry them;
// 16-bit fields are held in 32 bits. The local extra field goes into the
// local header; the central extra field and the comment into the central
// header. Entries read from an archive keep all three, so that a rewritten
// central directory says what the old one said; created entries have them
// empty.
struct ZIP_EntryHeader {
    ZIP_EntryHeader() = default;
    ZIP_EntryHeader(const ZIP_EntryHeader&) = delete;
    ZIP_EntryHeader& operator=(const ZIP_EntryHeader&) = delete;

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
    ZIP_ByteString name;
    ZIP_ByteString extraField;
    ZIP_ByteString centralExtraField;
    ZIP_ByteString comment;
};

// The library's inside of an entry.
class ZIP_EntryInternal;

class ZIP_FileEntry {
public:
    ~ZIP_FileEntry();
    ZIP_FileEntry(const ZIP_FileEntry&) = delete;
    ZIP_FileEntry& operator=(const ZIP_FileEntry&) = delete;

    // Deflates up to `limit` bytes of `path` (0xFFFFFFFF: all of it) into the
    // entry's staged data, replacing what it held, and takes the source's
    // time and attributes. A source that cannot be read to its end is
    // ZIP_ERR_FILE, and one of 2 GiB or more (read or compressed) is
    // ZIP_ERR_FORMAT: the archive could not hold it. A failed run keeps no
    // data: saving the entry then fails until a run succeeds.
    [[nodiscard]] int CompressFile(const WideChar* path, uint32_t limit);
    // The same from a source the caller has opened for reading, at its
    // current position, and keeps.
    [[nodiscard]] int CompressOpenFile(FileHandle source, uint32_t limit);

    // A compression run made of pieces deflated apart, on any threads
    // (zip_chunk.h): begun for a source of `sourceLength` bytes (0xFFFFFFFF:
    // more than that), given each piece in the source's order from its
    // start, staged as it comes, and ended with the source, which the caller
    // keeps, for its time and attributes. The entry then holds one deflate
    // stream (or, where no piece deflated, the source stored), replacing what
    // it held. A source of 2 GiB or more is refused at once, and a piece that
    // takes the source or its data to 2 GiB fails the run, with
    // ZIP_ERR_FORMAT; the progress callback is asked after each piece. A run
    // that fails keeps no data.
    [[nodiscard]] int BeginChunks(uint32_t sourceLength);
    [[nodiscard]] int AddChunk(const ZIP_Chunk& chunk);
    [[nodiscard]] int EndChunks(FileHandle source);

    // Asked after each block read from the source, or each piece added; an
    // answer of false fails the run with ZIP_ERR_CANCELLED. Kept until set
    // again.
    void SetProgress(const ZIP_Progress& progress);

    // What the records say of the entry; only the library changes it.
    const ZIP_EntryHeader& Header() const;
    // What the entry holds until it is written: its staged bytes, and the
    // spill file they need past ZIP_STAGE_ENTRY_MEMORY; unlike StagingUse,
    // this follows its data alone.
    ZIP_StagingUse Staged() const;
    ZIP_EntryState State() const;
    const ZIP_Error& Error() const;

private:
    friend class ZIP_EntryInternal;
    explicit ZIP_FileEntry(std::unique_ptr<ZIP_EntryInternal> inside);

    std::unique_ptr<ZIP_EntryInternal> in_;
};

}  // namespace vqrzip
