#include "walker.h"

#include <QFileInfo>
#include <QLatin1Char>
#include <QStringList>

#include "run/library_bridge.h"
#include "tuning.h"

namespace {

// Whether a file is one of the logs collected: "*.trace", "*.log", "*.txt",
// "*.xml", "*.html", "*.htm", "*.csv", matched without regard to case as
// folder name filters are. Matched here, since a folder listed through name
// filters compiles them anew every time.
bool IsLogName(const QString& name) {
    static const QLatin1String SUFFIXES[] = {
        QLatin1String(".trace"), QLatin1String(".log"), QLatin1String(".txt"), QLatin1String(".xml"),
        QLatin1String(".html"),  QLatin1String(".htm"), QLatin1String(".csv")};
    for (const QLatin1String& suffix : SUFFIXES)
        if (name.endsWith(suffix, Qt::CaseInsensitive)) return true;
    return false;
}

}  // namespace

QStringList TooDeep(int depth, const QString& entryPrefix) {
    return {QStringLiteral("Too deep."),
            QStringLiteral("Directory depth found too deep. (%1) Not collecting below: %2")
                .arg(QString::number(depth), entryPrefix)};
}

void Walker::Start(const QDir& root, const QString& entryPrefix, int depth) {
    Enter(root, entryPrefix, depth);
}

void Walker::RunAhead() {
    const size_t logsAhead = LOGS_AHEAD_PER_THREAD * workers_.Threads();
    const size_t stepsAhead = STEPS_AHEAD_PER_LOG * logsAhead;
    while (steps_.Logs() < logsAhead && steps_.Size() < stepsAhead && Advance()) {
    }
}

bool Walker::Advance() {
    if (folders_.empty()) return false;
    Folder& folder = folders_.back();
    if (folder.nextLog < folder.logs.size()) {
        const QFileInfo& file = folder.logs[folder.nextLog++];
        std::unique_ptr<LogJob> log(new LogJob(file, folder.entryPrefix + QLatin1Char('\\') + file.fileName(),
                                               workers_, held_, pieces_));
        workers_.Submit(log.get());
        steps_.Push(Step::LOG, QString(), std::move(log));
    } else if (!folder.logsEnded) {
        folder.logsEnded = true;
        steps_.Push(Step::FOLDER_END, QString());
        if (!folder.subfolders.isEmpty()) steps_.Push(Step::VERBOSE_LINE, QStringLiteral("Directories:"));
    } else if (folder.nextSubfolder < folder.subfolders.size()) {
        EnterNextSubfolder();
    } else {
        folders_.pop_back();
    }
    return true;
}

void Walker::EnterNextSubfolder() {
    // Taken by value: entering the sub-folder adds to the stack behind it.
    const Folder& parent = folders_.back();
    const QFileInfo subfolder = parent.subfolders[parent.nextSubfolder];
    const QString entryPrefix = parent.entryPrefix + QLatin1Char('\\') + subfolder.fileName();
    const int depth = parent.depth + 1;
    ++folders_.back().nextSubfolder;

    steps_.Push(Step::VERBOSE_LINE, QStringLiteral("   %1").arg(subfolder.fileName()));
    Enter(QDir(subfolder.absoluteFilePath()), entryPrefix, depth);
}

void Walker::Enter(QDir directory, const QString& entryPrefix, int depth) {
    // A link or junction back into the tree would otherwise multiply the
    // walk down to the depth limit. A folder whose identity cannot be had is
    // walked as before; the depth limit still bounds it.
    vqrzip::FileId id = {0, 0};
    const bool known = vqrzip::PathIdentity(Wide(QDir::toNativeSeparators(directory.absolutePath())), &id);
    const std::pair<uint64_t, uint64_t> identity(id.volume, id.index);
    if (known && entered_.count(identity) > 0) {
        steps_.Push(Step::VERBOSE_LINE,
                    QStringLiteral(" -- skipping %1: already collected").arg(entryPrefix));
        return;
    }
    if (depth > DEPTH_LIMIT) {
        for (const QString& line : TooDeep(depth, entryPrefix)) steps_.Push(Step::MESSAGE_LINE, line);
        return;
    }
    // Only a folder that is collected counts as entered: one refused for its
    // depth may still be reached by a shorter way.
    if (known) entered_.insert(identity);

    // One listing gives the folder's logs and its sub-folders, each in the
    // order the folder holds them. Links to what is neither file nor folder
    // (FIFOs, devices) come with the files: they are no folders to walk.
    directory.setFilter(QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot);
    Folder folder{{}, {}, entryPrefix, depth};
    for (const QFileInfo& entry : directory.entryInfoList(QDir::NoFilter, QDir::NoSort)) {
        if (entry.isDir())
            folder.subfolders << entry;
        else if (IsLogName(entry.fileName()))
            folder.logs << entry;
    }
    if (!folder.logs.isEmpty()) steps_.Push(Step::VERBOSE_LINE, QStringLiteral("Files:"));
    folders_.push_back(std::move(folder));
}
