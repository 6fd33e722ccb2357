// The cause of a failure, in words: every failure the run reports gets one
// more line on standard error, with the file concerned and the system's own
// words for what went wrong (the library's, where no system call failed).
#pragma once

#include <QString>

#include "vqrzip/zip_result.h"

// What the run ends with, and reports, for a failure of its own (no log
// folder, no listing, no copy of a log in use): the same number as the
// library's ZIP_ERR_IO, as the run has always ended with it.
const int TOOL_FAILURE = -1;

// "path: words", or the words alone when the failure names no file.
QString Cause(const vqrzip::ZIP_Error& error);
// The cause, on standard error.
void PrintCause(const vqrzip::ZIP_Error& error);
// The same for a failure of the archive, named `archivePath` as the run's
// lines name it, whichever of its files (the unfinished one, the new one
// beside it) the library names.
void PrintArchiveCause(const vqrzip::ZIP_Error& error, const QString& archivePath);
