#include "staging.h"

#include <cstdint>

#include "interrupt.h"
#include "zip_file_entry.h"
#include "zip_result.h"

const vqrzip::WideChar* Wide(const QString& text) {
    return reinterpret_cast<const vqrzip::WideChar*>(text.utf16());
}

namespace {

bool StillWanted(void*, uint32_t) {
    return !Interrupted();
}

}  // namespace

vqrzip::ZIP_Progress StopOnInterrupt() {
    return vqrzip::ZIP_Progress{&StillWanted, nullptr};
}

int StageFile(vqrzip::ZIP_File& archive, const QString& entryName, const QString& sourcePath,
              const vqrzip::ZIP_FileEntry** staged) {
    vqrzip::ZIP_FileEntry* entry = archive.CreateEntry(Wide(entryName));
    *staged = entry;
    if (!entry) return vqrzip::ZIP_ERR_FILE;
    entry->SetProgress(StopOnInterrupt());
    return entry->CompressFile(Wide(sourcePath), WHOLE_FILE);
}
