#include "collector.h"

#include "console.h"
#include "folder_identity.h"
#include "reporter.h"
#include "staging.h"
#include "walker.h"
#include "workers.h"
#include "zip_result.h"

int CollectDirectory(QDir directory, vqrzip::ZIP_File archive, QString archivePath, QString entryPrefix,
                     int depth) {
    if (depth > DEPTH_LIMIT) {
        for (const QString& line : TooDeep(depth, entryPrefix)) PrintMessage(line);
        return vqrzip::ZIP_OK;
    }
    const int result = archive.Open(Wide(archivePath), 0);
    if (result != vqrzip::ZIP_OK) {
        PrintMessage(QStringLiteral("zip file open failed %1").arg(result));
        return result;
    }
    // The walker runs ahead of the reporter, across folder boundaries, so
    // the workers never wait for a folder to be listed; the reporter keeps
    // the walk's order, so the archive is the one a single core writes.
    // Destroyed in reverse: what ran ahead, a save under way, then the
    // workers. On a failure the archive copy goes still open, which drops
    // whatever it holds staged.
    Workers workers;
    StepQueue steps(workers);
    Reporter reporter(archive, archivePath, workers, steps);
    // One record of entered folders per root: each root's logs are stored
    // under its own prefix, also where one root's tree reaches into the other's.
    Walker walker(workers, steps);
    walker.Start(directory, entryPrefix, depth, FolderIdentity(directory.absolutePath()));
    for (;;) {
        walker.RunAhead();
        if (steps.Empty()) return reporter.Finish();
        const int reported = reporter.ReportNext();
        if (reported != vqrzip::ZIP_OK) return reported;
    }
}
