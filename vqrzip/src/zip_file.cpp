#include "vqrzip/zip_file.h"

#include <new>
#include <string>
#include <utility>

#include "zip_entry_internal.h"
#include "zip_entry_list.h"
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

const uint32_t VERSION_NEEDED_DEFLATE = 20;

bool IsEndSignature(const uint8_t* at) {
    return at[0] == 0x50 && at[1] == 0x4B && at[2] == 0x05 && at[3] == 0x06;
}

// Reads exactly `length` bytes into `field`; an archive that does not hold
// them is malformed.
ZIP_Error ReadExactField(ZIP_Reader& reader, uint32_t length, ZIP_ByteString* field) {
    uint32_t start = reader.Position();
    if (ReadField(reader, length, field) != ZIP_OK) return Failure(ZIP_ERR_MEMORY);
    if (reader.Position() - start != length) return Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_FIELD_CUT_SHORT);
    return ZIP_Error();
}

ZIP_EntryInternal& Inside(ZIP_FileEntry* entry) {
    return ZIP_EntryInternal::Of(*entry);
}

// Whether `text` is whole UTF-16: no half of a surrogate pair alone.
bool IsUtf16(const WideChar* text) {
    for (const WideChar* at = text; *at; ++at) {
        const bool high = *at >= 0xD800 && *at <= 0xDBFF;
        if (high && at[1] >= 0xDC00 && at[1] <= 0xDFFF)
            ++at;
        else if (*at >= 0xD800 && *at <= 0xDFFF)
            return false;
    }
    return true;
}

bool IsAscii(const WideChar* text) {
    for (const WideChar* at = text; *at; ++at)
        if (*at >= 0x80) return false;
    return true;
}

// An object that had no memory for its inside.
const ZIP_Error& NoMemory() {
    static const ZIP_Error noMemory(ZIP_ERR_MEMORY);
    return noMemory;
}

// A fresh name in the folder of `path`. A failure is ZIP_ERR_FILE in `error`.
bool BesidePath(const WideChar* path, std::unique_ptr<WideChar[]>* beside, ZIP_Error* error) {
    if (!path) return Fail(error, Failure(ZIP_ERR_FILE));
    uint32_t length = 0;
    uint32_t folder = 0;
    for (; path[length]; ++length)
        if (path[length] == u'/' || path[length] == u'\\') folder = length + 1;
    beside->reset(new (std::nothrow) WideChar[folder + ZIP_TEMP_NAME_LENGTH + 1]);
    if (!*beside) return Fail(error, Failure(ZIP_ERR_FILE));
    for (uint32_t i = 0; i < folder; ++i) (*beside)[i] = path[i];
    return MakeTempName(beside->get() + folder) || Fail(error, FileFailure(ZIP_ERR_FILE));
}

