#include "log_job.h"

#include <QDir>

#include "console.h"
#include "in_use_copy.h"
#include "interrupt.h"
#include "staging.h"
#include "zip_file.h"
#include "zip_result.h"

namespace {

// The identity of the file at `path`, asked without taking part in share
// modes; false when it cannot be opened.
bool IdentityOf(const QString& nativePath, vqrzip::FileId* id) {
    vqrzip::FileHandle file = vqrzip::FileOpen(Wide(nativePath), vqrzip::ACCESS_READ,
                                               vqrzip::SHARE_READ_WRITE, vqrzip::OPEN_EXISTING_FILE);
    const bool known = file && vqrzip::FileIdentity(file, id);
    vqrzip::FileClose(file);
    return known;
}

}  // namespace

LogJob::LogJob(const QFileInfo& file, const QString& entryName, Workers& workers, HeldLogs& held)
    : file_(file), path_(file.absoluteFilePath()), entryName_(entryName), workers_(workers), held_(held) {}

void LogJob::Run() {
    // The probe waits on nothing and takes regular files alone, so a file
    // the listing showed as plain is probed at once: a FIFO or device put in
    // its place since is neither waited on nor read.
    std::unique_ptr<DenyingWriters> log;
    const bool plain = file_.isFile() && !file_.isSymLink();
    if (!plain || !Probe(log)) {
        // A fresh look, not the listing's: logs rotate away while a walk
        // runs. Links are followed, and whatever is not a regular file behind
        // them is never opened: a FIFO would block the copy, a device never
        // end it.
        const QFileInfo current(path_);
        if (!current.isFile()) {
            outcome_ = current.exists() ? NOT_REGULAR : GONE;
            return;
        }
        if (!plain) Probe(log);
    }
    entry_ = vqrzip::ZIP_File::NewEntry(Wide(entryName_));
    if (entry_) entry_->SetProgress(vqrzip::ZIP_Progress{&LogJob::Progress, this});
    if (log && log->IsOpen()) Compress(*log);
}

bool LogJob::Probe(std::unique_ptr<DenyingWriters>& log) {
    const QString native = QDir::toNativeSeparators(path_);
    log.reset(new DenyingWriters(native));
    vqrzip::FileId id;
    if (!log->IsOpen()) {
        // Refused: by another program, or by a job of this walk that holds
        // the same file under another name. That job is waited for.
        Job* holder = IdentityOf(native, &id) ? held_.Holder(id) : nullptr;
        if (!holder || holder == this) return false;
        workers_.Wait(holder);
        log.reset(new DenyingWriters(native));
        if (!log->IsOpen()) return false;
    }
    if (vqrzip::FileIdentity(log->File(), &id)) held_.Hold(id, this);
    return true;
}

void LogJob::Compress(const DenyingWriters& log) {
    outcome_ = COMPRESSED;
    // The log as it is now: a writer that goes on (one that ignores share
    // modes) adds nothing to the entry.
    result_ =
        entry_ ? entry_->CompressOpenFile(log.File(), vqrzip::FileSize(log.File())) : vqrzip::ZIP_ERR_FILE;
    vqrzip::FileId id;
    if (vqrzip::FileIdentity(log.File(), &id)) held_.Release(id);
}

void LogJob::TakeTurn() {
    // A log held at its probe may be free by its turn, as a single core,
    // which probes each log at its turn, would find it.
    std::unique_ptr<DenyingWriters> log;
    if (Probe(log)) {
        Compress(*log);
        return;
    }
    CompressCopy();
}

void LogJob::CompressCopy() {
    vqrzip::TempFile copy;
    switch (CopyInUseLog(file_.filePath(), InUseCopyPath(file_.absolutePath()), &copy, &copyCause_,
                         &copyCausePath_)) {
        case COPY_MADE:
            break;
        case COPY_LOG_GONE:
            outcome_ = GONE;
            return;
        case COPY_LOG_NOT_REGULAR:
            outcome_ = NOT_REGULAR;
            return;
        case COPY_FAILED:
            outcome_ = COPY_NOT_MADE;
            return;
    }
    outcome_ = COPY_COMPRESSED;
    // Without an entry the copy fails as an entry that cannot be made does.
    result_ = entry_ ? entry_->CompressOpenFile(copy.Handle(), WHOLE_FILE) : vqrzip::ZIP_ERR_FILE;
}

bool LogJob::Progress(void* job, uint32_t bytes) {
    AddProgress(0, bytes);
    return !static_cast<LogJob*>(job)->Cancelled() && !Interrupted();
}
