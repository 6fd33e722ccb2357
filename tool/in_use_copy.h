// A log that another process may still be writing is compressed from a copy
// beside it, since compressing shares reading only.
#pragma once

#include <QFileInfo>
#include <QString>

enum CopyOutcome { COPY_MADE, LOG_GONE, COPY_FAILED };

// Where the copy of a log in `folder` (an absolute path) is made.
QString InUseCopyPath(const QString& folder);

// Copies `log` to a new file at `copyPath`, first clearing a leftover of an
// earlier run from that place; the copy never replaces anything else. It is
// readable by its owner alone and carries the log's last-write time. A copy
// that cannot be made whole leaves nothing behind.
CopyOutcome CopyInUseLog(const QFileInfo& log, const QString& copyPath);