// Offset of the end record's signature in `archive`, as
// FindEndOfCentralDirectory gives it, with the cause of a failed search.
ZIP_Error FindEndRecord(FileHandle archive, uint32_t* offset) {
    *offset = 0;
    uint32_t size = FileSize(archive);
    if (size == FILE_POSITION_INVALID) return FileFailure(ZIP_ERR_SEEK);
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
        if (!FileRead(archive, window, end - start, &got)) return FileFailure(ZIP_ERR_SEEK);
        if (got != end - start) return Failure(ZIP_ERR_SEEK);
        for (uint32_t at = untested; at-- > start;) {
            const uint8_t* candidate = window + (at - start);
            if (at == 0 || !IsEndSignature(candidate)) continue;
            if (nearest == 0) nearest = at;
            if (size - at >= ZIP_END_RECORD_SIZE &&
                EndRecordLength(static_cast<uint32_t>(candidate[20] | candidate[21] << 8)) == size - at) {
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

// The object itself only hands each call to its inside.

ZIP_File::ZIP_File() : in_(new (std::nothrow) ZIP_FileInternal) {}

ZIP_File::ZIP_File(ZIP_File&& other) noexcept
    : in_(std::exchange(other.in_, std::unique_ptr<ZIP_FileInternal>(new (std::nothrow) ZIP_FileInternal))) {}

ZIP_File& ZIP_File::operator=(ZIP_File&& other) noexcept {
    if (this != &other) {
        in_ = std::move(other.in_);
        other.in_.reset(new (std::nothrow) ZIP_FileInternal);
    }
    return *this;
}

ZIP_File::~ZIP_File() = default;

int ZIP_File::Close() {
    return in_ ? in_->Close() : ZIP_ERR_MEMORY;
}

int ZIP_File::Open(const WideChar* path, ZIP_OpenMode mode) {
    return in_ ? in_->Open(path, mode) : ZIP_ERR_MEMORY;
}

int ZIP_File::Save(ZIP_SaveMode mode) {
    return in_ ? in_->Save(mode) : ZIP_ERR_MEMORY;
}

int ZIP_File::SaveAs(const WideChar* path, ZIP_SaveAsMode mode, ZIP_NewFileAccess access) {
    return in_ ? in_->SaveAs(path, mode, access) : ZIP_ERR_MEMORY;
}

int ZIP_File::Rename(const WideChar* path) {
    return in_ ? in_->Rename(path) : ZIP_ERR_MEMORY;
}

int ZIP_File::Delete() {
    return in_ ? in_->Delete() : ZIP_ERR_MEMORY;
}

ZIP_FileEntry* ZIP_File::CreateEntry(const WideChar* name) {
    return AddEntry(NewEntry(name));
}

ZIP_FileEntry* ZIP_File::AddEntry(std::unique_ptr<ZIP_FileEntry> entry) {
    return in_ ? in_->AddEntry(std::move(entry)) : nullptr;
}

int ZIP_File::EntryCount() const {
    return in_ ? in_->EntryCount() : 0;
}

const ZIP_FileEntry* ZIP_File::Entry(int index) const {
    return in_ ? in_->Entry(index) : nullptr;
}

bool ZIP_File::IsOpen() const {
    return in_ && in_->IsOpen();
}

void ZIP_File::SetProgress(const ZIP_Progress& progress) {
    if (in_) in_->SetProgress(progress);
}

const ZIP_Error& ZIP_File::Error() const {
    return in_ ? in_->Error() : NoMemory();
}

std::unique_ptr<ZIP_FileEntry> ZIP_File::NewEntry(const WideChar* name, int* result) {
    const auto refused = [result](int code) {
        if (result) *result = code;
        return nullptr;
    };
    if (!name) return refused(ZIP_ERR_PARAM);
    // A name the code page cannot spell goes in UTF-8, so that no two names
    // collapse into one full of default characters. So does a name past
    // ASCII where the code page is UTF-8 itself: readers take a name without
    // the flag for code page 437.
    bool exact = true;
    std::unique_ptr<char[]> converted(ToAnsiCodePage(name, &exact));
    uint32_t nameFlags = 0;
    if (converted && (!exact || (!IsAscii(name) && AnsiCodePageIsUtf8()))) {
        converted.reset(ToUtf8(name));
        nameFlags = ZIP_FLAG_UTF8;
    }
    // No UTF-16 at all, or no memory for what it says.
    if (!converted) return refused(IsUtf16(name) ? ZIP_ERR_MEMORY : ZIP_ERR_PARAM);
    uint32_t length = StringLength(converted.get());
    if (length > ZIP_MAX_FIELD_LENGTH) return refused(ZIP_ERR_PARAM);
    std::unique_ptr<ZIP_FileEntry> entry = ZIP_EntryInternal::Make();
    if (!entry) return refused(ZIP_ERR_MEMORY);
    ZIP_EntryInternal& inside = Inside(entry.get());
    ZIP_EntryHeader& header = inside.Header();
    if (!header.name.Assign(converted.get(), length)) return refused(ZIP_ERR_MEMORY);
    inside.BeginStaging();
    header.flags = nameFlags;
    header.versionNeeded = VERSION_NEEDED_DEFLATE;
    header.method = ZIP_METHOD_DEFLATED;
    if (result) *result = ZIP_OK;
    return entry;
}

ZIP_FileInternal::~ZIP_FileInternal() {
    // An object that goes has no caller left to hear of a failed close.
    static_cast<void>(Close());
}

int ZIP_FileInternal::Record(ZIP_Error error, const WideChar* path) {
    // A cancelled operation concerns no file.
    if (error.code != ZIP_OK && error.code != ZIP_ERR_CANCELLED && !error.Path()) error.SetPath(path);
    error_ = std::move(error);
    return error_.code;
}

int ZIP_FileInternal::Close() {
    comment_.Clear();
    entries_.Clear();
    // A failed close of a file written to means the data may not be in it.
    ZIP_Error closed;
    if (file_ != INVALID_FILE && !FileClose(file_)) {
        closed = FileFailure(ZIP_ERR_IO);
        closed.SetPath(path_.get());
    }
    file_ = INVALID_FILE;
    path_.reset();
    readOnly_ = true;
    hasPrefix_ = false;
    dataStart_ = 0;
    centralDirOffset_ = 0;
    inPlace_ = false;
    // A close that succeeds leaves the outcome of the operation before it,
    // so that its failure can be reported once the archive is closed.
    if (closed.code == ZIP_OK) return ZIP_OK;
    return Record(std::move(closed));
}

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
        const ZIP_EntryInternal& entry = Inside(Entry(i));
        exact = entry.Header().localHeaderOffset == position;
        position += entry.LocalRecordSize();
        directoryBytes += entry.CentralRecordSize();
    }
    inPlace_ = exact && position == centralDirOffset_ && centralDirOffset_ + directoryBytes == endOffset;
    return ZIP_Error();
}

ZIP_Error ZIP_FileInternal::PlanLayout(ZIP_Layout* layout) const {
    if (uint32_t(EntryCount()) > ZIP_MAX_ENTRIES) return Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_TOO_MANY_ENTRIES);
    layout->offsets.reset(new (std::nothrow) uint32_t[static_cast<size_t>(EntryCount()) + 1]);
    // Summed in 64 bits, so that no wrapped sum can pass for an archive that
    // fits.
    uint64_t offset = dataStart_;
    uint64_t directorySize = 0;
    for (size_t i = 0; i < static_cast<size_t>(EntryCount()); ++i) {
        const ZIP_EntryInternal& entry = Inside(Entry(static_cast<int>(i)));
        const ZIP_EntryHeader& h = entry.Header();
        if (layout->offsets) layout->offsets[i] = static_cast<uint32_t>(offset);
        offset += LocalRecordLength(h.name.Length(), h.extraField.Length(), entry.DataLength());
        directorySize += entry.CentralRecordSize();
    }
    const uint64_t end = offset + directorySize + EndRecordLength(comment_.Length());
    if (end > ZIP_MAX_ARCHIVE_SIZE) return Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_TOO_LARGE);
    if (!layout->offsets) return Failure(ZIP_ERR_MEMORY);
    layout->directoryOffset = static_cast<uint32_t>(offset);
    layout->end = static_cast<uint32_t>(end);
    return ZIP_Error();
}

