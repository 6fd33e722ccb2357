// Runs the built tool as a child process with its own environment, working
// folder, application folder and standard input, and judges what a user
// would see: the exact output, the exit status, the archive as an independent
// reader sees it, and the files left behind.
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

namespace {

// Generous bound for a child to answer; only a hung child ever reaches it.
const int CHILD_WAIT_MS = 120000;

struct RunResult {
    QString out;
    QString err;
    int status = 0;
};

typedef std::vector<std::pair<QString, QByteArray>> Entries;

QString Lines(const QStringList& lines) {
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void WriteFile(const QString& path, const QByteArray& data) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList FolderContents(const QString& path) {
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDir::Name);
}

QStringList Names(const Entries& entries) {
    QStringList names;
    for (const auto& entry : entries) names << entry.first;
    return names;
}

// The archive as Python's zipfile reads it, CRCs checked.
Entries ReadArchive(const QString& path) {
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

TEST_F(RunSequence, CompleteVerboseRunArchivesListingsSettingsAndBothTrees) {
    MakeLogs();
    WriteFile(Settings(), "[Server]\nPollMinutes=240\n");

    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1000);
    const RunResult run = Run({QStringLiteral("-v")});
    const QDateTime after = QDateTime::currentDateTime();

    const QStringList archives = QDir(app).entryList({QStringLiteral("BRIMO_Logs_*.zip")});
    ASSERT_EQ(archives.size(), 1) << run.out.toStdString();
    const QString archive = app + QLatin1Char('/') + archives.first();
    const QDateTime stamp =
        QDateTime::fromString(archives.first().mid(11, 19), QStringLiteral("MM-dd-yyyy_hh-mm-ss"));
    EXPECT_TRUE(stamp >= before && stamp <= after) << archives.first().toStdString();

    EXPECT_EQ(run.out, Lines({
                           QStringLiteral("Gathering BRIMO Logs..."),
                           QStringLiteral("Checking %1/bri_mo dir").arg(temp),
                           QStringLiteral("Checking C:\\vqrsystem\\kd\\log dir"),
                           QStringLiteral("ZIP Filename = %1").arg(archive),
                           QStringLiteral("Adding directory listing"),
                           QStringLiteral("Adding bri_mo directory listing"),
                           QStringLiteral("Adding INI file"),
                           QStringLiteral("Gathering BRIMO debug logs..."),
                           QStringLiteral("Files:"),
                           QStringLiteral(" -- adding bri_mo\\update.log"),
                           QStringLiteral("Directories:"),
                           QStringLiteral("   engine"),
                           QStringLiteral("Files:"),
                           QStringLiteral(" -- adding bri_mo\\engine\\Session.XML"),
                           QStringLiteral("Gathering BRIMO user logs..."),
                           QStringLiteral("Files:"),
                           QStringLiteral(" -- adding vqrsystem\\client.log"),
                           QStringLiteral("BRIMO logs are now in %1").arg(archive),
                           QStringLiteral("Press Enter to Exit"),
                       }));
    EXPECT_EQ(run.err, QString());
    EXPECT_EQ(run.status, 0);

    const Entries entries = ReadArchive(archive);
    ASSERT_EQ(Names(entries), QStringList({
                                  QStringLiteral("directory_listing.txt"),
                                  QStringLiteral("brimo_directory_listing.txt"),
                                  QStringLiteral("BRIMO.ini"),
                                  QStringLiteral("bri_mo\\update.log"),
                                  QStringLiteral("bri_mo\\engine\\Session.XML"),
                                  QStringLiteral("vqrsystem\\client.log"),
                              }));
    const QString appListing = QString::fromUtf8(entries[0].second);
    EXPECT_TRUE(appListing.contains(QStringLiteral(" Directory of %1\n").arg(app)))
        << appListing.toStdString();
    EXPECT_TRUE(appListing.contains(QStringLiteral(" Quillom\n"))) << appListing.toStdString();
    const QString debugListing = QString::fromUtf8(entries[1].second);
    EXPECT_TRUE(debugListing.contains(QStringLiteral(" Directory of %1/engine\n").arg(DebugLogs())))
        << debugListing.toStdString();
    EXPECT_TRUE(debugListing.contains(QStringLiteral(" crash.dmp\n"))) << debugListing.toStdString();
    EXPECT_EQ(entries[2].second, ReadFile(Settings()));
    EXPECT_EQ(entries[3].second, ReadFile(DebugLogs() + QStringLiteral("/update.log")));
    EXPECT_EQ(entries[4].second, ReadFile(DebugLogs() + QStringLiteral("/engine/Session.XML")));
    EXPECT_EQ(entries[5].second, ReadFile(UserLogs() + QStringLiteral("/client.log")));

    EXPECT_EQ(FolderContents(app), QStringList({archives.first(), QStringLiteral("Quillom")}));
    EXPECT_EQ(FolderContents(work), QStringList());
    EXPECT_EQ(FolderContents(staging), QStringList());
    // Logs may hold what only their owner should read.
    struct stat st;
    ASSERT_EQ(stat(QFile::encodeName(archive).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    if (geteuid() == 0) {
        QProcess other;
        other.start(QStringLiteral("setpriv"),
                    {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                     QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral("cat"), archive});
        ASSERT_TRUE(other.waitForFinished(CHILD_WAIT_MS));
        EXPECT_NE(other.exitCode(), 0) << "another user read the archive";
        EXPECT_TRUE(other.readAllStandardOutput().isEmpty());
    }
}

// A regular file where a log folder should be counts as no folder; without
// TEMP the debug logs are not even mentioned.
TEST_F(RunSequence, NoLogFoldersEndsBeforeWritingAnything) {
    struct Case {
        const char* name;
        bool tempSet;
        QStringList arguments;
        QStringList expected;
    };
    const Case cases[] = {
        {"TEMP set, bri_mo a plain file",
         true,
         {},
         {"Gathering BRIMO Logs...", "No BRIMO debug logs found.", "No BRIMO user logs found.",
          "No BRIMO logs found.", "Press Enter to Exit"}},
        {"TEMP unset, verbose",
         false,
         {"-v"},
         {"Gathering BRIMO Logs...", "Checking C:\\vqrsystem\\kd\\log dir", "No BRIMO user logs found.",
          "No BRIMO logs found.", "Press Enter to Exit"}},
    };
    WriteFile(DebugLogs(), "not a folder\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = Run(c.arguments, c.tempSet);
        EXPECT_EQ(run.out, Lines(c.expected));
        EXPECT_EQ(run.err, QString());
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(FolderContents(app), QStringList({QStringLiteral("Quillom")}));
        EXPECT_EQ(FolderContents(work), QStringList());
        EXPECT_EQ(FolderContents(staging), QStringList());
    }
}

// Only the user logs: without TEMP the second listing is a note saying why it
// is empty; with TEMP naming no folder it is the listing of the absent folder.
TEST_F(RunSequence, UserLogsAloneAreCollectedWithTheSecondListingStillStaged) {
    struct Case {
        const char* name;
        bool tempSet;
        QStringList debugLines;
        QString err;
        QByteArray debugListing;
    };
    const Case cases[] = {
        {"TEMP unset", false, {}, QString(), "TEMP is not set: there is no bri_mo directory to list.\n"},
        {"TEMP set, no bri_mo folder",
         true,
         {QStringLiteral("Checking %1/bri_mo dir").arg(temp), QStringLiteral("No BRIMO debug logs found.")},
         QStringLiteral("File Not Found\n"),
         QByteArray()},
    };
    WriteFile(UserLogs() + QStringLiteral("/client.log"), "user log\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = Run({QStringLiteral("-verbose")}, c.tempSet);
        const QString archive = ArchiveNamedIn(run.out);
        ASSERT_FALSE(archive.isEmpty()) << run.out.toStdString();
        QStringList expected{QStringLiteral("Gathering BRIMO Logs...")};
        expected << c.debugLines
                 << QStringList{
                        QStringLiteral("Checking C:\\vqrsystem\\kd\\log dir"),
                        QStringLiteral("ZIP Filename = %1").arg(archive),
                        QStringLiteral("Adding directory listing"),
                        QStringLiteral("Adding bri_mo directory listing"),
                        QStringLiteral("No persistent store file found."),
                        QStringLiteral("Gathering BRIMO user logs..."),
                        QStringLiteral("Files:"),
                        QStringLiteral(" -- adding vqrsystem\\client.log"),
                        QStringLiteral("BRIMO logs are now in %1").arg(archive),
                        QStringLiteral("Press Enter to Exit"),
                    };
        EXPECT_EQ(run.out, Lines(expected));
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.status, 0);
        const Entries entries = ReadArchive(archive);
        ASSERT_EQ(Names(entries), QStringList({QStringLiteral("directory_listing.txt"),
                                               QStringLiteral("brimo_directory_listing.txt"),
                                               QStringLiteral("vqrsystem\\client.log")}));
        EXPECT_EQ(entries[1].second, c.debugListing);
        EXPECT_EQ(entries[2].second, QByteArray("user log\n"));
        EXPECT_EQ(FolderContents(work), QStringList());
        QFile::remove(archive);
    }
}

TEST_F(RunSequence, VerboseNeedsASoleArgumentStartingWithDashV) {
    const std::pair<QStringList, bool> cases[] = {
        {{"-v"}, true}, {{"-vv"}, true}, {{"-verbose"}, true}, {{"-V"}, false},      {{"/v"}, false},
        {{"v"}, false}, {{}, false},     {{"-v", "x"}, false}, {{"x", "-v"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first.join(QLatin1Char(' ')).toStdString());
        const RunResult run = Run(c.first, false);
        EXPECT_EQ(run.out.contains(QStringLiteral("Checking C:\\vqrsystem\\kd\\log dir\n")), c.second)
            << run.out.toStdString();
        EXPECT_EQ(run.status, 255);
    }
}

// The first folder is saved before the second one fails: its log is writable,
// while engine/ holds a log that is not (so it must be copied) in a folder
// that takes no copy.
TEST_F(RunSequence, FailedWalkRemovesTheArchiveAndSkipsTheUserLogs) {
    MakeLogs();
    SetMode(DebugLogs() + QStringLiteral("/update.log"), 0666);
    SetMode(DebugLogs() + QStringLiteral("/engine/Session.XML"), 0444);
    SetMode(DebugLogs() + QStringLiteral("/engine"), 0555);

    const RunResult run = Run({QStringLiteral("-v")}, true, true);
    const QString archive = ArchiveNamedIn(run.out);
    ASSERT_FALSE(archive.isEmpty()) << run.out.toStdString();
    EXPECT_EQ(run.out,
              Lines({
                  QStringLiteral("Gathering BRIMO Logs..."),
                  QStringLiteral("Checking %1/bri_mo dir").arg(temp),
                  QStringLiteral("Checking C:\\vqrsystem\\kd\\log dir"),
                  QStringLiteral("ZIP Filename = %1").arg(archive),
                  QStringLiteral("Adding directory listing"),
                  QStringLiteral("Adding bri_mo directory listing"),
                  QStringLiteral("No persistent store file found."),
                  QStringLiteral("Gathering BRIMO debug logs..."),
                  QStringLiteral("Files:"),
                  QStringLiteral(" -- adding bri_mo\\update.log"),
                  QStringLiteral("Directories:"),
                  QStringLiteral("   engine"),
                  QStringLiteral("Files:"),
                  QStringLiteral(" -- adding bri_mo\\engine\\Session.XML"),
                  QStringLiteral("  - Quillom.exe internal error. Failed to create a temporary file to "
                                 "compress."),
                  QStringLiteral("Press Enter to Exit"),
              }));
    EXPECT_EQ(
        run.err,
        QStringLiteral("%1/engine/brimo_log_temp_file_to_compress: Permission denied\n").arg(DebugLogs()));
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(FolderContents(app), QStringList({QStringLiteral("Quillom")}));
    EXPECT_EQ(FolderContents(work), QStringList());
    EXPECT_EQ(FolderContents(staging), QStringList());
}

// Each folder the run writes to, made one where no file can be created. The
// run says why on standard error, with the system's words.
TEST_F(RunSequence, FolderWhereNoFileCanBeCreatedEndsTheRun) {
    struct Case {
        const char* name;
        QString folder;
        QStringList expected;
        QString err;  // a pattern
        int status;
    };
    const Case cases[] = {
        {"application folder",
         app,
         {"Gathering BRIMO Logs...", "zip file saveAs failed -4", "Press Enter to Exit"},
         QRegularExpression::escape(app) + QStringLiteral("/BRIMO_Logs_[-_0-9]+\\.zip: Permission denied\n"),
         252},
        {"working folder",
         work,
         {"Gathering BRIMO Logs...", "Error getting directory listing.", "Press Enter to Exit"},
         QRegularExpression::escape(work) + QStringLiteral("/\\.brimo_directory: Permission denied\n"),
         255},
    };
    MakeLogs();
    SetMode(DebugLogs() + QStringLiteral("/update.log"), 0666);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetMode(c.folder, 0555);
        const RunResult run = Run({}, true, true);
        SetMode(c.folder, 0777);
        EXPECT_EQ(run.out, Lines(c.expected));
        EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(c.err)).match(run.err).hasMatch())
            << run.err.toStdString();
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(FolderContents(app), QStringList({QStringLiteral("Quillom")}));
        EXPECT_EQ(FolderContents(work), QStringList());
        EXPECT_EQ(FolderContents(staging), QStringList());
    }
}

