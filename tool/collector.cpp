#include "collector.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QFileInfoList>
#include <QSet>
#include <QStringList>

#include "console.h"
#include "folder_identity.h"
#include "in_use_probe.h"
#include "staging.h"
#include "workers.h"
#include "zip_result.h"

namespace {

const int DEPTH_LIMIT = 9;
const char TEMP_COPY_NAME[] = "/brimo_log_temp_file_to_compress";
const int COPY_CHUNK_SIZE = 64 * 1024;
// Staged entries saved together at least, once the archive is small.
const int SAVE_BATCH_MINIMUM = 256;

// Clears a leftover of an earlier run from the temporary copy's place. Only a
// regular file is made writable and removed; a link is removed itself, so its
// target is never touched. Anything else stays and makes the copy fail.
void RemoveLeftover(const QString& tempPath) {
    const QFileInfo leftover(tempPath);
    if (leftover.isSymLink() || leftover.isJunction()) {
        QFile::remove(tempPath);
    } else if (leftover.isFile()) {
        QFile::setPermissions(tempPath, QFile::WriteUser);
        QFile::remove(tempPath);
    }
}

enum CopyOutcome { COPY_MADE, LOG_GONE, COPY_FAILED };

bool CopyContent(QFile& from, QFile& to) {
    QByteArray chunk(COPY_CHUNK_SIZE, Qt::Uninitialized);
    for (;;) {
        const qint64 got = from.read(chunk.data(), chunk.size());
        if (got <= 0) return got == 0;
        if (to.write(chunk.constData(), got) != got) return false;
    }
}

// Copies the log to a new file at `tempPath`, never replacing what stands
// there. The copy lies in the log folder, which others may read, so it is
// created for its owner alone. It gets the log's last-write time, which its
// entry takes from it.
CopyOutcome CopyLog(const QString& logPath, const QString& tempPath) {
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly)) return QFileInfo::exists(logPath) ? COPY_FAILED : LOG_GONE;
    QFile copy(tempPath);
    // Unbuffered, so that no write lands after the time is set.
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                   QFile::ReadOwner | QFile::WriteOwner))
        return COPY_FAILED;
    const bool copied =
        CopyContent(log, copy) &&
        copy.setFileTime(log.fileTime(QFileDevice::FileModificationTime), QFileDevice::FileModificationTime);
    copy.close();
    if (copied && copy.error() == QFileDevice::NoError) return COPY_MADE;
    copy.remove();
    return COPY_FAILED;
}

// A file that another process may be writing is compressed from a copy
// beside it, since the compress itself shares reading only. The copy goes
// into `entry`, which the log's job made; with none, the copy's compression
// fails as an entry that cannot be made does.
int StageThroughCopy(vqrzip::ZIP_FileEntry* entry, const QFileInfo& file, bool* gone) {
    const QString tempPath = file.absolutePath() + QLatin1String(TEMP_COPY_NAME);
    RemoveLeftover(tempPath);
    switch (CopyLog(file.filePath(), tempPath)) {
        case COPY_MADE:
            break;
        case LOG_GONE:
            *gone = true;
            return vqrzip::ZIP_OK;
        case COPY_FAILED:
            PrintMessage(QStringLiteral(
                "  - Quillom.exe internal error. Failed to create a temporary file to compress."));
            return -1;
    }
    const int result = entry ? entry->CompressFile(Wide(tempPath), WHOLE_FILE) : vqrzip::ZIP_ERR_FILE;
    if (result != vqrzip::ZIP_OK)
        PrintMessage(
            QStringLiteral("  - Compress of %1 failed (%2)").arg(file.filePath(), QString::number(result)));
    QFile::remove(tempPath);
    return result;
}

// Staged entries not yet in the archive, in archive order.
typedef std::vector<std::unique_ptr<vqrzip::ZIP_FileEntry>> Entries;

// One log on its way into the archive. A worker probes it (looking at it
// again first where it must), makes its entry and compresses it, while the
// walk reports the logs before it; the entry joins the archive when the walk
// reports the log.
class PendingLog : public Job {
public:
    PendingLog(const QFileInfo& file, const QString& entryName)
        : file_(file), path_(file.absoluteFilePath()), entryName_(entryName) {}

    void Run() override;
    // Reports the log once it has run, and gives up its entry for the archive.
    int Finish(Entries& collected);

private:
    enum Outcome { GONE, NOT_REGULAR, IN_USE, COMPRESSED };

