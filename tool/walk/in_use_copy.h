// A log that another process may still be writing is compressed from a copy
// beside it, since compressing shares reading only.
#pragma once

#include <QString>

#include "vqrzip/file_layer.h"
#include "vqrzip/zip_result.h"

enum CopyOutcome {
    COPY_MADE,
    COPY_LOG_GONE,         // rotated away before its turn
    COPY_LOG_NOT_REGULAR,  // a FIFO or device put in its place: never read
    COPY_FAILED,
};

// Where the copy of a log in `folder` (an absolute path) is made.
QString InUseCopyPath(const QString& folder);

// Copies `logPath` as it is now to a new file at `copyPath`, first clearing a
// leftover of an earlier run from that place; the copy never replaces
// anything else. The copy is readable by its owner alone, carries the log's
// last-write time, and holds what the log held when it was opened, however
// a writer goes on. It is made through `copy`, which discards it when it
// goes; on COPY_MADE it is open and positioned at its start. On COPY_FAILED,
// `failure` says what failed, and where.
CopyOutcome CopyInUseLog(const QString& logPath, const QString& copyPath, vqrzip::TempFile* copy,
                         vqrzip::ZIP_Error* failure);
