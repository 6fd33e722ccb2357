// Logs another program holds, or that cannot be written: each is taken from
// a copy beside it, which is its owner's alone, keeps the log's time, and
// leaves nothing behind, whatever stood at its name.
#include "collector_fixture.h"

namespace {

TEST_F(CollectorTest, FilesHeldOpenForWritingComeFromATemporaryCopyOneAfterTheOther) {
    const QByteArray held = Noise(100000);
    const QByteArray held2 = Noise(40000).toHex();
    const QString nonAscii = QString::fromUtf8(u8"j\u00f6r\u00f0.log");
    WriteFile(Log("free.log"), "free");
    WriteFile(Log("held.log"), held);
    WriteFile(Log("held2.log"), held2);
    WriteFile(Log(nonAscii), "named outside ASCII");
    FileHolder writer(QStringLiteral("write"), {Log("held.log"), Log("held2.log"), Log(nonAscii)});
    ASSERT_TRUE(writer.IsHolding());

    const CollectorRun run = Collect(true);

    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.lines, (Lines{"Files:", " -- adding p\\free.log", " -- adding p\\held.log",
                                " -- adding p\\held2.log", u8" -- adding p\\j\u00f6r\u00f0.log"}));
    const ArchiveContent archive = ReadArchive(archiveFile_);
    EXPECT_TRUE(archive.intact);
    // Entry names are stored in Windows-1252.
    EXPECT_EQ(archive.NamesData(), (NamesAndData{SEED,
                                                 {"p\\free.log", "free"},
                                                 {"p\\held.log", held.toStdString()},
                                                 {"p\\held2.log", held2.toStdString()},
                                                 {"p\\j\xf6r\xf0.log", "named outside ASCII"}}));
    EXPECT_EQ(ReadFile(Log("held.log")), held);
}

TEST_F(CollectorTest, ReadOnlyFileIsCollectedThroughAWritableCopy) {
    WriteFile(Log("ro.log"), "read-only log");
    ASSERT_TRUE(QFile::setPermissions(Log("ro.log"), QFile::ReadOwner | QFile::ReadGroup));
    const QFile::Permissions readOnly = QFile::permissions(Log("ro.log"));

    const CollectorRun run = Collect();

    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.lines, Lines{});
    const ArchiveContent archive = ReadArchive(archiveFile_);
    EXPECT_TRUE(archive.intact);
    EXPECT_EQ(archive.NamesData(), (NamesAndData{SEED, {"p\\ro.log", "read-only log"}}));
    ASSERT_EQ(archive.entries.size(), 2u);
    EXPECT_EQ(archive.entries[1].attributes & ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(QFile::permissions(Log("ro.log")), readOnly);
}

