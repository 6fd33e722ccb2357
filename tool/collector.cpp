#include "collector.h"

#include <QFile>
#include <QFileInfo>
#include <QFileInfoList>
#include <QStringList>

#include "console.h"
#include "in_use_probe.h"
#include "staging.h"
#include "zip_format.h"

namespace {

const int DEPTH_LIMIT = 9;
const char TEMP_COPY_NAME[] = "/brimo_log_temp_file_to_compress";

// Clears a leftover of an earlier run from the temporary copy's place. Only a
// regular file is made writable and removed; a link is removed itself, so its
// target is never touched. Anything else stays and makes the copy fail.
void RemoveLeftover(const QString& tempPath) {
    const QFileInfo leftover(tempPath);
    if (leftover.isSymLink() || leftover.isJunction()) {
        QFile::remove(tempPath);
    } else if (leftover.isFile()) {
        QFile::setPermissions(tempPath, QFile::WriteUser);
        QFile::remove(tempPath);
    }
}

// A file that another process may be writing is compressed from a copy
// beside it, since the compress itself shares reading only.
int StageThroughCopy(vqrzip::ZIP_File& archive, const QString& entryName, const QFileInfo& file) {
    const QString tempPath = file.absolutePath() + QLatin1String(TEMP_COPY_NAME);
    RemoveLeftover(tempPath);
    // QFile::copy never replaces what stands at the destination, links included.
    if (!QFile::copy(file.filePath(), tempPath)) {
        if (!QFileInfo::exists(file.filePath())) {
            PrintVerbose(QStringLiteral(" -- skipping %1: no longer there").arg(entryName));
            return vqrzip::ZIP_OK;
        }
        PrintMessage(
            QStringLiteral("  - Quillom.exe internal error. Failed to create a temporary file to compress."));
        return -1;
    }
    // Clears the read-only attribute. Reading is kept too: on POSIX, write
    // permission alone would lock a non-root owner out of the copy.
    QFile::setPermissions(tempPath, QFile::ReadUser | QFile::WriteUser);
    const int result = StageFile(archive, entryName, tempPath);
    if (result != vqrzip::ZIP_OK)
        PrintMessage(
            QStringLiteral("  - Compress of %1 failed (%2)").arg(file.filePath(), QString::number(result)));
    QFile::remove(tempPath);
    return result;
}

int StageDirectoryFiles(vqrzip::ZIP_File& archive, QDir& directory, const QString& entryPrefix) {
    directory.setNameFilters({QStringLiteral("*.trace"), QStringLiteral("*.log"), QStringLiteral("*.txt"),
                              QStringLiteral("*.xml"), QStringLiteral("*.html"), QStringLiteral("*.htm"),
                              QStringLiteral("*.csv")});
    directory.setFilter(QDir::Files);
    const QFileInfoList files = directory.entryInfoList(QDir::NoFilter, QDir::NoSort);
    if (!files.isEmpty()) PrintVerbose(QStringLiteral("Files:"));

    for (const QFileInfo& file : files) {
        const QString entryName = entryPrefix + QLatin1Char('\\') + file.fileName();
        // A fresh look, not the listing's: logs rotate away while a walk runs.
        // Links are followed, and whatever is not a regular file behind them
        // is never opened: a FIFO would block the copy, a device never end it.
        const QFileInfo current(file.absoluteFilePath());
        if (!current.exists()) {
            PrintVerbose(QStringLiteral(" -- skipping %1: no longer there").arg(entryName));
            continue;
        }
        if (!current.isFile()) {
            PrintVerbose(QStringLiteral(" -- skipping %1: not a regular file").arg(entryName));
            continue;
        }
        PrintVerbose(QStringLiteral(" -- adding %1").arg(entryName));
        if (!CanOpenDenyingWriters(QDir::toNativeSeparators(file.absoluteFilePath()))) {
            const int result = StageThroughCopy(archive, entryName, file);
            if (result != vqrzip::ZIP_OK) return result;
            continue;
        }
        const int result = StageFile(archive, entryName, file.filePath());
        if (result != vqrzip::ZIP_OK) {
            PrintMessage(
                QStringLiteral("  Compress of %1 failed (%2)").arg(file.filePath(), QString::number(result)));
            return result;
        }
    }
    return vqrzip::ZIP_OK;
}

}  // namespace

int CollectDirectory(QDir directory, vqrzip::ZIP_File archive, QString archivePath, QString entryPrefix,
                     int depth) {
    if (depth > DEPTH_LIMIT) {
        PrintMessage(QStringLiteral("Too deep."));
        PrintMessage(QStringLiteral("Directory depth found too deep. (%1) Not collecting below: %2")
                         .arg(QString::number(depth), entryPrefix));
        return vqrzip::ZIP_OK;
    }

    int result = archive.Open(Wide(archivePath), 0);
    if (result != vqrzip::ZIP_OK) {
        PrintMessage(QStringLiteral("zip file open failed %1").arg(result));
        return result;
    }

    // On an early return the copy is still open: destroying it drops what
    // this directory staged and leaves what earlier directories saved.
    result = StageDirectoryFiles(archive, directory, entryPrefix);
    if (result != vqrzip::ZIP_OK) return result;

    result = archive.Save();
    if (result != vqrzip::ZIP_OK) {
        PrintMessage(
            QStringLiteral("zip file %1 saveAs failed (%2)\n").arg(archivePath, QString::number(result)));
        return result;
    }
    archive.Close();

    directory.setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    QFileInfoList subdirectories = directory.entryInfoList(QDir::NoFilter, QDir::NoSort);
    // The listing also holds links to what is neither file nor folder (FIFOs,
    // devices); they are no folders to walk.
    subdirectories.removeIf([](const QFileInfo& entry) { return !entry.isDir(); });
    if (!subdirectories.isEmpty()) PrintVerbose(QStringLiteral("Directories:"));

    for (const QFileInfo& subdirectory : subdirectories) {
        PrintVerbose(QStringLiteral("   %1").arg(subdirectory.fileName()));
        result = CollectDirectory(QDir(subdirectory.absoluteFilePath()), archive, archivePath,
                                  entryPrefix + QLatin1Char('\\') + subdirectory.fileName(), depth + 1);
        if (result != vqrzip::ZIP_OK) return result;
    }
    return vqrzip::ZIP_OK;
}