    const QFileInfo file_;
    const QString path_;
    const QString entryName_;
    std::unique_ptr<vqrzip::ZIP_FileEntry> entry_;
    Outcome outcome_ = IN_USE;
    int result_ = vqrzip::ZIP_OK;
};

void PendingLog::Run() {
    // The probe's own handle is the one compressed from: no writer gets in
    // between, and the log is opened once. The probe waits on nothing and
    // takes regular files alone, so a file the listing showed as plain is
    // probed at once: a FIFO or device put in its place since is neither
    // waited on nor read.
    const QString native = QDir::toNativeSeparators(path_);
    const bool plain = file_.isFile() && !file_.isSymLink();
    std::unique_ptr<DenyingWriters> log(plain ? new DenyingWriters(native) : nullptr);
    if (!plain || !log->IsOpen()) {
        // A fresh look, not the listing's: logs rotate away while a walk
        // runs. Links are followed, and whatever is not a regular file behind
        // them is never opened: a FIFO would block the copy, a device never
        // end it.
        const QFileInfo current(path_);
        if (!current.isFile()) {
            outcome_ = current.exists() ? NOT_REGULAR : GONE;
            return;
        }
        if (!plain) log.reset(new DenyingWriters(native));
    }
    entry_ = vqrzip::ZIP_File::NewEntry(Wide(entryName_));
    // A log in use waits for its turn.
    if (!log->IsOpen()) return;
    outcome_ = COMPRESSED;
    result_ = entry_ ? entry_->CompressOpenFile(log->File(), WHOLE_FILE) : vqrzip::ZIP_ERR_FILE;
}

int PendingLog::Finish(Entries& collected) {
    if (outcome_ == IN_USE || outcome_ == COMPRESSED) {
        PrintVerbose(QStringLiteral(" -- adding %1").arg(entryName_));
        if (outcome_ == IN_USE) {
            // The copy's road reports its own failures.
            bool gone = false;
            result_ = StageThroughCopy(entry_.get(), file_, &gone);
            if (gone) outcome_ = GONE;
        } else if (result_ != vqrzip::ZIP_OK) {
            PrintMessage(QStringLiteral("  Compress of %1 failed (%2)")
                             .arg(file_.filePath(), QString::number(result_)));
        }
        if (outcome_ != GONE) {
            if (result_ == vqrzip::ZIP_OK) collected.push_back(std::move(entry_));
            return result_;
        }
    }
    PrintVerbose(QStringLiteral(" -- skipping %1: %2")
                     .arg(entryName_, outcome_ == NOT_REGULAR ? QStringLiteral("not a regular file")
                                                              : QStringLiteral("no longer there")));
    return vqrzip::ZIP_OK;
}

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

// What the walk says of a folder past the depth limit, which it leaves out.
QStringList TooDeep(int depth, const QString& entryPrefix) {
    return {QStringLiteral("Too deep."),
            QStringLiteral("Directory depth found too deep. (%1) Not collecting below: %2")
                .arg(QString::number(depth), entryPrefix)};
}

// An archive's save on a worker, while the walk goes on.
class SaveJob : public Job {
public:
    explicit SaveJob(vqrzip::ZIP_File& archive) : archive_(archive) {}
    void Run() override { result_ = archive_.Save(); }
    int Result() const { return result_; }

private:
    vqrzip::ZIP_File& archive_;
    int result_ = vqrzip::ZIP_OK;
};

// What a walk reports, in its order: lines, logs, and the end of a folder's
// logs, where its entries join those collected.
struct Step {
    enum Kind { VERBOSE, MESSAGE, LOG, FOLDER_DONE } kind;
    QString text;
    std::unique_ptr<PendingLog> log;
};

// A folder the walk is in: its logs, then its sub-folders, each taken in turn.
struct Folder {
    QFileInfoList logs;
    QFileInfoList subdirectories;
    QString entryPrefix;
    int depth;
    int nextLog = 0;
    bool logsDone = false;
    int nextSubdirectory = 0;
};

// One walk of a log tree into an archive held open for update from its first
// folder to its last.
//
// The walk runs ahead of its reports: it lists folders and hands their logs
// to the workers while the logs before them are reported, across folder
// boundaries, so the workers never wait for a folder to be listed. Reports,
// entries and saves keep the walk's order: depth first, a folder's logs
// before its sub-folders. A failure ends the walk at the step that reports
// it; what ran ahead of it is dropped unreported.
//
// Saving rewrites the whole central directory, so the collected entries are
// saved once they are a quarter as many as the saved ones (and at the end):
// each save is paid for by what was added since it, and the walk's cost
// grows with what it collects, not with folders times entries. A save runs
// on a worker while the walk goes on; folders collected meanwhile join the
// archive once it is done.
class TreeWalk {
public:
    TreeWalk(vqrzip::ZIP_File& archive, const QString& archivePath)
        : archive_(archive), archivePath_(archivePath), savedCount_(archive.EntryCount()) {}
    ~TreeWalk();

