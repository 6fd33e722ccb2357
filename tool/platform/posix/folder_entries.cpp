#include "platform/folder_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>

namespace {

// What stat says of an entry the folder's own listing does not type, or
// types as a link; false for what the toolkit leaves out.
bool Classify(int folder, const char* name, unsigned char type, FolderEntry* entry) {
    struct stat st;
    bool linked = type == DT_LNK;
    if (type == DT_UNKNOWN) {
        if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        linked = S_ISLNK(st.st_mode);
    }
    // A link is followed; one that leads nowhere is left out.
    if (linked && fstatat(folder, name, &st, 0) != 0) return false;
    entry->folder = S_ISDIR(st.st_mode);
    entry->plainFile = !linked && S_ISREG(st.st_mode);
    // A FIFO, socket or device is left out unless a link leads to it.
    return linked || S_ISDIR(st.st_mode) || S_ISREG(st.st_mode);
}

}  // namespace

std::vector<FolderEntry> ListFolderEntries(const QString& path, bool (*stopping)()) {
    std::vector<FolderEntry> entries;
    DIR* folder = opendir(QFile::encodeName(path).constData());
    if (!folder) return entries;
    // A stream of its own: readdir is safe on it whatever other threads read.
    while (const dirent* found = readdir(folder)) {  // NOLINT(concurrency-mt-unsafe)
        if (stopping()) break;
        // Hidden: a leading dot, "." and ".." among them.
        if (found->d_name[0] == '.') continue;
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
                if (!Classify(dirfd(folder), found->d_name, found->d_type, &entry)) continue;
                break;
            default:
                continue;
        }
        entries.push_back(std::move(entry));
    }
    closedir(folder);
    if (stopping()) return {};
    SortFolderEntries(entries);
    return entries;
}
