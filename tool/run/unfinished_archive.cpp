#include "unfinished_archive.h"

#include "console/console.h"
#include "console/interrupt.h"
#include "failure_cause.h"
#include "library_bridge.h"
#include "vqrzip/file_layer.h"

namespace {

void ReportSaveAsFailure(const vqrzip::ZIP_Error& failure, const QString& archivePath) {
    PrintMessage(QStringLiteral("zip file saveAs failed %1").arg(failure.code));
    PrintArchiveCause(failure, archivePath);
}

}  // namespace

QString UnfinishedPath(const QString& archivePath) {
    return archivePath + QStringLiteral(".partial");
}

int WriteArchive(vqrzip::ZIP_File& archive, const QString& archivePath) {
    const QString unfinished = UnfinishedPath(archivePath);
    archive.SetProgress(StopOnInterrupt());
    int result = archive.SaveAs(Wide(unfinished), vqrzip::ZIP_SAVE_AND_CLOSE);
    const bool written = result == vqrzip::ZIP_OK;
    // Read back once, so that the walk never starts from an archive that
    // does not open.
    if (written) result = archive.Open(Wide(unfinished), vqrzip::ZIP_OPEN_READ_ONLY);
    const vqrzip::ZIP_Error failure = archive.Error();
    // Only read since it was opened, the archive loses nothing by its close.
    static_cast<void>(archive.Close());
    if (result == vqrzip::ZIP_OK) return result;
    ReportSaveAsFailure(failure, archivePath);
    if (written) vqrzip::FileDelete(Wide(unfinished));
    return result;
}

int FinishArchive(const QString& archivePath) {
    const QString unfinished = UnfinishedPath(archivePath);
    // A power cut right after the run must not leave an empty file under the
    // final name: the data reach the disk before the name does.
    vqrzip::FileHandle archive = vqrzip::FileOpen(Wide(unfinished), vqrzip::ACCESS_READ_WRITE,
                                                  vqrzip::SHARE_NONE, vqrzip::OPEN_EXISTING_FILE);
    bool done = archive && vqrzip::FileFlush(archive);
    done = vqrzip::FileClose(archive) && done;
    // The flush can take a while: an interrupt that came meanwhile ends the
    // run before the archive is promised under its name.
    EndIfInterrupted();
    if (done && vqrzip::FileMove(Wide(unfinished), Wide(archivePath))) return vqrzip::ZIP_OK;
    ReportSaveAsFailure(LastFileFailure(vqrzip::ZIP_ERR_FILE), archivePath);
    return vqrzip::ZIP_ERR_FILE;
}

void RemoveUnfinished(const QString& archivePath) {
    vqrzip::FileDelete(Wide(UnfinishedPath(archivePath)));
}
