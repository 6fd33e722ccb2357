#include "walker.h"

#include <algorithm>
#include <iterator>

#include <QLatin1Char>
#include <QStringList>

#include "platform/folder_entries.h"
#include "console/failure_cause.h"
#include "console/interrupt.h"
#include "platform/wide.h"
#include "tuning.h"
#include "vqrzip/file_layer.h"

namespace {

// Whether a file is one of the logs collected: "*.trace", "*.log", "*.txt",
// "*.xml", "*.html", "*.htm", "*.csv", matched without regard to case as
// folder name filters are. Matched here, since a folder listed through name
// filters compiles them anew every time.
bool IsLogName(const QString& name) {
    static const QLatin1String SUFFIXES[] = {
        QLatin1String(".trace"), QLatin1String(".log"), QLatin1String(".txt"), QLatin1String(".xml"),
        QLatin1String(".html"),  QLatin1String(".htm"), QLatin1String(".csv")};
    return std::any_of(std::begin(SUFFIXES), std::end(SUFFIXES), [&name](const QLatin1String& suffix) {
        return name.endsWith(suffix, Qt::CaseInsensitive);
    });
}

// What the walk says of a folder past the depth limit.
QStringList TooDeep(int depth, const QString& entryPrefix) {
    return {QStringLiteral("Too deep."),
            QStringLiteral("Directory depth found too deep. (%1) Not collecting below: %2")
                .arg(QString::number(depth), entryPrefix)};
}

}  // namespace

void Walker::Start(const QString& root, const QString& entryPrefix) {
    Enter(root, entryPrefix, 1);
}

size_t Walker::LogsAhead() const {
    return LOGS_AHEAD_PER_THREAD * workers_.Threads();
}

void Walker::RunAhead() {
    const size_t stepsAhead = STEPS_AHEAD_PER_LOG * LogsAhead();
    // Staged entries that hold what the archive must take first make more
    // logs not worth starting; their room is had by saves, which the
    // reporter makes. Then a step at a time still goes on: the reporter
    // needs steps to report.
    while (steps_.Logs() < LogsAhead() && steps_.Size() < stepsAhead &&
           (steps_.Empty() || !StagingHolds(ROOM_MEMORY)) && Advance()) {
    }
    SubmitBatch();
}

void Walker::AddLog(const LogFile& file, const QString& entryName) {
    if (!batch_) batch_ = std::make_shared<JobBatch>(LOGS_PER_BATCH);
    auto log = std::make_unique<LogJob>(file, entryName, batch_, workers_, held_, pieces_);
    batch_->Add(log.get());
    steps_.Push(Step::LOG, QString(), std::move(log));
    if (batch_->Size() == LOGS_PER_BATCH) SubmitBatch();
}

void Walker::SubmitBatch() {
    if (batch_) batch_->Submit(workers_);
    batch_.reset();
}

bool Walker::Advance() {
    if (folders_.empty()) return false;
    Folder& folder = folders_.back();
    if (folder.nextLog < folder.logs.size()) {
        const LogFile& file = folder.logs[folder.nextLog++];
        AddLog(file, folder.entryPrefix + QLatin1Char('\\') + file.name);
    } else if (!folder.logsEnded) {
        folder.logsEnded = true;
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
    const QString name = parent.subfolders[parent.nextSubfolder];
    const QString entryPrefix = parent.entryPrefix + QLatin1Char('\\') + name;
    const QString path = QDir(parent.path).absoluteFilePath(name);
    const int depth = parent.depth + 1;
    ++folders_.back().nextSubfolder;

    steps_.Push(Step::VERBOSE_LINE, QStringLiteral("   %1").arg(name));
    Enter(path, entryPrefix, depth);
}

void Walker::Enter(const QString& path, const QString& entryPrefix, int depth) {
    // A link or junction back into the tree would otherwise multiply the
    // walk down to the depth limit. A folder whose identity cannot be had is
    // walked as before; the depth limit still bounds it.
    const QString absolutePath = QDir(path).absolutePath();
    FolderListing listing;
    if (depth > DEPTH_LIMIT)
        listing.known = vqrzip::PathIdentity(Wide(QDir::toNativeSeparators(absolutePath)), &listing.identity);
    else
        listing = ListFolderEntries(path, &Interrupted);
    const vqrzip::FileId& id = listing.identity;
    const bool known = listing.known && vqrzip::KnownFile(id);
    if (known && entered_.count(id) > 0) {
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
    if (known) entered_.insert(id);
    // A folder that cannot be read is no empty folder: its logs are missed,
    // and the person who runs the tool hears so.
    if (listing.failure.call) {
        vqrzip::ZIP_Error failure(TOOL_FAILURE, vqrzip::ZIP_DETAIL_NONE, listing.failure.system,
                                  listing.failure.call);
        failure.SetPath(Wide(QDir::toNativeSeparators(absolutePath)));
        steps_.Push(Step::ERROR_LINE, QStringLiteral("Cannot read folder %1").arg(Cause(failure)));
        return;
    }

    // One listing gives the folder's logs and its sub-folders, each in the
    // order the folder holds them. Links to what is neither file nor folder
    // (FIFOs, devices) come with the files: they are no folders to walk.
    Folder folder{path, {}, {}, entryPrefix, depth};
    for (FolderEntry& entry : listing.entries) {
        if (entry.folder)
            folder.subfolders << entry.name;
        else if (IsLogName(entry.name))
            folder.logs.push_back(LogFile{path, absolutePath, entry.name, entry.plainFile});
    }
    if (!folder.logs.empty()) steps_.Push(Step::VERBOSE_LINE, QStringLiteral("Files:"));
    folders_.push_back(std::move(folder));
}
