// Directory listings as the command interpreter's `dir` writes them, stored in
// a file of the current working directory.
#pragma once

#include <QString>

// Lists `directory` (native separators), with all its sub-directories when
// `recursive` is set, into `listingFile`, named relative to the current working
// directory. As with a shell redirection, the file is created even when the
// directory does not exist; complaints go to standard error. Returns true only
// when the whole listing is in the file. A listing that cannot be written
// whole (no room, no rights) is removed, and a directory that cannot be listed
// safely is never run through the interpreter: both count as missing.
bool WriteListing(const QString& directory, bool recursive, const QString& listingFile);

// Writes `note` (lines ending in "\n") as the whole of `listingFile`, where
// there is no directory to list, with the same care as WriteListing.
bool WriteListingNote(const QString& note, const QString& listingFile);
