/*
 * Stages a file in two steps, creating its entry and then compressing the source into it.
 */
#include "staging.h"

#include <cstdint>

#include "zip_file_entry.h"
#include "zip_result.h"

const vqrzip::WideChar* Wide(const QString& text) {
    // The pointer leads into the string's own buffer, so it holds only while `text` lives
    // unchanged.
    return reinterpret_cast<const vqrzip::WideChar*>(text.utf16());
}

int StageFile(vqrzip::ZIP_File& archive, const QString& entryName, const QString& sourcePath) {
    vqrzip::ZIP_FileEntry* entry = archive.CreateEntry(Wide(entryName));
    if (!entry) return vqrzip::ZIP_ERR_FILE;
    return entry->CompressFile(Wide(sourcePath), WHOLE_FILE);
}
