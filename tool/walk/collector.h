// The walk of one log tree into the unfinished archive.
#pragma once

#include <QDir>
#include <QString>

// Adds every log file below `directory` to the archive that will be named
// `archivePath` (it is the unfinished archive until then), under
// `entryPrefix`: a directory's files, then its sub-directories, entering
// each folder once however many links lead to it. The archive is opened
// once for the whole walk, saved in batches that grow with it and at the
// end, and closed. The root has depth 1. A log that is gone by its turn, or
// is no regular file, is skipped. Returns 0, or the first failure's code,
// which ends the walk.
int CollectDirectory(QDir directory, QString archivePath, QString entryPrefix, int depth);
