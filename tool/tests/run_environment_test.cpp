// What the system around a run does to it: a virus scanner, signals and a
// kill, a thread limit, a console, a reader of the output that goes away.
#include "run_sequence_fixture.h"

namespace {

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
