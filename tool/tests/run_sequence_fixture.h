// What the run sequence's tests share: the built tool run as a child process
// with its own environment, working folder, application folder and standard
// input, and the archive as an independent reader sees it.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "print_qstring.h"

// Generous bound for a child to answer; only a hung child ever reaches it.
const int CHILD_WAIT_MS = 120000;

struct RunResult {
    QString out;
    QString err;
    int status = 0;
};

typedef std::vector<std::pair<QString, QByteArray>> Entries;

inline QString Lines(const QStringList& lines) {
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

inline void WriteFile(const QString& path, const QByteArray& data) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

inline QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

inline QStringList FolderContents(const QString& path) {
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDir::Name);
}

inline QStringList Names(const Entries& entries) {
    QStringList names;
    for (const auto& entry : entries) names << entry.first;
    return names;
}

// The archive as Python's zipfile reads it, CRCs checked.
inline Entries ReadArchive(const QString& path) {
    QProcess reader;
    reader.start(QStringLiteral("python3"), {QStringLiteral(ZIP_DUMP_SCRIPT), path});
    reader.waitForFinished(-1);
    const QByteArray json = reader.readAllStandardOutput();
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().constData();
    Entries entries;
    const QJsonObject dump = QJsonDocument::fromJson(json).object();
    EXPECT_TRUE(dump[QStringLiteral("intact")].toBool());
    for (const QJsonValue& value : dump[QStringLiteral("entries")].toArray()) {
        const QJsonObject entry = value.toObject();
        entries.emplace_back(entry[QStringLiteral("name")].toString(),
                             QByteArray::fromBase64(entry[QStringLiteral("data")].toString().toLatin1()));
    }
    return entries;
}

class RunSequence : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString app;      // holds the executable; the archive lands here
    QString work;     // current working folder of the run
    QString temp;     // TEMP: the debug logs are in its bri_mo
    QString drive;    // BRIMO_DRIVE_C: the user logs and the settings file
    QString staging;  // TMPDIR: the library's staging files
    // Largest file the run may write, in bytes, as a full disk would allow.
    rlim_t fileSizeLimit = RLIM_INFINITY;
    // Largest address space the run may have, in bytes, as a machine short
    // of memory would allow.
    rlim_t addressSpaceLimit = RLIM_INFINITY;
    // Set for the run besides its usual environment.
    QProcessEnvironment extraEnvironment;
    // A command that runs the tool (taskset, to hold it to one core).
    QStringList wrapper;
    // The run's standard output a pipe whose reader has gone.
    bool outputClosed = false;

    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        // An unprivileged child must be able to reach everything.
        chmod(QFile::encodeName(root.path()).constData(), 0755);
        app = root.filePath(QStringLiteral("app dir & co"));
        work = root.filePath(QStringLiteral("work"));
        temp = root.filePath(QStringLiteral("temp"));
        drive = root.filePath(QStringLiteral("drive"));
        staging = root.filePath(QStringLiteral("staging"));
        for (const QString& folder : {app, work, temp, drive, staging}) ASSERT_TRUE(QDir().mkpath(folder));
        for (const QString& folder : {app, work, staging}) SetMode(folder, 0777);
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLOM_EXE), Exe()));
        SetMode(Exe(), 0755);
    }

    QString Exe() const { return app + QStringLiteral("/Quillom"); }
    QString DebugLogs() const { return temp + QStringLiteral("/bri_mo"); }
    QString UserLogs() const { return drive + QStringLiteral("/vqrsystem/kd/log"); }
    QString Settings() const { return drive + QStringLiteral("/ProgramData/Dravik-Solm/BRIMO.ini"); }

    static void SetMode(const QString& path, mode_t mode) {
        ASSERT_EQ(chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
    }

    // Enter is fed up front; a run that does not wait simply never reads it.
    // Folders that refuse new files need a child that permission bits stop,
    // which root is not: then it runs as nobody.
    QProcessEnvironment Environment(bool tempSet) const {
        QProcessEnvironment environment = extraEnvironment;
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        environment.insert(QStringLiteral("BRIMO_DRIVE_C"), drive);
        environment.insert(QStringLiteral("TMPDIR"), staging);
        if (tempSet) environment.insert(QStringLiteral("TEMP"), temp);
        return environment;
    }

    RunResult Run(const QStringList& arguments, bool tempSet = true, bool unprivileged = false) {
        const QProcessEnvironment environment = Environment(tempSet);

        QString program = Exe();
        QStringList programArguments = arguments;
        if (!wrapper.isEmpty()) {
            programArguments = wrapper.mid(1) + QStringList{program} + arguments;
            program = wrapper.first();
        }
        if (unprivileged && geteuid() == 0) {
            programArguments = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                           QStringLiteral("--clear-groups"), QStringLiteral("--"), program} +
                               arguments;
            program = QStringLiteral("setpriv");
        }
        QProcess child;
        child.setProcessEnvironment(environment);
        const rlim_t limit = fileSizeLimit;
        const rlim_t addressSpace = addressSpaceLimit;
        const bool closed = outputClosed;
        // A write past the limit then fails with EFBIG instead of killing the run.
        child.setChildProcessModifier([limit, addressSpace, closed] {
            const struct rlimit fileSize = {limit, limit};
            setrlimit(RLIMIT_FSIZE, &fileSize);
            signal(SIGXFSZ, SIG_IGN);
            const struct rlimit memory = {addressSpace, addressSpace};
            setrlimit(RLIMIT_AS, &memory);
            int output[2];
            if (closed && pipe(output) == 0) {
                close(output[0]);
                dup2(output[1], STDOUT_FILENO);
                close(output[1]);
            }
        });
        child.setWorkingDirectory(work);
        child.start(program, programArguments);
        EXPECT_TRUE(child.waitForStarted()) << program.toStdString();
        child.write("\n");
        child.closeWriteChannel();
        child.waitForFinished(-1);
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        return {QString::fromUtf8(child.readAllStandardOutput()),
                QString::fromUtf8(child.readAllStandardError()), child.exitCode()};
    }

    // Starts a run whose standard input stays open and silent, and reads its
    // output until `line` shows; what it read.
    QByteArray StartUntil(QProcess& child, const char* line) {
        child.setProcessEnvironment(Environment(true));
        child.setWorkingDirectory(work);
        child.start(Exe(), {});
        EXPECT_TRUE(child.waitForStarted());
        QByteArray seen;
        while (!seen.contains(line) && child.waitForReadyRead(CHILD_WAIT_MS))
            seen += child.readAllStandardOutput();
        return seen;
    }

    // The archive named in a run's output ("ZIP Filename = ..." or the final line).
    QString ArchiveNamedIn(const QString& output) const {
        const QRegularExpression name(
            QStringLiteral("BRIMO_Logs_\\d\\d-\\d\\d-\\d{4}_\\d\\d-\\d\\d-\\d\\d\\.zip"));
        const QRegularExpressionMatch match = name.match(output);
        return match.hasMatch() ? app + QLatin1Char('/') + match.captured() : QString();
    }

    // One matching log in the debug root, one beside a non-matching file in
    // a sub-folder, one user log.
    void MakeLogs() {
        WriteFile(DebugLogs() + QStringLiteral("/update.log"), "debug log\n");
        WriteFile(DebugLogs() + QStringLiteral("/engine/Session.XML"), "<session/>\n");
        WriteFile(DebugLogs() + QStringLiteral("/engine/crash.dmp"), "not a log\n");
        WriteFile(UserLogs() + QStringLiteral("/client.log"), "user log\n");
    }
};
