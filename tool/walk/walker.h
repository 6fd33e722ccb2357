// The walk's producing side: it lists the folders of a log tree and turns
// them into steps for the reporter, in the walk's order, handing each log's
// job to the workers as its step is made.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QFileInfoList>
#include <QSet>
#include <QString>

#include "held_logs.h"
#include "log_job.h"
#include "log_pieces.h"
#include "workers.h"

// Folders deeper than this are reported, not collected.
const int DEPTH_LIMIT = 9;

// What the walk says of a folder past the depth limit.
QStringList TooDeep(int depth, const QString& entryPrefix);

// One thing the reporter takes in turn: a line to print, a log, or the end
// of a folder's logs.
struct Step {
    enum Kind { VERBOSE_LINE, MESSAGE_LINE, LOG, FOLDER_END };
    Kind kind;
    QString text;
    std::unique_ptr<LogJob> log;
};

// The steps made and not yet reported, in the order they were made: the
// reporter takes them in the walk's order.
class StepQueue {
public:
    explicit StepQueue(Workers& workers) : workers_(workers) {}
    // What ran ahead and was never reported is dropped.
    ~StepQueue() { DropUnreported(); }
    StepQueue(const StepQueue&) = delete;
    StepQueue& operator=(const StepQueue&) = delete;

    void Push(Step::Kind kind, const QString& text, std::unique_ptr<LogJob> log = nullptr);
    Step Pop();
    bool Empty() const { return steps_.empty(); }
    size_t Size() const { return steps_.size(); }
    // Logs handed to the workers and not yet reported.
    size_t Logs() const { return logs_; }
    // Once a failure ends the walk, whatever ran ahead of it goes unreported:
    // jobs not yet started never run, running ones are asked to stop, and
    // their entries go with what they staged.
    void DropUnreported();

private:
    Workers& workers_;
    std::deque<Step> steps_;
    size_t logs_ = 0;
};

// Walks depth first: a folder's logs, the end of its logs, then each
// sub-folder with its whole tree. Every folder is entered once, however many
// links lead to it.
class Walker {
public:
    Walker(Workers& workers, StepQueue& steps, HeldLogs& held, PiecePool& pieces)
        : workers_(workers), steps_(steps), held_(held), pieces_(pieces) {}

    // Starts at `root`, which has depth `depth`; `identity` is its
    // FolderIdentity.
    void Start(const QDir& root, const QString& entryPrefix, int depth, const QByteArray& identity);
    // Makes steps until the queue holds a few logs per worker, or a bound on
    // all steps for trees of many folders and few logs, or the walk is
    // complete.
    void RunAhead();

private:
    // A folder the walk is in, and how far it has come in it.
    struct Folder {
        QFileInfoList logs;
        QFileInfoList subfolders;
        QString entryPrefix;
        int depth;
        int nextLog = 0;
        bool logsEnded = false;
        int nextSubfolder = 0;
    };

    // Takes the walk one step further; false once it is complete.
    bool Advance();
    void Enter(QDir directory, const QString& entryPrefix, int depth, const QByteArray& identity);
    void EnterNextSubfolder();

    Workers& workers_;
    StepQueue& steps_;
    HeldLogs& held_;
    PiecePool& pieces_;
    // Identities of the folders entered.
    QSet<QByteArray> entered_;
    // The folders from the root down to the one being walked.
    std::vector<Folder> folders_;
};
