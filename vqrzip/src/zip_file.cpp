#include "zip_file.h"

#include <cstring>
#include <new>

#include "zip_entry_list.h"
#include "zip_format.h"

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

// The first entry of `list`, which is null while there is none.
const EntryNode* First(const std::unique_ptr<ZIP_EntryList>& list) {
    return list ? list->First() : nullptr;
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

bool ZIP_EntryList::Append(std::unique_ptr<ZIP_FileEntry> entry) {
    std::unique_ptr<EntryNode> node(new (std::nothrow) EntryNode{nullptr, nullptr});
    if (!node) return false;
    try {
        index_.push_back(node.get());
    } catch (const std::bad_alloc&) {
        return false;
    }
    node->entry = entry.release();
    tail_->next = node.get();
    tail_ = node.release();
    return true;
}

void ZIP_EntryList::Clear() {
    TruncateFrom(0);
}

void ZIP_EntryList::TruncateFrom(int first) {
    if (first < 0) first = 0;
    if (first >= Count()) return;
    tail_ = first == 0 ? &head_ : index_[static_cast<size_t>(first) - 1];
    for (EntryNode* node = tail_->next; node;) {
        EntryNode* next = node->next;
        delete node->entry;
        delete node;
        node = next;
    }
    tail_->next = nullptr;
    index_.resize(static_cast<size_t>(first));
}

ZIP_FileEntry* ZIP_EntryList::At(int index) const {
    return index >= 0 && index < Count() ? index_[static_cast<size_t>(index)]->entry : nullptr;
}

ZIP_File::ZIP_File()
    : file(INVALID_FILE), readOnly(1), hasPrefix(0), dataStart(0), centralDirOffset(0), inPlace(0) {}

ZIP_File::ZIP_File(const ZIP_File& other) : ZIP_File() {
    TakeFieldsOf(other);
}

ZIP_File& ZIP_File::operator=(const ZIP_File& other) {
    if (this != &other) {
        Close();
        TakeFieldsOf(other);
    }
    return *this;
}

ZIP_File::~ZIP_File() {
    Close();
}

void ZIP_File::TakeFieldsOf(const ZIP_File& other) {
    if (other.file != INVALID_FILE || other.EntryCount() > 0 || other.comment.Data()) return;
    readOnly = other.readOnly;
    hasPrefix = other.hasPrefix;
    dataStart = other.dataStart;
    centralDirOffset = other.centralDirOffset;
    inPlace = other.inPlace;
    progress_ = other.progress_;
}

int ZIP_File::EntryCount() const {
    return entries ? entries->Count() : 0;
}

ZIP_FileEntry* ZIP_File::Entry(int index) const {
    return entries ? entries->At(index) : nullptr;
}

int ZIP_File::DiscardEntries(int first) {
    if (first < 0) return Keep(Failure(ZIP_ERR_PARAM), nullptr);
    bool storedDropped = false;
    for (int i = first; i < EntryCount() && !storedDropped; ++i)
        storedDropped = Entry(i)->State() == ENTRY_STORED;
    if (storedDropped && readOnly) return Keep(Failure(ZIP_ERR_ACCESS), path_.get());
    if (storedDropped && !inPlace) return Keep(Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_NOT_IN_PLACE), path_.get());
    if (entries) entries->TruncateFrom(first);
    // The stored entries lead the list, so what is left of them lies back to
    // back from the data start: saving writes their directory behind the
    // last of them and cuts the file there.
    if (storedDropped) return Save();
    return Keep(ZIP_Error(), nullptr);
}

int ZIP_File::Keep(const ZIP_Error& error, const WideChar* path) {
    return KeepOutcome(error, path, &error_, &errorPath_);
}

int ZIP_File::Close() {
    comment.Clear();
    entries.reset();
    if (file != INVALID_FILE) {
        FileClose(file);
        file = INVALID_FILE;
    }
    path_.reset();
    readOnly = 1;
    hasPrefix = 0;
    dataStart = 0;
    centralDirOffset = 0;
    inPlace = 0;
    return ZIP_OK;
}

