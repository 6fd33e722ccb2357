// Opening an archive: the end record found, the central directory and each
// entry's local header read back into stored entries, and whether the
// archive lies as an update in place needs.
#include "vqrzip/zip_file.h"

#include "zip_entry_internal.h"
#include "zip_file_internal.h"
#include "zip_failure.h"
#include "zip_io.h"
#include "zip_paths.h"
#include "zip_records.h"

namespace vqrzip {

namespace {

// The end record must start within this many bytes of the end of the file.
const uint32_t END_SEARCH_REACH = 0xFFFF;
const uint32_t END_SEARCH_STEP = 1024;
// The search fails under one code, whatever failed in it: the file's size,
// a seek or a read.
const int END_SEARCH_FAILED = ZIP_ERR_SEEK;

// Reads exactly `length` bytes into `field`; an archive that does not hold
// them is malformed.
ZIP_Error ReadExactField(ZIP_Reader& reader, uint32_t length, ZIP_ByteString* field) {
    uint32_t start = reader.Position();
    if (ReadField(reader, length, field) != ZIP_OK) return Failure(ZIP_ERR_MEMORY);
    if (reader.Position() - start != length) return Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_FIELD_CUT_SHORT);
    return ZIP_Error();
}

// Offset of the end record's signature in `archive`, as
// FindEndOfCentralDirectory gives it, with the cause of a failed search.
ZIP_Error FindEndRecord(FileHandle archive, uint32_t* offset) {
    *offset = 0;
    uint32_t size = FileSize(archive);
    if (size == FILE_POSITION_INVALID) return FileFailure(END_SEARCH_FAILED);
    if (size < 4) return ZIP_Error();
    // Positions are tested backward from the last one a signature fits. A
    // candidate whose record and comment end exactly at the end of the file
    // wins; otherwise the nearest to the end does, so an archive with bytes
    // behind its end record still opens. The bytes of a record's own fields
    // can spell the signature, which is why the nearest alone is not enough.
    uint32_t lowest = size - (size < END_SEARCH_REACH ? size : END_SEARCH_REACH);
    uint32_t nearest = 0;
    uint8_t window[END_SEARCH_STEP + ZIP_END_RECORD_SIZE];
    ZIP_Error error;
    for (uint32_t untested = size - 3; untested > lowest;) {
        uint32_t start = untested - lowest > END_SEARCH_STEP ? untested - END_SEARCH_STEP : lowest;
        // Each window reaches far enough to hold the comment length of every
        // candidate in it.
        uint32_t end = size - untested < ZIP_END_RECORD_SIZE ? size : untested + ZIP_END_RECORD_SIZE;
        uint32_t got = 0;
        if (!SeekTo(archive, start, &error)) return error;
        if (!FileRead(archive, window, end - start, &got)) return FileFailure(END_SEARCH_FAILED);
        if (got != end - start) return Failure(END_SEARCH_FAILED);
        for (uint32_t at = untested; at-- > start;) {
            const uint8_t* candidate = window + (at - start);
            if (at == 0 || !StartsEndRecord(candidate)) continue;
            if (nearest == 0) nearest = at;
            if (size - at >= ZIP_END_RECORD_SIZE &&
                EndRecordLength(EndRecordCommentLength(candidate)) == size - at) {
                *offset = at;
                return ZIP_Error();
            }
        }
        untested = start;
    }
    *offset = nearest;
    return ZIP_Error();
}

}  // namespace

int ZIP_FileInternal::Open(const WideChar* path, ZIP_OpenMode mode) {
    // Only an archive just read can be let go of here, whose close loses nothing.
    static_cast<void>(Close());
    readOnly_ = mode == ZIP_OPEN_READ_ONLY;
    ScopedFile opened(readOnly_ ? FileOpen(path, ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE)
                                : FileOpen(path, ACCESS_READ_WRITE, SHARE_NONE, OPEN_EXISTING_FILE));
    if (!opened) return Record(FileFailure(ZIP_ERR_NOT_OPEN), path);
    ZIP_Error error = ReadCentralDirectory(opened.Get());
    if (error.code == ZIP_OK) {
        path_ = CopyPath(path);
        if (!path_) error = Failure(ZIP_ERR_MEMORY);
    }
    if (error.code != ZIP_OK) {
        opened.Reset();
        static_cast<void>(Close());
        return Record(std::move(error), path);
    }
    file_ = opened.Release();
    hasPrefix_ = dataStart_ > 0;
    return Record(ZIP_Error());
}

