// Saving an archive: where every record goes, the records written in place
// or into a new file beside the target, the old tail put back after a
// failure, and the file renamed or deleted through its handle.
#include "vqrzip/zip_file.h"

#include <new>
#include <utility>

#include "zip_entry_internal.h"
#include "zip_file_internal.h"
#include "zip_failure.h"
#include "zip_io.h"
#include "zip_paths.h"
#include "zip_records.h"

namespace vqrzip {

namespace {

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

}  // namespace

ZIP_Error ZIP_FileInternal::PlanLayout(ZIP_Layout* layout) const {
    if (uint32_t(EntryCount()) > ZIP_MAX_ENTRIES) return Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_TOO_MANY_ENTRIES);
    layout->offsets.reset(new (std::nothrow) uint32_t[static_cast<size_t>(EntryCount()) + 1]);
    // Summed in 64 bits, so that no wrapped sum can pass for an archive that
    // fits.
    uint64_t offset = dataStart_;
    uint64_t directorySize = 0;
    for (size_t i = 0; i < static_cast<size_t>(EntryCount()); ++i) {
        const ZIP_EntryInternal& entry = EntryInside(static_cast<int>(i));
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
        ZIP_EntryInternal& entry = EntryInside(i);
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

int ZIP_FileInternal::WriteEntries(FileHandle target, ZIP_Writer& out, const ZIP_Layout& layout,
                                   const WideChar* targetPath, bool inPlaceUpdate) {
    // Records go out through one writer, so small ones share their writes.
    // In place, the file is moved only when a staged record does not follow
    // straight on from the last one written.
    ZIP_Error error;
    uint32_t position = FILE_POSITION_INVALID;
    for (size_t i = 0; i < static_cast<size_t>(EntryCount()); ++i) {
        ZIP_EntryInternal& entry = EntryInside(static_cast<int>(i));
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
        if (!target.WriteThrough()) return Record(FileFailure(ZIP_ERR_FILE), besidePath.get());
        if (!target.KeepOpenAs(path)) return Record(FileFailure(ZIP_ERR_FILE), path);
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
        ZIP_EntryInternal& entry = EntryInside(i);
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
