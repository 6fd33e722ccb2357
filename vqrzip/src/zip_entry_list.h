// How an archive object holds its entries. Private to the library.
#pragma once

#include <memory>
#include <vector>

#include "vqrzip/zip_file_entry.h"

namespace vqrzip {

struct EntryNode {
    ZIP_FileEntry* entry;
    EntryNode* next;
};

// The entries in archive order: a singly linked list that owns its nodes and
// entries, with a tail for appending and an index for lookups, both O(1).
class ZIP_EntryList {
public:
    ZIP_EntryList() = default;
    ~ZIP_EntryList() { Clear(); }
    ZIP_EntryList(const ZIP_EntryList&) = delete;
    ZIP_EntryList& operator=(const ZIP_EntryList&) = delete;

    // Takes the entry over; false (the entry destroyed) when there is no memory.
    bool Append(std::unique_ptr<ZIP_FileEntry> entry);
    // Destroys the entries front to back.
    void Clear();
    // Destroys the entries from `first` on.
    void TruncateFrom(int first);
    int Count() const { return static_cast<int>(index_.size()); }
    ZIP_FileEntry* At(int index) const;
    const EntryNode* First() const { return head_.next; }

private:
    EntryNode head_{nullptr, nullptr};
    EntryNode* tail_ = &head_;
    std::vector<EntryNode*> index_;
};

}  // namespace vqrzip