ZIP_Error ZIP_FileInternal::WriteCentralDirectory(ZIP_Writer& out, int count, const uint32_t* offsets,
                                                  uint32_t directoryOffset) {
    uint32_t size = 0;
    for (int i = 0; i < count; ++i) {
        ZIP_EntryInternal& entry = Inside(Entry(i));
        const int result = entry.WriteCentralHeader(out, offsets[i]);
        if (result != ZIP_OK) return out.Failure();
        size += entry.CentralRecordSize();
    }
    uint32_t total = static_cast<uint32_t>(count);
    ZIP_EndRecord end = {0, 0, total, total, size, directoryOffset, comment_.Length()};
    uint8_t fixed[ZIP_END_RECORD_SIZE];
    EncodeEndRecord(end, fixed);
    out.ReportAs(ZIP_ERR_IO);
    bool ok = out.Write(fixed, sizeof fixed) && out.Write(comment_.Data(), comment_.Length()) && out.Flush();
    return ok ? ZIP_Error() : out.Failure();
}

ZIP_FileEntry* ZIP_FileInternal::AddEntry(std::unique_ptr<ZIP_FileEntry> entry) {
    ZIP_FileEntry* added = entry.get();
    if (!added) return nullptr;
    return entries_.Append(std::move(entry)) ? added : nullptr;
}

int ZIP_FileInternal::WriteEntries(FileHandle target, ZIP_Writer& out, const ZIP_Layout& layout,
                                   const WideChar* targetPath, bool inPlaceUpdate) {
    // Records go out through one writer, so small ones share their writes.
    // In place, the file is moved only when a staged record does not follow
    // straight on from the last one written.
    ZIP_Error error;
    uint32_t position = FILE_POSITION_INVALID;
    for (size_t i = 0; i < static_cast<size_t>(EntryCount()); ++i) {
        ZIP_EntryInternal& entry = Inside(Entry(static_cast<int>(i)));
        const uint32_t offset = layout.offsets[i];
        if (entry.State() != ENTRY_STAGED && entry.State() != ENTRY_STORED)
            return Record(Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_ENTRY_EMPTY), targetPath);
        if (inPlaceUpdate) {
            if (entry.State() == ENTRY_STORED) continue;
            if (position != offset) {
                if (!out.Flush()) return Record(out.Failure(), targetPath);
                if (!SeekTo(target, offset, &error)) return Record(std::move(error), targetPath);
            }
        }
        if (entry.WriteLocalHeader(out) != ZIP_OK || entry.CopyData(out) != ZIP_OK) {
            // The entry names the folder of a spill file; the target, and the
            // archive a stored entry is read from, are this object's to name.
            const WideChar* concerned = out.Failed() ? targetPath : entry.Error().Path();
            return Record(entry.Error(), concerned ? concerned : path_.get());
        }
        position = offset + entry.LocalRecordSize();
    }
    if (!out.Flush()) return Record(out.Failure(), targetPath);
    if (inPlaceUpdate && position != layout.directoryOffset &&
        !SeekTo(target, layout.directoryOffset, &error))
        return Record(std::move(error), targetPath);
    return ZIP_OK;
}

