// The library's one window onto the platform's files. Everything above this
// header is platform-neutral; each backend (file_layer_win32.cpp,
// file_layer_linux.cpp) implements it in full.
//
// What the layer keeps for the whole process: why each thread's last call
// failed (FileLastError), the tests' fault hook (SetFileFaults), and on
// Linux SIGIO ignored once a lease is first taken, unless the process has
// chosen what SIGIO does: a program that opens a leased file would
// otherwise end this one.
#pragma once

#include <cstdint>
#include <memory>

#include "vqrzip/wide_char.h"

namespace vqrzip {

struct PlatformFile;
typedef PlatformFile* FileHandle;
const FileHandle INVALID_FILE = nullptr;

enum FileAccess { ACCESS_READ, ACCESS_READ_WRITE };

// Share modes hold between handles of any process, as on Windows: an open is
// refused when its access is one an open handle does not share, or when an
// open handle has an access the new one does not share. Apart from
// SHARE_READ_WRITE no handle shares writing, so only readers that share
// reading can be open together; an open that shares reading fails while
// anyone has the file open for writing, and one that shares nothing fails
// while anyone has it open at all. A program that does not use this layer
// counts as sharing everything.
//
// SHARE_READ_WRITE is for ACCESS_READ opens of an existing file alone: it
// reads a file that other processes may be writing, and may rename or delete
// meanwhile, as a program that rotates its log does. On Linux such a handle
// takes no part in the share modes, as if another program held it: it takes
// no marker and no lease, so it is refused by nobody and denies only what any
// reader denies (an open that shares nothing).
//
// On Linux a read-write open of an existing file that shares reading (the
// deny-write open) of a file below 1 MiB that nobody else has open keeps the
// lease that shows it so, instead of taking part by its markers: until it
// closes, or first writes, every other opener waits for it (one of this
// layer up to a second, then it fails). Such a handle is for a file read at
// once and let go.
enum FileShare { SHARE_NONE, SHARE_READ, SHARE_READ_WRITE };

enum FileCreation { OPEN_EXISTING_FILE, CREATE_NEW_FILE };

enum FileOrigin { ORIGIN_BEGIN, ORIGIN_CURRENT };

const uint32_t FILE_POSITION_INVALID = 0xFFFFFFFFu;
const uint32_t FILE_ATTRIBUTES_INVALID = 0xFFFFFFFFu;

// Windows attribute bits, as stored in an entry's external attributes.
const uint32_t ATTRIBUTE_READONLY = 0x01;
const uint32_t ATTRIBUTE_HIDDEN = 0x02;
const uint32_t ATTRIBUTE_DIRECTORY = 0x10;
const uint32_t ATTRIBUTE_ARCHIVE = 0x20;

// Opens a regular file for sequential access, without ever waiting for
// anyone: what is not a file on disk (a FIFO, a device, a folder) is
// refused, not waited on, and left as it is. CREATE_NEW_FILE makes a new
// file and fails when anything stands at the name, a link included, which it
// does not follow: nothing that stood there is ever written through. On
// Linux the file it makes is its owner's alone. A file it made is removed
// again when the open fails after all. Read-write opens fail on a read-only
// file, whoever asks. Returns INVALID_FILE on failure.
//
// A read-write handle that shares nothing holds its file alone, and can also
// rename and delete it (FileRenameByHandle, FileDeleteByHandle), so that no
// other program gets between its owner and the file.
FileHandle FileOpen(const WideChar* path, FileAccess access, FileShare share, FileCreation creation);

// Which file a handle or a name reaches (FileIdentity, PathIdentity): the
// device and inode on Linux; on Windows the volume serial number and the
// 128-bit file ID, since the 64-bit file index is not unique on ReFS. An ID
// of zero is one the system did not give, as some network shares give none.
struct FileId {
    uint64_t volume;
    uint64_t high;
    uint64_t low;
};

// Whether `a` and `b` are known to be one file. An ID of zero is unknown, and
// equals no identity, not even its own.
bool SameFile(const FileId& a, const FileId& b);
// Whether the system gave an ID at all.
bool KnownFile(const FileId& id);
// An order of identities, for sets of them.
bool operator<(const FileId& a, const FileId& b);

// Owns a handle and closes it when it goes, as one owner of each open file
// should; Close tells how the close went, for a file just written.
class ScopedFile {
public:
    explicit ScopedFile(FileHandle file = INVALID_FILE) : file_(file) {}
    ~ScopedFile() { Reset(); }
    ScopedFile(ScopedFile&& other) noexcept : file_(other.Release()) {}
    ScopedFile& operator=(ScopedFile&& other) noexcept;
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;