int ZIP_File::Open(const WideChar* path, uint8_t readOnlyFlag) {
    Close();
    readOnly = readOnlyFlag ? 1 : 0;
    ScopedFile opened(readOnly ? FileOpen(path, ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE)
                               : FileOpen(path, ACCESS_READ_WRITE, SHARE_NONE, OPEN_EXISTING_FILE));
    if (!opened) return Keep(FileFailure(ZIP_ERR_NOT_OPEN), path);
    ZIP_Error error = ReadCentralDirectory(opened.Get());
    if (error.code == ZIP_OK) {
        path_ = CopyPath(path);
        if (!path_) error = Failure(ZIP_ERR_MEMORY);
    }
    if (error.code != ZIP_OK) {
        opened.Reset();
        Close();
        return Keep(error, path);
    }
    file = opened.Release();
    hasPrefix = dataStart > 0 ? 1 : 0;
    return Keep(ZIP_Error(), nullptr);
}

int ZIP_File::FindEndOfCentralDirectory(FileHandle archive, uint32_t* offset) {
    return FindEndRecord(archive, offset).code;
}

ZIP_Error ZIP_File::ReadCentralDirectory(FileHandle archive) {
    ZIP_Reader directory(archive);
    ZIP_Reader local(archive);
    ZIP_Error error = ReadRecords(archive, directory, local);
    // What a failed seek or read cut short is no damage of the archive's.
    if (error.code == ZIP_ERR_FORMAT && directory.Error().code != ZIP_OK) return directory.Error();
    if (error.code == ZIP_ERR_FORMAT && local.Error().code != ZIP_OK) return local.Error();
    return error;
}

ZIP_Error ZIP_File::ReadEntry(ZIP_Reader& directory, uint32_t directoryEnd, ZIP_Reader& local,
                              FileHandle archive, ZIP_FileEntry* entry) {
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
    if (error.code == ZIP_OK)
        error = ReadExactField(directory, central.extraLength, &entry->centralExtraField);
    if (error.code == ZIP_OK) error = ReadExactField(directory, central.commentLength, &entry->comment);
    if (error.code != ZIP_OK) return error;

    ZIP_LocalHeader header;
    if (!local.Seek(central.localHeaderOffset)) return Failure(ZIP_ERR_SEEK);
    if (local.Read(fixed, ZIP_LOCAL_HEADER_SIZE) != ZIP_LOCAL_HEADER_SIZE ||
        !DecodeLocalHeader(fixed, &header))
        return Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_LOCAL_HEADER_SIGNATURE);
    error = ReadExactField(local, header.nameLength, &entry->name);
    if (error.code == ZIP_OK) error = ReadExactField(local, header.extraLength, &entry->extraField);
    if (error.code != ZIP_OK) return error;

    entry->versionMadeBy = central.versionMadeBy;
    entry->versionNeeded = header.versionNeeded;
    entry->flags = header.flags;
    entry->method = static_cast<int32_t>(header.method);
    entry->time = header.time;
    entry->date = header.date;
    entry->crc = header.crc;
    entry->compressedSize = header.compressedSize;
    entry->uncompressedSize = header.uncompressedSize;
    entry->diskNumberStart = central.diskNumberStart;
    entry->internalAttributes = central.internalAttributes;
    entry->externalAttributes = central.externalAttributes;
    entry->localHeaderOffset = central.localHeaderOffset;
    entry->state_ = ENTRY_STORED;
    entry->archiveFile_ = archive;
    entry->dataOffset_ =
        central.localHeaderOffset + ZIP_LOCAL_HEADER_SIZE + header.nameLength + header.extraLength;
    entry->dataLength_ = header.compressedSize;

    bool agree = header.versionNeeded == central.versionNeeded && header.flags == central.flags &&
                 header.method == central.method && header.time == central.time &&
                 header.date == central.date && header.crc == central.crc &&
                 header.compressedSize == central.compressedSize &&
                 header.uncompressedSize == central.uncompressedSize && entry->name.Equals(centralName);
    return agree ? ZIP_Error() : Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_HEADERS_DIFFER);
}