// A log under a second name (a link, a hard link) is the run's own to take
// under each once the first is read: it is never copied as if another
// program wrote it, so a folder where no copy can be made stops nothing,
// whoever runs the tool. Random bytes go in as they are.
TEST_F(RunSequence, SecondNamesOfALogInAReadOnlyFolderAreCollected) {
    QByteArray noise(2 * 1024 * 1024, '\0');
    uint32_t state = 7;
    for (char& byte : noise) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    const QString log = DebugLogs() + QStringLiteral("/a.log");
    WriteFile(log, noise);
    SetMode(log, 0666);
    ASSERT_TRUE(QFile::link(QStringLiteral("a.log"), DebugLogs() + QStringLiteral("/b.log")));
    ASSERT_EQ(link(QFile::encodeName(log).constData(),
                   QFile::encodeName(DebugLogs() + QStringLiteral("/c.log")).constData()),
              0);
    SetMode(DebugLogs(), 0555);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const RunResult done = Run({}, true, true);
        ASSERT_EQ(done.status, 0) << done.out.toStdString() << done.err.toStdString();
        const QString archive = ArchiveNamedIn(done.out);
        const Entries entries = ReadArchive(archive);
        int found = 0;
        for (const auto& entry : entries) {
            if (!entry.first.startsWith(QStringLiteral("bri_mo\\"))) continue;
            EXPECT_TRUE(entry.second == noise) << entry.first.toStdString();
            ++found;
        }
        EXPECT_EQ(found, 3);
        QFile::remove(archive);
    }
    SetMode(DebugLogs(), 0755);
}

