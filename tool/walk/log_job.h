// One log on its way into the archive.
#pragma once

#include <memory>

#include <QString>

#include "held_logs.h"
#include "in_use_probe.h"
#include "log_file.h"
#include "log_pieces.h"
#include "pool/job_batch.h"
#include "pool/workers.h"
#include "vqrzip/file_layer.h"
#include "vqrzip/zip_file_entry.h"

// A worker looks at the log, probes it, makes its entry and compresses it,
// ahead of the log's turn, unless staging is too full to take more logs run
// ahead; at its turn, a log put off is taken as a worker would have, and a
// log still in use is compressed from a copy beside it.
class LogJob final : public Job, public StopTest {
public:
    // What became of the log; Failure() tells whether its compression,
    // from the log or from its copy, succeeded.
    enum Outcome {
        NOT_RUN,        // not yet looked at (or cancelled before it ran)
        PUT_OFF,        // staging was full: not looked at before its turn
        GONE,           // rotated away before it was read
        NOT_REGULAR,    // a FIFO, a device: never opened
        IN_USE,         // another program may be writing it: waits for its turn
        FROM_LOG,       // compressed from the log itself
        FROM_COPY,      // compressed from its copy
        COPY_NOT_MADE,  // no copy could be made
    };

    LogJob(const LogFile& file, const QString& entryName, std::shared_ptr<JobBatch> batch, Workers& workers,
           HeldLogs& held, PiecePool& pieces);

    // Does the log's work as its batch runs it, unless the log is no longer
    // wanted. Throws nothing: a lack of memory is the log's failure.
    void Run() override;
    // At the log's turn, for a log put off: what RunAhead would have done.
    void RunAtTurn();
    // At the log's turn, for a log in use: probed once more, unless that was
    // just done, then compressed from a copy if it is still in use.
    void TakeTurn();
    // Whether work of the log is to stop: its batch was cancelled (a failure
    // ended the walk before the log's turn), or the run was interrupted.
    // The log's compression asks it after every block and piece.
    bool Stopping() const override;
    JobBatch* Batch() const { return batch_.get(); }
    // Where RunAhead or TakeTurn ran out of memory: the log lets go of what it
    // holds and fails for want of memory, reported as its compression.
    void FailForWantOfMemory();

    Outcome GetOutcome() const { return outcome_; }
    const LogFile& File() const { return file_; }
    const QString& EntryName() const { return entryName_; }
    // Once compressed, or once no copy could be made: ZIP_OK, or the failure
    // with its cause and the file concerned.
    const vqrzip::ZIP_Error& Failure() const { return failure_; }
    std::unique_ptr<vqrzip::ZIP_FileEntry> TakeEntry() { return std::move(entry_); }

private:
    // Looks at the log and compresses it, unless staging is too full to run
    // it ahead of its turn.
    void RunAhead();
    // Opens the log for compressing, waiting first for a job of this walk
    // that holds it under another name. False: another program writes it.
    bool Probe(vqrzip::ScopedFile& log);
    // Waits until the job of this walk that holds the file at `nativePath`
    // lets go of it; false when no job holds it.
    bool AwaitHolder(const QString& nativePath);
    // Looks at the log, probes it and compresses it.
    void Look();
    // Compresses the log through the probe's handle, as it is now: a large
    // one in pieces on the workers, the rest in one run. The log is let go
    // once it is read.
    void Compress(vqrzip::ScopedFile log);
    // Compresses `source`, the log or its copy; failures name the log where
    // the library names no file.
    void CompressFrom(vqrzip::FileHandle source);
    void CompressCopy();
    // Asked after every block compressed: counts it, and stops a job that is
    // stopping.
    static bool Progress(void* job, uint32_t bytes);

    const LogFile file_;
    // As the system and failures name it; made up front, so that a lack of
    // memory can name it too.
    const QString nativePath_;
    const QString entryName_;
    const std::shared_ptr<JobBatch> batch_;
    Workers& workers_;
    HeldLogs& held_;
    PiecePool& pieces_;
    std::unique_ptr<vqrzip::ZIP_FileEntry> entry_;
    // Why no entry could be made.
    int made_ = vqrzip::ZIP_OK;
    // The log's identity while the job holds it open.
    vqrzip::FileId heldId_ = {0, 0, 0};
    bool holding_ = false;
    bool probedAtTurn_ = false;
    Outcome outcome_ = NOT_RUN;
    vqrzip::ZIP_Error failure_;
};