    FileHandle Get() const { return file_; }
    explicit operator bool() const { return file_ != INVALID_FILE; }
    FileHandle Release();
    // Closes what it holds, and holds `file` instead.
    void Reset(FileHandle file = INVALID_FILE);
    // FileClose of what it holds; it holds nothing afterwards.
    bool Close();

private:
    FileHandle file_;
};

// Synchronous transfers at the current position. A read comes up short only
// at the end of the file; there it succeeds with *done == 0.
bool FileRead(FileHandle file, void* buffer, uint32_t count, uint32_t* done);
bool FileWrite(FileHandle file, const void* buffer, uint32_t count, uint32_t* done);

// Moves by a signed 32-bit distance; returns the new position, or
// FILE_POSITION_INVALID, leaving the position as it was. Negative positions
// are refused everywhere, positions from 2 GiB on at least on Linux.
uint32_t FileSeek(FileHandle file, int32_t distance, FileOrigin origin);

// Size in bytes, or FILE_POSITION_INVALID. Of a handle that has not changed
// its file, the size the file had when it was opened: on Linux a writer that
// ignores share modes may add more meanwhile, and a reader stops where the
// file ended then. The same holds for FileDosDetails.
uint32_t FileSize(FileHandle file);

// Makes the file `length` bytes long. Growing reserves the space, so that
// writes up to `length` cannot then fail for want of it; shrinking cuts the
// file. The position stays where it was.
bool FileSetLength(FileHandle file, uint32_t length);

// Writes what the system still holds of the file through to its disk.
bool FileFlush(FileHandle file);

// Releases the handle, also when it fails. A failed close of a file just
// written means its data may not have reached it: the write failed. Closing
// INVALID_FILE does nothing and succeeds.
bool FileClose(FileHandle file);

// Deletes the name `path`: a file, or a link itself, never what it leads to.
// Anything else there (a folder, a FIFO, a device) is refused and left as it
// is. Fails for a read-only file and while a handle of this layer is open on
// it.
bool FileDelete(const WideChar* path);

// Lets the file at `path` be written and deleted: clears the read-only
// attribute on Windows, gives its owner the right to write on Linux. A link
// stays as it is, and so does what it leads to, and anything that is no
// file. A failure is the "attributes" call's.
bool FileMakeWritable(const WideChar* path);

// FileDelete, but only while `path` itself still is the file `id` names
// (FileIdentity): a name that has come to lead elsewhere, another program's
// file or a link, stays as it is, and the failure is "gone". So does any
// name where the identity is unknown (KnownFile).
bool FileDeleteIfSame(const WideChar* path, const FileId& id);

// Renames `from` to `to`, replacing a file there, in one step: `to` is either
// the old file or the new one. Fails, changing nothing, when the file at `to`
// is read-only or held open by anyone. A link at `to` is replaced itself,
// and what it leads to is left as it is.
bool FileMove(const WideChar* from, const WideChar* to);

// Gives the file held by `file` the name `to`, through the handle, which
// stays open: no other program can take the file between. Replaces a file
// at `to` as FileMove does. For handles that share nothing (FileOpen) and
// temporary files (TempFile::CreateNamed). A failure is a "move".
//
// Only the held file ever takes the name. On Linux, where names are not
// held, another program may move the file away and put one of its own at its
// old name: the held file is then named from its handle, and the other
// program's file stays where it is; where the system cannot name a file from
// its handle, the rename fails as "gone" instead.
bool FileRenameByHandle(FileHandle file, const WideChar* to);

// Deletes the file held by `file`, through the handle, which must still be
// closed: on Windows the file goes with the close, on Linux its name goes at
// once. For the same handles as FileRenameByHandle. On Linux a name that has
// come to lead to another file stays, and the failure is "gone". A failure
// is a "delete".
bool FileDeleteByHandle(FileHandle file);

// Deletes the file held by `file` and closes the handle: through the handle,
// or, where the system refuses that, by `path` once closed, only while the
// name still leads to that file (FileDeleteIfSame), tried again while another
// program holds it for a moment (HeldWait). False, with the deletion's
// failure, when the file stays; the handle is closed either way.
bool FileDeleteAndClose(FileHandle file, const WideChar* path);

// What stands at a path, links and junctions followed. A failure to look is
// the "status" call's; FILE_KIND_MISSING when nothing stands there.
enum FileKind { FILE_KIND_MISSING, FILE_KIND_REGULAR, FILE_KIND_FOLDER, FILE_KIND_OTHER, FILE_KIND_UNKNOWN };
FileKind FileKindOf(const WideChar* path);

// What an entry records of an open file: its last-write time as local
// MS-DOS date and time, and its Windows attribute bits, those FileAttributes
// gives for its path. Times before 1980 become 1980-01-01 00:00. False when
// the file cannot be asked, and for times after 2107, which leave `date` and
// `time` as they were but do set `attributes`.
bool FileDosDetails(FileHandle file, uint16_t* date, uint16_t* time, uint32_t* attributes);

// Gives `target` the last-write time of `from`, to the system's precision.
bool FileSetLastWriteTime(FileHandle target, FileHandle from);

// Which file a handle reaches: two handles reach the same file, whatever the
// names they were opened by, exactly when SameFile says so of their
// identities, where the system gives them.
bool FileIdentity(FileHandle file, FileId* id);
// The identity of what `path` leads to, links and junctions followed, asked
// without opening it for its data and without taking part in share modes:
// a folder has one too. A failure is the "identity" call's.
bool PathIdentity(const WideChar* path, FileId* id);

// Reads the process's standard input as FileRead reads a file: at its end
// the read succeeds with *done == 0. Nothing is read ahead of what is asked,
// so what follows stays for the next reader. A failure is a "read".
bool ReadStandardInput(void* buffer, uint32_t count, uint32_t* done);

// Windows attribute bits of a path, or FILE_ATTRIBUTES_INVALID. On Linux:
// archive for files, directory for directories, read-only when the owner may
// not write. A leading dot hides a name from listings only, as it does not on
// Windows, so it sets no attribute.
uint32_t FileAttributes(const WideChar* path);

// The user's temporary directory, ending in a separator, zero-terminated.
// False when it cannot be had or does not fit `capacity` characters.
bool TempDirectory(WideChar* buffer, uint32_t capacity);

struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

// A fresh GUID from the operating system's randomness.
bool NewGuid(Guid* guid);

// A name beside `path` that nothing stands at yet, as far as chance goes:
// `path`, a dot and the hexadecimal digits of part of a fresh GUID. nullptr,
// with the failure recorded, when no GUID or no memory can be had.
std::unique_ptr<WideChar[]> FreshPathBeside(const WideChar* path);

// `text` in the calling thread's ANSI code page, zero-terminated; characters
// the code page lacks become its default character, one per UTF-16 unit. On
// Linux the code page is Windows-1252 and the default character "?". `exact`,
// when given, tells whether the code page spelled every character as it is.
// nullptr when the text cannot be converted.
std::unique_ptr<char[]> ToAnsiCodePage(const WideChar* text, bool* exact = nullptr);

// Whether the calling thread's ANSI code page is UTF-8, as Windows makes it
// with "Use Unicode UTF-8 for worldwide language support". Never on Linux.
bool AnsiCodePageIsUtf8();

// `text` in UTF-8, zero-terminated; nullptr when it is not valid UTF-16, or
// without memory.
std::unique_ptr<char[]> ToUtf8(const WideChar* text);

// Why this thread's last failing call of the layer failed: the system's
// error code (errno on Linux, GetLastError() on Windows) and the call's name:
// "open", "read", "write", "seek", "size", "set length", "flush", "close",
// "delete", "move", "status" (FileDosDetails), "set time", "identity",
// "attributes", "temporary folder" or "guid". A temporary file's creation is
// an "open", its keeping a "flush", "close" or "move".
// Where the layer refuses on its own rules it gives the code the platform
// gives for such a case: on Linux EBUSY for a share-mode conflict, EACCES for
// a read-only file, EISDIR or EINVAL for what is no regular file, EOVERFLOW
// for a position from 2 GiB on. A fault a test injects is EIO on Linux and
// ERROR_IO_DEVICE on Windows. Calls that succeed, and the text conversions,
// leave it as it was; {0, nullptr} before any failure.
struct FileError {
    int system;
    const char* call;
};
FileError FileLastError();

// What a failure says of the file it concerns, for callers that act on it:
// nothing stands there (or on the way to it); another program holds it for a
// moment (a sharing or lock violation, or access refused on Windows, where a
// virus scanner or an indexer that has just opened a new file refuses
// everyone else; the layer's own share-mode refusal on Linux; a name found
// taken where a new file was to be made); or anything else.
enum FileFailureKind { FILE_FAILURE_OTHER, FILE_FAILURE_MISSING, FILE_FAILURE_HELD };
FileFailureKind FailureKind(const FileError& error);

// How long a caller tries again, in all, a call on a file of its own that
// another program holds for a moment; tries are 10 ms apart at first, and
// twice as far apart each time after.
const uint32_t HELD_WAIT_MS = 2000;

// Paces the tries of one call on a file another program may hold for a
// moment: `while (!call() && wait.Again()) {}`.
class HeldWait {
public:
    // After a failed try: true, once it has waited, when the failure was a
    // hold (FILE_FAILURE_HELD) and time is left for another try. The
    // failure stays this thread's last.
    bool Again();

private:
    uint32_t waited_ = 0;
    uint32_t pause_ = 10;
};

// The system's own words for `system`, a code of FileError, in UTF-8 and
// without a line end, zero-terminated in `buffer` and cut at a character's
// end to fit `capacity`. False, the buffer empty, when it has none.
bool FileErrorText(int system, char* buffer, uint32_t capacity);

// Test hook: while set, every operation of a kind in `mask` asks `fail`
// first, with the count of such operations so far (from 1, over all
// threads), and fails without touching anything when it answers true, as a
// failure FileLastError reports; only a failing close still releases its
// handle, as a real one does. FAULT_OPEN covers temporary files' creation.
// It may be set and cleared while other threads call the layer.
enum FileFault {
    FAULT_OPEN = 1,
    FAULT_READ = 2,
    FAULT_WRITE = 4,
    FAULT_SEEK = 8,
    FAULT_LENGTH = 16,
    FAULT_MOVE = 32,
    FAULT_CLOSE = 64,
    FAULT_FLUSH = 128
};
void SetFileFaults(unsigned mask, bool (*fail)(unsigned count));

// A temporary file and what becomes of it: created, written, then kept or
// discarded; one that is neither when its owner goes is discarded. Every
// temporary file the library makes has one of these for its owner. A named
// one is held alone from its creation on, and deleted through its handle
// while still held, so that no other program gets between.
class TempFile {
public:
    TempFile() = default;
    ~TempFile() { Discard(); }
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // A new file at `path`, open for reading and writing and shared with
    // nobody; it fails if anything stands at `path`. On Linux only its owner
    // may read or write it, unless it is to become a file for others to read
    // (`ownerOnly` false), which takes the permissions new files usually
    // get. A file already held is discarded first.
    bool CreateNamed(const WideChar* path, bool ownerOnly = true);
    // A file the system deletes by itself when it is closed or the process
    // ends, however it ends; `path` is a fresh name in the folder it goes in.
    // On Windows the file has that name while it is open; on Linux it has
    // none (O_TMPFILE), unless the folder's file system cannot make such
    // files, and then the name is removed as soon as the file is made.
    bool CreateUnnamed(const WideChar* path);
    FileHandle Handle() const { return file_; }