// A folder the run may not read is said on standard error, naming it, and
// the walk goes on with the rest; it is never taken for an empty one.
TEST_F(RunSequence, AFolderThatCannotBeReadIsSaidAndTheRestCollected) {
    const QString locked = DebugLogs() + QStringLiteral("/locked");
    for (const QString& log :
         {DebugLogs() + QStringLiteral("/top.log"), locked + QStringLiteral("/hidden.log"),
          DebugLogs() + QStringLiteral("/open/seen.log")}) {
        WriteFile(log, "line\n");
        SetMode(log, 0666);
    }
    SetMode(locked, 0300);
    const RunResult run = Run({QStringLiteral("-v")}, true, true);
    SetMode(locked, 0755);
    ASSERT_EQ(run.status, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(run.err, QStringLiteral("Cannot read folder %1: Permission denied\n").arg(locked));
    EXPECT_TRUE(
        run.out.contains(QStringLiteral("   locked\n   open\nFiles:\n -- adding bri_mo\\open\\seen.log\n")))
        << run.out.toStdString();
    const QStringList names = Names(ReadArchive(ArchiveNamedIn(run.out)));
    EXPECT_TRUE(names.contains(QStringLiteral("bri_mo\\top.log")));
    EXPECT_TRUE(names.contains(QStringLiteral("bri_mo\\open\\seen.log")));
    EXPECT_FALSE(names.contains(QStringLiteral("bri_mo\\locked\\hidden.log")));
}

// Staged entries are kept in memory: a temporary folder that is not even
// there stops no run whose logs are small.
TEST_F(RunSequence, MissingTemporaryFolderStopsNothing) {
    MakeLogs();
    ASSERT_TRUE(QDir(staging).removeRecursively());
    const RunResult run = Run({});
    ASSERT_TRUE(QDir().mkpath(staging));
    const QString archive = ArchiveNamedIn(run.out);
    EXPECT_EQ(run.out, Lines({QStringLiteral("Gathering BRIMO Logs..."),
                              QStringLiteral("Gathering BRIMO debug logs..."),
                              QStringLiteral("Gathering BRIMO user logs..."),
                              QStringLiteral("BRIMO logs are now in %1").arg(archive),
                              QStringLiteral("Press Enter to Exit")}));
    EXPECT_EQ(run.err, QString());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Names(ReadArchive(archive)).size(), 5);
}

// A listing cut short, here by the file size limit as by a full disk, is no
// listing: its partial file goes and the run ends as if none had been made,
// on one core as on all. The folder of the listing that fails is crowded
// past the limit.
TEST_F(RunSequence, ListingThatCannotBeWrittenWholeEndsTheRun) {
    const struct {
        QString crowded;
        const char* error;
        const char* listingFile;
    } cases[] = {
        {app, "Error getting directory listing.", ".brimo_directory"},
        {DebugLogs(), "Error getting bri_mo directory listing.", ".bri_mo_directory"},
    };
    MakeLogs();
    fileSizeLimit = 1024;
    for (const auto& [crowded, error, listingFile] : cases) {
        SCOPED_TRACE(error);
        QStringList crowd;
        for (int i = 0; i < 40; ++i) {
            crowd << crowded + QStringLiteral("/a_rather_long_name_that_fills_the_listing_%1.dat").arg(i);
            WriteFile(crowd.last(), "x");
        }
        const RunResult run = Run({});
        wrapper = QStringList{QStringLiteral("taskset"), QStringLiteral("-c"), QStringLiteral("0")};
        const RunResult oneCore = Run({});
        wrapper.clear();
        for (const QString& path : crowd) QFile::remove(path);
        EXPECT_EQ(oneCore.out, run.out);
        EXPECT_EQ(oneCore.err, run.err);
        EXPECT_EQ(oneCore.status, run.status);
        EXPECT_EQ(run.out, Lines({"Gathering BRIMO Logs...", error, "Press Enter to Exit"}));
        EXPECT_EQ(run.err, QStringLiteral("%1/%2: File too large\n").arg(work, QLatin1String(listingFile)));
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(FolderContents(app), QStringList({QStringLiteral("Quillom")}));
        EXPECT_EQ(FolderContents(work), QStringList());
        EXPECT_EQ(FolderContents(staging), QStringList());
    }
}

