/*
 * Names a folder by the device and inode numbers that stat finds behind any links.
 */
#include "folder_identity.h"

#include <sys/stat.h>

#include <QFile>

QByteArray FolderIdentity(const QString& path) {
    struct stat folder;
    if (stat(QFile::encodeName(path).constData(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        return QByteArray();
    // The colon keeps device 1, inode 23 apart from device 12, inode 3.
    return QByteArray::number(static_cast<quint64>(folder.st_dev)) + ':' +
           QByteArray::number(static_cast<quint64>(folder.st_ino));
}
