// The walk's hand on the archive it borrows, as a parallel compressor has
// one thread that writes: the reporter hands it each log's entry in the
// walk's order, and it alone decides when the archive is saved, runs each
// save on a worker while the walk goes on, and keeps what arrives meanwhile
// aside. A save's outcome is taken when the next one is due, or at the
// walk's end, so that a failure is met at the same point on any number of
// cores. Every call says what became of what it was handed: ZIP_OK, or the
// failure that ends the walk, with its cause.
#pragma once

#include <memory>
#include <vector>

#include "pool/workers.h"
#include "save_schedule.h"
#include "vqrzip/zip_file.h"

class SaveJob;

class ArchiveWriter {
public:
    // `archive` is open for update, and stays so.
    ArchiveWriter(vqrzip::ZIP_File& archive, Workers& workers);
    // Waits for a save under way; the entries it never handed over go.
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // The next log's entry.
    [[nodiscard]] vqrzip::ZIP_Error Add(std::unique_ptr<vqrzip::ZIP_FileEntry> entry);
    // The walk is complete: the rest is saved.
    [[nodiscard]] vqrzip::ZIP_Error Finish();

private:
    typedef std::vector<std::unique_ptr<vqrzip::ZIP_FileEntry>> Entries;

    // Waits for a save under way: its outcome.
    vqrzip::ZIP_Error EndSave();
    // Hands the entries reported so far to the archive, which no save is
    // using.
    vqrzip::ZIP_Error HandOver();

    vqrzip::ZIP_File& archive_;
    Workers& workers_;
    SaveSchedule schedule_;
    // Entries reported since the last save began.
    Entries reported_;
    std::unique_ptr<SaveJob> saving_;
};
