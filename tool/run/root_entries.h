// The entries at the archive's root, staged before any log: the listing of
// the executable's folder, the recursive listing of the debug logs, and the
// product's settings file.
#pragma once

#include <QString>

#include "listing/listing.h"
#include "vqrzip/zip_file.h"

// Stages the listing made in `file` as its entry and removes the file. One
// that fails to stage stays for a look, unless memory ran out or an
// interrupt came: then it goes as all the run's working files go. ZIP_OK, or
// the failure's code, reported.
int StageListing(vqrzip::ZIP_File& archive, const Listing& listing, WorkingListing& file);

// Stages the settings file at `settingsPath` when there is one. It is looked
// for and opened in one step, so that one gone by then counts as never
// there; anything else that stands there and cannot be taken fails. ZIP_OK,
// or the failure's code, reported.
int StageSettings(vqrzip::ZIP_File& archive, const QString& settingsPath);
