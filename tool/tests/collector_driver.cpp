// Test driver: one CollectDirectory call in a process of its own, so that its
// standard output can be captured whole. The archive is opened for update,
// lent to the walk and closed, as the run lends it.
//   collector_driver [-v] ARCHIVE NAME DIRECTORY PREFIX
// ARCHIVE is the file the walk adds to, NAME the archive as the lines name
// it. The collector's result goes to standard error as "result N". With
// QUILLOM_FAILING_READ set to N, the walk's Nth read of a file fails. With
// QUILLOM_AT_FIRST_SAVE set to "ACTION PATH", another program acts on the
// file PATH as the walk's first save begins, once the logs before it have
// been read: "rewrite" writes over its first MiB, "cut" cuts it to 1000
// bytes, "remove" removes it, and "append" opens it as a writer that denies
// other writers, as a program that opens its log for each line does, and
// adds a line; a writer refused says "refused" on standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QFile>
#include <QString>

#include "console/console.h"
#include "console/interrupt.h"
#include "platform/wide.h"
#include "vqrzip/file_layer.h"
#include "vqrzip/zip_file.h"
#include "walk/collector.h"

namespace {

std::string changeAction;
QString changePath;

// Another program's doing, between the walk's reads and its first save.
bool ChangeAtFirstSave(unsigned count) {
    if (count != 1) return false;
    if (changeAction == "rewrite") {
        QFile file(changePath);
        if (file.open(QIODevice::ReadWrite)) file.write(QByteArray(1 << 20, 'x'));
    } else if (changeAction == "cut") {
        QFile::resize(changePath, 1000);
    } else if (changeAction == "remove") {
        QFile::remove(changePath);
    } else if (changeAction == "append") {
        vqrzip::ScopedFile writer(vqrzip::FileOpen(Wide(changePath), vqrzip::ACCESS_READ_WRITE,
                                                   vqrzip::SHARE_READ, vqrzip::OPEN_EXISTING_FILE));
        uint32_t done = 0;
        const uint32_t end = writer ? vqrzip::FileSize(writer.Get()) : 0;
        const bool added =
            writer &&
            vqrzip::FileSeek(writer.Get(), static_cast<int32_t>(end), vqrzip::ORIGIN_BEGIN) == end &&
            vqrzip::FileWrite(writer.Get(), "appended\n", 9, &done);
        if (!added) std::fprintf(stderr, "refused\n");
    }
    return false;
}

}  // namespace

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
    if (const char* change = std::getenv("QUILLOM_AT_FIRST_SAVE")) {
        const char* space = std::strchr(change, ' ');
        if (!space) return 2;
        changeAction.assign(change, space);
        changePath = QString::fromLocal8Bit(space + 1);
        // Every save first makes the archive as long as its result.
        vqrzip::SetFileFaults(vqrzip::FAULT_LENGTH, ChangeAtFirstSave);
    }
    int result = CollectDirectory(directory, archive, archiveName, prefix);
    const int closed = archive.Close();
    if (result == vqrzip::ZIP_OK) result = closed;
    std::fprintf(stderr, "result %d\n", result);
    return 0;
}