ZIP_Error ZIP_File::ReadRecords(FileHandle archive, ZIP_Reader& directory, ZIP_Reader& local) {
    uint32_t endOffset;
    ZIP_Error error = FindEndRecord(archive, &endOffset);
    if (error.code != ZIP_OK) return error;
    if (endOffset == 0) return Failure(ZIP_ERR_IO);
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
    error = ReadExactField(directory, end.commentLength < held ? end.commentLength : held, &comment);
    if (error.code != ZIP_OK) return error;
    if (end.thisDisk != 0 || end.directoryDisk != 0) return Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_MULTI_DISK);
    if (end.diskEntries != end.totalEntries) return Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_ENTRY_COUNTS_DIFFER);

    centralDirOffset = end.directoryOffset;
    if (!directory.Seek(centralDirOffset)) return Failure(ZIP_ERR_SEEK);
    // Nothing is read beyond the directory the end record declares.
    uint64_t directoryEnd = uint64_t(centralDirOffset) + end.directorySize;
    if (directoryEnd > endOffset) return Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_DIRECTORY_OUT_OF_BOUNDS);
    uint32_t lowest = centralDirOffset;
    for (uint32_t i = 0; i < end.totalEntries; ++i) {
        std::unique_ptr<ZIP_FileEntry> entry(new (std::nothrow) ZIP_FileEntry);
        if (!entry) return Failure(ZIP_ERR_MEMORY);
        error = ReadEntry(directory, static_cast<uint32_t>(directoryEnd), local, archive, entry.get());
        if (error.code != ZIP_OK) return error;
        if (entry->localHeaderOffset < lowest) lowest = entry->localHeaderOffset;
        if (!AddEntry(std::move(entry))) return Failure(ZIP_ERR_MEMORY);
    }
    // Bytes left would be records the count leaves out, which other readers
    // list: writing the archive anew would drop them.
    if (directory.Position() != directoryEnd) return Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_DIRECTORY_COUNT);
    dataStart = lowest;

    // Whether Save may write where the old central directory stood; counted
    // in 64 bits so that no wrapped sum can pass for a match.
    uint64_t position = dataStart;
    uint64_t directoryBytes = 0;
    bool exact = EndRecordLength(end.commentLength) == size - endOffset;
    for (const EntryNode* node = First(entries); node && exact; node = node->next) {
        const ZIP_FileEntry* entry = node->entry;
        exact = entry->localHeaderOffset == position;
        position += LocalRecordLength(entry->name.Length(), entry->extraField.Length(), entry->DataLength());
        directoryBytes += entry->CentralRecordSize();
    }
    exact = exact && position == centralDirOffset && centralDirOffset + directoryBytes == endOffset;
    inPlace = exact ? 1 : 0;
    return ZIP_Error();
}

int ZIP_File::AssignOffsets() {
    uint32_t offset = dataStart;
    for (const EntryNode* node = First(entries); node; node = node->next) {
        node->entry->localHeaderOffset = offset;
        offset += node->entry->LocalRecordSize();
    }
    centralDirOffset = offset;
    return ZIP_OK;
}

uint32_t ZIP_File::CentralDirectorySize() const {
    uint32_t size = 0;
    for (const EntryNode* node = First(entries); node; node = node->next)
        size += node->entry->CentralRecordSize();
    return size;
}

ZIP_Error ZIP_File::CheckLimits() const {
    if (uint32_t(EntryCount()) > ZIP_MAX_ENTRIES) return Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_TOO_MANY_ENTRIES);
    uint64_t size = uint64_t(dataStart) + EndRecordLength(comment.Length());
    for (const EntryNode* node = First(entries); node; node = node->next) {
        const ZIP_FileEntry* entry = node->entry;
        size += LocalRecordLength(entry->name.Length(), entry->extraField.Length(), entry->DataLength()) +
                entry->CentralRecordSize();
    }
    return size <= ZIP_MAX_ARCHIVE_SIZE ? ZIP_Error() : Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_TOO_LARGE);
}

