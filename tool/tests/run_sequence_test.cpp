// A complete run judged as a user sees it: the exact output, the exit
// status, the archive as an independent reader sees it, and the files left
// behind; and the folders a run meets that it may not use.
#include "run_sequence_fixture.h"

namespace {

// Every source is present here: a settings file, logs at two depths of the debug tree, a user log
// and a file that does not match. The six entries of the archive are therefore pinned in the order
// the run adds them, and crash.dmp may show up in a listing but not as an entry.
TEST_F(RunSequence, CompleteVerboseRunArchivesListingsSettingsAndBothTrees) {
    MakeLogs();
    WriteFile(Settings(), "[Server]\nPollMinutes=240\n");

    // The stamp in the archive's name holds whole seconds, so it can lie up to a second before the
    // moment it was taken. A run started at 10:00:05.700 is stamped 10:00:05; moving the lower
    // bound back to 10:00:04.700 keeps that inside the window.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1000);
    const RunResult run = Run({QStringLiteral("-v")});
    const QDateTime after = QDateTime::currentDateTime();

    const QStringList archives = QDir(app).entryList({QStringLiteral("BRIMO_Logs_*.zip")});
    // Fatal, because first() below needs a list that is not empty.
    ASSERT_EQ(archives.size(), 1) << run.out.toStdString();
    const QString archive = app + QLatin1Char('/') + archives.first();
    // "BRIMO_Logs_" is 11 characters long and the stamp after it 19, so mid(11, 19) drops both the
    // prefix and ".zip".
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
    // Fatal, because the checks below index entries 0 to 5 and would run past the end of a shorter
    // archive. The names inside the archive use backslashes, whatever separator the file system
    // has.
    ASSERT_EQ(Names(entries), QStringList({
                                  QStringLiteral("directory_listing.txt"),
                                  QStringLiteral("brimo_directory_listing.txt"),
                                  QStringLiteral("BRIMO.ini"),
                                  QStringLiteral("bri_mo\\update.log"),
                                  QStringLiteral("bri_mo\\engine\\Session.XML"),
                                  QStringLiteral("vqrsystem\\client.log"),
                              }));
    const QString appListing = QString::fromUtf8(entries[0].second);
    // The first listing is of the folder that holds the executable, not of the working folder. The
    // newline in the pattern makes the path end there, so a line for a deeper folder cannot
    // satisfy it.
    EXPECT_TRUE(appListing.contains(QStringLiteral(" Directory of %1\n").arg(app)))
        << appListing.toStdString();
    EXPECT_TRUE(appListing.contains(QStringLiteral(" Quillom\n"))) << appListing.toStdString();
    const QString debugListing = QString::fromUtf8(entries[1].second);
    EXPECT_TRUE(debugListing.contains(QStringLiteral(" Directory of %1/engine\n").arg(DebugLogs())))
        << debugListing.toStdString();
    // The listing covers files the archive leaves out, so a maintainer of the name filter must not
    // apply it here.
    EXPECT_TRUE(debugListing.contains(QStringLiteral(" crash.dmp\n"))) << debugListing.toStdString();
    EXPECT_EQ(entries[2].second, ReadFile(Settings()));
    EXPECT_EQ(entries[3].second, ReadFile(DebugLogs() + QStringLiteral("/update.log")));
    EXPECT_EQ(entries[4].second, ReadFile(DebugLogs() + QStringLiteral("/engine/Session.XML")));
    EXPECT_EQ(entries[5].second, ReadFile(UserLogs() + QStringLiteral("/client.log")));

    // FolderContents sorts by name and includes hidden files, so this exact list also proves that
    // no dot file or half-written archive stays beside the executable. The two checks below do the
    // same for the working and staging folders.
    EXPECT_EQ(FolderContents(app), QStringList({archives.first(), QStringLiteral("Quillom")}));
    EXPECT_EQ(FolderContents(work), QStringList());
    EXPECT_EQ(FolderContents(staging), QStringList());
    // Logs may hold what only their owner should read.
    struct stat st;
    ASSERT_EQ(stat(QFile::encodeName(archive).constData(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the nine permission
    // bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Changing to another user takes root, so the attempt to read is made only then; the mode
    // check above holds for everyone. SetUp opened the folders on the way to the archive, so what
    // stops cat is the file's own mode.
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
    // Without -v the first case prints no "Checking" lines. In the second, the missing TEMP
    // removes both the check of the debug folder and the message that no debug logs were found.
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
    // This puts a plain file at the very path where the debug folder is looked for. The user log
    // folder does not exist either, since SetUp creates just the drive folder above it. One setup
    // serves both cases because neither run changes anything.
    WriteFile(DebugLogs(), "not a folder\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = Run(c.arguments, c.tempSet);
        EXPECT_EQ(run.out, Lines(c.expected));
        EXPECT_EQ(run.err, QString());
        // An exit status keeps eight bits, so a process that ends with -1 is seen as 255.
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
    // The debug lines are spliced into the expected output after the first line. An absent folder
    // also puts "File Not Found" on standard error and leaves the listing empty, while an unset
    // TEMP is explained inside the listing and leaves standard error empty.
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
        // The stamp cannot be known beforehand, so the name is taken from the output and put back
        // into the expected lines. An empty result means no archive was named, and the test stops
        // before trying to read one.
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
        // No settings file was written, so there is no BRIMO.ini entry and the user log moves up
        // to index 2. The second listing keeps its place even when it has nothing to list.
        ASSERT_EQ(Names(entries), QStringList({QStringLiteral("directory_listing.txt"),
                                               QStringLiteral("brimo_directory_listing.txt"),
                                               QStringLiteral("vqrsystem\\client.log")}));
        EXPECT_EQ(entries[1].second, c.debugListing);
        EXPECT_EQ(entries[2].second, QByteArray("user log\n"));
        EXPECT_EQ(FolderContents(work), QStringList());
        // Names differ by the second at best, so two quick runs could pick the same one. Removing
        // the archive lets each case start with just the executable in the application folder.
        QFile::remove(archive);
    }
}

TEST_F(RunSequence, VerboseNeedsASoleArgumentStartingWithDashV) {
    // The match is on case and on the prefix: "-vv" counts, "-V" does not. A second argument turns
    // verbose off wherever "-v" stands.
    const std::pair<QStringList, bool> cases[] = {
        {{"-v"}, true}, {{"-vv"}, true}, {{"-verbose"}, true}, {{"-V"}, false},      {{"/v"}, false},
        {{"v"}, false}, {{}, false},     {{"-v", "x"}, false}, {{"x", "-v"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first.join(QLatin1Char(' ')).toStdString());
        // With TEMP unset and no user logs, each run ends early with 255 and writes no archive,
        // which makes the cases independent. The "Checking" line is the sign of verbose output.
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
    // The modes are set last, since a folder at 0555 would refuse the files MakeLogs puts in it.
    // They bind the owner as well as others, so the test means the same whether it is started by
    // root, and the child runs as nobody, or by an ordinary user.
    SetMode(DebugLogs() + QStringLiteral("/update.log"), 0666);
    SetMode(DebugLogs() + QStringLiteral("/engine/Session.XML"), 0444);
    SetMode(DebugLogs() + QStringLiteral("/engine"), 0555);

    const RunResult run = Run({QStringLiteral("-v")}, true, true);
    const QString archive = ArchiveNamedIn(run.out);
    ASSERT_FALSE(archive.isEmpty()) << run.out.toStdString();
    // The name of the failing log is printed before the attempt to copy it. After the error comes
    // the prompt directly: no "Gathering BRIMO user logs..." line, although a user log exists.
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
    // The copy is tried in the log's own folder, not in the working or staging folder. The
    // system's words can be compared literally because Environment sets LANG to C.UTF-8.
    EXPECT_EQ(
        run.err,
        QStringLiteral("%1/engine/brimo_log_temp_file_to_compress: Permission denied\n").arg(DebugLogs()));
    EXPECT_EQ(run.status, 255);
    // The output named an archive, yet the executable stands alone here, so the entries already
    // added went with it.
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
    // The error is a pattern because the archive's name carries the time. The status follows the
    // library's code in the first case: -4 kept to eight bits is 256 - 4 = 252.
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
    // There must be logs to collect, or the run would end with "No BRIMO logs found." before it
    // tried to write to either folder.
    MakeLogs();
    SetMode(DebugLogs() + QStringLiteral("/update.log"), 0666);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetMode(c.folder, 0555);
        const RunResult run = Run({}, true, true);
        // Back to the mode SetUp gave, so that the next case meets a single closed folder. Left at
        // 0555, the application folder would still be closed while the working folder is being
        // tested.
        SetMode(c.folder, 0777);
        EXPECT_EQ(run.out, Lines(c.expected));
        // The anchored pattern has to cover the whole of standard error, so an extra message fails
        // the case.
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
    // A fixed seed gives the same bytes each time. Unsigned arithmetic wraps at 32 bits: 7 *
    // 1103515245 + 12345 becomes 3429651764, whose top byte is 204. The top byte is used because
    // the low bits of such a generator repeat quickly; the lowest one merely alternates.
    uint32_t state = 7;
    for (char& byte : noise) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    const QString log = DebugLogs() + QStringLiteral("/a.log");
    WriteFile(log, noise);
    SetMode(log, 0666);
    // The link's target is relative, so it resolves within the debug folder itself.
    ASSERT_TRUE(QFile::link(QStringLiteral("a.log"), DebugLogs() + QStringLiteral("/b.log")));
    ASSERT_EQ(link(QFile::encodeName(log).constData(),
                   QFile::encodeName(DebugLogs() + QStringLiteral("/c.log")).constData()),
              0);
    // Closed only after the links are made, since each new name needs write permission on the
    // folder.
    SetMode(DebugLogs(), 0555);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const RunResult done = Run({}, true, true);
        ASSERT_EQ(done.status, 0) << done.out.toStdString() << done.err.toStdString();
        const QString archive = ArchiveNamedIn(done.out);
        const Entries entries = ReadArchive(archive);
        int found = 0;
        for (const auto& entry : entries) {
            // The two listings are entries too, and their content is not the noise.
            if (!entry.first.startsWith(QStringLiteral("bri_mo\\"))) continue;
            // Compared as a plain truth value, so a failure prints the entry's name rather than
            // megabytes of bytes.
            EXPECT_TRUE(entry.second == noise) << entry.first.toStdString();
            ++found;
        }
        // One each for a.log, the link b.log and the hard link c.log. Without the count, an entry
        // that is missing altogether would pass the loop unnoticed.
        EXPECT_EQ(found, 3);
        QFile::remove(archive);
    }
    // An ordinary user could not delete the files in a closed folder, and the temporary root has
    // to be removable at the end.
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
        // Writable by anyone, so the run needs no copy beside the log; a log it cannot write would
        // call for one, as in FailedWalkRemovesTheArchiveAndSkipsTheUserLogs.
        SetMode(log, 0666);
    }
    // Write and search without read: the owner can still reach a file by name but cannot list the
    // folder, and other users get nothing. Either way the child fails to read it.
    SetMode(locked, 0300);
    const RunResult run = Run({QStringLiteral("-v")}, true, true);
    // Restored before the first fatal check, so the folder can be cleaned up even if the test
    // stops there.
    SetMode(locked, 0755);
    ASSERT_EQ(run.status, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(run.err, QStringLiteral("Cannot read folder %1: Permission denied\n").arg(locked));
    // The folder is still named among the directories, but no "Files:" heading is printed for it;
    // the next heading belongs to open.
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
    // SetUp made this folder, and TMPDIR goes on naming its path, so the run is given a temporary
    // folder that does not exist.
    ASSERT_TRUE(QDir(staging).removeRecursively());
    const RunResult run = Run({});
    ASSERT_TRUE(QDir().mkpath(staging));
    const QString archive = ArchiveNamedIn(run.out);
    // Without -v the run prints just its stages, so the archive's name comes from the final line.
    EXPECT_EQ(run.out, Lines({QStringLiteral("Gathering BRIMO Logs..."),
                              QStringLiteral("Gathering BRIMO debug logs..."),
                              QStringLiteral("Gathering BRIMO user logs..."),
                              QStringLiteral("BRIMO logs are now in %1").arg(archive),
                              QStringLiteral("Press Enter to Exit")}));
    EXPECT_EQ(run.err, QString());
    EXPECT_EQ(run.status, 0);
    // Two listings and the three matching logs; crash.dmp is left out and no settings file was
    // written.
    EXPECT_EQ(Names(ReadArchive(archive)).size(), 5);
}

}  // namespace
