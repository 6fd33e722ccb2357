#include "platform/folder_entries.h"
#include "platform/linux/entry_status.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QFile>

namespace {

// What stat says of an entry the folder's own listing does not type, or
// types as a link; false for what the toolkit leaves out.
bool Classify(int folder, const char* name, FolderEntry* entry) {
    struct stat st;
    bool linked = false;
    if (!FollowedStatus(folder, name, &st, &linked)) return false;
    entry->folder = S_ISDIR(st.st_mode);
    entry->plainFile = !linked && S_ISREG(st.st_mode);
    // A FIFO, socket or device is left out unless a link leads to it.
    return linked || IsFileOrFolder(st);
}

// Adds the entries of one buffer that getdents64 filled.
void AddEntries(int folder, const char* buffer, ssize_t size, std::vector<FolderEntry>& entries) {
    for (ssize_t at = 0; at < size;) {
        const dirent64* found = reinterpret_cast<const dirent64*>(buffer + at);
        at += found->d_reclen;
        if (IsHidden(found->d_name)) continue;
        FolderEntry entry{QFile::decodeName(found->d_name), false, false};
        switch (found->d_type) {
            case DT_DIR:
                entry.folder = true;
                break;
            case DT_REG:
                entry.plainFile = true;
                break;
            case DT_LNK:
            case DT_UNKNOWN:
                if (!Classify(folder, found->d_name, &entry)) continue;
                break;
            default:
                continue;
        }
        entries.push_back(std::move(entry));
    }
}

}  // namespace

FolderListing ListFolderEntries(const QString& path, bool (*stopping)()) {
    FolderListing listing;
    // Read straight, so that the one look at the open folder serves for its
    // identity too.
    const int folder = open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        listing.failure = {errno, "open"};
        return listing;
    }
    struct stat st;
    if (fstat(folder, &st) == 0) {
        listing.identity = vqrzip::FileId{st.st_dev, 0, st.st_ino};
        listing.known = true;
    }
    alignas(dirent64) char buffer[32 * 1024];
    ssize_t got = 0;
    while (!stopping() && (got = getdents64(folder, buffer, sizeof buffer)) > 0)
        AddEntries(folder, buffer, got, listing.entries);
    if (got < 0) listing.failure = {errno, "read"};
    close(folder);
    if (stopping() || got < 0) {
        listing.entries.clear();
        return listing;
    }
    SortFolderEntries(listing.entries);
    return listing;
}
