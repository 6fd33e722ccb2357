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

// Where the copy of a log in `folder` (an absolute path) is made: on the
// log's file system, so that copying costs no more than it must.
QString InUseCopyPath(const QString& folder);

// Copies `logPath` as it is now to a new file made for `copyPath`, first
// clearing a leftover of an earlier run from that place; the copy never
// replaces anything else. The system deletes the copy when it is closed or
// the process ends, however it ends: on Linux it never has a name (unless
// the file system cannot make such files, and then its name goes as soon as
// it is made); on Windows it has `copyPath` while open. It is readable by its
// owner alone, carries the log's last-write time, and holds what the log
// held when it was opened, however a writer goes on. It is made through
// `copy`; on COPY_MADE it is open and positioned at its start. On
// COPY_FAILED, `failure` says what failed, and where.
CopyOutcome CopyInUseLog(const QString& logPath, const QString& copyPath, vqrzip::TempFile* copy,
                         vqrzip::ZIP_Error* failure);
