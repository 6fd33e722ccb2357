// The archive object: each call handed to its inside, the entries made and
// added, and what the object keeps of each outcome. Opening an archive is in
// zip_file_open.cpp, saving one in zip_file_save.cpp.
#include "vqrzip/zip_file.h"

#include <new>
#include <utility>

#include "zip_entry_internal.h"
#include "zip_file_internal.h"
#include "zip_failure.h"
#include "zip_records.h"

namespace vqrzip {

namespace {

const uint32_t VERSION_NEEDED_DEFLATE = 20;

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
    std::unique_ptr<char[]> converted = ToAnsiCodePage(name, &exact);
    uint32_t nameFlags = 0;
    if (converted && (!exact || (!IsAscii(name) && AnsiCodePageIsUtf8()))) {
        converted = ToUtf8(name);
        nameFlags = ZIP_FLAG_UTF8;
    }
    // No UTF-16 at all, or no memory for what it says.
    if (!converted) return refused(IsUtf16(name) ? ZIP_ERR_MEMORY : ZIP_ERR_PARAM);
    uint32_t length = StringLength(converted.get());
    if (length > ZIP_MAX_FIELD_LENGTH) return refused(ZIP_ERR_PARAM);
    std::unique_ptr<ZIP_FileEntry> entry = ZIP_EntryInternal::Make();
    if (!entry) return refused(ZIP_ERR_MEMORY);
    ZIP_EntryInternal& inside = ZIP_EntryInternal::Of(*entry);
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

ZIP_EntryInternal& ZIP_FileInternal::EntryInside(int index) const {
    return ZIP_EntryInternal::Of(*Entry(index));
}

ZIP_FileEntry* ZIP_FileInternal::AddEntry(std::unique_ptr<ZIP_FileEntry> entry) {
    ZIP_FileEntry* added = entry.get();
    if (!added) return nullptr;
    return entries_.Append(std::move(entry)) ? added : nullptr;
}

}  // namespace vqrzip
