/*
 * Reads one folder through the Win32 find calls and returns its visible entries sorted, along with
 * the folder's identity. Each record found goes through Take, which settles ordinary entries from
 * the attributes the search already delivered and asks QFileInfo only about reparse points and
 * .lnk names. A listing cut short, by giving up or by a failed read, comes back without entries.
 */
#include "platform/folder_entries.h"

#include <windows.h>

#include <QDir>
#include <QFileInfo>

#include "platform/win32/folder_search.h"
#include "vqrzip/win32_paths.h"

namespace {

// What the toolkit makes of an entry that is a link, a junction or a
// shortcut: those it resolves itself, and so they are asked of it.
bool ClassifyByToolkit(const QString& path, FolderEntry* entry) {
    const QFileInfo info(path);
    if (info.isHidden()) return false;
    // A link whose target is gone still answers isSymLink but not exists, so it is dropped here.
    if (!(info.isFile() || info.isDir() || info.isSymLink()) || (!info.exists() && info.isSymLink()))
        return false;
    entry->folder = info.isDir();
    // Stays false even for a link to a file, which therefore ends with both flags false.
    entry->plainFile = false;
    return true;
}

// The entry found, unless the walk leaves it out.
bool Take(const QString& folder, const WIN32_FIND_DATAW& found, FolderEntry* entry) {
    const QString name = QString::fromWCharArray(found.cFileName);
    if (name == QLatin1String(".") || name == QLatin1String("..")) return false;
    *entry = FolderEntry{name, false, false};
    const DWORD attributes = found.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || name.endsWith(QLatin1String(".lnk")))
        return ClassifyByToolkit(folder + QLatin1Char('/') + name, entry);
    if (attributes & FILE_ATTRIBUTE_HIDDEN) return false;
    entry->folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry->plainFile = !entry->folder;
    return true;
}

}  // namespace

std::wstring FolderSearchPattern(const QString& path) {
    QString pattern = QDir::toNativeSeparators(QDir(path).absolutePath());
    if (!pattern.endsWith(QLatin1Char('\\'))) pattern += QLatin1Char('\\');
    pattern += QLatin1Char('*');
    return vqrzip::ExtendedLengthPath(reinterpret_cast<const wchar_t*>(pattern.utf16()));
}

FolderListing ListFolderEntries(const QString& path, bool (*stopping)()) {
    FolderListing listing;
    const QString native = QDir::toNativeSeparators(QDir(path).absolutePath());
    listing.known =
        vqrzip::PathIdentity(reinterpret_cast<const vqrzip::WideChar*>(native.utf16()), &listing.identity);
    const std::wstring pattern = FolderSearchPattern(path);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        // Only a drive's root can hold nothing at all, not even ".".
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) listing.failure = {static_cast<int>(error), "open"};
        return listing;
    }
    bool more = true;
    while (more && !stopping()) {
        FolderEntry entry;
        if (Take(path, found, &entry)) listing.entries.push_back(std::move(entry));
        more = FindNextFileW(search, &found) != 0;
    }
    // Read before FindClose, which may change the last error. If stopping ended the loop, more is
    // still true and no call failed, so the normal end code is used and no failure is recorded.
    const DWORD ended = more ? ERROR_NO_MORE_FILES : GetLastError();
    FindClose(search);
    if (ended != ERROR_NO_MORE_FILES) listing.failure = {static_cast<int>(ended), "read"};
    if (stopping() || ended != ERROR_NO_MORE_FILES) {
        listing.entries.clear();
        return listing;
    }
    SortFolderEntries(listing.entries);
    return listing;
}
