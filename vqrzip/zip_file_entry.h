// One member of an archive: its header values, its name, and where its
// compressed bytes lie (a private temporary file, or inside the archive).
#pragma once

#include <cstdint>

#include "file_layer.h"

namespace vqrzip {

enum { ENTRY_EMPTY = 0, ENTRY_STAGED = 1, ENTRY_STORED = 2 };

class ZIP_FileEntry {
public:
    ZIP_FileEntry();
    virtual ~ZIP_FileEntry();
    ZIP_FileEntry(const ZIP_FileEntry&) = delete;
    ZIP_FileEntry& operator=(const ZIP_FileEntry&) = delete;

    // Deflates up to `limit` bytes of `path` (0xFFFFFFFF: all of it) into the
    // entry's temporary file and takes the source's time and attributes.
    int CompressFile(const WideChar* path, uint32_t limit);

    // ... further members (header fields, stream operations, record
    // writers) are the library's own; see the library sources.
};

}  // namespace vqrzip