ZIP_Error ZIP_File::WriteCentralDirectory(ZIP_Writer& out, int count, uint32_t directoryOffset) {
    uint32_t size = 0;
    const EntryNode* node = First(entries);
    for (int i = 0; i < count; ++i, node = node->next) {
        int result = node->entry->WriteCentralHeader(out);
        if (result != ZIP_OK) return out.Failure(result);
        size += node->entry->CentralRecordSize();
    }
    uint32_t total = static_cast<uint32_t>(count);
    ZIP_EndRecord end = {0, 0, total, total, size, directoryOffset, comment.Length()};
    uint8_t fixed[ZIP_END_RECORD_SIZE];
    EncodeEndRecord(end, fixed);
    bool ok = out.Write(fixed, sizeof fixed) && out.Write(comment.Data(), comment.Length()) && out.Flush();
    return ok ? ZIP_Error() : out.Failure(ZIP_ERR_IO);
}

ZIP_FileEntry* ZIP_File::CreateEntry(const WideChar* name) {
    return AddEntry(NewEntry(name));
}

ZIP_FileEntry* ZIP_File::AddEntry(std::unique_ptr<ZIP_FileEntry> entry) {
    ZIP_FileEntry* added = entry.get();
    if (!added) return nullptr;
    if (!entries) entries.reset(new (std::nothrow) ZIP_EntryList);
    return entries && entries->Append(std::move(entry)) ? added : nullptr;
}

std::unique_ptr<ZIP_FileEntry> ZIP_File::NewEntry(const WideChar* name) {
    if (!name) return nullptr;
    // A name the code page cannot spell goes in UTF-8, so that no two names
    // collapse into one full of default characters.
    bool exact = true;
    std::unique_ptr<char[]> converted(ToAnsiCodePage(name, &exact));
    uint32_t nameFlags = 0;
    if (converted && !exact) {
        converted.reset(ToUtf8(name));
        nameFlags = ZIP_FLAG_UTF8;
    }
    if (!converted) return nullptr;
    uint32_t length = StringLength(converted.get());
    std::unique_ptr<ZIP_FileEntry> entry(new (std::nothrow) ZIP_FileEntry);
    if (!entry || length > ZIP_MAX_FIELD_LENGTH || !entry->name.Assign(converted.get(), length))
        return nullptr;
    entry->state_ = ENTRY_STAGED;
    entry->flags = nameFlags;
    entry->versionNeeded = VERSION_NEEDED_DEFLATE;
    entry->method = ZIP_METHOD_DEFLATED;
    return entry;
}

// Writes each entry's local record at the target's position in list order;
// in place, stored records are already there and only staged ones are written.
int ZIP_File::WriteEntries(FileHandle target, ZIP_Writer& out, const WideChar* targetPath,
                           bool inPlaceUpdate) {
    // Records go out through one writer, so small ones share their writes.
    // In place, the file is moved only when a staged record does not follow
    // straight on from the last one written.
    ZIP_Error error;
    uint32_t position = FILE_POSITION_INVALID;
    for (const EntryNode* node = First(entries); node; node = node->next) {
        ZIP_FileEntry* entry = node->entry;
        if (entry->State() != ENTRY_STAGED && entry->State() != ENTRY_STORED)
            return Keep(Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_ENTRY_EMPTY), targetPath);
        if (inPlaceUpdate) {
            if (entry->State() == ENTRY_STORED) continue;
            if (position != entry->localHeaderOffset) {
                if (!out.Flush()) return Keep(out.Failure(ZIP_ERR_FILE), targetPath);
                if (!SeekTo(target, entry->localHeaderOffset, &error)) return Keep(error, targetPath);
            }
        }
        if (entry->WriteLocalHeader(out) != ZIP_OK || entry->CopyData(out) != ZIP_OK) {
            // The entry names the folder of a spill file; the target, and the
            // archive a stored entry is read from, are this object's to name.
            const WideChar* concerned = out.Failed() ? targetPath : entry->ErrorPath();
            return Keep(entry->Error(), concerned ? concerned : path_.get());
        }
        position = entry->localHeaderOffset + entry->LocalRecordSize();
    }
    // What is still gathered is the end of a copy.
    if (!out.Flush()) return Keep(out.Failure(ZIP_ERR_FILE), targetPath);
    if (inPlaceUpdate && position != centralDirOffset && !SeekTo(target, centralDirOffset, &error))
        return Keep(error, targetPath);
    return ZIP_OK;
}