// The temporary copy is a new file: left alone it would carry the time of the
// run. Both roads to it are taken: a log held by a writer, a read-only log.
TEST_F(CollectorTest, LogsCompressedFromACopyKeepTheirOwnLastWriteTime) {
    const QDateTime lastWrite(QDate(2001, 2, 3), QTime(4, 5, 6));  // even seconds: MS-DOS keeps two
    for (const char* name : {"held.log", "ro.log"}) {
        WriteFile(Log(name), name);
        QFile log(Log(name));
        ASSERT_TRUE(log.open(QIODevice::ReadWrite));
        ASSERT_TRUE(log.setFileTime(lastWrite, QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(QFile::setPermissions(Log("ro.log"), QFile::ReadOwner));
    FileHolder writer(QStringLiteral("write"), {Log("held.log")});
    ASSERT_TRUE(writer.IsHolding());

    const CollectorRun run = Collect();

    EXPECT_EQ(run.result, 0);
    const ArchiveContent archive = ReadArchive(archiveFile_);
    EXPECT_EQ(archive.NamesData(),
              (NamesAndData{SEED, {"p\\held.log", "held.log"}, {"p\\ro.log", "ro.log"}}));
    ASSERT_EQ(archive.entries.size(), 3u);
    for (size_t i = 1; i < 3; ++i) {
        SCOPED_TRACE(archive.entries[i].name);
        EXPECT_EQ(archive.entries[i].dateTime, (std::vector<int>{2001, 2, 3, 4, 5, 6}));
    }
}

// The copy lies in the log folder, where others may be able to look: it must
// never exist readable by anyone but its owner, not even for a moment. strace
// sees every mode the walk gives it, at creation and by any later change.
TEST_F(CollectorTest, TemporaryCopyIsNeverGivenMoreThanOwnerPermissions) {
    const QString trace = work_.filePath(QStringLiteral("trace"));
    if (QProcess::execute(QStringLiteral("strace"), {QStringLiteral("-o"), trace, QStringLiteral("true")}) !=
        0)
        GTEST_SKIP() << "strace cannot trace here";
    WriteFile(Log("held.log"), "readable by all");
    ASSERT_TRUE(QFile::setPermissions(
        Log("held.log"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    FileHolder writer(QStringLiteral("write"), {Log("held.log")});
    ASSERT_TRUE(writer.IsHolding());

    const CollectorRun run =
        Collect(false, QString(), QString(),
                {QStringLiteral("strace"), QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-y"),
                 QStringLiteral("-e"), QStringLiteral("trace=%file,fchmod"), QStringLiteral("-o"), trace});

    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(ReadArchive(archiveFile_).NamesData(),
              (NamesAndData{SEED, {"p\\held.log", "readable by all"}}));
    // The mode is the last argument of open with O_CREAT, chmod, fchmod and
    // fchmodat (fchmodat2 adds flags after it).
    const QRegularExpression modeArgument(QStringLiteral(R"(, (0[0-7]+)(?:, [^,()]*)?\) += )"));
    int modesSeen = 0;
    // The copy has no name where the system can make it so: its creation is
    // an open with O_TMPFILE in the log folder, and strace -y shows its
    // descriptor there as deleted.
    const QByteArray folder = QFile::encodeName(logs_);
    for (const QByteArray& line : ReadFile(trace).split('\n')) {
        const bool aboutCopy =
            line.contains(TEMP_COPY_NAME) ||
            (line.contains(folder) && (line.contains("O_TMPFILE") || line.contains("(deleted)")));
        if (!aboutCopy || !(line.contains("O_CREAT") || line.contains("O_TMPFILE") || line.contains("chmod")))
            continue;
        const QRegularExpressionMatch mode = modeArgument.match(QString::fromUtf8(line));
        ASSERT_TRUE(mode.hasMatch()) << line.toStdString();
        ++modesSeen;
        EXPECT_EQ(mode.captured(1).toInt(nullptr, 8) & 077, 0) << line.toStdString();
    }
    EXPECT_GT(modesSeen, 0) << "the trace shows no creation of the temporary copy";
}

enum LeftoverKind { LEFTOVER_FILE, LEFTOVER_LINK, LEFTOVER_DIRECTORY };

class LeftoverTest : public CollectorTest, public ::testing::WithParamInterface<LeftoverKind> {};

// A read-only log goes through the temporary copy, so it meets the leftover.
TEST_P(LeftoverTest, LeftoverOfAnEarlierRunIsClearedSafelyOrLeftAlone) {
    WriteFile(Log("ro.log"), "current");
    ASSERT_TRUE(QFile::setPermissions(Log("ro.log"), QFile::ReadOwner));
    const QString leftover = Log(TEMP_COPY_NAME);
    const QString outside = work_.filePath(QStringLiteral("outside.txt"));
    WriteFile(outside, "outside");
    ASSERT_TRUE(QFile::setPermissions(outside, QFile::ReadOwner));
    const QFile::Permissions outsideMode = QFile::permissions(outside);
    switch (GetParam()) {
        case LEFTOVER_FILE:
            WriteFile(leftover, "stale");
            ASSERT_TRUE(QFile::setPermissions(leftover, QFile::ReadOwner));
            break;
        case LEFTOVER_LINK:
            ASSERT_TRUE(QFile::link(outside, leftover));
            break;
        case LEFTOVER_DIRECTORY:
            WriteFile(leftover + "/keep.dat", "keep");
            break;
    }

    const CollectorRun run = Collect();

    // The copy needs no name here, so a folder in its place is in nobody's
    // way, and stays as it is.
    const ArchiveContent archive = ReadArchive(archiveFile_);
    EXPECT_TRUE(archive.intact);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.lines, Lines{});
    EXPECT_EQ(archive.NamesData(), (NamesAndData{SEED, {"p\\ro.log", "current"}}));
    if (GetParam() == LEFTOVER_DIRECTORY) {
        EXPECT_EQ(ReadFile(leftover + "/keep.dat"), "keep");
        QDir(leftover).removeRecursively();
    }
    // A link is removed itself; its target keeps its content and mode.
    EXPECT_EQ(ReadFile(outside), "outside");
    EXPECT_EQ(QFile::permissions(outside), outsideMode);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LeftoverTest,
                         ::testing::Values(LEFTOVER_FILE, LEFTOVER_LINK, LEFTOVER_DIRECTORY));

TEST_F(CollectorTest, InUseFileWhereNoFileCanBeCreatedEndsTheWalk) {
    WriteFile(Log("a.log"), "saved first");
    WriteFile(Log("locked/held.log"), "held");
    // Root ignores permission bits; an immutable folder stops it too.
    const QString locked = Log("locked");
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), locked}) != 0)
        GTEST_SKIP() << "this file system refuses chattr +i, so no folder here stops root creating files";
    struct Unlock {
        QString path;
        ~Unlock() { QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path}); }
    } unlock{locked};
    FileHolder writer(QStringLiteral("write"), {Log("locked/held.log")});
    ASSERT_TRUE(writer.IsHolding());

    const CollectorRun run = CollectOnOneCoreAndAll();

    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.lines,
              Lines{"  - Quillom.exe internal error. Failed to create a temporary file to compress."});
    EXPECT_EQ(run.causes, Lines{Log("locked/" + QString::fromLatin1(TEMP_COPY_NAME)).toStdString() +
                                ": Operation not permitted"});
    EXPECT_TRUE(ReadArchive(archiveFile_).intact);
}

