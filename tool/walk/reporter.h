// The walk's consuming side: it takes the walker's steps in their order,
// alone prints them, hands each log's entry to the archive writer, and ends
// the walk at the first failure; what ran ahead of it then goes unreported,
// and the run removes the archive.
#pragma once

#include <QString>

#include "archive_writer.h"
#include "pool/workers.h"
#include "step_queue.h"

class Reporter {
public:
    // `archivePath` is the archive's name in messages.
    Reporter(ArchiveWriter& writer, const QString& archivePath, Workers& workers, StepQueue& steps);
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;

    // Takes the oldest step. ZIP_OK, or the failure that ends the walk,
    // already reported.
    int ReportNext();
    // The walk is complete: the archive is saved whole.
    int Finish();

private:
    int Report(Step& step);
    int ReportLog(LogJob& log);
    // What the log does at its turn (LogJob::RunAtTurn, LogJob::TakeTurn); a
    // lack of memory is its failure.
    static void TakeTurn(LogJob& log, void (LogJob::*step)());
    // Prints why a log failed, and returns its code.
    static int ReportLogFailure(const LogJob& log);
    // Prints what became of a hand-over that failed, and returns its code.
    int ReportWriter(const vqrzip::ZIP_Error& outcome);

    ArchiveWriter& writer_;
    const QString& archivePath_;
    Workers& workers_;
    StepQueue& steps_;
};
