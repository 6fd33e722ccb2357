// The archive object: one archive's ordered entries and, while open, its file.
#pragma once

#include <cstdint>

#include "file_layer.h"
#include "zip_file_entry.h"
#include "zip_format.h"

namespace vqrzip {

class ZIP_File {
public:
    ZIP_File();
    // Copies never share what the source owns (see the library sources).
    ZIP_File(const ZIP_File& other);
    ZIP_File& operator=(const ZIP_File& other);
    virtual ~ZIP_File();

    int Close();
    int Open(const WideChar* path, uint8_t readOnly);
    int Save();
    int SaveAs(const WideChar* path, uint8_t reopen);
    ZIP_FileEntry* CreateEntry(const WideChar* name);
    int EntryCount() const;

    // ... private members are the library's own.
};

}  // namespace vqrzip