    // Walks the tree below `directory`, whose identity is `identity`, as
    // FolderIdentity gives it.
    int Collect(const QDir& directory, const QString& entryPrefix, int depth, const QByteArray& identity);
    // Saves what the walk has collected, once a save under way is done.
    int Save() { return Settle(true); }

private:
    // Enters a folder: lists it, or reports it too deep.
    void Enter(QDir directory, const QString& entryPrefix, int depth, const QByteArray& identity);
    // Takes the walk one step further; false once it is complete.
    bool Advance();
    void Queue(Step::Kind kind, const QString& text) { steps_.push_back(Step{kind, text, {}}); }
    int Report(Step& step);
    // Adds the collected entries to the archive unless a save is under way,
    // and starts a save when they are due one; `last` waits for a save under
    // way and saves the rest at once.
    int Settle(bool last);
    int ReportSaveFailure(int result) const;

    vqrzip::ZIP_File& archive_;
    const QString& archivePath_;
    Workers workers_;
    // Identities of the folders entered: each is entered once.
    QSet<QByteArray> entered_;
    std::vector<Folder> folders_;
    std::deque<Step> steps_;
    size_t logsAhead_ = 0;
    // The entries of the folder being reported, and of those reported.
    Entries folderEntries_;
    Entries collected_;
    std::unique_ptr<SaveJob> saving_;
    int savedCount_;
};

TreeWalk::~TreeWalk() {
    for (Step& step : steps_)
        if (step.log) workers_.Wait(step.log.get());
    if (saving_) workers_.Wait(saving_.get());
}

void TreeWalk::Enter(QDir directory, const QString& entryPrefix, int depth, const QByteArray& identity) {
    if (depth > DEPTH_LIMIT) {
        for (const QString& line : TooDeep(depth, entryPrefix)) Queue(Step::MESSAGE, line);
        return;
    }
    // Only a folder that is collected counts as entered: one refused for its
    // depth may still be reached by a shorter way.
    if (!identity.isEmpty()) entered_.insert(identity);

    // One listing gives the folder's logs and its sub-folders, each in the
    // order the folder holds them. Links to what is neither file nor folder
    // (FIFOs, devices) come with the files: they are no folders to walk.
    directory.setFilter(QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot);
    Folder folder{{}, {}, entryPrefix, depth};
    for (const QFileInfo& entry : directory.entryInfoList(QDir::NoFilter, QDir::NoSort)) {
        if (entry.isDir())
            folder.subdirectories << entry;
        else if (IsLogName(entry.fileName()))
            folder.logs << entry;
    }
    if (!folder.logs.isEmpty()) Queue(Step::VERBOSE, QStringLiteral("Files:"));
    folders_.push_back(std::move(folder));
}

bool TreeWalk::Advance() {
    if (folders_.empty()) return false;
    Folder& folder = folders_.back();
    if (folder.nextLog < folder.logs.size()) {
        const QFileInfo& file = folder.logs[folder.nextLog++];
        steps_.push_back(Step{Step::LOG, QString(),
                              std::unique_ptr<PendingLog>(new PendingLog(
                                  file, folder.entryPrefix + QLatin1Char('\\') + file.fileName()))});
        workers_.Submit(steps_.back().log.get());
        ++logsAhead_;
        return true;
    }
    if (!folder.logsDone) {
        folder.logsDone = true;
        Queue(Step::FOLDER_DONE, QString());
        if (!folder.subdirectories.isEmpty()) Queue(Step::VERBOSE, QStringLiteral("Directories:"));
        return true;
    }
    if (folder.nextSubdirectory == folder.subdirectories.size()) {
        folders_.pop_back();
        return true;
    }
    // `folder` goes stale once Enter adds the sub-folder behind it.
    const QFileInfo& subdirectory = folder.subdirectories[folder.nextSubdirectory++];
    const QString name = subdirectory.fileName();
    const QString path = subdirectory.absoluteFilePath();
    const QString subPrefix = folder.entryPrefix + QLatin1Char('\\') + name;
    const int depth = folder.depth + 1;
    Queue(Step::VERBOSE, QStringLiteral("   %1").arg(name));
    // A link or junction back into the tree would otherwise multiply the
    // walk down to the depth limit. A folder whose identity cannot be had is
    // walked as before; the depth limit still bounds it.
    const QByteArray identity = FolderIdentity(path);
    if (entered_.contains(identity))
        Queue(Step::VERBOSE, QStringLiteral(" -- skipping %1: already collected").arg(subPrefix));
    else
        Enter(QDir(path), subPrefix, depth, identity);
    return true;
}