// Anything but a regular file or a link at a listing's name is a listing that
// cannot be written, and it is left as it was. A FIFO without a reader would
// stall a plain open for good; one with a reader would swallow the listing.
TEST_F(RunSequence, NonRegularFileAtAListingNameEndsTheRunWithoutWaitingOnIt) {
    struct Case {
        const char* name;
        const char* listingFile;
        bool readerOpen;
        bool tempSet;
        const char* error;
    };
    const Case cases[] = {
        {"FIFO for the first listing", ".brimo_directory", false, true, "Error getting directory listing."},
        {"FIFO with a reader for the note made without TEMP", ".bri_mo_directory", true, false,
         "Error getting bri_mo directory listing."},
    };
    MakeLogs();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString atName = work + QLatin1Char('/') + QLatin1String(c.listingFile);
        ASSERT_EQ(mkfifo(QFile::encodeName(atName).constData(), 0666), 0);
        // Opening the reading end without O_NONBLOCK would wait for a writer.
        const QByteArray fifo = QFile::encodeName(atName);
        const int reader = c.readerOpen ? open(fifo.constData(), O_RDONLY | O_NONBLOCK) : -1;
        const RunResult run = Run({}, c.tempSet);
        if (reader >= 0) close(reader);
        EXPECT_EQ(run.out, Lines({"Gathering BRIMO Logs...", c.error, "Press Enter to Exit"}));
        EXPECT_EQ(run.err,
                  QStringLiteral("%1/%2: Invalid argument\n").arg(work, QLatin1String(c.listingFile)));
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(FolderContents(app), QStringList({QStringLiteral("Quillom")}));
        EXPECT_EQ(FolderContents(work), QStringList({QLatin1String(c.listingFile)}));
        EXPECT_EQ(FolderContents(staging), QStringList());
        QFile::remove(atName);
    }
}

// Links another user planted at the working listings' names, to files of the
// one who runs the tool, go as names: the run makes its listings new and
// ends complete, and what the links lead to stays as it was, a FIFO
// included.
TEST_F(RunSequence, LinksAtTheListingsNamesLeaveWhatTheyLeadToAsItWas) {
    struct Case {
        const char* name;
        bool hardFirst;          // a hard link at the first name, else a symbolic one
        const char* secondLead;  // what the symbolic link at the second name leads to
    };
    const Case cases[] = {
        {"hard link, symbolic link", true, "second.txt"},
        {"symbolic links, one to a FIFO", false, "fifo"},
    };
    MakeLogs();
    const QString first = root.filePath(QStringLiteral("first.txt"));
    const QString fifo = root.filePath(QStringLiteral("fifo"));
    WriteFile(first, "the user's first file\n");
    WriteFile(root.filePath(QStringLiteral("second.txt")), "the user's second file\n");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray firstName = QFile::encodeName(work + QStringLiteral("/.brimo_directory"));
        const QByteArray secondName = QFile::encodeName(work + QStringLiteral("/.bri_mo_directory"));
        const QByteArray firstLead = QFile::encodeName(first);
        ASSERT_EQ(c.hardFirst ? link(firstLead.constData(), firstName.constData())
                              : symlink(firstLead.constData(), firstName.constData()),
                  0);
        const QByteArray secondLead = QFile::encodeName(root.filePath(QLatin1String(c.secondLead)));
        ASSERT_EQ(symlink(secondLead.constData(), secondName.constData()), 0);
        const RunResult run = Run({});
        EXPECT_EQ(run.status, 0) << run.out.toStdString();
        EXPECT_EQ(run.err, QString());
        EXPECT_EQ(ReadFile(first), "the user's first file\n");
        EXPECT_EQ(ReadFile(root.filePath(QStringLiteral("second.txt"))), "the user's second file\n");
        struct stat st;
        EXPECT_TRUE(stat(QFile::encodeName(fifo).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
        EXPECT_EQ(FolderContents(work), QStringList());
        const QString archive = ArchiveNamedIn(run.out);
        const Entries entries = ReadArchive(archive);
        ASSERT_EQ(entries.size(), 5u);
        EXPECT_TRUE(entries[0].second.contains(" Directory of ")) << entries[0].second.constData();
        EXPECT_TRUE(entries[1].second.contains(" Directory of ")) << entries[1].second.constData();
        QFile::remove(archive);
    }
}

// SaveAs that fails part-way, here at the file size limit, must not leave
// its half-written archive behind. The settings file does not compress and
// fits the limit, but the archive with the listings beside it does not.
TEST_F(RunSequence, FailedArchiveWriteLeavesNoArchive) {
    MakeLogs();
    QByteArray settings(60000, '\0');
    quint32 state = 1;
    for (char& byte : settings) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    WriteFile(Settings(), settings);
    fileSizeLimit = 59 * 1024;

    const RunResult run = Run({});
    EXPECT_EQ(run.out,
              Lines({"Gathering BRIMO Logs...", "zip file saveAs failed -4", "Press Enter to Exit"}));
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(
                                       QRegularExpression::escape(app) +
                                       QStringLiteral("/BRIMO_Logs_[-_0-9]+\\.zip: File too large\n")))
                    .match(run.err)
                    .hasMatch())
        << run.err.toStdString();
    EXPECT_EQ(run.status, 252);
    EXPECT_EQ(FolderContents(app), QStringList({QStringLiteral("Quillom")}));
    EXPECT_EQ(FolderContents(work), QStringList());
    EXPECT_EQ(FolderContents(staging), QStringList());
}

// Sanitizers reserve more address space than any limit below leaves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
const bool SANITIZED = true;
#else
const bool SANITIZED = false;
#endif
#else
const bool SANITIZED = false;
#endif

