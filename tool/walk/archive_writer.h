// The one owner of the archive while a log tree is walked, as a parallel
// compressor has one thread that writes: the reporter hands it each log's
// entry in the walk's order and says where folders end, and it alone
// decides when the archive is saved, runs each save on a worker while the
// walk goes on, keeps what arrives meanwhile aside until the save is done,
// and takes a failed folder's entries back out. Every call says what became
// of what it was handed: ZIP_OK, or the failure that ends the walk, with its
// cause.
#pragma once

#include <memory>
#include <vector>

#include "pool/workers.h"
#include "save_schedule.h"
#include "vqrzip/zip_file.h"

class SaveJob;

class ArchiveWriter {
public:
    // `archive` is open for update. `logsUnderWay`: how many logs the walk
    // may have staged ahead of the reporter.
    ArchiveWriter(vqrzip::ZIP_File archive, Workers& workers, size_t logsUnderWay);
    // Waits for a save under way; an archive not finished goes with what it
    // holds staged.
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // The next log's entry, of the folder being reported. A folder joins the
    // archive whole, unless its entries hold too much for staging: then the
    // archive takes them at once.
    [[nodiscard]] vqrzip::ZIP_Error Add(std::unique_ptr<vqrzip::ZIP_FileEntry> entry);
    // The folder being reported is complete.
    [[nodiscard]] vqrzip::ZIP_Error EndFolder();
    // A log of the folder being reported failed, which ends the walk: the
    // folder goes whole, its entries already in the archive too, and what
    // earlier folders collected is saved.
    [[nodiscard]] vqrzip::ZIP_Error DropFolder();
    // The walk is complete: the rest is saved and the archive closed.
    [[nodiscard]] vqrzip::ZIP_Error Finish();

    // Saves started so far, for the tests of the schedule.
    int Saves() const { return saves_; }

private:
    typedef std::vector<std::unique_ptr<vqrzip::ZIP_FileEntry>> Entries;

    bool SaveRunning() const;
    void StartSave();
    // Waits for a save under way.
    vqrzip::ZIP_Error EndSave();
    // Hands the reported folders' entries to the archive, and with `folder`
    // those of the folder being reported, once a save under way is done: the
    // archive is untouched while a save runs.
    vqrzip::ZIP_Error HandOver(bool folder);
    vqrzip::ZIP_Error AddToArchive(Entries& entries);
    // Hands everything over and saves it, in this thread.
    vqrzip::ZIP_Error SaveRest();

    vqrzip::ZIP_File archive_;
    Workers& workers_;
    const size_t logsUnderWay_;
    SaveSchedule schedule_;
    // Entries of the folder being reported.
    Entries folder_;
    // Where the folder's first entries went in the archive when it had to
    // take them before the folder's end; -1 while they are all in folder_.
    int folderStart_ = -1;
    // Entries of folders reported while a save ran.
    Entries collected_;
    std::unique_ptr<SaveJob> saving_;
    int saves_ = 0;
};
