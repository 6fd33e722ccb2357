// Staging one file as a new archive entry, as the run and the collector both do.
#pragma once

#include <cstdint>

#include <QString>

#include "zip_file.h"

// The byte limit that compresses a source whole.
const uint32_t WHOLE_FILE = 0xFFFFFFFFu;

// The library takes paths and entry names as UTF-16, which a QString holds.
const vqrzip::WideChar* Wide(const QString& text);

// For long work of the library: stops it once the run is interrupted.
vqrzip::ZIP_Progress StopOnInterrupt();

// Creates the entry `entryName` and compresses the whole of `sourcePath` into
// it; `entry` is then the entry, with the cause of a failure, or null. An
// entry that cannot be created (no memory) is reported as ZIP_ERR_FILE, like
// a source that cannot be opened.
int StageFile(vqrzip::ZIP_File& archive, const QString& entryName, const QString& sourcePath,
              const vqrzip::ZIP_FileEntry** entry);
