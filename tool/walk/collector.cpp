#include "collector.h"

#include "archive_writer.h"
#include "console/console.h"
#include "console/interrupt.h"
#include "held_logs.h"
#include "log_pieces.h"
#include "reporter.h"
#include "run/failure_cause.h"
#include "run/library_bridge.h"
#include "run/unfinished_archive.h"
#include "tuning.h"
#include "vqrzip/zip_file.h"
#include "walker.h"

int CollectDirectory(QDir directory, QString archivePath, QString entryPrefix, int depth) {
    if (depth > DEPTH_LIMIT) {
        for (const QString& line : TooDeep(depth, entryPrefix)) PrintMessage(line);
        return vqrzip::ZIP_OK;
    }
    vqrzip::ZIP_File archive;
    const int result = archive.Open(Wide(UnfinishedPath(archivePath)), vqrzip::ZIP_OPEN_UPDATE);
    if (result != vqrzip::ZIP_OK) {
        PrintMessage(QStringLiteral("zip file open failed %1").arg(result));
        PrintArchiveCause(archive.Error(), QDir::toNativeSeparators(archivePath));
        return result;
    }
    archive.SetProgress(StopOnInterrupt());
    // The walker runs ahead of the reporter, across folder boundaries, so
    // the workers never wait for a folder to be listed; the reporter keeps
    // the walk's order, so the archive is the one a single core writes.
    // Destroyed in reverse: what ran ahead, a save under way, then the
    // workers. An archive the walk did not finish goes still open, which
    // drops whatever it holds staged.
    Workers workers;
    HeldLogs held;
    PiecePool pieces;
    ArchiveWriter writer(std::move(archive), workers, LOGS_AHEAD_PER_THREAD * workers.Threads());
    StepQueue steps(workers);
    Reporter reporter(writer, archivePath, workers, steps);
    Walker walker(workers, steps, held, pieces);
    walker.Start(directory, entryPrefix, depth);
    for (;;) {
        walker.RunAhead();
        // An interrupted walk stops here; the run says nothing more.
        if (Interrupted()) return vqrzip::ZIP_ERR_CANCELLED;
        if (steps.Empty()) return reporter.Finish();
        const int reported = reporter.ReportNext();
        if (reported != vqrzip::ZIP_OK) return reported;
    }
}