// A copy cut short must not be compressed as if whole, nor stay behind.
TEST_F(CollectorTest, InUseFileThatCannotBeCopiedWholeEndsTheWalkLeavingNoPartCopy) {
    WriteFile(Log("held.log"), Noise(256 * 1024));
    FileHolder writer(QStringLiteral("write"), {Log("held.log")});
    ASSERT_TRUE(writer.IsHolding());

    // A 64 KiB file size limit stops the copy part way.
    const CollectorRun run = CollectOnOneCoreAndAll(false, QStringLiteral("trap '' XFSZ; ulimit -f 128"));

    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.lines,
              Lines{"  - Quillom.exe internal error. Failed to create a temporary file to compress."});
    EXPECT_EQ(run.causes, Lines{Log(TEMP_COPY_NAME).toStdString() + ": File too large"});
    EXPECT_EQ(ReadArchive(archiveFile_).NamesData(), NamesAndData{SEED});
}

// The copy of a log in use has no name of its own: a compression of it that
// fails names the log.
TEST_F(CollectorTest, ACopyThatFailsToCompressNamesTheLog) {
    WriteFile(Log("held.log"), "held while the walk runs");
    FileHolder writer(QStringLiteral("write"), {Log("held.log")});
    ASSERT_TRUE(writer.IsHolding());
    // The first read copies the log; the second is the compression's.
    const CollectorRun run = Collect(false, QStringLiteral("export QUILLOM_FAILING_READ=2"));

    EXPECT_EQ(run.result, -4);
    EXPECT_EQ(run.lines,
              Lines{QStringLiteral("  - Compress of %1 failed (-4)").arg(Log("held.log")).toStdString()});
    EXPECT_EQ(run.causes, Lines{Log("held.log").toStdString() + ": Input/output error"});
}

}  // namespace
