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
    // walker makes; `archivePath` is the archive's name in messages.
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
    int ReportLog(LogJob& log);
    // Prints why a log failed, and returns its code.
    int ReportLogFailure(const LogJob& log) const;
    int EndFolder();
    // A failure ends the walk at the step that reports it. What ran ahead of
    // it goes unreported; a log that failed takes its folder's entries with
    // it, those already in the archive too, and what earlier folders
    // collected is saved. A failed save has nothing more to save.
    void Fail(const Step& step);

    // Saving rewrites the whole central directory, so a save is due once
    // the entries collected since the last one are a quarter as many as the
    // saved ones: each save is paid for by what was added since, and the
    // walk's cost grows with what it collects, not with folders times
    // entries.
    bool SaveDue() const;
    // Staged entries hold memory and, past it, open files: once they hold
    // too much, the archive takes them, the folder being reported included.
    // The account counts the logs under way too, which no save can take, so
    // a save for room waits until as many logs have been reported since the
    // last save as can be under way: then all it saw is the reporter's.
    bool RoomNeeded() const;
    int MakeRoom();
    bool SaveRunning() const;
    void StartSave();
    // Waits for a save under way; its failure, reported.
    int EndSave();
    // Hands the collected entries to the archive, and with `folder` those of
    // the folder being reported, once a save under way is done: the archive
    // is untouched while a save runs.
    int HandOver(bool folder);
    int AddToArchive(Entries& entries);
    // The line of a failed save; ReportSaveFailure adds the archive's cause.
    void PrintSaveFailed(int result) const;
    int ReportSaveFailure(int result) const;

    vqrzip::ZIP_File& archive_;
    const QString& archivePath_;
    Workers& workers_;
    StepQueue& steps_;
    // Entries of the folder being reported: a folder joins the archive whole.
    Entries folder_;
    // Where the folder's first entries went in the archive when it had to
    // take them before the folder's end; -1 while they are all in folder_.
    int folderStart_ = -1;
    // Entries of folders reported while a save ran.
    Entries collected_;
    std::unique_ptr<SaveJob> saving_;
    int savedCount_;
    size_t reportedSinceSave_ = 0;
};