// Short of memory wherever it runs out, the run ends as a failed run does:
// exit -5 with its lines, the cause on standard error, and nothing left of
// what it made. Swept over address-space limits from the smallest the
// program starts with to one it completes with; the tree has small logs, a
// log compressed in pieces and one that does not deflate, which is staged
// in a spill file.
TEST_F(RunSequence, ShortOfMemoryTheRunEndsAsAFailedRun) {
    if (SANITIZED) GTEST_SKIP() << "the sanitizers reserve more address space than the limits leave";
    MakeLogs();
    for (int i = 0; i < 30; ++i)
        WriteFile(DebugLogs() + QStringLiteral("/small/log%1.log").arg(i),
                  QByteArray(4000 + 50 * i, static_cast<char>('a' + i % 26)));
    QByteArray text;
    for (int line = 0; text.size() < 5 * 1024 * 1024; ++line)
        text += "10:00:00.000 worker " + QByteArray::number(line % 7) + " took item " +
                QByteArray::number(line) + "\n";
    WriteFile(DebugLogs() + QStringLiteral("/large/pieces.log"), text);
    QByteArray noise(3 * 1024 * 1024, '\0');
    quint32 state = 7;
    for (char& byte : noise) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    WriteFile(DebugLogs() + QStringLiteral("/large/spilled.log"), noise);

    const rlim_t MB = 1024 * 1024;
    // What a run needs depends on how many threads it gets, so runs that
    // fail come above runs that complete too: the sweep ends after a few
    // completions in a row. Each megabyte is tried, since the first steps
    // (the listings and their staging) fail only within one or two.
    int failed = 0;
    int completedInARow = 0;
    bool completed = false;
    for (rlim_t limit = 30 * MB; limit <= 400 * MB && completedInARow < 8; limit += MB) {
        SCOPED_TRACE(testing::Message() << limit / MB << " MB");
        addressSpaceLimit = limit;
        const RunResult run = Run({});
        // Below what the program needs to start, the loader says so.
        if (run.status == 127 && run.err.contains(QStringLiteral("error while loading shared libraries")))
            continue;
        const QString archive = ArchiveNamedIn(run.out);
        completedInARow = run.status == 0 ? completedInARow + 1 : 0;
        if (run.status == 0) {
            completed = true;
            // Two listings, three logs of MakeLogs, thirty small and two large.
            EXPECT_EQ(Names(ReadArchive(archive)).size(), 37u);
            EXPECT_EQ(FolderContents(app),
                      QStringList({QFileInfo(archive).fileName(), QStringLiteral("Quillom")}));
            QFile::remove(archive);
        } else {
            ++failed;
            EXPECT_EQ(run.status, 256 - 5) << run.out.toStdString() << run.err.toStdString();
            // The step that ran out says so where it has a line for it (a
            // log, a save, a listing); the cause is always on standard error.
            EXPECT_TRUE(run.err.contains(QStringLiteral("not enough memory")))
                << run.out.toStdString() << run.err.toStdString();
            EXPECT_EQ(FolderContents(app), QStringList({QStringLiteral("Quillom")}));
        }
        EXPECT_EQ(FolderContents(work), QStringList());
        EXPECT_EQ(FolderContents(staging), QStringList());
        if (HasFailure()) break;
    }
    EXPECT_TRUE(completed) << "no limit let the run complete";
    EXPECT_GT(failed, 0) << "no limit was short enough to fail the run";
}

// A disk that fills part way through the walk: where the run meets it, and
// what it says, follow the logs alone, so that one core and all say the same
// every time.
TEST_F(RunSequence, FailingRunSaysTheSameOnOneCoreAndOnAll) {
    for (int folder = 0; folder < 80; ++folder) {
        for (int file = 0; file < 12; ++file) {
            QByteArray text;
            for (int line = 0; text.size() < 6000; ++line)
                text += "12:00:" + QByteArray::number(line % 60) + " unit " + QByteArray::number(folder) +
                        " step " + QByteArray::number(line * (file + 3)) + " done\n";
            WriteFile(DebugLogs() + QStringLiteral("/unit%1/log%2.log").arg(folder).arg(file),
                      text.left(6000));
        }
    }
    fileSizeLimit = 300 * 1024;
    RunResult runs[4];
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        if (i == 0)
            wrapper = QStringList{QStringLiteral("taskset"), QStringLiteral("-c"), QStringLiteral("0")};
        runs[i] = Run({QStringLiteral("-v")});
        wrapper.clear();
        // The archive's name holds the second the run began.
        runs[i].out.replace(QRegularExpression(QStringLiteral("BRIMO_Logs_[-_0-9]+\\.zip")),
                            QStringLiteral("<archive>"));
        runs[i].err.replace(QRegularExpression(QStringLiteral("BRIMO_Logs_[-_0-9]+\\.zip")),
                            QStringLiteral("<archive>"));
        EXPECT_EQ(runs[i].status, 256 - 1);
        EXPECT_TRUE(
            runs[i].out.contains(QStringLiteral("zip file %1/<archive> saveAs failed (-1)\n\n").arg(app)))
            << runs[i].out.toStdString();
        EXPECT_EQ(runs[i].out, runs[0].out);
        EXPECT_EQ(runs[i].err, runs[0].err);
        EXPECT_EQ(FolderContents(app), QStringList({QStringLiteral("Quillom")}));
        EXPECT_EQ(FolderContents(work), QStringList());
    }
}

// A working listing the folder will not let go of is said, naming it; the
// run's lines and status are those of any complete run.
TEST_F(RunSequence, AWorkingFileThatCannotBeRemovedIsSaid) {
    MakeLogs();
    extraEnvironment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(REFUSE_UNLINK_LIBRARY));
    extraEnvironment.insert(QStringLiteral("QUILLOM_UNLINK_REFUSED"), QStringLiteral(".brimo_directory"));
    const RunResult run = Run({});
    const QString archive = ArchiveNamedIn(run.out);
    EXPECT_EQ(run.out, Lines({QStringLiteral("Gathering BRIMO Logs..."),
                              QStringLiteral("Gathering BRIMO debug logs..."),
                              QStringLiteral("Gathering BRIMO user logs..."),
                              QStringLiteral("BRIMO logs are now in %1").arg(archive),
                              QStringLiteral("Press Enter to Exit")}));
    EXPECT_EQ(run.err, QStringLiteral("%1/.brimo_directory: Operation not permitted\n").arg(work));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Names(ReadArchive(archive)).size(), 5);
    EXPECT_EQ(FolderContents(work), QStringList({QStringLiteral(".brimo_directory")}));
}

// A settings file that goes between a look at it and its open is one that
// is not there.
TEST_F(RunSequence, SettingsFileGoneByItsOpenIsAbsent) {
    MakeLogs();
    WriteFile(Settings(), "[Server]\n");
    extraEnvironment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VANISH_ON_OPEN_LIBRARY));
    extraEnvironment.insert(QStringLiteral("QUILLOM_VANISH_ON_OPEN"), QStringLiteral("BRIMO.ini"));
    const RunResult run = Run({QStringLiteral("-v")});
    EXPECT_TRUE(run.out.contains(QStringLiteral("\nNo persistent store file found.\n")))
        << run.out.toStdString();
    EXPECT_EQ(run.err, QString());
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(Names(ReadArchive(ArchiveNamedIn(run.out))).contains(QStringLiteral("BRIMO.ini")));
}

