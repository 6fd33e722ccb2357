// Test driver: one CollectDirectory call in a process of its own, so that its
// standard output can be captured whole.
//   collector_driver [-v] ARCHIVE DIRECTORY PREFIX DEPTH
// The collector's result goes to standard error as "result N".
#include <cstdio>
#include <cstring>

#include <QDir>
#include <QString>

#include "walk/collector.h"
#include "console/console.h"

int main(int argc, char** argv) {
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "-v") == 0) {
        SetVerbose();
        first = 2;
    }
    if (argc - first != 4) return 2;
    const QString archivePath = QString::fromLocal8Bit(argv[first]);
    const QDir directory(QString::fromLocal8Bit(argv[first + 1]));
    const QString prefix = QString::fromLocal8Bit(argv[first + 2]);
    const int depth = QString::fromLocal8Bit(argv[first + 3]).toInt();

    const int result = CollectDirectory(directory, archivePath, prefix, depth);
    std::fprintf(stderr, "result %d\n", result);
    return 0;
}
