#include "folder_identity.h"

#include <windows.h>

#include <QDir>

QByteArray FolderIdentity(const QString& path) {
    // The open follows links and junctions to the folder itself. A folder
    // opens only with backup semantics; reading its file number needs no
    // access right beyond its attributes, and shares everything.
    const QString native = QDir::toNativeSeparators(path);
    HANDLE folder = CreateFileW(reinterpret_cast<const wchar_t*>(native.utf16()), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return QByteArray();
    BY_HANDLE_FILE_INFORMATION facts;
    const bool known =
        GetFileInformationByHandle(folder, &facts) && (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(folder);
    if (!known) return QByteArray();
    return QByteArray::number(static_cast<quint64>(facts.dwVolumeSerialNumber)) + ':' +
           QByteArray::number(static_cast<quint64>(facts.nFileIndexHigh) << 32 | facts.nFileIndexLow);
}
