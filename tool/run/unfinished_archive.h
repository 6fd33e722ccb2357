// Until the last log tree is collected, the archive lives beside its final
// place under a name a user reads as unfinished, so that a run cut short
// (killed, a power cut) never leaves a complete-looking archive that is not
// complete. The lines printed still name the final path.
#pragma once

#include <QString>

#include "vqrzip/zip_file.h"

// Where the archive to be named `archivePath` is made.
QString UnfinishedPath(const QString& archivePath);

// Writes the root entries staged on `archive` as the unfinished archive, and
// leaves the object closed and empty. A failed write leaves no file behind,
// and an archive written but not readable back goes. ZIP_OK, or the
// failure's code, reported.
int WriteArchive(vqrzip::ZIP_File& archive, const QString& archivePath);

// Flushes the unfinished archive to disk and gives it its final name,
// replacing an archive of that name; an interrupt that came by the end of
// the flush ends the run instead (EndIfInterrupted). ZIP_OK, or the
// failure's code, reported; the unfinished archive then stays for
// RemoveUnfinished.
int FinishArchive(const QString& archivePath);

// Removes the unfinished archive, if any; an archive of an earlier run under
// the final name is never touched.
void RemoveUnfinished(const QString& archivePath);