// The disk gives up at the archive's last flush, and its close fails too:
// the run tells the first of the two failures, the flush's, and leaves no
// archive.
TEST_F(RunSequence, TheFirstFailureAtTheArchivesEndIsTheOneTold) {
    MakeLogs();
    const QString syncs = root.filePath(QStringLiteral("syncs"));
    const QString failures = root.filePath(QStringLiteral("failures"));
    extraEnvironment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(FAIL_ARCHIVE_END_LIBRARY));
    extraEnvironment.insert(QStringLiteral("QUILLOM_ARCHIVE_FSYNC_LOG"), syncs);
    extraEnvironment.insert(QStringLiteral("QUILLOM_ARCHIVE_FAILURE_LOG"), failures);
    // A run as usual counts the archive's flushes.
    const RunResult usual = Run({});
    ASSERT_EQ(usual.status, 0) << usual.out.toStdString();
    const qsizetype last = ReadFile(syncs).count('\n');
    ASSERT_GT(last, 0);
    QFile::remove(ArchiveNamedIn(usual.out));

    extraEnvironment.insert(QStringLiteral("QUILLOM_ARCHIVE_FSYNC_FAIL_AT"), QString::number(last));
    const RunResult run = Run({});
    ASSERT_TRUE(ReadFile(failures).startsWith("fsync\n")) << ReadFile(failures).constData();
    EXPECT_NE(run.status, 0);
    EXPECT_TRUE(run.err.endsWith(QStringLiteral(": Input/output error\n"))) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("No space left on device"))) << run.err.toStdString();
    EXPECT_EQ(FolderContents(app), QStringList({QStringLiteral("Quillom")}));
}

// Another program that opens every new file of some folders for a moment,
// as a virus scanner or an indexer does (see scanner.cpp).
class Scanner {
public:
    Scanner(int holdMs, const QStringList& folders) {
        process_.start(QStringLiteral(SCANNER_EXE), QStringList{QString::number(holdMs)} + folders);
        EXPECT_TRUE(process_.waitForReadyRead(CHILD_WAIT_MS));
        EXPECT_EQ(process_.readLine().trimmed(), QByteArray("watching"));
    }
    // The times it held a file.
    int Stop() {
        process_.closeWriteChannel();
        process_.waitForFinished(CHILD_WAIT_MS);
        const QByteArray last = process_.readAll().trimmed();
        return last.startsWith("held ") ? last.mid(5).toInt() : -1;
    }
    ~Scanner() {
        if (process_.state() != QProcess::NotRunning) Stop();
    }

private:
    QProcess process_;
};

// Whatever folder of its own a scanner watches (the archive's, the working
// one), and however long it holds what it opens, every run ends complete,
// as soon as without it, with a whole archive and nothing else left.
TEST_F(RunSequence, AScannerOfNewFilesFailsNoRunAndLeavesNothing) {
    MakeLogs();
    for (int i = 0; i < 12; ++i)
        WriteFile(DebugLogs() + QStringLiteral("/many/log%1.log").arg(i), QByteArray(3000 + 100 * i, 'z'));
    const struct {
        const char* name;
        QStringList folders;
        int holdMs;
    } cases[] = {
        {"archive's folder", {app}, 300},
        {"working folder", {work}, 300},
        {"both, held far past the run's waits", {app, work}, 20000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int run = 0; run < 3; ++run) {
            Scanner scanner(c.holdMs, c.folders);
            QElapsedTimer took;
            took.start();
            const RunResult result = Run({});
            EXPECT_LT(took.elapsed(), 15000) << "the run waited on the scanner";
            EXPECT_EQ(result.status, 0) << result.out.toStdString() << result.err.toStdString();
            EXPECT_EQ(result.err, QString());
            const QString archive = ArchiveNamedIn(result.out);
            EXPECT_EQ(FolderContents(app),
                      QStringList({QFileInfo(archive).fileName(), QStringLiteral("Quillom")}));
            EXPECT_EQ(FolderContents(work), QStringList());
            EXPECT_EQ(Names(ReadArchive(archive)).size(), 17);
            QFile::remove(archive);
            if (HasFailure()) break;
        }
    }
}

// A run cut short by a signal stops, removes what it made (the unfinished
// archive, the working listings, its staging, any copy of a log in use),
// prints nothing more and ends by the signal itself. SIGKILL leaves at most
// the unfinished archive, never a complete-looking one, and nothing in the
// temporary folder. Wherever the signal lands, the same holds.
TEST_F(RunSequence, InterruptedRunRemovesWhatItMadeAndEndsByTheSignal) {
    MakeLogs();
    // Compressing it takes seconds: the signal lands in the collection, and
    // with a log another program writes beside it.
    const QString huge = DebugLogs() + QStringLiteral("/big/huge.log");
    WriteFile(huge, QByteArray());
    ASSERT_EQ(truncate(QFile::encodeName(huge).constData(), 0x7FFFFFFF), 0);
    for (int i = 0; i < 300; ++i)
        WriteFile(DebugLogs() + QStringLiteral("/many/log%1.log").arg(i), QByteArray(3000, 'x'));
    struct Case {
        const char* what;
        int signal;
        const char* after;  // the line the signal waits for
        int delayMs;
    };
    const Case cases[] = {
        {"SIGINT during the collection", SIGINT, "Gathering BRIMO debug logs...", 300},
        {"SIGTERM during the collection", SIGTERM, "Gathering BRIMO debug logs...", 300},
        {"SIGHUP during the collection", SIGHUP, "Gathering BRIMO debug logs...", 300},
        {"SIGINT as the run starts", SIGINT, "Gathering BRIMO Logs...", 0},
        {"SIGTERM soon after", SIGTERM, "Gathering BRIMO Logs...", 30},
        {"SIGKILL during the collection", SIGKILL, "Gathering BRIMO debug logs...", 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QProcess child;
        QByteArray seen = StartUntil(child, c.after);
        ASSERT_TRUE(seen.contains(c.after)) << seen.constData();
        QThread::msleep(static_cast<unsigned long>(c.delayMs));
        ASSERT_EQ(kill(static_cast<pid_t>(child.processId()), c.signal), 0);
        ASSERT_TRUE(child.waitForFinished(CHILD_WAIT_MS));
        seen += child.readAllStandardOutput();

        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
        EXPECT_EQ(child.exitCode(), c.signal);
        EXPECT_FALSE(seen.contains("Press Enter to Exit")) << seen.constData();
        EXPECT_FALSE(seen.contains("BRIMO logs are now in")) << seen.constData();
        EXPECT_EQ(child.readAllStandardError(), QByteArray());
        const QStringList left = FolderContents(app);
        if (c.signal == SIGKILL) {
            EXPECT_TRUE(left.size() == 1 ||
                        (left.size() == 2 && left[0].endsWith(QStringLiteral(".zip.partial"))))
                << left.join(QLatin1Char(' ')).toStdString();
            for (const QString& name : left)
                if (name != QStringLiteral("Quillom")) QFile::remove(app + QLatin1Char('/') + name);
        } else {
            EXPECT_EQ(left, QStringList({QStringLiteral("Quillom")}));
            EXPECT_EQ(FolderContents(work), QStringList());
        }
        EXPECT_EQ(FolderContents(staging), QStringList());
        for (const QString& name : FolderContents(work)) QFile::remove(work + QLatin1Char('/') + name);
    }
}

// Where the run holds the copy of a log in `folder` open: the target of one
// of its descriptors in the folder that is none of `userFiles`. Empty while
// there is none.
QString OpenCopyIn(qint64 pid, const QString& folder, const QStringList& userFiles) {
    const QString descriptors = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(descriptors).entryList(QDir::Files | QDir::System)) {
        const QString target = QFile::symLinkTarget(descriptors + QLatin1Char('/') + fd);
        if (target.startsWith(folder + QLatin1Char('/')) && !userFiles.contains(QFileInfo(target).fileName()))
            return target;
    }
    return QString();
}

