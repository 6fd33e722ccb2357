// The run's one archive, from its first byte to its name, as one owner: the
// root entries are staged on it, it is written beside its final place under
// a name a user reads as unfinished, held for update by the one handle that
// wrote it while the walks borrow it, and in the end either given its final
// name or removed. No other program can take it in between, and a run cut
// short (killed, a power cut) never leaves a complete-looking archive that
// is not complete. The lines printed name the final path.
#pragma once

#include <QString>

#include "vqrzip/zip_file.h"

class UnfinishedArchive {
public:
    // The archive to be named `archivePath` (native separators).
    explicit UnfinishedArchive(const QString& archivePath);
    // An archive neither kept nor removed goes, on every way out.
    ~UnfinishedArchive();
    UnfinishedArchive(const UnfinishedArchive&) = delete;
    UnfinishedArchive& operator=(const UnfinishedArchive&) = delete;

    // The archive: the root entries are staged on it, the walks add to it.
    vqrzip::ZIP_File& Archive() { return archive_; }
    // Its final path, as the run's lines name it.
    const QString& Path() const { return path_; }

    // Writes what is staged as the unfinished archive and holds it. A failed
    // write leaves no file behind. ZIP_OK, or the failure's code, reported.
    int Write();
    // Puts the whole archive on the disk, gives it its final name, replacing
    // an archive of that name, and lets go of it. An interrupt that comes
    // before the name keeps it from its name, one during the flush too: the
    // run ends interrupted, with ZIP_ERR_CANCELLED. ZIP_OK, or the failure's
    // code, reported; a failed archive stays for Remove.
    int Keep();
    // Removes what was written. One that cannot be removed is said on
    // standard error, naming it.
    void Remove();

private:
    vqrzip::ZIP_File archive_;
    const QString path_;
    const QString unfinished_;
};
