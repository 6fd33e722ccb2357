// Until the last log tree is collected, the archive lives beside its final
// place under a name a user reads as unfinished, so that a run cut short
// (killed, a power cut) never leaves a complete-looking archive that is not
// complete. The lines printed still name the final path.
#pragma once

#include <QString>

#include "file_layer.h"

// Where the archive to be named `archivePath` is made.
QString UnfinishedPath(const QString& archivePath);

// Flushes the unfinished archive to disk and gives it its final name,
// replacing an archive of that name. False, with the cause, when it cannot;
// the unfinished archive then stays for the caller to remove.
bool TakeFinalName(const QString& archivePath, vqrzip::FileError* cause);
