#include "listing.h"

#include <QDir>
#include <QFileInfo>

#include "failure_cause.h"
#include "library_bridge.h"
#include "platform/dir_listing.h"
#include "vqrzip/file_layer.h"

namespace {

// The listing file with every byte accounted for: a listing cut short must
// count as none, so the first failed write, or a failed close, sinks it and
// takes the partial file away.
class ListingFile : public ListingSink {
public:
    explicit ListingFile(const QString& path)
        : path_(path), named_(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())) {}
    ~ListingFile() { vqrzip::FileClose(file_); }
    ListingFile(const ListingFile&) = delete;
    ListingFile& operator=(const ListingFile&) = delete;

    // Made, or emptied, only when it is a file on disk; anything else at the
    // name stays as it is.
    bool Open() {
        file_ = vqrzip::FileOpen(Wide(path_), vqrzip::ACCESS_READ_WRITE, vqrzip::SHARE_READ,
                                 vqrzip::CREATE_ALWAYS_FILE);
        if (file_) return true;
        Complain();
        return false;
    }

    bool Write(const QByteArray& bytes) override {
        uint32_t done = 0;
        if (failed_ || bytes.isEmpty()) return !failed_;
        const uint32_t count = static_cast<uint32_t>(bytes.size());
        failed_ = !vqrzip::FileWrite(file_, bytes.constData(), count, &done) || done != count;
        return !failed_;
    }

    // True when the whole listing is in the file. `listed`: the lister went
    // to its end; one given up goes without a word.
    bool Finish(bool listed) {
        const bool closed = vqrzip::FileClose(file_);
        file_ = vqrzip::INVALID_FILE;
        failed_ = failed_ || !closed;
        if (listed && !failed_) return true;
        if (failed_) Complain();
        vqrzip::FileDelete(Wide(path_));
        return false;
    }

private:
    void Complain() const { PrintCause(LastFileFailure(-1, named_)); }

    const QString path_;
    // The file as complaints name it.
    const QString named_;
    vqrzip::FileHandle file_ = vqrzip::INVALID_FILE;
    bool failed_ = false;
};

}  // namespace

bool WriteListing(const QString& directory, bool recursive, const QString& listingFile) {
    // Like a redirection, the file is made before the folder is looked at.
    ListingFile file(listingFile);
    if (!file.Open()) return false;
    const bool listed = ListDirectory(directory, recursive, file);
    return file.Finish(listed);
}

bool WriteListingNote(const QString& note, const QString& listingFile) {
    ListingFile file(listingFile);
    if (!file.Open()) return false;
    const bool written = file.Write(ListingText(note));
    return file.Finish(written);
}