void ZIP_FileInternal::RestoreTail(int stored, uint32_t oldLength, bool overwritten) {
    // Each step is tried whatever became of the one before, except that the
    // directory is written only where the seek landed. Only the old
    // directory's place was written over, so when nothing reached the file,
    // cutting it back is enough; otherwise the directory must be whole
    // again, or no further update may trust the file.
    std::unique_ptr<uint32_t[]> offsets(new (std::nothrow) uint32_t[static_cast<size_t>(stored) + 1]);
    for (int i = 0; offsets && i < stored; ++i)
        offsets[static_cast<size_t>(i)] = Entry(i)->Header().localHeaderOffset;
    ZIP_Writer back(file_);
    ZIP_Error ignored;
    const bool rewritten =
        offsets && SeekTo(file_, centralDirOffset_, &ignored) &&
        WriteCentralDirectory(back, stored, offsets.get(), centralDirOffset_).code == ZIP_OK;
    const bool cut = FileSetLength(file_, oldLength);
    if (!cut || (!rewritten && overwritten)) inPlace_ = false;
}

int ZIP_FileInternal::Save(ZIP_SaveMode mode) {
    if (readOnly_) return Record(Failure(ZIP_ERR_ACCESS), path_.get());
    if (file_ == INVALID_FILE) return Record(Failure(ZIP_ERR_NOT_OPEN));
    if (!inPlace_) return Record(Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_NOT_IN_PLACE), path_.get());
    ZIP_Layout layout;
    ZIP_Error error = PlanLayout(&layout);
    if (error.code == ZIP_ERR_MEMORY) return Record(std::move(error));
    if (error.code != ZIP_OK) return Record(std::move(error), path_.get());
    // What stands in the file now, to be put back if the update fails: the
    // stored entries lead the list, and their directory and end record are
    // exactly what this object writes for them.
    const uint32_t oldLength = FileSize(file_);
    if (oldLength == FILE_POSITION_INVALID) return Record(FileFailure(ZIP_ERR_SEEK), path_.get());
    int stored = 0;
    while (stored < EntryCount() && Entry(stored)->State() == ENTRY_STORED) ++stored;

    // The space is had before the first byte of the old tail is overwritten,
    // and a flushed update counts only once it is on the disk.
    ZIP_Writer out(file_, &progress_);
    int result = FileSetLength(file_, layout.end) ? ZIP_OK : Record(FileFailure(ZIP_ERR_IO), path_.get());
    if (result == ZIP_OK) result = WriteEntries(file_, out, layout, path_.get(), true);
    if (result == ZIP_OK)
        result =
            Record(WriteCentralDirectory(out, EntryCount(), layout.offsets.get(), layout.directoryOffset),
                   path_.get());
    if (result == ZIP_OK && mode == ZIP_SAVE_FLUSHED && !FileFlush(file_))
        result = Record(FileFailure(ZIP_ERR_IO), path_.get());
    if (result != ZIP_OK) {
        // The first failure is the one kept.
        RestoreTail(stored, oldLength, out.Written() > 0);
        return result;
    }
    Commit(layout);
    return ZIP_OK;
}

