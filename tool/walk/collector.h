// The walk of one log tree into the run's archive.
#pragma once

#include <QString>

#include "vqrzip/zip_file.h"

// Adds every log file below the folder `root` to `archive`, open for update
// and borrowed for the walk, under `entryPrefix`: a folder's files, then its
// sub-folders, entering each folder once however many links lead to it. The
// archive is saved in batches that grow with it and at the end; the lines
// printed name it `archiveName`. A log that is gone by its turn, or is no
// regular file, is skipped. Returns 0, or the first failure's code, which
// ends the walk.
int CollectDirectory(const QString& root, vqrzip::ZIP_File& archive, const QString& archiveName,
                     const QString& entryPrefix);
