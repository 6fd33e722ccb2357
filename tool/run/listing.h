// The two directory listings, each made into a file of the current working
// folder before it is staged.
#pragma once

#include <QString>

// Lists `directory` (native separators), with all its sub-directories when
// `recursive` is set, into `listingFile`, named relative to the current
// working folder. As with a shell redirection, the file is made even when
// the directory does not exist. True only when the whole listing is in the
// file. A listing that cannot be written whole (no room, no rights, no
// regular file at its name) says why on standard error and is removed; one
// that is given up (interrupted, or a directory that cannot be listed
// safely) goes without a word. Either counts as missing; anything that is no
// regular file at the name is left as it is.
bool WriteListing(const QString& directory, bool recursive, const QString& listingFile);

// Writes `note` (lines ending in "\n") as the whole of `listingFile`, where
// there is no directory to list, with the same care as WriteListing.
bool WriteListingNote(const QString& note, const QString& listingFile);