int ZIP_FileInternal::SaveAs(const WideChar* path, ZIP_SaveAsMode mode, ZIP_NewFileAccess access) {
    ZIP_Layout layout;
    ZIP_Error error = PlanLayout(&layout);
    if (error.code == ZIP_ERR_MEMORY) return Record(std::move(error));
    if (error.code != ZIP_OK) return Record(std::move(error), path);
    // The archive is written beside its place and moved there only when
    // whole and on its disk, so a failure or a power cut leaves whatever
    // stood there as it was.
    std::unique_ptr<WideChar[]> besidePath;
    if (!BesidePath(path, &besidePath, &error)) return Record(std::move(error), path);
    TempFile target;
    // A program that opens new files as they appear (a virus scanner) may
    // take it in the instant before it is held.
    HeldWait wait;
    bool created = false;
    while (!(created = target.CreateNamed(besidePath.get(), access == ZIP_ACCESS_OWNER_ONLY)) &&
           wait.Again()) {
    }
    if (!created) return Record(FileFailure(ZIP_ERR_FILE), besidePath.get());
    ZIP_Writer out(target.Handle(), &progress_);
    int result = ZIP_OK;
    if (hasPrefix_ && file_ != INVALID_FILE) {
        if (!SeekTo(file_, 0, &error) || !CopyBytes(file_, out, dataStart_, &error))
            result = Record(std::move(error), out.Failed() ? besidePath.get() : path_.get());
    }
    if (result == ZIP_OK) result = WriteEntries(target.Handle(), out, layout, besidePath.get(), false);
    if (result == ZIP_OK)
        result =
            Record(WriteCentralDirectory(out, EntryCount(), layout.offsets.get(), layout.directoryOffset),
                   besidePath.get());
    if (result != ZIP_OK) return result;
    if (mode == ZIP_SAVE_AND_UPDATE) {
        // Had before the file takes its name, so that no lack of memory can
        // come after it.
        std::unique_ptr<WideChar[]> kept = CopyPath(path);
        if (!kept) return Record(Failure(ZIP_ERR_MEMORY));
        // A failed flush concerns the new file; a failed rename, the target.
        if (!target.KeepOpenAs(path)) {
            const bool flushing = FileLastError().call == std::string("flush");
            return Record(FileFailure(ZIP_ERR_FILE), flushing ? besidePath.get() : path);
        }
        TakeWritten(target.Release(), std::move(kept), layout);
        return Record(ZIP_Error());
    }
    // A failed flush or close concerns the new file; a failed move, the target.
    if (!target.Seal()) return Record(FileFailure(ZIP_ERR_FILE), besidePath.get());
    if (!target.KeepAs(path)) return Record(FileFailure(ZIP_ERR_FILE), path);
    if (mode == ZIP_SAVE_AND_REOPEN) return Open(path, readOnly_ ? ZIP_OPEN_READ_ONLY : ZIP_OPEN_UPDATE);
    // Only read since it was opened, the old archive loses nothing by its close.
    static_cast<void>(Close());
    return Record(ZIP_Error());
}

void ZIP_FileInternal::TakeWritten(FileHandle file, std::unique_ptr<WideChar[]> path,
                                   const ZIP_Layout& layout) {
    // Only read since it was opened, the old archive loses nothing by its
    // close; its entries now lie in the new file.
    if (file_ != INVALID_FILE) FileClose(file_);
    file_ = file;
    path_ = std::move(path);
    readOnly_ = false;
    hasPrefix_ = dataStart_ > 0;
    inPlace_ = true;
    Commit(layout);
}

void ZIP_FileInternal::Commit(const ZIP_Layout& layout) {
    for (int i = 0; i < EntryCount(); ++i) {
        ZIP_EntryInternal& entry = Inside(Entry(i));
        entry.Header().localHeaderOffset = layout.offsets[static_cast<size_t>(i)];
        entry.BecomeStored(file_);
    }
    centralDirOffset_ = layout.directoryOffset;
}

int ZIP_FileInternal::Rename(const WideChar* path) {
    if (file_ == INVALID_FILE) return Record(Failure(ZIP_ERR_NOT_OPEN));
    if (readOnly_) return Record(Failure(ZIP_ERR_ACCESS), path_.get());
    std::unique_ptr<WideChar[]> renamed = CopyPath(path);
    if (!renamed) return Record(Failure(path ? ZIP_ERR_MEMORY : ZIP_ERR_PARAM));
    if (!FileFlush(file_)) return Record(FileFailure(ZIP_ERR_IO), path_.get());
    if (progress_.report && !progress_.report(progress_.context, 0))
        return Record(Failure(ZIP_ERR_CANCELLED));
    if (!FileRenameByHandle(file_, path)) return Record(FileFailure(ZIP_ERR_FILE), path);
    path_ = std::move(renamed);
    return Record(ZIP_Error());
}

int ZIP_FileInternal::Delete() {
    if (file_ == INVALID_FILE) return Record(Failure(ZIP_ERR_NOT_OPEN));
    if (readOnly_) return Record(Failure(ZIP_ERR_ACCESS), path_.get());
    const std::unique_ptr<WideChar[]> path = std::move(path_);
    const bool deleted = FileDeleteAndClose(file_, path.get());
    file_ = INVALID_FILE;
    static_cast<void>(Close());
    return deleted ? Record(ZIP_Error()) : Record(FileFailure(ZIP_ERR_FILE), path.get());
}

}  // namespace vqrzip
