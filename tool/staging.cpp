#include "staging.h"

#include <cstdint>

#include "zip_file_entry.h"
#include "zip_result.h"

const vqrzip::WideChar* Wide(const QString& text) {
    return reinterpret_cast<const vqrzip::WideChar*>(text.utf16());
}

namespace {
const uint32_t WHOLE_FILE = 0xFFFFFFFFu;
}

int StageFile(vqrzip::ZIP_File& archive, const QString& entryName, const QString& sourcePath) {
    vqrzip::ZIP_FileEntry* entry = archive.CreateEntry(Wide(entryName));
    if (!entry) return vqrzip::ZIP_ERR_FILE;
    return entry->CompressFile(Wide(sourcePath), WHOLE_FILE);
}

int StageOpenFile(vqrzip::ZIP_File& archive, const QString& entryName, vqrzip::FileHandle source,
                  const QString& sourcePath) {
    vqrzip::ZIP_FileEntry* entry = archive.CreateEntry(Wide(entryName));
    if (!entry) return vqrzip::ZIP_ERR_FILE;
    return entry->CompressOpenFile(source, Wide(sourcePath), WHOLE_FILE);
}
