/*
 * Reads, extends and writes ZIP archives, keeping the entries in a singly linked list in directory
 * order. Open loads the central directory and the local headers into stored entries, whose data
 * stays in the open file, while CreateEntry appends staged entries whose data waits in a temporary
 * file. Save writes just the staged records over the old central directory and then a new
 * directory behind them; SaveAs writes the whole archive to another file. Both first run
 * CheckLimits and then AssignOffsets, because the headers carry the offsets and the 32-bit sums
 * rely on the size check. The layout lives in dataStart, centralDirOffset and inPlace, which
 * ReadCentralDirectory sets and Close resets.
 */
#include "zip_file.h"

#include <new>

namespace vqrzip {

namespace {

// The end record must start within this many bytes of the end of the file.
const uint32_t END_SEARCH_REACH = 0xFFFF;
const uint32_t END_SEARCH_STEP = 1024;
// The extra 4 bytes are the overlap between neighbouring windows, so the step and the window must
// change together.
const uint32_t END_SEARCH_WINDOW = END_SEARCH_STEP + 4;

const uint32_t VERSION_NEEDED_DEFLATE = 20;

// Reads one central directory header and the local header it points at into
// `entry`, which becomes a stored entry of `archive`.
int ReadEntry(ZIP_Reader& directory, ZIP_Reader& local, FileHandle archive, ZIP_FileEntry* entry) {
    // The entry takes its shared fields from the local header; the central copies stay in local
    // variables for the comparison at the end. Made-by version, attributes, offset and comment
    // exist only in the central header. On an error the entry may be half filled, and the caller
    // deletes it.
    uint32_t signature;
    ReadLE32(directory, &signature);
    if (signature != ZIP_CENTRAL_SIGNATURE) return ZIP_ERR_FORMAT;
    uint32_t needed, flags, method, time, date, crc, compressed, uncompressed;
    uint32_t nameLength, extraLength, commentLength;
    ReadLE16(directory, &entry->versionMadeBy);
    ReadLE16(directory, &needed);
    ReadLE16(directory, &flags);
    ReadLE16(directory, &method);
    ReadLE16(directory, &time);
    ReadLE16(directory, &date);
    ReadLE32(directory, &crc);
    ReadLE32(directory, &compressed);
    ReadLE32(directory, &uncompressed);
    ReadLE16(directory, &nameLength);
    ReadLE16(directory, &extraLength);
    ReadLE16(directory, &commentLength);
    ReadLE16(directory, &entry->diskNumberStart);
    ReadLE16(directory, &entry->internalAttributes);
    ReadLE32(directory, &entry->externalAttributes);
    ReadLE32(directory, &entry->localHeaderOffset);
    ZIP_ByteString centralName;
    int result = ReadField(directory, nameLength, &centralName);
    if (result == ZIP_OK) result = ReadField(directory, extraLength, &entry->centralExtraField);
    if (result == ZIP_OK) result = ReadField(directory, commentLength, &entry->comment);
    if (result != ZIP_OK) return result;

    if (!local.Seek(entry->localHeaderOffset)) return ZIP_ERR_SEEK;
    ReadLE32(local, &signature);
    if (signature != ZIP_LOCAL_SIGNATURE) return ZIP_ERR_FORMAT;
    uint32_t localMethod;
    ReadLE16(local, &entry->versionNeeded);
    ReadLE16(local, &entry->flags);
    ReadLE16(local, &localMethod);
    entry->method = static_cast<int32_t>(localMethod);
    ReadLE16(local, &entry->time);
    ReadLE16(local, &entry->date);
    ReadLE32(local, &entry->crc);
    ReadLE32(local, &entry->compressedSize);
    ReadLE32(local, &entry->uncompressedSize);
    // The lengths are read again because the local name and extra field may differ in size from
    // the central ones, and the data offset below depends on the local ones.
    ReadLE16(local, &nameLength);
    ReadLE16(local, &extraLength);
    result = ReadField(local, nameLength, &entry->name);
    if (result == ZIP_OK) result = ReadField(local, extraLength, &entry->extraField);
    if (result != ZIP_OK) return result;

    entry->state = ENTRY_STORED;
    // The entry only borrows this handle; ZIP_File closes it, after deleting the entries.
    entry->archiveFile = archive;
    entry->dataOffset = entry->localHeaderOffset + ZIP_LOCAL_HEADER_SIZE + nameLength + extraLength;
    entry->dataLength = entry->compressedSize;

    // The extra fields are not compared, since the two headers may carry different ones. An entry
    // whose local header leaves CRC and sizes at zero, with the real values only in the directory,
    // is refused here.
    bool agree = entry->versionNeeded == needed && entry->flags == flags && localMethod == method &&
                 entry->time == time && entry->date == date && entry->crc == crc &&
                 entry->compressedSize == compressed && entry->uncompressedSize == uncompressed &&
                 entry->name.Equals(centralName);
    return agree ? ZIP_OK : ZIP_ERR_FORMAT;
}

}  // namespace

ZIP_File::ZIP_File()
    : entries{nullptr, nullptr},
      file(INVALID_FILE),
      readOnly(1),
      hasPrefix(0),
      dataStart(0),
      centralDirOffset(0),
      inPlace(0) {}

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

// Copies only from an archive with no open file, no entries and no comment, since two objects
// owning the same handle and nodes would release them twice. From any other source nothing is
// taken: the copy constructor leaves a fresh archive, and assignment leaves the target closed.
void ZIP_File::TakeFieldsOf(const ZIP_File& other) {
    if (other.file != INVALID_FILE || other.entries.next || other.comment.Data()) return;
    readOnly = other.readOnly;
    hasPrefix = other.hasPrefix;
    dataStart = other.dataStart;
    centralDirOffset = other.centralDirOffset;
    inPlace = other.inPlace;
}

// `entries` is a head node without an entry of its own, so an empty list returns its address and
// Link needs no special case.
EntryNode* ZIP_File::LastNode() {
    EntryNode* node = &entries;
    while (node->next) node = node->next;
    return node;
}

// Returns null when memory runs out; the list is then unchanged and the caller still owns `entry`.
EntryNode* ZIP_File::Link(EntryNode* last, ZIP_FileEntry* entry) {
    EntryNode* node = new (std::nothrow) EntryNode{entry, nullptr};
    if (node) last->next = node;
    return node;
}

EntryNode* ZIP_File::PopFirst() {
    EntryNode* first = entries.next;
    if (first) entries.next = first->next;
    return first;
}

int ZIP_File::EntryCount() const {
    int count = 0;
    for (const EntryNode* node = entries.next; node; node = node->next) ++count;
    return count;
}

// A negative index skips the loop and fails the final test, and an index past the end runs out of
// nodes; both give null.
ZIP_FileEntry* ZIP_File::Entry(int index) const {
    const EntryNode* node = entries.next;
    for (; node && index > 0; --index) node = node->next;
    return node && index == 0 ? node->entry : nullptr;
}

// Deletes each entry, so pointers handed out by CreateEntry and Entry are dead afterwards.
// readOnly goes back to 1, which makes Save refuse until a writable Open.
int ZIP_File::Close() {
    comment.Clear();
    while (EntryNode* node = PopFirst()) {
        delete node->entry;
        delete node;
    }
    if (file != INVALID_FILE) {
        FileClose(file);
        file = INVALID_FILE;
    }
    readOnly = 1;
    hasPrefix = 0;
    dataStart = 0;
    centralDirOffset = 0;
    inPlace = 0;
    return ZIP_OK;
}

int ZIP_File::Open(const WideChar* path, uint8_t readOnlyFlag) {
    Close();
    // Set after Close, which would otherwise put it back to 1.
    readOnly = readOnlyFlag ? 1 : 0;
    FileHandle opened = readOnly ? FileOpen(path, ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE, false)
                                 : FileOpen(path, ACCESS_READ_WRITE, SHARE_NONE, OPEN_EXISTING_FILE, false);
    if (opened == INVALID_FILE) return ZIP_ERR_NOT_OPEN;
    int result = ReadCentralDirectory(opened);
    if (result == ZIP_OK) {
        file = opened;
        hasPrefix = dataStart > 0 ? 1 : 0;
    } else {
        // `file` is not set yet, so Close would miss this handle; Close is still needed for the
        // comment and the entries read before the error.
        FileClose(opened);
        Close();
    }
    return result;
}

// Searches backwards in windows and leaves `offset` at 0 when nothing is found. For a file of 3000
// bytes the windows start at 1972, 948 and 0, each 1028 bytes long, so the first two share bytes
// 1972 to 1975.
int ZIP_File::FindEndOfCentralDirectory(FileHandle archive, uint32_t* offset) {
    *offset = 0;
    uint32_t size = FileSize(archive);
    if (size == FILE_POSITION_INVALID) return ZIP_ERR_SEEK;
    uint32_t reach = size < END_SEARCH_REACH ? size : END_SEARCH_REACH;
    uint8_t window[END_SEARCH_WINDOW];
    // Windows overlap by 4 bytes so a signature across their border is seen.
    for (uint32_t back = 4; back < reach;) {
        back = reach - back > END_SEARCH_STEP ? back + END_SEARCH_STEP : reach;
        uint32_t start = size - back;
        uint32_t length = back < END_SEARCH_WINDOW ? back : END_SEARCH_WINDOW;
        uint32_t got = 0;
        // A failed seek or read ends the search as not found, and the caller sees offset 0 rather
        // than an error code.
        if (start >= ZIP_MAX_ARCHIVE_SIZE ||
            FileSeek(archive, static_cast<int32_t>(start), ORIGIN_BEGIN) != start ||
            !FileRead(archive, window, length, &got) || got != length)
            return ZIP_OK;
        // Runs from the last place where 4 bytes still fit down to 0, so the signature nearest the
        // end of the file wins.
        for (uint32_t i = length - 4 + 1; i-- > 0;) {
            if (window[i] == 0x50 && window[i + 1] == 0x4B && window[i + 2] == 0x05 &&
                window[i + 3] == 0x06) {
                *offset = start + i;
                return ZIP_OK;
            }
        }
    }
    return ZIP_OK;
}

// On an error the comment and the entries linked so far stay in the object; Open clears them.
// `archive` stays the caller's to close.
int ZIP_File::ReadCentralDirectory(FileHandle archive) {
    uint32_t endOffset;
    if (FindEndOfCentralDirectory(archive, &endOffset) != ZIP_OK) return ZIP_ERR_SEEK;
    if (endOffset == 0) return ZIP_ERR_IO;

    ZIP_Reader directory(archive);
    directory.Seek(endOffset);
    uint32_t signature, thisDisk, directoryDisk, diskEntries, totalEntries, directorySize, commentLength;
    ReadLE32(directory, &signature);
    if (signature != ZIP_END_SIGNATURE) return ZIP_ERR_FORMAT;
    ReadLE16(directory, &thisDisk);
    ReadLE16(directory, &directoryDisk);
    ReadLE16(directory, &diskEntries);
    ReadLE16(directory, &totalEntries);
    ReadLE32(directory, &directorySize);
    ReadLE32(directory, &centralDirOffset);
    ReadLE16(directory, &commentLength);
    int result = ReadField(directory, commentLength, &comment);
    if (result != ZIP_OK) return result;
    // Archives split over several disks are not supported.
    if (thisDisk != 0 || directoryDisk != 0 || diskEntries != totalEntries) return ZIP_ERR_FORMAT;

    if (!directory.Seek(centralDirOffset)) return ZIP_ERR_SEEK;
    // Starting from the directory offset gives an archive without entries a dataStart equal to
    // centralDirOffset, so everything before the directory counts as prefix.
    uint32_t lowest = centralDirOffset;
    // A second reader lets the local headers be visited without moving `directory` away from the
    // next central header.
    ZIP_Reader local(archive);
    EntryNode* last = LastNode();
    for (uint32_t i = 0; i < totalEntries; ++i) {
        ZIP_FileEntry* entry = new (std::nothrow) ZIP_FileEntry;
        if (!entry) return ZIP_ERR_MEMORY;
        result = ReadEntry(directory, local, archive, entry);
        EntryNode* node = result == ZIP_OK ? Link(last, entry) : nullptr;
        if (!node) {
            // An entry that was not linked belongs to nobody else. A good result at this point
            // means that Link ran out of memory.
            delete entry;
            return result == ZIP_OK ? ZIP_ERR_MEMORY : result;
        }
        last = node;
        if (entry->localHeaderOffset < lowest) lowest = entry->localHeaderOffset;
    }
    dataStart = lowest;

    // Whether Save may write where the old central directory stood; counted
    // in 64 bits so that no wrapped sum can pass for a match.
    uint64_t position = dataStart;
    bool exact = !directory.WasShort() && !local.WasShort();
    uint64_t directoryBytes = 0;
    for (const EntryNode* node = entries.next; node && exact; node = node->next) {
        const ZIP_FileEntry* entry = node->entry;
        exact = entry->localHeaderOffset == position;
        position += uint64_t(ZIP_LOCAL_HEADER_SIZE) + entry->name.Length() + entry->extraField.Length() +
                    entry->dataLength;
        directoryBytes += entry->CentralRecordSize();
    }
    exact = exact && position == centralDirOffset && centralDirOffset + directoryBytes == endOffset &&
            uint64_t(endOffset) + ZIP_END_RECORD_SIZE + comment.Length() == FileSize(archive);
    // An archive that does not match still opens and can go through SaveAs; only Save refuses it.
    inPlace = exact ? 1 : 0;
    return ZIP_OK;
}

// Lays the records back to back from dataStart. In an archive that is inPlace the stored entries
// come out at the offsets they already have, which lets Save leave them alone.
int ZIP_File::AssignOffsets() {
    uint32_t offset = dataStart;
    for (EntryNode* node = entries.next; node; node = node->next) {
        node->entry->localHeaderOffset = offset;
        offset += node->entry->LocalRecordSize();
    }
    centralDirOffset = offset;
    return ZIP_OK;
}

// Goes into the end record, so it has to equal what the WriteCentralHeader calls put out.
uint32_t ZIP_File::CentralDirectorySize() const {
    uint32_t size = 0;
    for (const EntryNode* node = entries.next; node; node = node->next)
        size += node->entry->CentralRecordSize();
    return size;
}

// Adds up the complete archive in 64 bits: prefix, local records, directory and end record.
// Passing it keeps the 32-bit offsets from wrapping and lets them fit the int32_t that FileSeek
// takes.
int ZIP_File::CheckLimits() const {
    uint64_t size = uint64_t(dataStart) + ZIP_END_RECORD_SIZE + comment.Length();
    uint32_t count = 0;
    for (const EntryNode* node = entries.next; node; node = node->next) {
        const ZIP_FileEntry* entry = node->entry;
        ++count;
        size += uint64_t(ZIP_LOCAL_HEADER_SIZE) + entry->name.Length() + entry->extraField.Length() +
                entry->dataLength + entry->CentralRecordSize();
    }
    return count <= ZIP_MAX_ENTRIES && size <= ZIP_MAX_ARCHIVE_SIZE ? ZIP_OK : ZIP_ERR_FORMAT;
}

// Writes from the current position of `target`, which must already be centralDirOffset.
int ZIP_File::WriteCentralDirectory(FileHandle target) {
    ZIP_Writer out(target);
    for (const EntryNode* node = entries.next; node; node = node->next) {
        int result = node->entry->WriteCentralHeader(out);
        if (result != ZIP_OK) return result;
    }
    uint32_t count = static_cast<uint32_t>(EntryCount());
    // The two zeros are the disk numbers, and the count appears once for this disk and once for
    // the whole archive. The chain stops at the first failed write, and Flush comes last because
    // the writer buffers.
    bool ok = WriteLE(out, ZIP_END_SIGNATURE, 4) && WriteLE(out, 0, 2) && WriteLE(out, 0, 2) &&
              WriteLE(out, count, 2) && WriteLE(out, count, 2) && WriteLE(out, CentralDirectorySize(), 4) &&
              WriteLE(out, centralDirOffset, 4) && WriteLE(out, comment.Length(), 2) &&
              out.Write(comment.Data(), comment.Length()) && out.Flush();
    return ok ? ZIP_OK : ZIP_ERR_IO;
}

// Returns null on any failure. The archive owns the entry, so the pointer is good only until
// Close, which Open and a successful SaveAs also run.
ZIP_FileEntry* ZIP_File::CreateEntry(const WideChar* name) {
    if (!name) return nullptr;
    char* converted = ToAnsiCodePage(name);
    if (!converted) return nullptr;
    uint32_t length = StringLength(converted);
    ZIP_FileEntry* entry = new (std::nothrow) ZIP_FileEntry;
    bool made = entry && length <= ZIP_MAX_FIELD_LENGTH && entry->name.Assign(converted, length);
    delete[] converted;
    if (made) {
        entry->tempPath = new (std::nothrow) WideChar[ZIP_TEMP_PATH_CAPACITY];
        made = entry->tempPath != nullptr;
    }
    if (made) {
        // MakeTempPath is told of one slot less, so this last one stays a terminator.
        entry->tempPath[ZIP_TEMP_PATH_CAPACITY - 1] = 0;
        made = MakeTempPath(entry->tempPath, ZIP_TEMP_PATH_CAPACITY - 1);
    }
    FileHandle created =
        made ? FileOpen(entry->tempPath, ACCESS_READ_WRITE, SHARE_NONE, CREATE_ALWAYS_FILE, true)
             : INVALID_FILE;
    if (created == INVALID_FILE) {
        delete entry;
        return nullptr;
    }
    // Creating the file claims the temporary name; the handle itself is not kept.
    FileClose(created);
    // Staged only now, so a failed creation deletes no file of another.
    entry->state = ENTRY_STAGED;
    entry->versionNeeded = VERSION_NEEDED_DEFLATE;
    entry->method = 8;
    if (!Link(LastNode(), entry)) {
        delete entry;
        return nullptr;
    }
    return entry;
}

int ZIP_File::Save() {
    if (readOnly) return ZIP_ERR_ACCESS;
    if (file == INVALID_FILE) return ZIP_ERR_NOT_OPEN;
    if (!inPlace) return ZIP_ERR_FORMAT;
    int result = CheckLimits();
    if (result != ZIP_OK) return result;
    AssignOffsets();

    // Stored records are already in place; the file is only moved when a
    // staged record does not follow straight on from the last one written.
    uint32_t position = FILE_POSITION_INVALID;
    // If the stored records end at 500 and two staged ones take 120 bytes each, the first needs a
    // seek to 500, the second follows on at 620, and the directory goes to 740 without another
    // seek.
    for (EntryNode* node = entries.next; node && result == ZIP_OK; node = node->next) {
        ZIP_FileEntry* entry = node->entry;
        if (entry->state == ENTRY_STORED) continue;
        if (entry->state != ENTRY_STAGED) {
            result = ZIP_ERR_FORMAT;
            break;
        }
        if (position != entry->localHeaderOffset &&
            FileSeek(file, static_cast<int32_t>(entry->localHeaderOffset), ORIGIN_BEGIN) !=
                entry->localHeaderOffset) {
            result = ZIP_ERR_SEEK;
            break;
        }
        result = entry->WriteLocalHeader(file);
        if (result == ZIP_OK) result = entry->CopyData(file);
        if (result != ZIP_OK) break;
        position = entry->localHeaderOffset + entry->LocalRecordSize();
        // From here on the entry reads its data from the archive, so its temporary file goes only
        // after the copy has succeeded.
        FileDelete(entry->tempPath);
        delete[] entry->tempPath;
        entry->tempPath = nullptr;
        entry->state = ENTRY_STORED;
        entry->archiveFile = file;
        entry->dataOffset = entry->localHeaderOffset + ZIP_LOCAL_HEADER_SIZE + entry->name.Length() +
                            entry->extraField.Length();
        entry->dataLength = entry->compressedSize;
    }
    // With nothing staged, `position` is still FILE_POSITION_INVALID, so this seek happens and the
    // directory is rewritten where it was.
    if (result == ZIP_OK && position != centralDirOffset &&
        FileSeek(file, static_cast<int32_t>(centralDirOffset), ORIGIN_BEGIN) != centralDirOffset)
        result = ZIP_ERR_SEEK;
    if (result == ZIP_OK) result = WriteCentralDirectory(file);
    // A failure after the first write leaves the file as far as it got.
    if (result != ZIP_OK) inPlace = 0;
    return result;
}

int ZIP_File::SaveAs(const WideChar* path, uint8_t reopen) {
    int result = CheckLimits();
    if (result != ZIP_OK) return result;
    FileHandle target = FileOpen(path, ACCESS_READ_WRITE, SHARE_NONE, CREATE_ALWAYS_FILE, false);
    if (target == INVALID_FILE) return ZIP_ERR_FILE;
    // Copies the bytes before the first local record, so that the offsets, which start at
    // dataStart, hold in the new file as well.
    if (hasPrefix && file != INVALID_FILE) {
        if (FileSeek(file, 0, ORIGIN_BEGIN) != 0) {
            FileClose(target);
            return ZIP_ERR_SEEK;
        }
        if (!CopyBytes(file, target, dataStart)) result = ZIP_ERR_FILE;
    }
    if (result == ZIP_OK) {
        // This changes where records will be written, not dataOffset, so CopyData still finds
        // stored data in the archive that is open now.
        AssignOffsets();
        for (EntryNode* node = entries.next; node && result == ZIP_OK; node = node->next) {
            ZIP_FileEntry* entry = node->entry;
            if (entry->state != ENTRY_STAGED && entry->state != ENTRY_STORED) {
                result = ZIP_ERR_FORMAT;
                break;
            }
            result = entry->WriteLocalHeader(target);
            if (result == ZIP_OK) result = entry->CopyData(target);
        }
    }
    if (result == ZIP_OK) result = WriteCentralDirectory(target);
    FileClose(target);
    if (result != ZIP_OK) return result;
    // readOnly is passed by value, so it survives the Close inside Open. An archive that was never
    // opened has it at 1 and is therefore reopened read-only.
    if (reopen) return Open(path, readOnly);
    Close();
    return ZIP_OK;
}

}  // namespace vqrzip
