/*
 * Helpers that run child programs and handle small files for tests. Paths are resolved against the
 * application directory, so a QCoreApplication must exist first.
 */
#include "tool_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

QString HelperProgram(const QString& name) {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

std::vector<std::string> OutputLines(const QByteArray& output) {
    std::vector<std::string> lines;
    QByteArray text = output;
    text.replace("\r\n", "\n");
    // Only one final line end is dropped: "a\n\n" gives "a" and "", and "\n" gives one empty line,
    // while empty output gives none.
    if (text.endsWith('\n'))
        text.chop(1);
    else if (text.isEmpty())
        return lines;
    for (const QByteArray& line : text.split('\n')) lines.push_back(line.toStdString());
    return lines;
}

void WriteFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(content);
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool PlatformWritesReadOnlyFiles(const QString& path) {
#ifdef _WIN32
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Append);
#else
    (void)path;
    return false;
#endif
}

FileHolder::FileHolder(const QString& mode, const QStringList& paths) {
    process_.start(HelperProgram(QStringLiteral("file_holder")), QStringList{mode} + paths);
    // Ends at a full line, or when a wait times out or the child exits; the reply may then be
    // empty, so IsHolding() is false.
    while (!process_.canReadLine() && process_.waitForReadyRead(CHILD_WAIT_MS)) {
    }
    reply_ = process_.readLine().trimmed();
}

FileHolder::~FileHolder() {
    // End of input tells the child to finish.
    process_.closeWriteChannel();
    process_.waitForFinished(CHILD_WAIT_MS);
}
