// The owner of a temporary file, the same on every platform: each backend
// makes the file (CreateNewFile).
#include <new>
#include <utility>

#include "vqrzip/file_layer.h"
#include "file_layer_shared.h"

namespace vqrzip {

namespace {

std::unique_ptr<WideChar[]> CopyOf(const WideChar* path) {
    size_t length = 0;
    while (path[length]) ++length;
    std::unique_ptr<WideChar[]> copy(new (std::nothrow) WideChar[length + 1]);
    if (copy)
        for (size_t i = 0; i <= length; ++i) copy[i] = path[i];
    return copy;
}

}  // namespace

TempFile::TempFile(TempFile&& other) noexcept
    : file_(std::exchange(other.file_, INVALID_FILE)), id_(other.id_), path_(std::move(other.path_)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        Discard();
        file_ = std::exchange(other.file_, INVALID_FILE);
        id_ = other.id_;
        path_ = std::move(other.path_);
    }
    return *this;
}

bool TempFile::CreateNamed(const WideChar* path, bool ownerOnly) {
    Discard();
    // The name is kept first, so that a file made is never one that cannot
    // be deleted again.
    std::unique_ptr<WideChar[]> kept = path ? CopyOf(path) : nullptr;
    if (path && !kept) {
        RecordFileError(NO_MEMORY_ERROR, "open");
        return false;
    }
    file_ = CreateNewFile(path, false, ownerOnly);
    if (file_ == INVALID_FILE) return false;
    path_ = std::move(kept);
    return FileIdentity(file_, &id_) || DiscardKeepingCause();
}

bool TempFile::CreateUnnamed(const WideChar* path) {
    Discard();
    file_ = CreateNewFile(path, true, true);
    return file_ != INVALID_FILE;
}

bool TempFile::WriteThrough() {
    if (file_ == INVALID_FILE || !path_) {
        Discard();
        RecordFileError(INVALID_ARGUMENT_ERROR, "flush");
        return false;
    }
    return FileFlush(file_) || DiscardKeepingCause();
}

bool TempFile::Seal() {
    if (!WriteThrough()) return false;
    // The handle goes whether or not its close succeeds.
    const bool closed = FileClose(file_);
    file_ = INVALID_FILE;
    return closed || DiscardKeepingCause();
}

bool TempFile::KeepAs(const WideChar* target) {
    if (file_ != INVALID_FILE || !path_) {
        Discard();
        RecordFileError(INVALID_ARGUMENT_ERROR, "move");
        return false;
    }
    HeldWait wait;
    bool moved = false;
    while (!(moved = FileMove(path_.get(), target)) && wait.Again()) {
    }
    if (!moved) return DiscardKeepingCause();
    path_.reset();
    return true;
}

bool TempFile::KeepOpenAs(const WideChar* target) {
    if (file_ == INVALID_FILE || !path_) {
        Discard();
        RecordFileError(INVALID_ARGUMENT_ERROR, "move");
        return false;
    }
    HeldWait wait;
    bool renamed = false;
    while (!(renamed = FileRenameByHandle(file_, target)) && wait.Again()) {
    }
    if (!renamed) return DiscardKeepingCause();
    path_.reset();
    return true;
}

FileHandle TempFile::Release() {
    // Only a kept file, or an unnamed one, leaves its owner whole.
    if (path_) return INVALID_FILE;
    return std::exchange(file_, INVALID_FILE);
}

bool TempFile::DiscardKeepingCause() {
    // The failure that ended the keeping is the one to tell.
    const FileError cause = FileLastError();
    Discard();
    RecordFileError(cause.system, cause.call);
    return false;
}

void TempFile::Discard() {
    // Held, a named file is deleted through its handle; sealed, or where
    // that fails, by its name while it still leads to the file, which
    // another program may hold for a moment.
    const bool doomed = path_ && file_ != INVALID_FILE && FileDeleteByHandle(file_);
    FileClose(file_);
    file_ = INVALID_FILE;
    if (path_ && !doomed) {
        HeldWait wait;
        while (!FileDeleteIfSame(path_.get(), id_) && wait.Again()) {
        }
    }
    path_.reset();
}

}  // namespace vqrzip
