#include "listing.h"

#include <QDir>
#include <QFileInfo>

#include <memory>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/interrupt.h"
#include "platform/dir_listing.h"
#include "pool/workers.h"
#include "console/failure_cause.h"
#include "platform/wide.h"

const Listing APPLICATION_LISTING = {".brimo_directory", "directory_listing.txt", false,
                                     "Adding directory listing", "Error getting directory listing."};
const Listing DEBUG_LOG_LISTING = {".bri_mo_directory", "brimo_directory_listing.txt", true,
                                   "Adding bri_mo directory listing",
                                   "Error getting bri_mo directory listing."};

namespace {

// A task of a listing, run on a worker.
class ListingTask : public Job {
public:
    explicit ListingTask(std::function<void()> task) : task_(std::move(task)) {}
    void Run() override { task_(); }
    bool Waits() const override { return false; }

private:
    const std::function<void()> task_;
};

// What the platform's lister writes through: the file, with every byte
// accounted for, since a listing cut short must count as none; interrupts;
// and the workers, started only for a listing that asks for them.
class Lister : public ListingContext {
public:
    explicit Lister(vqrzip::FileHandle file) : file_(file) {}

    bool Take(const QByteArray& bytes) override {
        uint32_t done = 0;
        if (failed_ || bytes.isEmpty()) return !failed_;
        const uint32_t count = static_cast<uint32_t>(bytes.size());
        failed_ = !vqrzip::FileWrite(file_, bytes.constData(), count, &done) || done != count;
        return !failed_;
    }

    bool Stopping() const override { return Interrupted(); }

    void RunAll(const std::vector<std::function<void()>>& tasks) override {
        if (!workers_) workers_ = std::make_unique<Workers>();
        std::vector<std::unique_ptr<ListingTask>> jobs;
        jobs.reserve(tasks.size());
        for (const std::function<void()>& task : tasks) jobs.push_back(std::make_unique<ListingTask>(task));
        for (const std::unique_ptr<ListingTask>& job : jobs) workers_->Submit(job.get());
        for (const std::unique_ptr<ListingTask>& job : jobs) workers_->Wait(job.get());
    }

    // The first write that failed, or none.
    bool Failed() const { return failed_; }

private:
    const vqrzip::FileHandle file_;
    bool failed_ = false;
    std::unique_ptr<Workers> workers_;
};

}  // namespace

WorkingListing::WorkingListing(const Listing& listing)
    : listing_(listing),
      path_(QString::fromLatin1(listing.workingFile)),
      named_(QDir::toNativeSeparators(QFileInfo(path_).absoluteFilePath())) {}

WorkingListing::~WorkingListing() {
    // On the way out of a run cut short, memory shortage included; what
    // cannot be removed then is not worth a word the run may not have room for.
    if (file_) vqrzip::FileDeleteAndClose(file_.Release(), Wide(path_));
}

bool WorkingListing::Make(const QString& folder) {
    vqrzip::ZIP_Error failure;
    if (!Create(&failure)) {
        PrintCause(failure);
        return false;
    }
    Lister lister(file_.Get());
    QString complaint;
    bool listed = false;
    if (folder.isEmpty())
        listed = lister.Take(
            ListingText(QStringLiteral("TEMP is not set: there is no bri_mo directory to list.\n")));
    else
        listed = ListDirectory(folder, listing_.recursive, lister, &complaint);
    if (!complaint.isEmpty()) PrintError(complaint);
    if (lister.Failed()) PrintCause(vqrzip::FileFailure(TOOL_FAILURE, Wide(named_)));
    if (listed && !lister.Failed() && vqrzip::FileSeek(file_.Get(), 0, vqrzip::ORIGIN_BEGIN) == 0)
        return true;
    if (listed && !lister.Failed()) PrintCause(vqrzip::FileFailure(TOOL_FAILURE, Wide(named_)));
    Remove();
    return false;
}

bool WorkingListing::Create(vqrzip::ZIP_Error* failure) {
    // The listing is made new under a fresh name beside its own, then given
    // its own, which replaces whatever stood there (a listing a killed run
    // left, a link another user put there) as a name, never what a link
    // leads to: nothing the run writes reaches a file it did not make. A
    // name another program holds for a moment is waited for.
    const std::unique_ptr<vqrzip::WideChar[]> fresh = vqrzip::FreshPathBeside(Wide(path_));
    if (fresh)
        file_.Reset(vqrzip::FileOpen(fresh.get(), vqrzip::ACCESS_READ_WRITE, vqrzip::SHARE_NONE,
                                     vqrzip::CREATE_NEW_FILE));
    if (!file_) {
        *failure = vqrzip::FileFailure(TOOL_FAILURE, Wide(named_));
        return false;
    }
    vqrzip::HeldWait wait;
    bool named = false;
    while (!(named = vqrzip::FileRenameByHandle(file_.Get(), Wide(path_))) && wait.Again()) {
    }
    if (named) return true;
    *failure = vqrzip::FileFailure(TOOL_FAILURE, Wide(named_));
    vqrzip::FileDeleteAndClose(file_.Release(), fresh.get());
    return false;
}

void WorkingListing::Remove() {
    if (!file_) return;
    if (!vqrzip::FileDeleteAndClose(file_.Release(), Wide(path_)))
        PrintCause(vqrzip::FileFailure(vqrzip::ZIP_ERR_FILE, Wide(named_)));
}

void WorkingListing::Keep() {
    file_.Reset();
}
