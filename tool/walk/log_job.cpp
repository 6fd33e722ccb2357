#include "log_job.h"

#include <algorithm>
#include <deque>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QThread>

#include "console.h"
#include "in_use_copy.h"
#include "interrupt.h"
#include "staging.h"
#include "zip_chunk.h"
#include "zip_file.h"
#include "zip_result.h"

namespace {

// Pieces of one large log under way at once: enough to keep every core busy,
// few enough that the memory they hold (their input and output, about
// 2 MiB each) stays small.
const size_t PIECES_IN_FLIGHT_LIMIT = 8;

// How often, and how far apart, a log refused by its probe looks for a job
// of the walk that holds it.
const int HOLDER_LOOKS = 10;
const unsigned long HOLDER_PAUSE_US = 1000;

// Reads up to `count` bytes; a read comes up short only where the file ends.
bool ReadPiece(vqrzip::FileHandle file, QByteArray& into, uint32_t count) {
    into.resize(static_cast<qsizetype>(count));
    uint32_t got = 0;
    if (!vqrzip::FileRead(file, into.data(), count, &got)) return false;
    into.resize(static_cast<qsizetype>(got));
    return true;
}

// The identity of the file at `path`, asked without taking part in share
// modes; false when it cannot be opened.
bool IdentityOf(const QString& nativePath, vqrzip::FileId* id) {
    vqrzip::FileHandle file = vqrzip::FileOpen(Wide(nativePath), vqrzip::ACCESS_READ,
                                               vqrzip::SHARE_READ_WRITE, vqrzip::OPEN_EXISTING_FILE);
    const bool known = file && vqrzip::FileIdentity(file, id);
    vqrzip::FileClose(file);
    return known;
}

}  // namespace

LogJob::LogJob(const QFileInfo& file, const QString& entryName, Workers& workers, HeldLogs& held,
               PiecePool& pieces)
    : file_(file),
      path_(file.absoluteFilePath()),
      entryName_(entryName),
      workers_(workers),
      held_(held),
      pieces_(pieces) {}

void LogJob::Run() {
    // The probe waits on nothing and takes regular files alone, so a file
    // the listing showed as plain is probed at once: a FIFO or device put in
    // its place since is neither waited on nor read.
    std::unique_ptr<DenyingWriters> log;
    const bool plain = file_.isFile() && !file_.isSymLink();
    if (!plain || !Probe(log)) {
        // A fresh look, not the listing's: logs rotate away while a walk
        // runs. Links are followed, and whatever is not a regular file behind
        // them is never opened: a FIFO would block the copy, a device never
        // end it.
        const QFileInfo current(path_);
        if (!current.isFile()) {
            outcome_ = current.exists() ? NOT_REGULAR : GONE;
            return;
        }
        if (!plain) Probe(log);
    }
    entry_ = vqrzip::ZIP_File::NewEntry(Wide(entryName_));
    if (entry_) entry_->SetProgress(vqrzip::ZIP_Progress{&LogJob::Progress, this});
    if (log && log->IsOpen()) Compress(std::move(log));
}

bool LogJob::Probe(std::unique_ptr<DenyingWriters>& log) {
    const QString native = QDir::toNativeSeparators(path_);
    for (;;) {
        log.reset(new DenyingWriters(native));
        if (log->IsOpen()) break;
        // Refused: by another program, or by a job of this walk that holds
        // the same file under another name. That job is waited for, and
        // whichever takes the file after it.
        if (!AwaitHolder(native)) return false;
    }
    holding_ = vqrzip::FileIdentity(log->File(), &heldId_);
    if (holding_) held_.Hold(heldId_);
    return true;
}

bool LogJob::AwaitHolder(const QString& nativePath) {
    vqrzip::FileId id;
    if (!IdentityOf(nativePath, &id)) return false;
    // A job says it holds a file just after it opened it: one that has not
    // yet said so is given a moment.
    for (int look = 0; look < HOLDER_LOOKS; ++look) {
        if (look > 0) QThread::usleep(HOLDER_PAUSE_US);
        if (held_.AwaitRelease(id)) return true;
    }
    return false;
}

void LogJob::Compress(std::unique_ptr<DenyingWriters> log) {
    outcome_ = COMPRESSED;
    result_ = CompressFrom(log->File());
    // Closed before it is let go, so that a job that finds no holder finds
    // the file free.
    log.reset();
    if (holding_) held_.Release(heldId_);
    holding_ = false;
}

