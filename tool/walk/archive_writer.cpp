/*
 * Collects finished entries while at most one save runs on a worker. When the schedule calls for a
 * save, the previous one is waited for, the collected entries move into the archive, and a new
 * save starts. Waiting comes first because the job and the hand-over use the same archive. A
 * failed save or hand-over stops the sequence before another save begins.
 */
#include "archive_writer.h"

#include "vqrzip/zip_file_entry.h"

// Saves of an archive not yet whole are not written through: the archive
// reaches the disk once, before it takes its name.
const vqrzip::ZIP_SaveMode WALK_SAVE = vqrzip::ZIP_SAVE_UNFLUSHED;

// A save on a worker, while the walk goes on.
class SaveJob : public Job {
public:
    explicit SaveJob(vqrzip::ZIP_File& archive) : archive_(archive) {}
    void Run() override { result_ = archive_.Save(WALK_SAVE); }
    bool Waits() const override { return false; }
    int Result() const { return result_; }

private:
    vqrzip::ZIP_File& archive_;
    int result_ = vqrzip::ZIP_OK;
};

namespace {

// The failure the archive kept of the operation that returned `result`.
vqrzip::ZIP_Error Outcome(int result, const vqrzip::ZIP_File& archive) {
    return result == vqrzip::ZIP_OK ? vqrzip::ZIP_Error() : archive.Error();
}

}  // namespace

ArchiveWriter::ArchiveWriter(vqrzip::ZIP_File& archive, Workers& workers)
    : archive_(archive), workers_(workers), schedule_(archive.EntryCount()) {}

ArchiveWriter::~ArchiveWriter() {
    // The worker still uses the job and the borrowed archive, so neither may go before it is done;
    // the result is dropped.
    if (saving_) workers_.Wait(saving_.get());
}

vqrzip::ZIP_Error ArchiveWriter::Add(std::unique_ptr<vqrzip::ZIP_FileEntry> entry) {
    // Read before the move below, which leaves `entry` null.
    const vqrzip::ZIP_StagingUse staged = entry->Staged();
    reported_.push_back(std::move(entry));
    if (!schedule_.Reported(staged)) return vqrzip::ZIP_Error();
    vqrzip::ZIP_Error outcome = EndSave();
    if (outcome.code == vqrzip::ZIP_OK) outcome = HandOver();
    if (outcome.code != vqrzip::ZIP_OK) return outcome;
    schedule_.SaveStarted();
    saving_ = std::make_unique<SaveJob>(archive_);
    workers_.Submit(saving_.get());
    return outcome;
}

vqrzip::ZIP_Error ArchiveWriter::Finish() {
    vqrzip::ZIP_Error outcome = EndSave();
    if (outcome.code == vqrzip::ZIP_OK) outcome = HandOver();
    if (outcome.code != vqrzip::ZIP_OK) return outcome;
    // Runs on the calling thread, as nothing is left to overlap with.
    return Outcome(archive_.Save(WALK_SAVE), archive_);
}

vqrzip::ZIP_Error ArchiveWriter::EndSave() {
    if (!saving_) return vqrzip::ZIP_Error();
    workers_.Wait(saving_.get());
    const int result = saving_->Result();
    // Cleared so that neither a later call nor the destructor waits for this job again.
    saving_.reset();
    return Outcome(result, archive_);
}

vqrzip::ZIP_Error ArchiveWriter::HandOver() {
    bool added = true;
    // After a refusal the rest are not offered: if the third of five fails, the last two are freed
    // by the clear below.
    for (std::unique_ptr<vqrzip::ZIP_FileEntry>& entry : reported_)
        if (added) added = archive_.AddEntry(std::move(entry)) != nullptr;
    reported_.clear();
    return added ? vqrzip::ZIP_Error() : vqrzip::ZIP_Error(vqrzip::ZIP_ERR_MEMORY);
}
