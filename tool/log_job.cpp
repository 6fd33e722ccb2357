#include "log_job.h"

#include <QDir>
#include <QFile>

#include "in_use_copy.h"
#include "in_use_probe.h"
#include "staging.h"
#include "zip_file.h"
#include "zip_result.h"

LogJob::LogJob(const QFileInfo& file, const QString& entryName)
    : file_(file), path_(file.absoluteFilePath()), entryName_(entryName) {}

void LogJob::Run() {
    // The probe's own handle is the one compressed from: no writer gets in
    // between, and the log is opened once. The probe waits on nothing and
    // takes regular files alone, so a file the listing showed as plain is
    // probed at once: a FIFO or device put in its place since is neither
    // waited on nor read.
    const QString native = QDir::toNativeSeparators(path_);
    const bool plain = file_.isFile() && !file_.isSymLink();
    std::unique_ptr<DenyingWriters> log(plain ? new DenyingWriters(native) : nullptr);
    if (!plain || !log->IsOpen()) {
        // A fresh look, not the listing's: logs rotate away while a walk
        // runs. Links are followed, and whatever is not a regular file behind
        // them is never opened: a FIFO would block the copy, a device never
        // end it.
        const QFileInfo current(path_);
        if (!current.isFile()) {
            outcome_ = current.exists() ? NOT_REGULAR : GONE;
            return;
        }
        if (!plain) log.reset(new DenyingWriters(native));
    }
    entry_ = vqrzip::ZIP_File::NewEntry(Wide(entryName_));
    if (!log->IsOpen()) return;
    outcome_ = COMPRESSED;
    result_ = entry_ ? entry_->CompressOpenFile(log->File(), WHOLE_FILE) : vqrzip::ZIP_ERR_FILE;
}

void LogJob::CompressCopy() {
    const QString copyPath = InUseCopyPath(file_.absolutePath());
    switch (CopyInUseLog(file_, copyPath)) {
        case COPY_MADE:
            break;
        case LOG_GONE:
            outcome_ = GONE;
            return;
        case COPY_FAILED:
            outcome_ = COPY_NOT_MADE;
            return;
    }
    outcome_ = COPY_COMPRESSED;
    // Without an entry the copy fails as an entry that cannot be made does.
    result_ = entry_ ? entry_->CompressFile(Wide(copyPath), WHOLE_FILE) : vqrzip::ZIP_ERR_FILE;
    QFile::remove(copyPath);
}