// Reads the log once, piece after piece, and hands each piece to the
// workers; the entry takes them in order. The pieces depend on the log alone,
// so the archive is the same on any number of cores.
int LogJob::CompressFrom(vqrzip::FileHandle source) {
    // Without an entry the log fails as an entry that cannot be made does.
    if (!entry_) return vqrzip::ZIP_ERR_FILE;
    // The log as it is now: a writer that goes on (one that ignores share
    // modes) adds nothing to the entry. Past 4 GiB the size is not known,
    // and the log is read until the archive refuses it.
    const uint32_t size = vqrzip::FileSize(source);
    if (size >= vqrzip::ZIP_CHUNKED_MINIMUM) return CompressInChunks(source, size);
    return entry_->CompressOpenFile(source, size);
}

int LogJob::CompressInChunks(vqrzip::FileHandle log, uint32_t limit) {
    int result = entry_->BeginChunks(vqrzip::ZIP_DEFAULT_LEVEL, limit);
    const size_t inFlight = std::max<size_t>(2, std::min(workers_.Capacity() / 2, PIECES_IN_FLIGHT_LIMIT));
    std::vector<std::unique_ptr<PieceJob>> pieces = pieces_.Take(inFlight);
    for (const std::unique_ptr<PieceJob>& piece : pieces) piece->log = this;
    std::deque<PieceJob*> underWay;
    // The oldest piece under way joins the entry.
    const auto takeOldest = [&]() {
        PieceJob* piece = underWay.front();
        underWay.pop_front();
        workers_.Wait(piece);
        return piece->result != vqrzip::ZIP_OK ? piece->result : entry_->AddChunk(piece->chunk);
    };
    QByteArray before;
    uint32_t remaining = limit;
    for (size_t next = 0; result == vqrzip::ZIP_OK; ++next) {
        // A slot is free once the piece in it has joined the entry.
        if (underWay.size() == inFlight) result = takeOldest();
        if (result == vqrzip::ZIP_OK && (Cancelled() || Interrupted())) result = vqrzip::ZIP_ERR_CANCELLED;
        if (result != vqrzip::ZIP_OK) break;
        PieceJob* piece = pieces[next % inFlight].get();
        const uint32_t asked = std::min(remaining, vqrzip::ZIP_CHUNK_SIZE);
        if (!ReadPiece(log, piece->input, asked)) {
            readCause_ = vqrzip::FileLastError();
            result = vqrzip::ZIP_ERR_FILE;
            break;
        }
        remaining -= static_cast<uint32_t>(piece->input.size());
        piece->last = piece->input.size() < asked || remaining == 0;
        piece->prime = before;
        before = piece->input.right(vqrzip::ZIP_CHUNK_PRIME);
        workers_.Submit(piece);
        underWay.push_back(piece);
        if (piece->last) break;
    }
    while (!underWay.empty()) {
        if (result == vqrzip::ZIP_OK) {
            result = takeOldest();
            continue;
        }
        // What is left goes unused, but its slots must be let go.
        workers_.Cancel(underWay.front());
        workers_.Wait(underWay.front());
        underWay.pop_front();
    }
    pieces_.GiveBack(std::move(pieces));
    return result == vqrzip::ZIP_OK ? entry_->EndChunks(log) : result;
}

vqrzip::ZIP_Error LogJob::FailureCause() const {
    if (readCause_.call)
        return vqrzip::ZIP_Error{vqrzip::ZIP_ERR_FILE, 0, readCause_.system, readCause_.call};
    return entry_ ? entry_->Error() : vqrzip::ZIP_Error{vqrzip::ZIP_ERR_MEMORY};
}

QString LogJob::FailurePath(const QString& source) const {
    if (readCause_.call || !entry_ || !entry_->ErrorPath()) return source;
    return QString::fromUtf16(entry_->ErrorPath());
}

void LogJob::TakeTurn() {
    // A log held at its probe may be free by its turn, as a single core,
    // which probes each log at its turn, would find it.
    std::unique_ptr<DenyingWriters> log;
    if (Probe(log)) {
        Compress(std::move(log));
        return;
    }
    CompressCopy();
}

void LogJob::CompressCopy() {
    vqrzip::TempFile copy;
    switch (CopyInUseLog(file_.filePath(), InUseCopyPath(file_.absolutePath()), &copy, &copyCause_,
                         &copyCausePath_)) {
        case COPY_MADE:
            break;
        case COPY_LOG_GONE:
            outcome_ = GONE;
            return;
        case COPY_LOG_NOT_REGULAR:
            outcome_ = NOT_REGULAR;
            return;
        case COPY_FAILED:
            outcome_ = COPY_NOT_MADE;
            return;
    }
    outcome_ = COPY_COMPRESSED;
    result_ = CompressFrom(copy.Handle());
}

bool LogJob::Progress(void* job, uint32_t bytes) {
    AddProgress(0, bytes);
    return !static_cast<LogJob*>(job)->Cancelled() && !Interrupted();
}
