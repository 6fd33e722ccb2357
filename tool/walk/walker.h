// The walk's producing side: it lists the folders of a log tree and turns
// them into steps for the reporter, in the walk's order, handing each log's
// job to the workers as its step is made.
#pragma once

#include <set>
#include <utility>
#include <vector>

#include <QDir>
#include <QFileInfoList>
#include <QString>
#include <QStringList>

#include "held_logs.h"
#include "log_pieces.h"
#include "pool/workers.h"
#include "step_queue.h"
#include "vqrzip/file_layer.h"

// What the walk says of a folder past the depth limit.
QStringList TooDeep(int depth, const QString& entryPrefix);

// Walks depth first: a folder's logs, the end of its logs, then each
// sub-folder with its whole tree. Every folder is entered once, however many
// links lead to it.
class Walker {
public:
    Walker(Workers& workers, StepQueue& steps, HeldLogs& held, PiecePool& pieces)
        : workers_(workers), steps_(steps), held_(held), pieces_(pieces) {}

    // Starts at `root`, which has depth `depth`.
    void Start(const QDir& root, const QString& entryPrefix, int depth);
    // Makes steps until the queue holds a few logs per thread, or a bound on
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
    void Enter(QDir directory, const QString& entryPrefix, int depth);
    void EnterNextSubfolder();

    Workers& workers_;
    StepQueue& steps_;
    HeldLogs& held_;
    PiecePool& pieces_;
    // Identities of the folders entered.
    std::set<std::pair<uint64_t, uint64_t>> entered_;
    // The folders from the root down to the one being walked.
    std::vector<Folder> folders_;
};
