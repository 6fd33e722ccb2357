#include "archive_writer.h"

#include "vqrzip/zip_file_entry.h"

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

namespace {

// The failure the archive kept of the operation that returned `result`.
vqrzip::ZIP_Error Outcome(int result, const vqrzip::ZIP_File& archive) {
    return result == vqrzip::ZIP_OK ? vqrzip::ZIP_Error() : archive.Error();
}

}  // namespace

ArchiveWriter::ArchiveWriter(vqrzip::ZIP_File archive, Workers& workers, size_t logsUnderWay)
    : archive_(std::move(archive)),
      workers_(workers),
      logsUnderWay_(logsUnderWay),
      schedule_(archive_.EntryCount()) {}

ArchiveWriter::~ArchiveWriter() {
    if (saving_) workers_.Wait(saving_.get());
}

vqrzip::ZIP_Error ArchiveWriter::Add(std::unique_ptr<vqrzip::ZIP_FileEntry> entry) {
    folder_.push_back(std::move(entry));
    schedule_.Reported();
    if (!schedule_.RoomNeeded(vqrzip::StagingUse(), logsUnderWay_)) return vqrzip::ZIP_Error();
    // A save under way frees what it saves; the next one takes the rest.
    vqrzip::ZIP_Error outcome = HandOver(true);
    if (outcome.code == vqrzip::ZIP_OK) StartSave();
    return outcome;
}

vqrzip::ZIP_Error ArchiveWriter::EndFolder() {
    for (std::unique_ptr<vqrzip::ZIP_FileEntry>& entry : folder_) collected_.push_back(std::move(entry));
    folder_.clear();
    folderStart_ = -1;
    // The collected entries wait for a save under way, not the walk.
    if (SaveRunning()) return vqrzip::ZIP_Error();
    vqrzip::ZIP_Error outcome = HandOver(false);
    if (outcome.code == vqrzip::ZIP_OK && schedule_.Due(archive_.EntryCount())) StartSave();
    return outcome;
}

vqrzip::ZIP_Error ArchiveWriter::DropFolder() {
    folder_.clear();
    vqrzip::ZIP_Error outcome = EndSave();
    if (outcome.code != vqrzip::ZIP_OK) return outcome;
    if (folderStart_ >= 0) {
        const int result = archive_.DiscardEntries(folderStart_);
        if (result != vqrzip::ZIP_OK) return Outcome(result, archive_);
        folderStart_ = -1;
    }
    return SaveRest();
}

vqrzip::ZIP_Error ArchiveWriter::Finish() {
    vqrzip::ZIP_Error outcome = SaveRest();
    if (outcome.code != vqrzip::ZIP_OK) return outcome;
    return Outcome(archive_.Close(), archive_);
}

vqrzip::ZIP_Error ArchiveWriter::SaveRest() {
    vqrzip::ZIP_Error outcome = HandOver(false);
    if (outcome.code != vqrzip::ZIP_OK) return outcome;
    ++saves_;
    const int result = archive_.Save();
    if (result == vqrzip::ZIP_OK) schedule_.Saved(archive_.EntryCount());
    return Outcome(result, archive_);
}

bool ArchiveWriter::SaveRunning() const {
    return saving_ && !workers_.IsDone(saving_.get());
}

void ArchiveWriter::StartSave() {
    ++saves_;
    schedule_.SaveStarted();
    saving_.reset(new SaveJob(archive_));
    workers_.Submit(saving_.get());
}

vqrzip::ZIP_Error ArchiveWriter::EndSave() {
    if (!saving_) return vqrzip::ZIP_Error();
    workers_.Wait(saving_.get());
    const int result = saving_->Result();
    saving_.reset();
    if (result == vqrzip::ZIP_OK) schedule_.Saved(archive_.EntryCount());
    return Outcome(result, archive_);
}

vqrzip::ZIP_Error ArchiveWriter::HandOver(bool folder) {
    vqrzip::ZIP_Error outcome = EndSave();
    if (outcome.code == vqrzip::ZIP_OK) outcome = AddToArchive(collected_);
    if (outcome.code != vqrzip::ZIP_OK || !folder || folder_.empty()) return outcome;
    if (folderStart_ < 0) folderStart_ = archive_.EntryCount();
    return AddToArchive(folder_);
}

vqrzip::ZIP_Error ArchiveWriter::AddToArchive(Entries& entries) {
    bool added = true;
    for (std::unique_ptr<vqrzip::ZIP_FileEntry>& entry : entries)
        if (added) added = archive_.AddEntry(std::move(entry)) != nullptr;
    entries.clear();
    return added ? vqrzip::ZIP_Error() : vqrzip::ZIP_Error(vqrzip::ZIP_ERR_MEMORY);
}
