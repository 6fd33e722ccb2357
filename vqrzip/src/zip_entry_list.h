// How an archive object holds its entries. Private to the library.
#pragma once

#include <memory>
#include <new>
#include <vector>

#include "vqrzip/zip_file_entry.h"

namespace vqrzip {

// The entries in archive order, owned.
class ZIP_EntryList {
public:
    // Takes the entry over; false (the entry destroyed) when there is no memory.
    bool Append(std::unique_ptr<ZIP_FileEntry> entry) {
        // The library throws nothing: a list that cannot grow is a failure.
        try {
            entries_.push_back(std::move(entry));
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    void Clear() { entries_.clear(); }
    int Count() const { return static_cast<int>(entries_.size()); }
    // The entry at `index`, or nullptr.
    ZIP_FileEntry* At(int index) const {
        return index >= 0 && index < Count() ? entries_[static_cast<size_t>(index)].get() : nullptr;
    }

private:
    std::vector<std::unique_ptr<ZIP_FileEntry>> entries_;
};

}  // namespace vqrzip
