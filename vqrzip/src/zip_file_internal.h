// The inside of an archive object: its entries, its open file and where its
// records lie. Private to the library, as libzip's zipint.h is to zip.h; the
// tests include it to judge the layout.
#pragma once

#include <cstdint>
#include <memory>

#include "vqrzip/zip_file.h"
#include "zip_entry_list.h"
#include "zip_io.h"

namespace vqrzip {

class ZIP_EntryInternal;

// Where every record of an archive goes: each entry's local header, then
// the central directory and the end of the file. Worked out before a write
// and taken by the object only once the file holds it.
struct ZIP_Layout {
    std::unique_ptr<uint32_t[]> offsets;
    uint32_t directoryOffset = 0;
    uint32_t end = 0;
};

class ZIP_FileInternal {
public:
    ZIP_FileInternal() = default;
    ~ZIP_FileInternal();
    ZIP_FileInternal(const ZIP_FileInternal&) = delete;
    ZIP_FileInternal& operator=(const ZIP_FileInternal&) = delete;

    static ZIP_FileInternal& Of(ZIP_File& archive) { return *archive.in_; }
    static const ZIP_FileInternal& Of(const ZIP_File& archive) { return *archive.in_; }

    // As ZIP_File's.
    int Close();
    int Open(const WideChar* path, ZIP_OpenMode mode);
    int Save(ZIP_SaveMode mode);
    int SaveAs(const WideChar* path, ZIP_SaveAsMode mode, ZIP_NewFileAccess access);
    int Rename(const WideChar* path);
    int Delete();
    ZIP_FileEntry* AddEntry(std::unique_ptr<ZIP_FileEntry> entry);
    int EntryCount() const { return entries_.Count(); }
    ZIP_FileEntry* Entry(int index) const { return entries_.At(index); }
    // The inside of the entry at `index`.
    ZIP_EntryInternal& EntryInside(int index) const;
    bool IsOpen() const { return file_ != INVALID_FILE; }
    void SetProgress(const ZIP_Progress& progress) { progress_ = progress; }
    const ZIP_Error& Error() const { return error_; }

    // The layout of the open archive.
    bool IsReadOnly() const { return readOnly_; }
    bool HasPrefix() const { return hasPrefix_; }
    uint32_t DataStart() const { return dataStart_; }
    uint32_t CentralDirOffset() const { return centralDirOffset_; }
    const ZIP_ByteString& Comment() const { return comment_; }
    // Whether the open archive lies as Save needs it to (zip_file.h).
    bool CanUpdateInPlace() const { return inPlace_; }

    // Offset of the end record's signature in `archive`, 0 when there is
    // none (a record at offset 0 counts as none). ZIP_ERR_SEEK when the
    // search itself fails.
    static int FindEndOfCentralDirectory(FileHandle archive, uint32_t* offset);

private:
    ZIP_Error ReadCentralDirectory(FileHandle archive);
    ZIP_Error ReadRecords(FileHandle archive, ZIP_Reader& directory, ZIP_Reader& local);
    // Reads the central header at the directory reader's position, which must
    // end by `directoryEnd`, and the local header it points at, into `entry`,
    // which becomes a stored entry of `archive`.
    static ZIP_Error ReadEntry(ZIP_Reader& directory, uint32_t directoryEnd, ZIP_Reader& local,
                               FileHandle archive, ZIP_FileEntry& entry);
    // The layout of the whole list from the data start. ZIP_ERR_FORMAT when
    // the archive would not fit the record fields or stay below 2 GiB,
    // ZIP_ERR_MEMORY without memory.
    ZIP_Error PlanLayout(ZIP_Layout* layout) const;
    // The directory of the first `count` entries, their local headers at
    // `offsets`, and its end record, through `out` at the target's position.
    ZIP_Error WriteCentralDirectory(ZIP_Writer& out, int count, const uint32_t* offsets,
                                    uint32_t directoryOffset);
    // Writes each entry's local record where `layout` puts it, in list
    // order, through `out`, which writes to `target`; in place, stored
    // records are already there and only staged ones are written. Keeps its
    // failure, naming `targetPath` for the target's.
    int WriteEntries(FileHandle target, ZIP_Writer& out, const ZIP_Layout& layout, const WideChar* targetPath,
                     bool inPlaceUpdate);
    // Makes the object hold `file`, just written at `path` as `layout` says,
    // open for update, its entries stored in it.
    void TakeWritten(FileHandle file, std::unique_ptr<WideChar[]> path, const ZIP_Layout& layout);
    // Takes `layout` as where the entries lie in the open file, all stored.
    void Commit(const ZIP_Layout& layout);
    // Puts the old tail of an in-place update back after a failure: the
    // directory of the `stored` entries at `oldDirectoryOffset`, the file
    // cut to `oldLength`. `overwritten`: new bytes reached the file.
    void RestoreTail(int stored, uint32_t oldLength, bool overwritten);
    // Keeps `error` as the outcome of the operation ending, naming `path`
    // unless the error names a file already; returns its code.
    int Record(ZIP_Error error, const WideChar* path = nullptr);

    ZIP_EntryList entries_;
    ZIP_ByteString comment_;
    FileHandle file_ = INVALID_FILE;
    bool readOnly_ = true;
    bool hasPrefix_ = false;
    uint32_t dataStart_ = 0;
    uint32_t centralDirOffset_ = 0;
    bool inPlace_ = false;
    ZIP_Progress progress_;
    // The open archive's path.
    std::unique_ptr<WideChar[]> path_;
    ZIP_Error error_;
};

}  // namespace vqrzip
