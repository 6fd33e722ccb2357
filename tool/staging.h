// Staging one file as a new archive entry, as the run and the collector both do.
#pragma once

#include <cstdint>

#include <QString>

#include "zip_file.h"

// The byte limit that compresses a source whole.
const uint32_t WHOLE_FILE = 0xFFFFFFFFu;

// The library takes paths and entry names as UTF-16, which a QString holds.
const vqrzip::WideChar* Wide(const QString& text);

// Creates the entry `entryName` and compresses the whole of `sourcePath` into
// it. An entry that cannot be created (its temporary file cannot be made) is
// reported as ZIP_ERR_FILE, like a source that cannot be opened.
int StageFile(vqrzip::ZIP_File& archive, const QString& entryName, const QString& sourcePath);