// A log in use is compressed from a copy that has no name a killed run
// could leave behind: SIGKILL while the run compresses from it leaves the
// log folder with the user's files alone. Where the file system makes no
// file without a name, the copy's name goes as soon as it is made.
TEST_F(RunSequence, KilledWhileCompressingACopyLeavesTheLogFolderAsItWas) {
    MakeLogs();
    const QString folder = DebugLogs() + QStringLiteral("/held");
    const QStringList userFiles = {QStringLiteral("busy.log"), QStringLiteral("notes.dat")};
    // Long enough that the run takes a while to copy and compress it.
    QByteArray text;
    for (int line = 0; text.size() < 32 * 1024 * 1024; ++line)
        text += "2026-12-17 10:00:00.000 INFO line " + QByteArray::number(line) + " of the busy log\n";
    WriteFile(folder + QStringLiteral("/busy.log"), text);
    WriteFile(folder + QStringLiteral("/notes.dat"), "the user's");
    // Held open for writing by this process: the run copies it at its turn.
    const int writer = open(QFile::encodeName(folder + QStringLiteral("/busy.log")).constData(), O_WRONLY);
    ASSERT_GE(writer, 0);
    struct Case {
        const char* what;
        const char* preload;
        const char* copySeenAs;  // what the copy's descriptor shows
    } cases[] = {
        {"a file system that makes files without a name", nullptr, "/#"},
        {"one that cannot", REFUSE_TMPFILE_LIBRARY, "/brimo_log_temp_file_to_compress (deleted)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        extraEnvironment = QProcessEnvironment();
        if (c.preload) extraEnvironment.insert(QStringLiteral("LD_PRELOAD"), QString::fromUtf8(c.preload));
        QProcess child;
        const QByteArray seen = StartUntil(child, "Gathering BRIMO debug logs...");
        ASSERT_TRUE(seen.contains("Gathering BRIMO debug logs...")) << seen.constData();
        // Killed once the copy is made: where it needs a name, the instant
        // between its making and its name going is not the compression's.
        QString copy;
        QDeadlineTimer deadline(CHILD_WAIT_MS);
        while (!copy.contains(QLatin1String(c.copySeenAs)) && !deadline.hasExpired() &&
               child.state() == QProcess::Running) {
            copy = OpenCopyIn(child.processId(), folder, userFiles);
            if (!copy.contains(QLatin1String(c.copySeenAs))) QThread::msleep(1);
        }
        ASSERT_FALSE(copy.isEmpty()) << "the run never held a copy open";
        ASSERT_EQ(kill(static_cast<pid_t>(child.processId()), SIGKILL), 0);
        ASSERT_TRUE(child.waitForFinished(CHILD_WAIT_MS));
        EXPECT_TRUE(copy.contains(QLatin1String(c.copySeenAs))) << copy.toStdString();
        EXPECT_EQ(FolderContents(folder), userFiles);
        EXPECT_EQ(FolderContents(staging), QStringList());
        for (const QString& name : FolderContents(app))
            if (name != QStringLiteral("Quillom")) QFile::remove(app + QLatin1Char('/') + name);
    }
    close(writer);
}

// An interrupt that comes while the finished archive is flushed to its disk
// ends the run as any interrupt does: the archive was never promised, and
// goes.
TEST_F(RunSequence, InterruptDuringTheLastFlushRemovesTheArchive) {
    MakeLogs();
    const QString flushes = root.filePath(QStringLiteral("flushes"));
    extraEnvironment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(SLOW_FSYNC_LIBRARY));
    extraEnvironment.insert(QStringLiteral("QUILLOM_FSYNC_LOG"), flushes);
    // A run as usual counts the flushes; the last one is the archive's.
    const RunResult usual = Run({});
    ASSERT_EQ(usual.status, 0) << usual.out.toStdString();
    const qsizetype last = ReadFile(flushes).count('\n');
    ASSERT_GT(last, 0);
    QFile::remove(ArchiveNamedIn(usual.out));
    QFile::remove(flushes);

    // The last flush takes long enough for the interrupt to land in it.
    extraEnvironment.insert(QStringLiteral("QUILLOM_FSYNC_SLOW_FROM"), QString::number(last));
    extraEnvironment.insert(QStringLiteral("QUILLOM_FSYNC_DELAY_MS"), QStringLiteral("1500"));
    QProcess child;
    QByteArray seen = StartUntil(child, "Gathering BRIMO user logs...");
    QDeadlineTimer deadline(CHILD_WAIT_MS);
    while (ReadFile(flushes).count('\n') < last && !deadline.hasExpired() &&
           child.state() == QProcess::Running)
        QThread::msleep(5);
    ASSERT_EQ(ReadFile(flushes).count('\n'), last) << "the last flush never began";
    ASSERT_EQ(kill(static_cast<pid_t>(child.processId()), SIGINT), 0);
    ASSERT_TRUE(child.waitForFinished(CHILD_WAIT_MS));
    seen += child.readAllStandardOutput();

    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(child.exitCode(), SIGINT);
    EXPECT_FALSE(seen.contains("BRIMO logs are now in")) << seen.constData();
    EXPECT_EQ(FolderContents(app), QStringList({QStringLiteral("Quillom")}));
    EXPECT_EQ(FolderContents(work), QStringList());
    EXPECT_EQ(FolderContents(staging), QStringList());
}

