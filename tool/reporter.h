// The walk's consuming side: it takes the walker's steps in their order and
// alone prints them, hands the collected entries to the archive, decides when
// the archive is saved, and ends the walk at the first failure.
#pragma once

#include <memory>
#include <vector>

#include <QString>

#include "walker.h"
#include "workers.h"
#include "zip_file.h"

class SaveJob;

class Reporter {
public:
    // `archive` is open for update for the whole walk; `steps` is what the
    // walker makes.
    Reporter(vqrzip::ZIP_File& archive, const QString& archivePath, Workers& workers, StepQueue& steps);
    ~Reporter();
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;

    // Takes the oldest step. ZIP_OK, or the failure that ends the walk,
    // already reported.
    int ReportNext();
    // The walk is complete: saves what is not yet saved.
    int Finish();

private:
    typedef std::vector<std::unique_ptr<vqrzip::ZIP_FileEntry>> Entries;

    int Report(Step& step);
    // A failure ends the walk at the step that reports it. What ran ahead of
    // it goes unreported; a log that failed takes its folder's entries with
    // it, and what earlier folders collected is saved. A failed save has
    // nothing more to save.
    void Fail(const Step& step);

    int ReportLog(LogJob& log);
    int EndFolder();
    bool SaveRunning() const;
    // Hands the collected entries to the archive, once a save under way is
    // done: the archive is untouched while a save runs.
    int HandOver();
    // Waits for a save under way; its failure, reported.
    int EndSave();
    // Saving rewrites the whole central directory, so a save is due once
    // the entries collected since the last one are a quarter as many as the
    // saved ones: each save is paid for by what was added since, and the
    // walk's cost grows with what it collects, not with folders times
    // entries.
    bool SaveDue() const;
    int ReportSaveFailure(int result) const;

    vqrzip::ZIP_File& archive_;
    const QString& archivePath_;
    Workers& workers_;
    StepQueue& steps_;
    // Entries of the folder being reported: a folder joins the archive whole.
    Entries folder_;
    // Entries of folders reported while a save ran.
    Entries collected_;
    std::unique_ptr<SaveJob> saving_;
    int savedCount_;
};
