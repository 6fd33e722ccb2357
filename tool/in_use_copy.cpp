#include "in_use_copy.h"

#include <QByteArray>
#include <QFile>

namespace {

const char COPY_NAME[] = "/brimo_log_temp_file_to_compress";
const int COPY_CHUNK_SIZE = 64 * 1024;

// Only a regular file is made writable and removed; a link is removed itself,
// so its target is never touched. Anything else stays and makes the copy fail.
void RemoveLeftover(const QString& copyPath) {
    const QFileInfo leftover(copyPath);
    if (leftover.isSymLink() || leftover.isJunction()) {
        QFile::remove(copyPath);
    } else if (leftover.isFile()) {
        QFile::setPermissions(copyPath, QFile::WriteUser);
        QFile::remove(copyPath);
    }
}

bool CopyContent(QFile& from, QFile& to) {
    QByteArray chunk(COPY_CHUNK_SIZE, Qt::Uninitialized);
    for (;;) {
        const qint64 got = from.read(chunk.data(), chunk.size());
        if (got <= 0) return got == 0;
        if (to.write(chunk.constData(), got) != got) return false;
    }
}

}  // namespace

QString InUseCopyPath(const QString& folder) {
    return folder + QLatin1String(COPY_NAME);
}

CopyOutcome CopyInUseLog(const QFileInfo& log, const QString& copyPath) {
    RemoveLeftover(copyPath);
    QFile source(log.filePath());
    if (!source.open(QIODevice::ReadOnly)) return QFileInfo::exists(log.filePath()) ? COPY_FAILED : LOG_GONE;
    QFile copy(copyPath);
    // The copy lies in the log folder, which others may read, so it is made
    // for its owner alone; unbuffered, so that no write lands after the time
    // is set.
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                   QFile::ReadOwner | QFile::WriteOwner))
        return COPY_FAILED;
    const bool copied =
        CopyContent(source, copy) && copy.setFileTime(source.fileTime(QFileDevice::FileModificationTime),
                                                      QFileDevice::FileModificationTime);
    copy.close();
    if (copied && copy.error() == QFileDevice::NoError) return COPY_MADE;
    copy.remove();
    return COPY_FAILED;
}
