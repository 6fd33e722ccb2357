// Stages one file as an entry for the archive tests, from a process of its
// own, and holds it staged:
//   zip_stage_holder SOURCE
// Prints "staged SPILL_FILES" (or "failed CODE"), then holds the entry until
// its standard input ends.
#include <cstdio>
#include <filesystem>

#include "vqrzip/zip_file.h"

using namespace vqrzip;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    ZIP_File archive;
    ZIP_FileEntry* entry = archive.CreateEntry(u"held.bin");
    const int result =
        entry ? entry->CompressFile(std::filesystem::u8path(argv[1]).u16string().c_str(), 0xFFFFFFFF)
              : ZIP_ERR_MEMORY;
    if (result == ZIP_OK)
        std::printf("staged %u\n", StagingUse().files);
    else
        std::printf("failed %d\n", result);
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