int TreeWalk::Report(Step& step) {
    switch (step.kind) {
        case Step::VERBOSE:
            PrintVerbose(step.text);
            return vqrzip::ZIP_OK;
        case Step::MESSAGE:
            PrintMessage(step.text);
            return vqrzip::ZIP_OK;
        case Step::LOG:
            workers_.Wait(step.log.get());
            --logsAhead_;
            return step.log->Finish(folderEntries_);
        case Step::FOLDER_DONE:
            break;
    }
    for (std::unique_ptr<vqrzip::ZIP_FileEntry>& entry : folderEntries_)
        collected_.push_back(std::move(entry));
    folderEntries_.clear();
    return Settle(false);
}

int TreeWalk::ReportSaveFailure(int result) const {
    PrintMessage(
        QStringLiteral("zip file %1 saveAs failed (%2)\n").arg(archivePath_, QString::number(result)));
    return result;
}

int TreeWalk::Settle(bool last) {
    if (saving_) {
        if (!last && !workers_.IsDone(saving_.get())) return vqrzip::ZIP_OK;
        workers_.Wait(saving_.get());
        const int result = saving_->Result();
        saving_.reset();
        if (result != vqrzip::ZIP_OK) return ReportSaveFailure(result);
        savedCount_ = archive_.EntryCount();
    }
    for (std::unique_ptr<vqrzip::ZIP_FileEntry>& entry : collected_) {
        if (!archive_.AddEntry(std::move(entry))) {
            collected_.clear();
            return vqrzip::ZIP_ERR_FILE;
        }
    }
    collected_.clear();
    if (last) {
        const int result = archive_.Save();
        if (result != vqrzip::ZIP_OK) return ReportSaveFailure(result);
        savedCount_ = archive_.EntryCount();
    } else if (archive_.EntryCount() - savedCount_ >= std::max(SAVE_BATCH_MINIMUM, savedCount_ / 4)) {
        saving_.reset(new SaveJob(archive_));
        workers_.Submit(saving_.get());
    }
    return vqrzip::ZIP_OK;
}

int TreeWalk::Collect(const QDir& directory, const QString& entryPrefix, int depth,
                      const QByteArray& identity) {
    Enter(directory, entryPrefix, depth, identity);
    // How far the walk may run ahead: a few logs per worker, and a bound on
    // all it queues, for trees of many folders and few logs.
    const size_t stepsAhead = 16 * workers_.Capacity();
    for (;;) {
        while (logsAhead_ < workers_.Capacity() && steps_.size() < stepsAhead && Advance()) {
        }
        if (steps_.empty()) return vqrzip::ZIP_OK;
        Step step = std::move(steps_.front());
        steps_.pop_front();
        const int result = Report(step);
        if (result != vqrzip::ZIP_OK) {
            if (step.kind == Step::LOG) {
                // The failing folder's entries go; what earlier folders
                // collected goes into the archive.
                folderEntries_.clear();
                Settle(true);
            }
            return result;
        }
    }
}

}  // namespace

int CollectDirectory(QDir directory, vqrzip::ZIP_File archive, QString archivePath, QString entryPrefix,
                     int depth) {
    if (depth > DEPTH_LIMIT) {
        for (const QString& line : TooDeep(depth, entryPrefix)) PrintMessage(line);
        return vqrzip::ZIP_OK;
    }
    int result = archive.Open(Wide(archivePath), 0);
    if (result != vqrzip::ZIP_OK) {
        PrintMessage(QStringLiteral("zip file open failed %1").arg(result));
        return result;
    }
    // One record of entered folders per root: each root's logs are stored
    // under its own prefix, also where one root's tree reaches into the other's.
    TreeWalk walk(archive, archivePath);
    result = walk.Collect(directory, entryPrefix, depth, FolderIdentity(directory.absolutePath()));
    // On a failure the archive copy is destroyed still open, which drops
    // whatever it holds staged.
    return result == vqrzip::ZIP_OK ? walk.Save() : result;
}
