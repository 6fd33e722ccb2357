#include "collector.h"

#include "archive_writer.h"
#include "console/interrupt.h"
#include "held_logs.h"
#include "log_pieces.h"
#include "reporter.h"
#include "walker.h"

int CollectDirectory(const QString& root, vqrzip::ZIP_File& archive, const QString& archiveName,
                     const QString& entryPrefix) {
    // The walker runs ahead of the reporter, across folder boundaries, so
    // the workers never wait for a folder to be listed; the reporter keeps
    // the walk's order, so the archive is the one a single core writes.
    // Destroyed in reverse: what ran ahead, a save under way, then the
    // workers.
    Workers workers;
    HeldLogs held;
    PiecePool pieces;
    ArchiveWriter writer(archive, workers);
    StepQueue steps(workers);
    Reporter reporter(writer, archiveName, workers, steps);
    Walker walker(workers, steps, held, pieces);
    walker.Start(root, entryPrefix);
    for (;;) {
        walker.RunAhead();
        // An interrupted walk stops here; the run says nothing more.
        if (Interrupted()) return vqrzip::ZIP_ERR_CANCELLED;
        if (steps.Empty()) return reporter.Finish();
        const int reported = reporter.ReportNext();
        if (reported != vqrzip::ZIP_OK) return reported;
    }
}
