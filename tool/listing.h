// Directory listings as the command interpreter's `dir` writes them, stored in
// a file of the current working directory.
#pragma once

#include <QString>

// Lists `directory` (native separators), with all its sub-directories when
// `recursive` is set, into `listingFile`, named relative to the current working
// directory. As with a shell redirection, the file is created even when the
// directory does not exist; complaints go to standard error. Returns false
// when the directory cannot be listed safely at all, in which case nothing was
// run and the listing counts as missing.
bool WriteListing(const QString& directory, bool recursive, const QString& listingFile);
