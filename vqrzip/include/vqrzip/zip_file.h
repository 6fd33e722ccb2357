// The archive object: one archive's ordered entries and, while open, its file.
//
// What the library keeps for the whole process. Everything else is the
// caller's: each archive object and entry, and every file they hold.
// - The staging account: all staged entries of the process together keep at
//   most ZIP_STAGE_TOTAL_MEMORY in memory (zip_staging_use.h), whichever
//   archive they belong to and whichever thread made them. It bounds the
//   process's memory, which only one count for the process can; entries are
//   made on any thread before an archive takes them (NewEntry).
// - Idle compressors and their buffers, kept for the next compression on any
//   thread: making a compressor costs more than a small source takes to
//   deflate. Which one a compression gets changes no byte it writes. They
//   are never freed, since a thread may give one back as the process ends.
// - In the file layer (file_layer.h): why each thread's last file call
//   failed, a fault hook the tests set, and on Linux SIGIO ignored, unless
//   the process has chosen what it does, since a file lease would otherwise
//   end the process.
// Tests run each case in a process of its own, so none of this leads one
// test's outcome into another's.
//
// Updating in place. Save writes new local records where the old central
// directory stood and then a new central directory and end record. It first
// makes the file as long as the result, and when anything still fails it puts
// the old directory and end record back and cuts the file to its old length,
// each step tried whatever became of the one before: the archive is then
// what it was, and the staged entries stay staged. Only when the old bytes
// cannot all be put back does the object refuse further updates, as for an
// archive that does not lie as Save needs (below). Save reports success only
// once what it wrote is on the disk, unless its caller leaves that to a later
// Rename (ZIP_SAVE_UNFLUSHED): an archive saved many times before it is
// whole, and named only then, is written through once.
//
// Save relies on the archive lying exactly as this library writes it: the
// local records back to back from the data start in central directory
// order, each exactly as long as its header says, the central directory
// right behind them and right before the end record, the end record and its
// comment ending the file, and nothing cut short. Open accepts archives that
// do not lie so (data descriptors, gaps, central directory order unlike file
// order, trailing bytes, records cut off by the end of the file) as far as
// it can read them, but Save refuses them with ZIP_ERR_FORMAT before writing
// anything; SaveAs can still write such an archive's entries anew. Central
// extra fields and entry comments are kept per entry and written back, so an
// archive whose central and local extra fields differ is updated
// faithfully, and the new tail is never shorter than the old one.
//
// SaveAs writes a new file beside its target, written through to its disk,
// closed and moved into place only when it is complete: a failed SaveAs
// leaves no file, or the old one unchanged.
//
// Either way the object takes the new layout (where each record lies) only
// once the file holds it: after a failure it describes the file as it is.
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
// which check refused under ZIP_ERR_FORMAT, the file call that failed, and
// the file concerned: the archive for Open, Save and Close; for SaveAs its
// target, or the new file beside it, or the archive it copies from; the
// temporary folder when an entry's spill file fails; none after a cancel.
// A failed Close leaves its failure for a caller to report after the
// archive is closed.
#pragma once

#include <cstdint>
#include <memory>

#include "vqrzip/zip_file_entry.h"
#include "vqrzip/zip_result.h"

namespace vqrzip {

// How Open opens an archive: for update (read and write, shared with
// nobody), or for reading (shared with other readers).
enum ZIP_OpenMode { ZIP_OPEN_UPDATE = 0, ZIP_OPEN_READ_ONLY = 1 };

// What becomes of the object after a SaveAs that succeeded: closed; holding
// the new archive, opened again as the object had its archive open (for
// reading when it had none); or holding it open for update through the very
// handle that wrote it, so that no other program can take the file between
// its first byte and what the caller does with it next.
enum ZIP_SaveAsMode { ZIP_SAVE_AND_CLOSE = 0, ZIP_SAVE_AND_REOPEN = 1, ZIP_SAVE_AND_UPDATE = 2 };

// Whether Save puts what it wrote on the disk before it succeeds, or leaves
// that to the system and to a later Rename.
enum ZIP_SaveMode { ZIP_SAVE_FLUSHED = 0, ZIP_SAVE_UNFLUSHED = 1 };

// Who may read the archive SaveAs makes. An archive is usually the user's to
// hand on, and takes the permissions new files get; one of private data is
// its owner's alone on Linux. On Windows both take the folder's inherited
// access.
enum ZIP_NewFileAccess { ZIP_ACCESS_USUAL = 0, ZIP_ACCESS_OWNER_ONLY = 1 };

// The library's inside of an archive object.
class ZIP_FileInternal;

class ZIP_File {
public:
    ZIP_File();
    // One object owns an archive at a time; a moved-from object is closed
    // and empty.
    ZIP_File(ZIP_File&& other) noexcept;
    ZIP_File& operator=(ZIP_File&& other) noexcept;
    ZIP_File(const ZIP_File&) = delete;
    ZIP_File& operator=(const ZIP_File&) = delete;
    ~ZIP_File();

    // Lets go of the entries (staged data included) and of the archive. A
    // close that fails is reported: what was written to the file may not
    // have reached it. The object is closed and empty either way.
    [[nodiscard]] int Close();
    [[nodiscard]] int Open(const WideChar* path, ZIP_OpenMode mode);
    [[nodiscard]] int Save(ZIP_SaveMode mode = ZIP_SAVE_FLUSHED);
    [[nodiscard]] int SaveAs(const WideChar* path, ZIP_SaveAsMode mode,
                             ZIP_NewFileAccess access = ZIP_ACCESS_USUAL);
    // Gives the archive open for update the name `path` through the handle
    // that holds it, replacing a file there as the file layer's move does
    // (ZIP_ERR_FILE when that is refused), and stays open. It first puts
    // what was written on the disk (ZIP_ERR_IO when that fails), and asks
    // the progress callback once that is done, so that the name never comes
    // before the bytes, nor after a cancel.
    [[nodiscard]] int Rename(const WideChar* path);
    // Deletes the archive open for update, through the handle that holds it
    // (or, where the system refuses that, by its name once closed), and
    // closes the object, which is closed either way. ZIP_ERR_FILE when the
    // file stays.
    [[nodiscard]] int Delete();

    // A new staged entry, holding no data yet, at the end of the list, or
    // nullptr when the name is null, cannot be converted or is too long, or
    // there is no memory.
    ZIP_FileEntry* CreateEntry(const WideChar* name);
    // CreateEntry in two steps, so that entries can be made on other threads
    // and added in order. NewEntry touches no archive and no file: it makes a
    // staged entry, or gives nullptr as CreateEntry would, and says why in
    // `result` when given one: ZIP_ERR_PARAM for the name, ZIP_ERR_MEMORY.
    // AddEntry appends one to the list, which then owns it; nullptr, the
    // entry destroyed, when there is none or no memory to hold it.
    [[nodiscard]] static std::unique_ptr<ZIP_FileEntry> NewEntry(const WideChar* name, int* result = nullptr);
    [[nodiscard]] ZIP_FileEntry* AddEntry(std::unique_ptr<ZIP_FileEntry> entry);
    int EntryCount() const;
    // The entry at `index` in archive order, or nullptr.
    const ZIP_FileEntry* Entry(int index) const;
    bool IsOpen() const;

    // Asked by Save and SaveAs (see above). Kept until set again, by Close
    // too.
    void SetProgress(const ZIP_Progress& progress);
    const ZIP_Error& Error() const;

private:
    friend class ZIP_FileInternal;

    // Null only in an object moved from, or one that had no memory for it.
    std::unique_ptr<ZIP_FileInternal> in_;
};

}  // namespace vqrzip