int ZIP_FileInternal::FindEndOfCentralDirectory(FileHandle archive, uint32_t* offset) {
    return FindEndRecord(archive, offset).code;
}

ZIP_Error ZIP_FileInternal::ReadCentralDirectory(FileHandle archive) {
    ZIP_Reader directory(archive);
    ZIP_Reader local(archive);
    ZIP_Error error = ReadRecords(archive, directory, local);
    // What a failed seek or read cut short is no damage of the archive's.
    if (error.code == ZIP_ERR_FORMAT && directory.Error().code != ZIP_OK) return directory.Error();
    if (error.code == ZIP_ERR_FORMAT && local.Error().code != ZIP_OK) return local.Error();
    return error;
}

ZIP_Error ZIP_FileInternal::ReadEntry(ZIP_Reader& directory, uint32_t directoryEnd, ZIP_Reader& local,
                                      FileHandle archive, ZIP_FileEntry& entry) {
    ZIP_EntryInternal& inside = ZIP_EntryInternal::Of(entry);
    ZIP_EntryHeader& h = inside.Header();
    uint8_t fixed[ZIP_CENTRAL_HEADER_SIZE];
    ZIP_CentralHeader central;
    if (uint64_t(directory.Position()) + ZIP_CENTRAL_HEADER_SIZE > directoryEnd)
        return Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_CENTRAL_HEADER_OVERRUN);
    if (directory.Read(fixed, ZIP_CENTRAL_HEADER_SIZE) != ZIP_CENTRAL_HEADER_SIZE ||
        !DecodeCentralHeader(fixed, &central))
        return Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_CENTRAL_HEADER_SIGNATURE);
    if (uint64_t(directory.Position()) + central.nameLength + central.extraLength + central.commentLength >
        directoryEnd)
        return Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_CENTRAL_HEADER_OVERRUN);
    ZIP_ByteString centralName;
    ZIP_Error error = ReadExactField(directory, central.nameLength, &centralName);
    if (error.code == ZIP_OK) error = ReadExactField(directory, central.extraLength, &h.centralExtraField);
    if (error.code == ZIP_OK) error = ReadExactField(directory, central.commentLength, &h.comment);
    if (error.code != ZIP_OK) return error;

    ZIP_LocalHeader header;
    if (!local.Seek(central.localHeaderOffset)) return Failure(ZIP_ERR_SEEK);
    if (local.Read(fixed, ZIP_LOCAL_HEADER_SIZE) != ZIP_LOCAL_HEADER_SIZE ||
        !DecodeLocalHeader(fixed, &header))
        return Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_LOCAL_HEADER_SIGNATURE);
    error = ReadExactField(local, header.nameLength, &h.name);
    if (error.code == ZIP_OK) error = ReadExactField(local, header.extraLength, &h.extraField);
    if (error.code != ZIP_OK) return error;

    h.versionMadeBy = central.versionMadeBy;
    h.versionNeeded = header.versionNeeded;
    h.flags = header.flags;
    h.method = static_cast<int32_t>(header.method);
    h.time = header.time;
    h.date = header.date;
    h.crc = header.crc;
    h.compressedSize = header.compressedSize;
    h.uncompressedSize = header.uncompressedSize;
    h.diskNumberStart = central.diskNumberStart;
    h.internalAttributes = central.internalAttributes;
    h.externalAttributes = central.externalAttributes;
    h.localHeaderOffset = central.localHeaderOffset;
    inside.ReadFromArchive(
        archive, central.localHeaderOffset + ZIP_LOCAL_HEADER_SIZE + header.nameLength + header.extraLength);

    bool agree = header.versionNeeded == central.versionNeeded && header.flags == central.flags &&
                 header.method == central.method && header.time == central.time &&
                 header.date == central.date && header.crc == central.crc &&
                 header.compressedSize == central.compressedSize &&
                 header.uncompressedSize == central.uncompressedSize && h.name.Equals(centralName);
    return agree ? ZIP_Error() : Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_HEADERS_DIFFER);
}

