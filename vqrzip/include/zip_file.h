// The archive object: one archive's ordered entries and, while open, its file.
//
// Updating in place. Save writes new local records where the old central
// directory stood and then a new central directory and end record. It first
// makes the file as long as the result, and when anything still fails it puts
// the old directory and end record back and cuts the file to its old length,
// each step tried whatever became of the one before: the archive is then
// what it was, and the staged entries stay staged. Only when the old bytes
// cannot all be put back does the object refuse further updates, as for an
// archive that does not lie as Save needs (below). It
// relies on the archive lying exactly as this library writes it: the local
// records back to back from the data start in central directory order, each
// exactly as long as its header says, the central directory right behind
// them and right before the end record, the end record and its comment
// ending the file, and nothing cut short. Open accepts archives that do not
// lie so (data descriptors, gaps, central directory order unlike file order,
// trailing bytes, records cut off by the end of the file) as far as it can
// read them, but Save refuses them with ZIP_ERR_FORMAT before writing
// anything; SaveAs can still write such an archive's entries anew.
// Central extra fields and entry comments are kept per entry and written
// back, so an archive whose central and local extra fields differ is updated
// faithfully, and the new tail is never shorter than the old one.
//
// SaveAs writes a new file beside its target, written through to its disk,
// closed and moved into place only when it is complete: a failed SaveAs
// leaves no file, or the old one unchanged.
//
// Staged entries hold their data in memory or in spill files the system
// deletes by itself (zip_file_entry.h); Save and SaveAs write them behind
// their local headers. A failed close of a file just written is a failed
// write.
//
// Cancelling. Save and SaveAs ask the progress callback after each block
// they write to the archive; an answer of false ends them with
// ZIP_ERR_CANCELLED, and what they did is undone as for any failure.
//
// Limits. Save and SaveAs refuse with ZIP_ERR_FORMAT, before writing or
// creating anything, an archive of more than 65,535 entries or one larger
// than 2 GiB. CreateEntry refuses (nullptr) a name longer than 65,535 bytes;
// fields read from an archive cannot be longer.
//
// Failures. Every operation that can fail keeps its outcome: Error() is
// ZIP_OK after one that succeeded, and else the failure it returned, with
// which check refused under ZIP_ERR_FORMAT and the file call that failed.
// ErrorPath() names the file concerned: the archive for Open and Save; for
// SaveAs its target, or the new file beside it, or the archive it copies
// from; the temporary folder when an entry's spill file fails; none after a
// cancel. Close leaves both as they were, so a failure can be reported after
// the archive is closed.
#pragma once

#include <cstdint>
#include <memory>

#include "zip_byte_string.h"
#include "zip_file_entry.h"
#include "zip_result.h"

namespace vqrzip {

// The entries in archive order; the library's own.
class ZIP_EntryList;

class ZIP_File {
public:
    ZIP_File();
    // Copies never share what the source owns. A copy of an object that holds
    // no file, no entries and no comment takes its field values; a copy of
    // any other object is closed and empty, as if newly constructed.
    ZIP_File(const ZIP_File& other);
    ZIP_File& operator=(const ZIP_File& other);
    virtual ~ZIP_File();

    int Close();
    int Open(const WideChar* path, uint8_t readOnly);
    int Save();
    int SaveAs(const WideChar* path, uint8_t reopen);
    // A new staged entry, holding no data yet, at the end of the list, or
    // nullptr when the name is null, cannot be converted or is too long, or
    // there is no memory.
    ZIP_FileEntry* CreateEntry(const WideChar* name);
    // CreateEntry in two steps, so that entries can be made on other threads
    // and added in order. NewEntry touches no archive and no file: it makes a
    // staged entry, or gives nullptr as CreateEntry would. AddEntry appends
    // one to the list, which then owns it; nullptr, the entry destroyed, when
    // there is none or no memory to hold it.
    static std::unique_ptr<ZIP_FileEntry> NewEntry(const WideChar* name);
    ZIP_FileEntry* AddEntry(std::unique_ptr<ZIP_FileEntry> entry);
    int EntryCount() const;
    // Drops the entries from index `first` on, with their staged data, as if
    // they had never been created. Stored ones go from an archive open for
    // update: it is saved at once without them, cut back to the entries
    // before them (ZIP_ERR_ACCESS from one open for reading, ZIP_ERR_FORMAT
    // from one Save could not update). A failed save leaves the archive
    // whole, listing the entries before `first`.
    int DiscardEntries(int first);
    // Asked by Save and SaveAs (see above). Kept until set again, by Close
    // too, and by a copy that takes this object's fields.
    void SetProgress(const ZIP_Progress& progress) { progress_ = progress; }

    // The entry at `index` in archive order, or nullptr.
    ZIP_FileEntry* Entry(int index) const;
    bool IsOpen() const { return file != nullptr; }
    bool IsReadOnly() const { return readOnly != 0; }
    bool HasPrefix() const { return hasPrefix != 0; }
    uint32_t DataStart() const { return dataStart; }
    uint32_t CentralDirOffset() const { return centralDirOffset; }
    const ZIP_ByteString& Comment() const { return comment; }
    // Whether the open archive lies as Save needs it to (see above).
    bool CanUpdateInPlace() const { return inPlace != 0; }

    const ZIP_Error& Error() const { return error_; }
    const WideChar* ErrorPath() const { return error_.code != ZIP_OK ? errorPath_.get() : nullptr; }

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
                               FileHandle archive, ZIP_FileEntry* entry);
    int AssignOffsets();
    // The directory of the first `count` entries and its end record, through
    // `out` at the target's position, flushed.
    ZIP_Error WriteCentralDirectory(ZIP_Writer& out, int count, uint32_t directoryOffset);
    uint32_t CentralDirectorySize() const;
    // ZIP_OK when the whole archive fits the record fields and stays below
    // 2 GiB, else ZIP_ERR_FORMAT.
    ZIP_Error CheckLimits() const;
    // Keeps its failure, naming `targetPath` for the target's. Records go
    // through `out`, which writes to `target`.
    int WriteEntries(FileHandle target, ZIP_Writer& out, const WideChar* targetPath, bool inPlaceUpdate);
    void TakeFieldsOf(const ZIP_File& other);
    // Keeps `error` as the outcome of the operation ending, with a copy of the
    // path concerned; returns its code.
    int Keep(const ZIP_Error& error, const WideChar* path);

    // Made by the first entry added; null while there is none.
    std::unique_ptr<ZIP_EntryList> entries;
    ZIP_ByteString comment;
    FileHandle file;
    uint8_t readOnly;
    uint8_t hasPrefix;
    uint32_t dataStart;
    uint32_t centralDirOffset;
    uint8_t inPlace;
    ZIP_Progress progress_;
    // The open archive's path.
    std::unique_ptr<WideChar[]> path_;
    ZIP_Error error_;
    std::unique_ptr<WideChar[]> errorPath_;
};

}  // namespace vqrzip
