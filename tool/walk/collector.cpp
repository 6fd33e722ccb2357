#include "collector.h"

#include "console.h"
#include "failure_cause.h"
#include "folder_identity.h"
#include "held_logs.h"
#include "interrupt.h"
#include "log_pieces.h"
#include "reporter.h"
#include "staging.h"
#include "unfinished_archive.h"
#include "walker.h"
#include "workers.h"
#include "zip_result.h"

int CollectDirectory(QDir directory, vqrzip::ZIP_File archive, QString archivePath, QString entryPrefix,
                     int depth) {
    if (depth > DEPTH_LIMIT) {
        for (const QString& line : TooDeep(depth, entryPrefix)) PrintMessage(line);
        return vqrzip::ZIP_OK;
    }
    const QString unfinished = UnfinishedPath(archivePath);
    const int result = archive.Open(Wide(unfinished), 0);
    if (result != vqrzip::ZIP_OK) {
        PrintMessage(QStringLiteral("zip file open failed %1").arg(result));
        // The archive is named as the lines name it.
        PrintCause(archive.Error(), QDir::toNativeSeparators(archivePath));
        return result;
    }
    archive.SetProgress(StopOnInterrupt());
    // The walker runs ahead of the reporter, across folder boundaries, so
    // the workers never wait for a folder to be listed; the reporter keeps
    // the walk's order, so the archive is the one a single core writes.
    // Destroyed in reverse: a save under way, what ran ahead, then the
    // workers. On a failure the archive copy goes still open, which drops
    // whatever it holds staged.
    Workers workers;
    HeldLogs held;
    PiecePool pieces;
    StepQueue steps(workers);
    Reporter reporter(archive, archivePath, workers, steps);
    // One record of entered folders per root: each root's logs are stored
    // under its own prefix, also where one root's tree reaches into the other's.
    Walker walker(workers, steps, held, pieces);
    walker.Start(directory, entryPrefix, depth, FolderIdentity(directory.absolutePath()));
    for (;;) {
        walker.RunAhead();
        // An interrupted walk stops here; the run says nothing more.
        if (Interrupted()) return vqrzip::ZIP_ERR_CANCELLED;
        if (steps.Empty()) return reporter.Finish();
        const int reported = reporter.ReportNext();
        if (reported != vqrzip::ZIP_OK) return reported;
    }
}
