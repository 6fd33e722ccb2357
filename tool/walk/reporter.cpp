/*
 * Takes one step at a time off the queue and either prints its line or sees its log through to the
 * archive writer. A log is waited for with its whole batch, given a turn if its outcome asks for
 * one, and then reported by the outcome it ends with. ReportNext needs a step in the queue; a
 * result other than ZIP_OK drops the steps still queued.
 */
#include "reporter.h"

#include <QDir>

#include <new>

#include "console/console.h"
#include "console/failure_cause.h"

Reporter::Reporter(ArchiveWriter& writer, const QString& archivePath, Workers& workers, StepQueue& steps)
    : writer_(writer), archivePath_(archivePath), workers_(workers), steps_(steps) {}

int Reporter::ReportNext() {
    Step step = steps_.Pop();
    const int result = Report(step);
    if (result != vqrzip::ZIP_OK) steps_.DropUnreported();
    return result;
}

int Reporter::Report(Step& step) {
    switch (step.kind) {
        case Step::VERBOSE_LINE:
            PrintVerbose(step.text);
            return vqrzip::ZIP_OK;
        case Step::MESSAGE_LINE:
            PrintMessage(step.text);
            return vqrzip::ZIP_OK;
        case Step::ERROR_LINE:
            PrintError(step.text);
            return vqrzip::ZIP_OK;
        case Step::LOG:
            return ReportLog(*step.log);
    }
    return vqrzip::ZIP_OK;
}

int Reporter::ReportLog(LogJob& log) {
    // Until the batch has ended, a worker may still be setting the outcome read below.
    log.Batch()->Wait(workers_);
    // A turn can change the outcome, so each test below reads it again.
    if (log.GetOutcome() == LogJob::PUT_OFF) TakeTurn(log, &LogJob::RunAtTurn);
    const QString& entryName = log.EntryName();
    if (log.GetOutcome() == LogJob::IN_USE || log.GetOutcome() == LogJob::FROM_LOG) {
        PrintVerbose(QStringLiteral(" -- adding %1").arg(entryName));
        // The line above is printed before this turn, so it precedes whatever failure the turn
        // brings.
        if (log.GetOutcome() == LogJob::IN_USE) TakeTurn(log, &LogJob::TakeTurn);
    }
    switch (log.GetOutcome()) {
        // A log passed over returns ZIP_OK, so the walk goes on, with no progress counted for it.
        case LogJob::GONE:
            PrintVerbose(QStringLiteral(" -- skipping %1: no longer there").arg(entryName));
            return vqrzip::ZIP_OK;
        case LogJob::NOT_REGULAR:
            PrintVerbose(QStringLiteral(" -- skipping %1: not a regular file").arg(entryName));
            return vqrzip::ZIP_OK;
        default:
            break;
    }
    if (log.Failure().code != vqrzip::ZIP_OK) return ReportLogFailure(log);
    AddProgress(1, 0);
    return ReportWriter(writer_.Add(log.TakeEntry()));
}

void Reporter::TakeTurn(LogJob& log, void (LogJob::*step)()) {
    try {
        (log.*step)();
    } catch (const std::bad_alloc&) {
        log.FailForWantOfMemory();
    }
}

int Reporter::ReportLogFailure(const LogJob& log) {
    if (log.GetOutcome() == LogJob::COPY_NOT_MADE) {
        PrintMessage(
            QStringLiteral("  - Quillom.exe internal error. Failed to create a temporary file to compress."));
        PrintCause(log.Failure());
        // The walk ends with TOOL_FAILURE here, not with the code the log's failure carries.
        return TOOL_FAILURE;
    }
    // The message for a copy has a dash, the other none.
    const QString message = log.GetOutcome() == LogJob::FROM_COPY
                                ? QStringLiteral("  - Compress of %1 failed (%2)")
                                : QStringLiteral("  Compress of %1 failed (%2)");
    // Both values go in through one arg call, so a "%2" within the path is left as it is.
    PrintMessage(message.arg(log.File().Path(), QString::number(log.Failure().code)));
    PrintCause(log.Failure());
    return log.Failure().code;
}

int Reporter::ReportWriter(const vqrzip::ZIP_Error& outcome) {
    if (outcome.code == vqrzip::ZIP_OK) return vqrzip::ZIP_OK;
    PrintMessage(
        QStringLiteral("zip file %1 saveAs failed (%2)\n").arg(archivePath_, QString::number(outcome.code)));
    PrintArchiveCause(outcome, QDir::toNativeSeparators(archivePath_));
    return outcome.code;
}

int Reporter::Finish() {
    return ReportWriter(writer_.Finish());
}
