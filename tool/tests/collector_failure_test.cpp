// Walks that meet a failure end at it, name the file concerned, and say the
// same on one core and on all.
#include "collector_fixture.h"

namespace {

// A log that cannot be read whole fails at its own read, whole or in pieces,
// and the failure names the log: no save reads a log again, so none can
// blame the archive for it.
TEST_F(CollectorTest, ALogThatCannotBeReadWholeNamesTheLog) {
    for (const char* name : {"small.log", "pieces.log"}) {
        SCOPED_TRACE(name);
        const QString log = Log(QString::fromLatin1(name));
        WriteFile(log, Noise(name[0] == 's' ? 1000 : 5 * 1024 * 1024));
        const CollectorRun run = Collect(false, QStringLiteral("export QUILLOM_FAILING_READ=1"));
        EXPECT_EQ(run.result, -4);
        EXPECT_EQ(run.lines, Lines{QStringLiteral("  Compress of %1 failed (-4)").arg(log).toStdString()});
        EXPECT_EQ(run.causes, Lines{log.toStdString() + ": Input/output error"});
        QFile::remove(log);
    }
}

// A log whose compressed data outgrow memory goes to a file in the temporary
// folder; where there is none, its compression fails and ends the walk,
// which leaves a whole archive for the run to remove.
TEST_F(CollectorTest, CompressFailureEndsTheWalk) {
    WriteFile(Log("a.log"), "saved by the root");
    WriteFile(Log("sub/a.log"), "staged, then dropped");
    WriteFile(Log("sub/big.log"), Noise(3 * 1024 * 1024).toHex());
    // Compressed while big.log still was, then dropped unreported.
    WriteFile(Log("sub/deeper/later.log"), "ran ahead");
    const QString missing = work_.filePath(QStringLiteral("missing"));

    const CollectorRun run = CollectOnOneCoreAndAll(false, QString(), missing);

    EXPECT_LT(run.result, 0);
    EXPECT_EQ(run.lines, Lines{QStringLiteral("  Compress of %1 failed (%2)")
                                   .arg(Log("sub/big.log"))
                                   .arg(run.result)
                                   .toStdString()});
    ASSERT_EQ(run.causes.size(), 1u);
    EXPECT_EQ(run.causes[0].rfind(missing.toStdString() + "/", 0), 0u) << run.causes[0];
    EXPECT_TRUE(QString::fromStdString(run.causes[0]).endsWith(QStringLiteral(": No such file or directory")))
        << run.causes[0];
    EXPECT_TRUE(ReadArchive(archiveFile_).intact);
}

TEST_F(CollectorTest, SaveFailureIsReportedWithAnEmptyLineAndEndsTheWalk) {
    // Each log alone fits under a 64 KiB file size limit; the archive holding
    // all three does not.
    for (const char* name : {"a.log", "b.log", "c.log"}) WriteFile(Log(name), Noise(30 * 1024));
    WriteFile(Log("sub/never.log"), "not reached");
    const QByteArray before = ReadFile(archiveFile_);

    const CollectorRun run = CollectOnOneCoreAndAll(false, QStringLiteral("trap '' XFSZ; ulimit -f 128"));

    EXPECT_LT(run.result, 0);
    EXPECT_EQ(
        run.lines,
        (Lines{QStringLiteral("zip file %1 saveAs failed (%2)").arg(archive_).arg(run.result).toStdString(),
               ""}));
    EXPECT_EQ(run.causes, Lines{archive_.toStdString() + ": File too large"});
    EXPECT_EQ(ReadFile(archiveFile_), before);
}

// Small logs are staged in memory: a temporary folder that is not there
// stops nothing.
TEST_F(CollectorTest, SmallLogsNeedNoTemporaryFolder) {
    WriteFile(Log("a.log"), "a");
    WriteFile(Log("sub/b.log"), "b");

    const CollectorRun run = Collect(false, QString(), work_.filePath(QStringLiteral("missing")));

    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.lines, Lines{});
    EXPECT_EQ(ReadArchive(archiveFile_).NamesData(),
              (NamesAndData{SEED, {"p\\a.log", "a"}, {"p\\sub\\b.log", "b"}}));
}

// The archive holds entries below 2 GiB: a log of 2 GiB is refused, as any
// source the archive cannot hold, before it is read.
TEST_F(CollectorTest, LogOfTwoGiBIsRefused) {
    WriteFile(Log("a.log"), "a");
    const QString huge = Log("sub/huge.log");
    ASSERT_NO_FATAL_FAILURE(WriteTwoGiBLog(huge));

    const CollectorRun run = Collect();
    EXPECT_EQ(run.result, -7);
    EXPECT_EQ(run.lines, Lines{QStringLiteral("  Compress of %1 failed (-7)").arg(huge).toStdString()});
    EXPECT_EQ(run.causes, Lines{huge.toStdString() + ": The file, or its compressed data, reaches 2 GiB."});
}

// Logs that outgrow what staging may hold are saved part way through their
// folder, at points the logs alone decide; a later log that fails ends the
// walk there, with the same lines and the same whole archive on one core as
// on all.
TEST_F(CollectorTest, AWalkSavedPartWayFailsAlikeOnOneCoreAndAll) {
    WriteFile(Log("a.log"), "saved by the root");
    // Each deflates poorly past the memory one entry may keep, so each holds
    // a file of its own, more than the walk lets pile up.
    for (int i = 0; i < 20; ++i)
        WriteFile(Log(QStringLiteral("big/n%1.log").arg(i, 2, 10, QLatin1Char('0'))), Noise(2600 * 1024 + i));
    const QString huge = Log("big/zz.log");
    ASSERT_NO_FATAL_FAILURE(WriteTwoGiBLog(huge));

    const CollectorRun run = CollectOnOneCoreAndAll();

    EXPECT_EQ(run.result, -7);
    EXPECT_EQ(run.lines, Lines{QStringLiteral("  Compress of %1 failed (-7)").arg(huge).toStdString()});
    const ArchiveContent archive = ReadArchive(archiveFile_);
    EXPECT_TRUE(archive.intact);
    EXPECT_GT(archive.entries.size(), 2u) << "saved part way";
    EXPECT_LT(archive.entries.size(), 22u);
}

}  // namespace