ZIP_Error ZIP_FileInternal::ReadRecords(FileHandle archive, ZIP_Reader& directory, ZIP_Reader& local) {
    uint32_t endOffset;
    ZIP_Error error = FindEndRecord(archive, &endOffset);
    if (error.code != ZIP_OK) return error;
    if (endOffset == 0) return Failure(ZIP_ERR_IO, ZIP_DETAIL_NOT_AN_ARCHIVE);
    uint32_t size = FileSize(archive);
    if (size == FILE_POSITION_INVALID) return FileFailure(ZIP_ERR_SEEK);

    uint8_t fixed[ZIP_END_RECORD_SIZE];
    ZIP_EndRecord end;
    if (!directory.Seek(endOffset)) return Failure(ZIP_ERR_SEEK);
    if (directory.Read(fixed, ZIP_END_RECORD_SIZE) != ZIP_END_RECORD_SIZE)
        return Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_END_RECORD_CUT_SHORT);
    if (!DecodeEndRecord(fixed, &end)) return Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_END_RECORD_SIGNATURE);
    // A comment cut short by the end of the file keeps what is there.
    uint32_t held = size - endOffset - ZIP_END_RECORD_SIZE;
    error = ReadExactField(directory, end.commentLength < held ? end.commentLength : held, &comment_);
    if (error.code != ZIP_OK) return error;
    if (end.thisDisk != 0 || end.directoryDisk != 0) return Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_MULTI_DISK);
    if (end.diskEntries != end.totalEntries) return Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_ENTRY_COUNTS_DIFFER);

    centralDirOffset_ = end.directoryOffset;
    if (!directory.Seek(centralDirOffset_)) return Failure(ZIP_ERR_SEEK);
    // Nothing is read beyond the directory the end record declares.
    uint64_t directoryEnd = uint64_t(centralDirOffset_) + end.directorySize;
    if (directoryEnd > endOffset) return Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_DIRECTORY_OUT_OF_BOUNDS);
    uint32_t lowest = centralDirOffset_;
    for (uint32_t i = 0; i < end.totalEntries; ++i) {
        std::unique_ptr<ZIP_FileEntry> entry = ZIP_EntryInternal::Make();
        if (!entry) return Failure(ZIP_ERR_MEMORY);
        error = ReadEntry(directory, static_cast<uint32_t>(directoryEnd), local, archive, *entry);
        if (error.code != ZIP_OK) return error;
        const uint32_t offset = entry->Header().localHeaderOffset;
        if (offset < lowest) lowest = offset;
        if (!AddEntry(std::move(entry))) return Failure(ZIP_ERR_MEMORY);
    }
    // Bytes left would be records the count leaves out, which other readers
    // list: writing the archive anew would drop them.
    if (directory.Position() != directoryEnd) return Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_DIRECTORY_COUNT);
    dataStart_ = lowest;

    // Whether Save may write where the old central directory stood; counted
    // in 64 bits so that no wrapped sum can pass for a match.
    uint64_t position = dataStart_;
    uint64_t directoryBytes = 0;
    bool exact = EndRecordLength(end.commentLength) == size - endOffset;
    for (int i = 0; i < EntryCount() && exact; ++i) {
        const ZIP_EntryInternal& entry = EntryInside(i);
        exact = entry.Header().localHeaderOffset == position;
        position += entry.LocalRecordSize();
        directoryBytes += entry.CentralRecordSize();
    }
    inPlace_ = exact && position == centralDirOffset_ && centralDirOffset_ + directoryBytes == endOffset;
    return ZIP_Error();
}

}  // namespace vqrzip