    // A named file written through to its disk; it stays open. False, with
    // the file discarded, on failure.
    bool WriteThrough();
    // A named file written through to its disk and closed (a failed close is
    // a failure): what it holds is final. False, with the file discarded,
    // on any failure.
    bool Seal();
    // A sealed file moved to `target`, replacing what stands there as
    // FileMove does, tried again while another program holds either for a
    // moment (HeldWait). False, with the file discarded, on any failure;
    // either way the owner holds no file afterwards.
    bool KeepAs(const WideChar* target);
    // A named file written through (WriteThrough) given the name `target`
    // through its handle, replacing what stands there as FileRenameByHandle
    // does, tried again as KeepAs is; it stays open, and Release hands it
    // over. False, with the file discarded, on any failure.
    bool KeepOpenAs(const WideChar* target);
    // The kept file, now the caller's to close; the owner holds nothing.
    FileHandle Release();
    // Closed and, unless kept, deleted. Safe to call twice.
    void Discard();

private:
    // Discards the file, and answers false with the failure that led here.
    bool DiscardKeepingCause();

    FileHandle file_ = INVALID_FILE;
    // A named file's identity, so that it is deleted by its name only while
    // the name is still its own.
    FileId id_ = {0, 0, 0};
    // A named file's path until it is kept; null for an unnamed one.
    std::unique_ptr<WideChar[]> path_;
};

}  // namespace vqrzip
