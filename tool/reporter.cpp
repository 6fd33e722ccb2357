/*
 * Turns the walker's steps, one per ReportNext call, into printed lines and archive entries. A
 * log's entry waits in folder_, moves to collected_ when its folder ends, and enters the archive
 * in HandOver. Saves between folders run on a worker, and EndSave takes such a save's result
 * before the archive changes again. Finish, called last, hands over and saves the rest in the
 * calling thread.
 */
#include "reporter.h"

#include <algorithm>

#include "console.h"
#include "zip_result.h"

namespace {

// Entries saved together at least, while the archive is small.
const int SAVE_BATCH_MINIMUM = 256;

}  // namespace

// A save on a worker, while the walk goes on.
class SaveJob : public Job {
public:
    explicit SaveJob(vqrzip::ZIP_File& archive) : archive_(archive) {}
    void Run() override { result_ = archive_.Save(); }
    // Meaningful once the job has been waited for; until then a worker may be writing it.
    int Result() const { return result_; }

private:
    vqrzip::ZIP_File& archive_;
    int result_ = vqrzip::ZIP_OK;
};

// Entries already in the opened archive count as saved, so only additions bring a save nearer.
Reporter::Reporter(vqrzip::ZIP_File& archive, const QString& archivePath, Workers& workers, StepQueue& steps)
    : archive_(archive),
      archivePath_(archivePath),
      workers_(workers),
      steps_(steps),
      savedCount_(archive.EntryCount()) {}

// The worker holds a plain pointer to the job, so the job must be done before saving_ frees it.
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
    // Until this returns, a worker may still be changing the outcome and the result.
    workers_.Wait(&log);
    const QString& entryName = log.EntryName();
    if (log.GetOutcome() == LogJob::IN_USE || log.GetOutcome() == LogJob::COMPRESSED) {
        PrintVerbose(QStringLiteral(" -- adding %1").arg(entryName));
        // Compressed here, in the reporting thread, after its line is printed; the switch below
        // then reads the outcome anew.
        if (log.GetOutcome() == LogJob::IN_USE) log.CompressCopy();
    }
    const QString path = log.File().filePath();
    switch (log.GetOutcome()) {
        case LogJob::GONE:
            PrintVerbose(QStringLiteral(" -- skipping %1: no longer there").arg(entryName));
            return vqrzip::ZIP_OK;
        case LogJob::NOT_REGULAR:
            PrintVerbose(QStringLiteral(" -- skipping %1: not a regular file").arg(entryName));
            return vqrzip::ZIP_OK;
        case LogJob::COPY_NOT_MADE:
            PrintMessage(QStringLiteral(
                "  - Quillom.exe internal error. Failed to create a temporary file to compress."));
            return -1;
        case LogJob::COMPRESSED:
            if (log.Result() != vqrzip::ZIP_OK)
                PrintMessage(
                    QStringLiteral("  Compress of %1 failed (%2)").arg(path, QString::number(log.Result())));
            break;
        case LogJob::COPY_COMPRESSED:
            if (log.Result() != vqrzip::ZIP_OK)
                PrintMessage(QStringLiteral("  - Compress of %1 failed (%2)")
                                 .arg(path, QString::number(log.Result())));
            break;
        case LogJob::IN_USE:
            break;
    }
    // Skipped files have returned above, so folder_ gets only entries that compressed.
    if (log.Result() == vqrzip::ZIP_OK) folder_.push_back(log.TakeEntry());
    return log.Result();
}

int Reporter::EndFolder() {
    for (std::unique_ptr<vqrzip::ZIP_FileEntry>& entry : folder_) collected_.push_back(std::move(entry));
    folder_.clear();
    // The collected entries wait for a save under way, not the walk.
    if (SaveRunning()) return vqrzip::ZIP_OK;
    // A background save's failure surfaces here, at the first folder end after the save is done,
    // or else in Finish.
    const int result = HandOver();
    if (result == vqrzip::ZIP_OK && SaveDue()) {
        saving_.reset(new SaveJob(archive_));
        workers_.Submit(saving_.get());
    }
    return result;
}

bool Reporter::SaveRunning() const {
    return saving_ && !workers_.IsDone(saving_.get());
}

int Reporter::Finish() {
    int result = HandOver();
    if (result == vqrzip::ZIP_OK) result = archive_.Save();
    if (result != vqrzip::ZIP_OK) return ReportSaveFailure(result);
    savedCount_ = archive_.EntryCount();
    return vqrzip::ZIP_OK;
}

void Reporter::Fail(const Step& step) {
    steps_.DropUnreported();
    // A failed folder end stops here without another save. For a log, Finish saves what earlier
    // folders collected, while ReportNext still returns the log's own failure.
    if (step.kind != Step::LOG) return;
    folder_.clear();
    Finish();
}

int Reporter::HandOver() {
    // Must come before AddEntry: EndSave sets savedCount_ from the archive's count, which would
    // otherwise take the new entries for saved ones.
    const int result = EndSave();
    if (result != vqrzip::ZIP_OK) return result;
    for (std::unique_ptr<vqrzip::ZIP_FileEntry>& entry : collected_) {
        if (!archive_.AddEntry(std::move(entry))) {
            collected_.clear();
            return vqrzip::ZIP_ERR_FILE;
        }
    }
    collected_.clear();
    return vqrzip::ZIP_OK;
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

bool Reporter::SaveDue() const {
    // With 400 entries saved, a quarter is 100, so the minimum of 256 new ones decides; with 4000
    // saved, 1000 are needed. The two meet at 1024.
    return archive_.EntryCount() - savedCount_ >= std::max(SAVE_BATCH_MINIMUM, savedCount_ / 4);
}

int Reporter::ReportSaveFailure(int result) const {
    PrintMessage(
        QStringLiteral("zip file %1 saveAs failed (%2)\n").arg(archivePath_, QString::number(result)));
    return result;
}
