// The entries at the archive's root, staged before any log: the listing of
// the executable's folder, the recursive listing of the debug logs, and the
// product's settings file.
#pragma once

#include <QString>

#include "vqrzip/zip_file.h"

// One of the two listings, in the order the archive holds them.
struct Listing {
    const char* workingFile;  // in the current working folder until staged
    const char* entryName;
    bool recursive;
    const char* addingMessage;
    const char* errorMessage;
};

extern const Listing APPLICATION_LISTING;
extern const Listing DEBUG_LOG_LISTING;

// Lists `folder` into the listing's working file. `folder` empty: there is
// no folder to list, as without TEMP; the listing says so, and the archive
// keeps its usual entries.
bool MakeListing(const Listing& listing, const QString& folder);

// Stages the listing's working file as its entry and removes the file; one
// that fails to stage stays for a look. ZIP_OK, or the failure's code,
// reported.
int StageListing(vqrzip::ZIP_File& archive, const Listing& listing);

// Stages the settings file at `settingsPath` when there is one. ZIP_OK, or
// the failure's code, reported.
int StageSettings(vqrzip::ZIP_File& archive, const QString& settingsPath);
