// One log on its way into the archive.
#pragma once

#include <memory>

#include <QFileInfo>
#include <QString>

#include "workers.h"
#include "zip_file_entry.h"

// A worker looks at the log, probes it, makes its entry and compresses it,
// ahead of the log's turn; at its turn, a log in use is compressed from a
// copy beside it.
class LogJob : public Job {
public:
    enum Outcome {
        GONE,             // rotated away before it was read
        NOT_REGULAR,      // a FIFO, a device: never opened
        IN_USE,           // another process may be writing it: waits for its turn
        COMPRESSED,       // from the log itself
        COPY_COMPRESSED,  // from its copy
        COPY_NOT_MADE,    // no copy could be made
    };

    LogJob(const QFileInfo& file, const QString& entryName);

    void Run() override;
    // At the log's turn, for a log in use.
    void CompressCopy();

    Outcome GetOutcome() const { return outcome_; }
    // The compression's result, once compressed.
    int Result() const { return result_; }
    const QFileInfo& File() const { return file_; }
    const QString& EntryName() const { return entryName_; }
    std::unique_ptr<vqrzip::ZIP_FileEntry> TakeEntry() { return std::move(entry_); }

private:
    const QFileInfo file_;
    const QString path_;
    const QString entryName_;
    std::unique_ptr<vqrzip::ZIP_FileEntry> entry_;
    Outcome outcome_ = IN_USE;
    int result_ = -1;
};
