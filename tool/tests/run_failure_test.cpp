// Runs that fail part way (a full disk, a listing that cannot be written,
// memory that runs out, a file that will not go) end as the documented exit
// says, tell why on standard error, and leave nothing of theirs behind.
#include "run_sequence_fixture.h"

namespace {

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

}  // namespace
