// What the tool hands the archive library beside its Qt strings: paths and
// names as UTF-16, and long work that stops once the run is interrupted.
#pragma once

#include <cstdint>

#include <QString>

#include "vqrzip/zip_result.h"

// The byte limit that compresses a source whole.
const uint32_t WHOLE_FILE = 0xFFFFFFFFu;

// The library takes paths and entry names as UTF-16, which a QString holds.
inline const vqrzip::WideChar* Wide(const QString& text) {
    return reinterpret_cast<const vqrzip::WideChar*>(text.utf16());
}

// For long work of the library: stops it once the run is interrupted.
vqrzip::ZIP_Progress StopOnInterrupt();

// The failure of the file call that has just failed, under `code`, naming
// `path` when one is given.
vqrzip::ZIP_Error LastFileFailure(int code, const QString& path = QString());
