#include "unfinished_archive.h"

#include <new>

#include "console/console.h"
#include "console/interrupt.h"
#include "console/failure_cause.h"
#include "vqrzip/file_layer.h"
#include "platform/wide.h"

namespace {

void ReportSaveAsFailure(const vqrzip::ZIP_Error& failure, const QString& archivePath) {
    PrintMessage(QStringLiteral("zip file saveAs failed %1").arg(failure.code));
    PrintArchiveCause(failure, archivePath);
}

}  // namespace

UnfinishedArchive::UnfinishedArchive(const QString& archivePath)
    : path_(archivePath), unfinished_(archivePath + QStringLiteral(".partial")) {
    archive_.SetProgress(StopOnInterrupt());
}

UnfinishedArchive::~UnfinishedArchive() {
    // On the way out of a run cut short, memory shortage included: the
    // words for a failed removal need memory the run may not have.
    try {
        Remove();
    } catch (const std::bad_alloc&) {
    }
}

int UnfinishedArchive::Write() {
    // Logs may hold what only their owner should read.
    const int result =
        archive_.SaveAs(Wide(unfinished_), vqrzip::ZIP_SAVE_AND_UPDATE, vqrzip::ZIP_ACCESS_OWNER_ONLY);
    if (result != vqrzip::ZIP_OK) ReportSaveAsFailure(archive_.Error(), path_);
    return result;
}

int UnfinishedArchive::Keep() {
    if (Interrupted()) return vqrzip::ZIP_ERR_CANCELLED;
    // Another program may hold an archive of an earlier run under that name
    // for a moment.
    vqrzip::HeldWait wait;
    int result = vqrzip::ZIP_OK;
    while ((result = archive_.Rename(Wide(path_))) != vqrzip::ZIP_OK && result != vqrzip::ZIP_ERR_CANCELLED &&
           wait.Again()) {
    }
    // Interrupted during the flush: the run says nothing more.
    if (result == vqrzip::ZIP_ERR_CANCELLED) return result;
    if (result != vqrzip::ZIP_OK) {
        ReportSaveAsFailure(archive_.Error(), path_);
        return result;
    }
    // Named just now through its handle, the name is the archive's: what it
    // leads to once the archive is closed may be another program's.
    vqrzip::FileId archive = {0, 0, 0};
    const bool known = vqrzip::PathIdentity(Wide(path_), &archive);
    // Written through before its rename, the archive loses nothing by its
    // close; one whose close fails anyway is no archive to hand on.
    result = archive_.Close();
    if (result == vqrzip::ZIP_OK) return result;
    ReportSaveAsFailure(archive_.Error(), path_);
    vqrzip::HeldWait removal;
    bool removed = false;
    while (!(removed = known && vqrzip::FileDeleteIfSame(Wide(path_), archive)) && removal.Again()) {
    }
    if (!removed) PrintCause(vqrzip::FileFailure(vqrzip::ZIP_ERR_FILE, Wide(path_)));
    return result;
}

void UnfinishedArchive::Remove() {
    if (!archive_.IsOpen()) return;
    if (archive_.Delete() != vqrzip::ZIP_OK) PrintCause(archive_.Error());
}
