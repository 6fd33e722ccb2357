#include "platform/folder_entries.h"

#include <algorithm>

void SortFolderEntries(std::vector<FolderEntry>& entries) {
    // The toolkit sorts with std::sort on the names in lower case, from the
    // system's order: the same sort on the same order puts names alike in
    // lower case where it puts them.
    std::vector<std::pair<QString, FolderEntry>> keyed;
    keyed.reserve(entries.size());
    for (FolderEntry& entry : entries) {
        QString key = entry.name.toLower();
        keyed.emplace_back(std::move(key), std::move(entry));
    }
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    for (size_t i = 0; i < keyed.size(); ++i) entries[i] = std::move(keyed[i].second);
}
