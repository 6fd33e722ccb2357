#include "reporter.h"

#include <algorithm>

#include <QDir>

#include "console.h"
#include "failure_cause.h"
#include "in_use_copy.h"
#include "staging.h"
#include "zip_result.h"

namespace {

// Entries saved together at least, while the archive is small.
const int SAVE_BATCH_MINIMUM = 256;
// What staged entries may hold before the archive takes them: half the
// library's memory bound, so that the logs under way still find room, and a
// few files of those that outgrew it.
const uint64_t ROOM_MEMORY = vqrzip::ZIP_STAGE_TOTAL_MEMORY / 2;
const uint32_t ROOM_SPILL_FILES = 16;

}  // namespace

// A save on a worker, while the walk goes on.
class SaveJob : public Job {
public:
    explicit SaveJob(vqrzip::ZIP_File& archive) : archive_(archive) {}
    void Run() override { result_ = archive_.Save(); }
    bool Waits() const override { return false; }
    int Result() const { return result_; }

private:
    vqrzip::ZIP_File& archive_;
    int result_ = vqrzip::ZIP_OK;
};

Reporter::Reporter(vqrzip::ZIP_File& archive, const QString& archivePath, Workers& workers, StepQueue& steps)
    : archive_(archive),
      archivePath_(archivePath),
      workers_(workers),
      steps_(steps),
      savedCount_(archive.EntryCount()) {}

Reporter::~Reporter() {
    if (saving_) workers_.Wait(saving_.get());
}

int Reporter::ReportNext() {
    Step step = steps_.Pop();
    const int result = Report(step);
    if (result != vqrzip::ZIP_OK) Fail(step);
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
        case Step::LOG:
            return ReportLog(*step.log);
        case Step::FOLDER_END:
            return EndFolder();
    }
    return vqrzip::ZIP_OK;
}

int Reporter::ReportLog(LogJob& log) {
    workers_.Wait(&log);
    const QString& entryName = log.EntryName();
    if (log.GetOutcome() == LogJob::IN_USE || log.GetOutcome() == LogJob::COMPRESSED) {
        PrintVerbose(QStringLiteral(" -- adding %1").arg(entryName));
        if (log.GetOutcome() == LogJob::IN_USE) log.TakeTurn();
    }
    switch (log.GetOutcome()) {
        case LogJob::GONE:
            PrintVerbose(QStringLiteral(" -- skipping %1: no longer there").arg(entryName));
            return vqrzip::ZIP_OK;
        case LogJob::NOT_REGULAR:
            PrintVerbose(QStringLiteral(" -- skipping %1: not a regular file").arg(entryName));
            return vqrzip::ZIP_OK;
        default:
            break;
    }
    if (log.GetOutcome() == LogJob::COPY_NOT_MADE || log.Result() != vqrzip::ZIP_OK)
        return ReportLogFailure(log);
    folder_.push_back(log.TakeEntry());
    ++reportedSinceSave_;
    AddProgress(1, 0);
    return RoomNeeded() ? MakeRoom() : vqrzip::ZIP_OK;
}

int Reporter::ReportLogFailure(const LogJob& log) const {
    const QString path = log.File().filePath();
    if (log.GetOutcome() == LogJob::COPY_NOT_MADE) {
        PrintMessage(
            QStringLiteral("  - Quillom.exe internal error. Failed to create a temporary file to compress."));
        PrintCause(log.CopyCause(), log.CopyCausePath());
        return -1;
    }
    const bool copied = log.GetOutcome() == LogJob::COPY_COMPRESSED;
    // The message for a copy has a dash, the other none.
    const QString message = copied ? QStringLiteral("  - Compress of %1 failed (%2)")
                                   : QStringLiteral("  Compress of %1 failed (%2)");
    PrintMessage(message.arg(path, QString::number(log.Result())));
    const QString source = QDir::toNativeSeparators(copied ? InUseCopyPath(log.File().absolutePath()) : path);
    PrintCause(log.FailureCause(), log.FailurePath(source));
    return log.Result();
}

