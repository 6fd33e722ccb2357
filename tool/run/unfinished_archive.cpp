#include "unfinished_archive.h"

#include "staging.h"

QString UnfinishedPath(const QString& archivePath) {
    return archivePath + QStringLiteral(".partial");
}

bool TakeFinalName(const QString& archivePath, vqrzip::FileError* cause) {
    const QString unfinished = UnfinishedPath(archivePath);
    // A power cut right after the run must not leave an empty file under the
    // final name: the data reach the disk before the name does.
    vqrzip::FileHandle archive = vqrzip::FileOpen(Wide(unfinished), vqrzip::ACCESS_READ_WRITE,
                                                  vqrzip::SHARE_NONE, vqrzip::OPEN_EXISTING_FILE);
    bool done = archive && vqrzip::FileFlush(archive);
    done = vqrzip::FileClose(archive) && done;
    if (done && vqrzip::FileMove(Wide(unfinished), Wide(archivePath))) return true;
    *cause = vqrzip::FileLastError();
    return false;
}