int ZIP_File::Save() {
    if (readOnly) return Keep(Failure(ZIP_ERR_ACCESS), path_.get());
    if (file == INVALID_FILE) return Keep(Failure(ZIP_ERR_NOT_OPEN), nullptr);
    if (!inPlace) return Keep(Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_NOT_IN_PLACE), path_.get());
    ZIP_Error error = CheckLimits();
    if (error.code != ZIP_OK) return Keep(error, path_.get());
    // What stands in the file now, to be put back if the update fails: the
    // stored entries lead the list, and their directory and end record are
    // exactly what this object writes for them.
    uint32_t oldLength = FileSize(file);
    if (oldLength == FILE_POSITION_INVALID) return Keep(FileFailure(ZIP_ERR_SEEK), path_.get());
    uint32_t oldDirectoryOffset = centralDirOffset;
    int stored = 0;
    while (stored < EntryCount() && Entry(stored)->State() == ENTRY_STORED) ++stored;

    AssignOffsets();
    // The space is had before the first byte of the old tail is overwritten.
    uint32_t length = centralDirOffset + CentralDirectorySize() + EndRecordLength(comment.Length());
    ZIP_Writer out(file, &progress_);
    int result = FileSetLength(file, length) ? ZIP_OK : Keep(FileFailure(ZIP_ERR_IO), path_.get());
    if (result == ZIP_OK) result = WriteEntries(file, out, path_.get(), true);
    if (result == ZIP_OK)
        result = Keep(WriteCentralDirectory(out, EntryCount(), centralDirOffset), path_.get());
    if (result != ZIP_OK) {
        // The first failure is the one kept. Each step of putting the old
        // tail back is tried whatever became of the one before, except that
        // the directory is written only where the seek landed. Only the old
        // directory's place was written over, so when nothing reached the
        // file, cutting it back is enough; otherwise the directory must be
        // whole again, or no further update may trust the file.
        centralDirOffset = oldDirectoryOffset;
        ZIP_Writer back(file);
        bool rewritten = SeekTo(file, oldDirectoryOffset, &error) &&
                         WriteCentralDirectory(back, stored, oldDirectoryOffset).code == ZIP_OK;
        bool cut = FileSetLength(file, oldLength);
        if (!cut || (!rewritten && out.Written() > 0)) inPlace = 0;
        return result;
    }
    for (const EntryNode* node = First(entries); node; node = node->next)
        if (node->entry->State() == ENTRY_STAGED) node->entry->BecomeStored(file);
    return ZIP_OK;
}

int ZIP_File::SaveAs(const WideChar* path, uint8_t reopen) {
    ZIP_Error error = CheckLimits();
    if (error.code != ZIP_OK) return Keep(error, path);
    // The archive is written beside its place and moved there only when
    // whole and on its disk, so a failure or a power cut leaves whatever
    // stood there as it was.
    std::unique_ptr<WideChar[]> besidePath;
    if (!BesidePath(path, &besidePath, &error)) return Keep(error, path);
    TempFile target;
    // The archive is the user's to hand on: it gets the permissions new files
    // usually get.
    if (!target.CreateNamed(besidePath.get(), false))
        return Keep(FileFailure(ZIP_ERR_FILE), besidePath.get());
    ZIP_Writer out(target.Handle(), &progress_);
    int result = ZIP_OK;
    if (hasPrefix && file != INVALID_FILE) {
        if (!SeekTo(file, 0, &error) || !CopyBytes(file, out, dataStart, &error))
            result = Keep(error, out.Failed() ? besidePath.get() : path_.get());
    }
    if (result == ZIP_OK) {
        AssignOffsets();
        result = WriteEntries(target.Handle(), out, besidePath.get(), false);
    }
    if (result == ZIP_OK)
        result = Keep(WriteCentralDirectory(out, EntryCount(), centralDirOffset), besidePath.get());
    if (result == ZIP_OK && !target.KeepAs(path)) {
        // A failed move concerns the target; a failed flush or close, the new file.
        const char* call = FileLastError().call;
        bool moving = call && strcmp(call, "move") == 0;
        result = Keep(FileFailure(ZIP_ERR_FILE), moving ? path : besidePath.get());
    }
    if (result != ZIP_OK) return result;
    if (reopen) return Open(path, readOnly);
    Close();
    return Keep(ZIP_Error(), nullptr);
}

}  // namespace vqrzip