int Reporter::EndFolder() {
    for (std::unique_ptr<vqrzip::ZIP_FileEntry>& entry : folder_) collected_.push_back(std::move(entry));
    folder_.clear();
    folderStart_ = -1;
    // The collected entries wait for a save under way, not the walk.
    if (SaveRunning()) return vqrzip::ZIP_OK;
    const int result = HandOver(false);
    if (result == vqrzip::ZIP_OK && SaveDue()) StartSave();
    return result;
}

void Reporter::Fail(const Step& step) {
    steps_.DropUnreported();
    if (step.kind != Step::LOG) return;
    folder_.clear();
    if (EndSave() != vqrzip::ZIP_OK) return;
    if (folderStart_ >= 0) {
        const int result = archive_.DiscardEntries(folderStart_);
        if (result != vqrzip::ZIP_OK) {
            ReportSaveFailure(result);
            return;
        }
    }
    Finish();
}

int Reporter::Finish() {
    int result = HandOver(false);
    if (result != vqrzip::ZIP_OK) return result;
    result = archive_.Save();
    if (result != vqrzip::ZIP_OK) return ReportSaveFailure(result);
    savedCount_ = archive_.EntryCount();
    return vqrzip::ZIP_OK;
}

bool Reporter::SaveDue() const {
    return archive_.EntryCount() - savedCount_ >= std::max(SAVE_BATCH_MINIMUM, savedCount_ / 4);
}

bool Reporter::RoomNeeded() const {
    if (reportedSinceSave_ < workers_.Capacity()) return false;
    const vqrzip::ZIP_StagingUse use = vqrzip::StagingUse();
    return use.memory >= ROOM_MEMORY || use.spillFiles >= ROOM_SPILL_FILES;
}

int Reporter::MakeRoom() {
    // A save under way frees what it saves; the next one takes the rest.
    const int result = HandOver(true);
    if (result == vqrzip::ZIP_OK) StartSave();
    return result;
}

bool Reporter::SaveRunning() const {
    return saving_ && !workers_.IsDone(saving_.get());
}

void Reporter::StartSave() {
    reportedSinceSave_ = 0;
    saving_.reset(new SaveJob(archive_));
    workers_.Submit(saving_.get());
}

int Reporter::EndSave() {
    if (!saving_) return vqrzip::ZIP_OK;
    workers_.Wait(saving_.get());
    const int result = saving_->Result();
    saving_.reset();
    if (result != vqrzip::ZIP_OK) return ReportSaveFailure(result);
    savedCount_ = archive_.EntryCount();
    return vqrzip::ZIP_OK;
}

int Reporter::HandOver(bool folder) {
    int result = EndSave();
    if (result != vqrzip::ZIP_OK) return result;
    result = AddToArchive(collected_);
    if (result != vqrzip::ZIP_OK || !folder || folder_.empty()) return result;
    if (folderStart_ < 0) folderStart_ = archive_.EntryCount();
    return AddToArchive(folder_);
}

int Reporter::AddToArchive(Entries& entries) {
    for (std::unique_ptr<vqrzip::ZIP_FileEntry>& entry : entries) {
        if (!archive_.AddEntry(std::move(entry))) {
            entries.clear();
            PrintSaveFailed(vqrzip::ZIP_ERR_FILE);
            PrintCause(vqrzip::ZIP_Error{vqrzip::ZIP_ERR_MEMORY}, QString());
            return vqrzip::ZIP_ERR_FILE;
        }
    }
    entries.clear();
    return vqrzip::ZIP_OK;
}

void Reporter::PrintSaveFailed(int result) const {
    PrintMessage(
        QStringLiteral("zip file %1 saveAs failed (%2)\n").arg(archivePath_, QString::number(result)));
}

int Reporter::ReportSaveFailure(int result) const {
    PrintSaveFailed(result);
    PrintCause(archive_.Error(), QDir::toNativeSeparators(archivePath_));
    return result;
}
