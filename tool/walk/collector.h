// The walk of one log tree into an existing archive, a directory at a time.
#pragma once

#include <QDir>
#include <QString>

#include "zip_file.h"

// Adds every log file below `directory` to the archive at `archivePath`,
// under `entryPrefix`: a directory's files, then its sub-directories, entering
// each folder once however many links lead to it. The archive stays open for
// the whole walk and is saved in batches that grow with it, and at the end. `archive` must be a closed copy;
// the root has depth 1. A log that is gone by its turn, or is no regular file, is skipped. Returns 0, or the
// first failure's code, which ends the walk.
int CollectDirectory(QDir directory, vqrzip::ZIP_File archive, QString archivePath, QString entryPrefix,
                     int depth);
