// A folder's entries as the walk takes them, read with the system's own
// calls: the toolkit's listing of files and all folders asks the file system
// about each entry, which for a folder of plain files costs more than the
// rest of the walk. The entries and their order are the toolkit's.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include <QString>

#include "vqrzip/file_layer.h"

struct FolderEntry {
    QString name;
    // A folder, or a link or junction that leads to one.
    bool folder;
    // A regular file itself, not reached through a link: it can be opened
    // at once, with no second look at what it is.
    bool plainFile;
};

// What reading a folder gave.
struct FolderListing {
    std::vector<FolderEntry> entries;
    // Which folder was read, where that can be had (`known`), as the file
    // layer's PathIdentity gives it.
    vqrzip::FileId identity = {0, 0, 0};
    bool known = false;
    // Why the folder could not be read, as the file layer tells a failure:
    // {0, nullptr} when it was read.
    vqrzip::FileError failure = {0, nullptr};
};

// The entries of the folder at `path` that the toolkit lists for files and
// all folders, without "." and "..": hidden ones (a leading dot on Linux,
// the hidden attribute on Windows) and system ones (FIFOs, sockets, devices,
// links that lead nowhere) left out. Sorted by name in lower case, as the
// toolkit sorts them, names alike in lower case in the order it gives them.
// None when the folder cannot be read, which `failure` then says, or when
// `stopping` answers true while it is read: a folder of a million entries
// takes seconds.
FolderListing ListFolderEntries(const QString& path, bool (*stopping)());

// Sorts entries read in the system's order as the toolkit does: std::sort on
// the names in lower case, which, from the same order, puts names alike in
// lower case where the toolkit puts them. Any entry with a `name` will do.
template <typename Entry>
void SortFolderEntries(std::vector<Entry>& entries) {
    std::vector<std::pair<QString, Entry>> keyed;
    keyed.reserve(entries.size());
    for (Entry& entry : entries) {
        QString key = entry.name.toLower();
        keyed.emplace_back(std::move(key), std::move(entry));
    }
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    for (size_t i = 0; i < keyed.size(); ++i) entries[i] = std::move(keyed[i].second);
}
