// Test driver: one CollectDirectory call in a process of its own, so that its
// standard output can be captured whole. The archive is opened for update,
// lent to the walk and closed, as the run lends it.
//   collector_driver [-v] ARCHIVE NAME DIRECTORY PREFIX
// ARCHIVE is the file the walk adds to, NAME the archive as the lines name
// it. The collector's result goes to standard error as "result N". With
// QUILLOM_FAILING_READ set to N, the walk's Nth read of a file fails.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QString>

#include "console/console.h"
#include "console/interrupt.h"
#include "run/wide.h"
#include "vqrzip/file_layer.h"
#include "vqrzip/zip_file.h"
#include "walk/collector.h"

int main(int argc, char** argv) {
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "-v") == 0) {
        SetVerbose();
        first = 2;
    }
    if (argc - first != 4) return 2;
    const QString archivePath = QString::fromLocal8Bit(argv[first]);
    const QString archiveName = QString::fromLocal8Bit(argv[first + 1]);
    const QString directory = QString::fromLocal8Bit(argv[first + 2]);
    const QString prefix = QString::fromLocal8Bit(argv[first + 3]);

    vqrzip::ZIP_File archive;
    if (archive.Open(Wide(archivePath), vqrzip::ZIP_OPEN_UPDATE) != vqrzip::ZIP_OK) return 3;
    archive.SetProgress(StopOnInterrupt());
    static unsigned failingRead = 0;
    if (const char* failing = std::getenv("QUILLOM_FAILING_READ")) {
        failingRead = static_cast<unsigned>(std::atoi(failing));
        vqrzip::SetFileFaults(vqrzip::FAULT_READ, [](unsigned count) { return count == failingRead; });
    }
    int result = CollectDirectory(directory, archive, archiveName, prefix);
    const int closed = archive.Close();
    if (result == vqrzip::ZIP_OK) result = closed;
    std::fprintf(stderr, "result %d\n", result);
    return 0;
}
