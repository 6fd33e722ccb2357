#include "log_job.h"

#include <new>

#include <QDir>
#include <QThread>

#include "console/console.h"
#include "console/interrupt.h"
#include "in_use_copy.h"
#include "platform/wide.h"
#include "tuning.h"
#include "vqrzip/zip_file.h"

LogJob::LogJob(const LogFile& file, const QString& entryName, std::shared_ptr<JobBatch> batch,
               Workers& workers, HeldLogs& held, PiecePool& pieces)
    : file_(file),
      nativePath_(QDir::toNativeSeparators(file.AbsolutePath())),
      entryName_(entryName),
      batch_(std::move(batch)),
      workers_(workers),
      held_(held),
      pieces_(pieces) {}

void LogJob::Run() {
    // Logs a failure made unwanted are not even looked at.
    if (Stopping()) return;
    try {
        RunAhead();
    } catch (const std::bad_alloc&) {
        FailForWantOfMemory();
    }
}

void LogJob::RunAhead() {
    // Run ahead past what staging holds in memory, each log would spill into
    // a file of its own. A log put off is taken at its turn, once the saves
    // before it have made room.
    if (StagingHolds(ROOM_AHEAD)) {
        outcome_ = PUT_OFF;
        return;
    }
    Look();
}

void LogJob::Look() {
    // The probe waits on nothing and takes regular files alone, so a file
    // the listing showed as plain is probed at once: a FIFO or device put in
    // its place since is neither waited on nor read.
    vqrzip::ScopedFile log;
    const bool plain = file_.plain;
    if (!plain || !Probe(log)) {
        // A fresh look, not the listing's: logs rotate away while a walk
        // runs. Links are followed, and whatever is not a regular file behind
        // them is never opened: a FIFO would block the copy, a device never
        // end it. One that cannot be looked at is tried as a file, and fails
        // as one.
        switch (vqrzip::FileKindOf(Wide(nativePath_))) {
            case vqrzip::FILE_KIND_MISSING:
                outcome_ = GONE;
                return;
            case vqrzip::FILE_KIND_FOLDER:
            case vqrzip::FILE_KIND_OTHER:
                outcome_ = NOT_REGULAR;
                return;
            default:
                break;
        }
        if (!plain) Probe(log);
    }
    entry_ = vqrzip::ZIP_File::NewEntry(Wide(entryName_), &made_);
    if (entry_) entry_->SetProgress(vqrzip::ZIP_Progress{&LogJob::Progress, this});
    if (log)
        Compress(std::move(log));
    else
        outcome_ = IN_USE;
}

bool LogJob::Probe(vqrzip::ScopedFile& log) {
    for (;;) {
        log = OpenIfNotInUse(nativePath_);
        if (log) break;
        // The probe was refused by another program, or by a job of this
        // walk that holds the same file under another name. The walk waits
        // for such a job, and then for any job that takes the file next.
        if (!AwaitHolder(nativePath_)) return false;
    }
    holding_ = vqrzip::FileIdentity(log.Get(), &heldId_);
    if (holding_) held_.Hold(heldId_);
    return true;
}

bool LogJob::AwaitHolder(const QString& nativePath) {
    vqrzip::FileId id;
    if (!vqrzip::PathIdentity(Wide(nativePath), &id)) return false;
    for (int look = 0; look < HOLDER_LOOKS; ++look) {
        if (look > 0) QThread::usleep(HOLDER_PAUSE_US);
        if (held_.AwaitRelease(id)) return true;
    }
    return false;
}

void LogJob::Compress(vqrzip::ScopedFile log) {
    outcome_ = FROM_LOG;
    CompressFrom(log.Get());
    // Read once, the log is let go, and writers are kept out no longer. It
    // is closed before a job that waits for it hears so, and finds it free.
    log.Reset();
    if (holding_) held_.Release(heldId_);
    holding_ = false;
}

void LogJob::CompressFrom(vqrzip::FileHandle source) {
    if (!entry_) {
        // Without an entry the log fails as an entry that cannot be made
        // does, for want of memory as any step does.
        failure_ = vqrzip::ZIP_Error(made_ == vqrzip::ZIP_ERR_MEMORY ? made_ : vqrzip::ZIP_ERR_FILE);
    } else {
        // The log as it is now: a writer that goes on (one that ignores share
        // modes) adds nothing to the entry. Past 4 GiB the size is not known,
        // and the log is read until the archive refuses it.
        const uint32_t size = vqrzip::FileSize(source);
        int result = vqrzip::ZIP_OK;
        if (size >= PIECED_MINIMUM)
            failure_ = CompressInPieces(*entry_, source, size, *this, workers_, pieces_);
        else
            result = entry_->CompressOpenFile(source, size);
        if (result != vqrzip::ZIP_OK) failure_ = entry_->Error();
    }
    if (failure_.code != vqrzip::ZIP_OK && !failure_.Path()) failure_.SetPath(Wide(nativePath_));
}

void LogJob::RunAtTurn() {
    probedAtTurn_ = true;
    Look();
}

void LogJob::TakeTurn() {
    // A log held at its probe may be free by its turn, as a single core,
    // which probes each log at its turn, would find it.
    vqrzip::ScopedFile log;
    if (!probedAtTurn_ && Probe(log)) {
        Compress(std::move(log));
        return;
    }
    CompressCopy();
}

void LogJob::CompressCopy() {
    vqrzip::TempFile copy;
    switch (CopyInUseLog(file_.Path(), InUseCopyPath(file_.absoluteFolder), &copy, &failure_)) {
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
    outcome_ = FROM_COPY;
    CompressFrom(copy.Handle());
}

void LogJob::FailForWantOfMemory() {
    if (holding_) held_.Release(heldId_);
    holding_ = false;
    entry_.reset();
    if (outcome_ != FROM_COPY) outcome_ = FROM_LOG;
    failure_ = vqrzip::ZIP_Error(vqrzip::ZIP_ERR_MEMORY);
    failure_.SetPath(Wide(nativePath_));
}

bool LogJob::Stopping() const {
    return batch_->Cancelled() || Interrupted();
}

bool LogJob::Progress(void* job, uint32_t bytes) {
    AddProgress(0, bytes);
    return !static_cast<LogJob*>(job)->Stopping();
}
