// The walk's producing side: it lists the folders of a log tree and turns
// them into steps for the reporter, in the walk's order, handing the logs'
// jobs to the workers in batches as their steps are made.
#pragma once

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <QDir>
#include <QString>
#include <QStringList>

#include "held_logs.h"
#include "log_job.h"
#include "log_pieces.h"
#include "pool/job_batch.h"
#include "pool/workers.h"
#include "step_queue.h"

// Walks depth first: a folder's logs, then each sub-folder with its whole
// tree. Every folder is entered once, however many
// links lead to it.
class Walker {
public:
    Walker(Workers& workers, StepQueue& steps, HeldLogs& held, PiecePool& pieces)
        : workers_(workers), steps_(steps), held_(held), pieces_(pieces) {}

    // Starts at the folder `root`, the tree's first level.
    void Start(const QString& root, const QString& entryPrefix);
    // Makes steps until the queue holds a few batches of logs per thread,
    // or a bound on all steps for trees of many folders and few logs, or
    // staged entries hold what the archive must take first, or the walk is
    // complete; then hands the last batch over, however full.
    void RunAhead();

private:
    // How many logs may be under way ahead of the reporter.
    size_t LogsAhead() const;
    // A folder the walk is in, and how far it has come in it.
    struct Folder {
        QString path;
        std::vector<LogFile> logs;
        QStringList subfolders;
        QString entryPrefix;
        int depth;
        size_t nextLog = 0;
        bool logsEnded = false;
        int nextSubfolder = 0;
    };

    // Takes the walk one step further; false once it is complete.
    bool Advance();
    void Enter(const QString& path, const QString& entryPrefix, int depth);
    void EnterNextSubfolder();
    void AddLog(const LogFile& file, const QString& entryName);
    // Hands the batch being filled to the workers.
    void SubmitBatch();

    Workers& workers_;
    StepQueue& steps_;
    HeldLogs& held_;
    PiecePool& pieces_;
    std::shared_ptr<JobBatch> batch_;
    // Identities of the folders entered.
    std::set<vqrzip::FileId> entered_;
    // The folders from the root down to the one being walked.
    std::vector<Folder> folders_;
};
