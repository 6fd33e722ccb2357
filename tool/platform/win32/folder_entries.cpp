#include "platform/folder_entries.h"

#include <windows.h>

#include <QDir>
#include <QFileInfo>

namespace {

// What the toolkit makes of an entry that is a link, a junction or a
// shortcut: those it resolves itself, and so they are asked of it.
bool ClassifyByToolkit(const QString& path, FolderEntry* entry) {
    const QFileInfo info(path);
    if (info.isHidden()) return false;
    if (!(info.isFile() || info.isDir() || info.isSymLink()) || (!info.exists() && info.isSymLink()))
        return false;
    entry->folder = info.isDir();
    entry->plainFile = false;
    return true;
}

}  // namespace

std::vector<FolderEntry> ListFolderEntries(const QString& path, bool (*stopping)(), vqrzip::FileId* identity,
                                           bool* known) {
    std::vector<FolderEntry> entries;
    const QString native = QDir::toNativeSeparators(QDir(path).absolutePath());
    *known = vqrzip::PathIdentity(reinterpret_cast<const vqrzip::WideChar*>(native.utf16()), identity);
    const QString pattern = QDir::toNativeSeparators(path) + QStringLiteral("\\*");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(reinterpret_cast<const wchar_t*>(pattern.utf16()), FindExInfoBasic,
                                     &found, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return entries;
    do {
        if (stopping()) break;
        const QString name = QString::fromWCharArray(found.cFileName);
        if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
        FolderEntry entry{name, false, false};
        const DWORD attributes = found.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || name.endsWith(QLatin1String(".lnk"))) {
            if (!ClassifyByToolkit(path + QLatin1Char('/') + name, &entry)) continue;
        } else {
            if (attributes & FILE_ATTRIBUTE_HIDDEN) continue;
            entry.folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            entry.plainFile = !entry.folder;
        }
        entries.push_back(std::move(entry));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    if (stopping()) return {};
    SortFolderEntries(entries);
    return entries;
}