// Waiting for Enter, the run has its archive whole: an interrupt then ends it
// by the signal and leaves the archive.
TEST_F(RunSequence, InterruptWhileWaitingForEnterLeavesTheArchive) {
    MakeLogs();
    QProcess child;
    const QByteArray seen = StartUntil(child, "Press Enter to Exit");
    ASSERT_TRUE(seen.contains("Press Enter to Exit")) << seen.constData();
    ASSERT_EQ(kill(static_cast<pid_t>(child.processId()), SIGINT), 0);
    ASSERT_TRUE(child.waitForFinished(CHILD_WAIT_MS));

    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(child.exitCode(), SIGINT);
    const QString archive = ArchiveNamedIn(QString::fromUtf8(seen));
    ASSERT_FALSE(archive.isEmpty()) << seen.constData();
    EXPECT_EQ(Names(ReadArchive(archive)).size(), 5);
    EXPECT_EQ(FolderContents(app), QStringList({QFileInfo(archive).fileName(), QStringLiteral("Quillom")}));
}

// A system at its thread limit refuses every new thread: the run does all
// its work on its own thread, as on one core, with the same lines and logs.
TEST_F(RunSequence, NoThreadToBeHadStillCollectsEverything) {
    MakeLogs();
    for (int i = 0; i < 40; ++i)
        WriteFile(DebugLogs() + QStringLiteral("/many/log%1.log").arg(i), QByteArray(5000 + 100 * i, 'y'));
    const RunResult usual = Run({QStringLiteral("-v")});
    const QString usualArchive = ArchiveNamedIn(usual.out);
    const Entries usualEntries = ReadArchive(usualArchive);
    QFile::remove(usualArchive);

    extraEnvironment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(REFUSE_THREADS_LIBRARY));
    const RunResult refused = Run({QStringLiteral("-v")});
    const QString refusedArchive = ArchiveNamedIn(refused.out);

    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.err, QString());
    EXPECT_EQ(QString(refused.out).replace(refusedArchive, QStringLiteral("ARCHIVE")),
              QString(usual.out).replace(usualArchive, QStringLiteral("ARCHIVE")));
    const Entries refusedEntries = ReadArchive(refusedArchive);
    // The listings show times and free space; the rest is the same.
    ASSERT_EQ(Names(refusedEntries), Names(usualEntries));
    for (size_t i = 2; i < usualEntries.size(); ++i) EXPECT_EQ(refusedEntries[i], usualEntries[i]);
}

// What a pseudo-terminal shows, as the screen would hold it: a carriage
// return goes back to the line's start, and what follows overwrites it.
QString FinalScreen(const QByteArray& raw) {
    QStringList screen;
    for (QByteArray line : raw.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        QString shown;
        int column = 0;
        for (const char byte : line) {
            if (byte == '\r') {
                column = 0;
                continue;
            }
            if (column < shown.size())
                shown[column] = QLatin1Char(byte);
            else
                shown += QLatin1Char(byte);
            ++column;
        }
        while (shown.endsWith(QLatin1Char(' '))) shown.chop(1);
        screen << shown;
    }
    return screen.join(QLatin1Char('\n'));
}

// On a console the run shows that it works: a status line, rewritten in
// place, that leaves nothing on the final screen but the run's own lines.
// Verbose output, which lists every file, shows none.
TEST_F(RunSequence, ProgressShowsOnAConsoleAndLeavesNothingBehind) {
    MakeLogs();
    // Some seconds of work on one core: text that takes deflating.
    quint32 state = 7;
    for (int i = 0; i < 40; ++i) {
        QByteArray noise(750 * 1000, '\0');
        for (char& byte : noise) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<char>(state >> 24);
        }
        WriteFile(DebugLogs() + QStringLiteral("/noise/n%1.log").arg(i), noise.toHex());
    }
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "plain");
        QProcess terminal;
        terminal.setProcessEnvironment(Environment(true));
        terminal.setWorkingDirectory(work);
        // script gives the run a pseudo-terminal for its output and error.
        const QString command = QStringLiteral("exec taskset -c 0 \"%1\"%2 </dev/null")
                                    .arg(Exe(), verbose ? QStringLiteral(" -v") : QString());
        terminal.start(QStringLiteral("script"),
                       {QStringLiteral("-qefc"), command, QStringLiteral("/dev/null")});
        ASSERT_TRUE(terminal.waitForFinished(CHILD_WAIT_MS));
        const QByteArray raw = terminal.readAllStandardOutput();
        EXPECT_EQ(terminal.exitCode(), 0) << raw.constData();
        const QString screen = FinalScreen(raw);
        const QString archive = ArchiveNamedIn(screen);
        ASSERT_FALSE(archive.isEmpty()) << raw.constData();
        if (verbose) {
            EXPECT_FALSE(raw.contains(" logs, ")) << raw.constData();
        } else {
            EXPECT_TRUE(QRegularExpression(QStringLiteral("\r  [0-9,]+ logs?, [0-9,]+\\.[0-9] MB"))
                            .match(QString::fromUtf8(raw))
                            .hasMatch())
                << raw.constData();
            EXPECT_EQ(screen, Lines({QStringLiteral("Gathering BRIMO Logs..."),
                                     QStringLiteral("Gathering BRIMO debug logs..."),
                                     QStringLiteral("Gathering BRIMO user logs..."),
                                     QStringLiteral("BRIMO logs are now in %1").arg(archive),
                                     QStringLiteral("Press Enter to Exit")}));
        }
        QFile::remove(archive);
    }
}

// A reader of the output that has gone (`Quillom -v | head -1`) costs the
// lines, not the run: it ends with the status it would have, and leaves
// neither a working listing nor an unfinished archive.
TEST_F(RunSequence, ClosedOutputLosesTheLinesAndNothingElse) {
    MakeLogs();
    const QString fifo = work + QStringLiteral("/.bri_mo_directory");
    const struct {
        const char* name;
        bool fifoAtListing;
        int status;
    } cases[] = {
        {"complete run", false, 0},
        {"listing that cannot be written", true, 255},
    };
    outputClosed = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fifoAtListing) {
            ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
        }
        const RunResult run = Run({QStringLiteral("-v")});
        EXPECT_EQ(run.status, c.status) << run.err.toStdString();
        const QStringList archives = QDir(app).entryList({QStringLiteral("BRIMO_Logs_*")});
        EXPECT_EQ(archives.size(), c.status == 0 ? 1 : 0) << archives.join(u' ').toStdString();
        for (const QString& archive : archives) {
            EXPECT_TRUE(archive.endsWith(QStringLiteral(".zip")));
            EXPECT_EQ(Names(ReadArchive(app + QLatin1Char('/') + archive)).size(), 5);
            QFile::remove(app + QLatin1Char('/') + archive);
        }
        EXPECT_EQ(FolderContents(work),
                  c.fifoAtListing ? QStringList{QStringLiteral(".bri_mo_directory")} : QStringList());
        EXPECT_EQ(FolderContents(staging), QStringList());
        QFile::remove(fifo);
    }
}

}  // namespace
