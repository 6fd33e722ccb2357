// Shared helpers of the console and collector tests: helper programs built
// beside the test executable, and small file chores.
#pragma once

#include <string>
#include <vector>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// Generous bound for a child to answer; only a hung child ever reaches it.
const int CHILD_WAIT_MS = 60000;

// Path of a helper program built beside the test executable.
QString HelperProgram(const QString& name);

// The lines of a child's standard output, without their line ends.
std::vector<std::string> OutputLines(const QByteArray& output);

void WriteFile(const QString& path, const QByteArray& content);
QByteArray ReadFile(const QString& path);

// True when the platform itself opens the read-only file `path` for writing,
// as Wine does for root, so that the Windows probe cannot refuse it. False on
// Linux, where the probe refuses whoever asks.
bool PlatformWritesReadOnlyFiles(const QString& path);

// Another process that keeps files open (file_holder) until destroyed.
class FileHolder {
public:
    FileHolder(const QString& mode, const QStringList& paths);
    ~FileHolder();
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;

    // True once the child reported every file open.
    bool IsHolding() const { return reply_ == "ready"; }
    // The child's first line ("ready", or why it is not).
    const QByteArray& Reply() const { return reply_; }

private:
    QProcess process_;
    QByteArray reply_;
};
