// The walk of a log tree: its order, its names, its depth, its links, and
// the same archive from one core as from all.
#include "collector_fixture.h"

namespace {

TEST_F(CollectorTest, WalksPreOrderInNameOrderIgnoringCaseAndLeavesHiddenOut) {
    WriteFile(Log("b.log"), "b");
    WriteFile(Log("A.LOG"), "A");
    WriteFile(Log("c.TXT"), "c");
    WriteFile(Log(".hidden.log"), "hidden");
    WriteFile(Log("notes"), "not a log");
    QDir().mkpath(Log("a"));
    WriteFile(Log("Sub/x.csv"), "x");
    WriteFile(Log("Sub/deep/y.log"), "y");
    WriteFile(Log("t/z.log"), "z");
    WriteFile(Log(".hid/h.log"), "in a hidden folder");

    const CollectorRun run = Collect(true);

    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.lines, (Lines{"Files:", " -- adding p\\A.LOG", " -- adding p\\b.log", " -- adding p\\c.TXT",
                                "Directories:", "   a", "   Sub", "Files:", " -- adding p\\Sub\\x.csv",
                                "Directories:", "   deep", "Files:", " -- adding p\\Sub\\deep\\y.log", "   t",
                                "Files:", " -- adding p\\t\\z.log"}));
    const ArchiveContent archive = ReadArchive(archiveFile_);
    ASSERT_TRUE(archive.readable);
    EXPECT_TRUE(archive.intact);
    EXPECT_EQ(archive.NamesData(), (NamesAndData{SEED,
                                                 {"p\\A.LOG", "A"},
                                                 {"p\\b.log", "b"},
                                                 {"p\\c.TXT", "c"},
                                                 {"p\\Sub\\x.csv", "x"},
                                                 {"p\\Sub\\deep\\y.log", "y"},
                                                 {"p\\t\\z.log", "z"}}));
}

TEST_F(CollectorTest, NamePatternsMatchWholeNamesIgnoringCase) {
    // In listing order.
    const std::pair<const char*, bool> names[] = {
        {"a.htm", true},      {"a.html", true},  {"A.LOG", true},  {"a.log.1", false},
        {"a.log.bak", false}, {"a.logx", false}, {"noext", false}, {"x.CSV", true},
        {"x.Trace", true},    {"x.txt", true},   {"x.xml", true},  {"xml", false},
    };
    NamesAndData expected{SEED};
    for (const auto& [name, collected] : names) {
        WriteFile(Log(name), name);
        if (collected) expected.emplace_back(std::string("p\\") + name, name);
    }

    const CollectorRun run = Collect();

    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.lines, Lines{}) << "without the verbose flag a clean walk prints nothing";
    const ArchiveContent archive = ReadArchive(archiveFile_);
    EXPECT_TRUE(archive.intact);
    EXPECT_EQ(archive.NamesData(), expected);
}

TEST_F(CollectorTest, CollectsARootAndEightLevelsBelowAndRefusesTheNinth) {
    // dN lies at depth N; e10 is a sibling of d10.
    QString path;
    std::string prefix = "p";
    NamesAndData expected{SEED, {"p\\f.log", "p"}};
    WriteFile(Log("f.log"), "p");
    for (int depth = 2; depth <= 9; ++depth) {
        path += QStringLiteral("d%1/").arg(depth);
        prefix += "\\d" + std::to_string(depth);
        WriteFile(Log(path + "f.log"), QByteArray::fromStdString(prefix));
        expected.emplace_back(prefix + "\\f.log", prefix);
    }
    WriteFile(Log(path + "d10/f.log"), "too deep");
    WriteFile(Log(path + "e10/f.log"), "too deep as well");
    WriteFile(Log("z2/f.log"), "sibling");
    expected.emplace_back("p\\z2\\f.log", "sibling");

    const CollectorRun run = Collect();

    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(
        run.lines,
        (Lines{"Too deep.", "Directory depth found too deep. (10) Not collecting below: " + prefix + "\\d10",
               "Too deep.",
               "Directory depth found too deep. (10) Not collecting below: " + prefix + "\\e10"}));
    const ArchiveContent archive = ReadArchive(archiveFile_);
    EXPECT_TRUE(archive.intact);
    EXPECT_EQ(archive.NamesData(), expected);
}

// Links that lead back into the tree would multiply the walk down to the depth
// limit; each folder is entered once, a folder outside under the link's name.
TEST_F(CollectorTest, LinkedFoldersAreEnteredOnceEach) {
    const QString outside = work_.filePath(QStringLiteral("outside"));
    WriteFile(outside + QStringLiteral("/o.log"), "o");
    ASSERT_TRUE(QFile::link(logs_, outside + QStringLiteral("/back")));
    WriteFile(Log("a.log"), "a");
    WriteFile(Log("sub/b.log"), "b");
    ASSERT_TRUE(QFile::link(QStringLiteral("."), Log("self")));
    ASSERT_TRUE(QFile::link(QStringLiteral(".."), Log("sub/up")));
    ASSERT_TRUE(QFile::link(QStringLiteral("sub"), Log("zsub")));
    ASSERT_TRUE(QFile::link(outside, Log("out")));

    const CollectorRun run = Collect(true);

    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.lines, (Lines{"Files:", " -- adding p\\a.log", "Directories:", "   out",
                                "Files:", " -- adding p\\out\\o.log", "Directories:", "   back",
                                " -- skipping p\\out\\back: already collected", "   self",
                                " -- skipping p\\self: already collected", "   sub",
                                "Files:", " -- adding p\\sub\\b.log", "Directories:", "   up",
                                " -- skipping p\\sub\\up: already collected", "   zsub",
                                " -- skipping p\\zsub: already collected"}));
    const ArchiveContent archive = ReadArchive(archiveFile_);
    EXPECT_TRUE(archive.intact);
    EXPECT_EQ(archive.NamesData(),
              (NamesAndData{SEED, {"p\\a.log", "a"}, {"p\\out\\o.log", "o"}, {"p\\sub\\b.log", "b"}}));
}

// Reading a FIFO waits for a writer that never comes, and a device may never
// end: such things behind a log's name are refused before anything opens them.
TEST_F(CollectorTest, LogNamesOnFifosAndDevicesAreSkippedUnopened) {
    const QString fifo = work_.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(fifo, Log("fifo.log")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), Log("null.log")));
    WriteFile(Log("a.log"), "a");
    WriteFile(Log("z.log"), "z");
    WriteFile(Log("sub/b.log"), "b");

    const CollectorRun run = Collect(true);

    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.lines,
              (Lines{"Files:", " -- adding p\\a.log", " -- skipping p\\fifo.log: not a regular file",
                     " -- skipping p\\null.log: not a regular file", " -- adding p\\z.log",
                     "Directories:", "   sub", "Files:", " -- adding p\\sub\\b.log"}));
    const ArchiveContent archive = ReadArchive(archiveFile_);
    EXPECT_TRUE(archive.intact);
    EXPECT_EQ(archive.NamesData(),
              (NamesAndData{SEED, {"p\\a.log", "a"}, {"p\\z.log", "z"}, {"p\\sub\\b.log", "b"}}));
}

// Between the listing and a log's turn, b.log is rotated away, or a FIFO
// takes its place: the rename lands while the copy of the log before it,
// which the lease shows in use, waits for the lease that its open breaks.
// Neither leaves anything in the archive, and the FIFO is not waited on.
TEST_F(CollectorTest, LogGoneOrNoLongerAFileByItsTurnIsSkipped) {
    const QByteArray seed = ReadFile(archiveFile_);
    const struct {
        const char* replacement;  // renamed over b.log; none: b.log goes to b.log.1
        const char* line;
    } cases[] = {
        {nullptr, " -- skipping p\\b.log: no longer there"},
        {"b.pipe", " -- skipping p\\b.log: not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        WriteFile(archiveFile_, seed);
        WriteFile(Log("a.log"), "a");
        WriteFile(Log("b.log"), "rotated away");
        WriteFile(Log("c.log"), "c");
        if (c.replacement) {
            ASSERT_EQ(mkfifo(QFile::encodeName(Log(c.replacement)).constData(), 0600), 0);
        }
        const QStringList rename = c.replacement ? QStringList{Log(c.replacement), Log("b.log")}
                                                 : QStringList{Log("b.log"), Log("b.log.1")};
        FileHolder rotation(QStringLiteral("rotate"), QStringList{Log("a.log")} + rename);
        if (rotation.Reply() == "no lease") GTEST_SKIP() << "this file system grants no file leases";
        ASSERT_TRUE(rotation.IsHolding());

        // On one core each log is looked at in its turn.
        const CollectorRun run = Collect(true, QString(), QString(), ONE_CORE);

        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.lines, (Lines{"Files:", " -- adding p\\a.log", c.line, " -- adding p\\c.log"}));
        const ArchiveContent archive = ReadArchive(archiveFile_);
        EXPECT_TRUE(archive.intact);
        EXPECT_EQ(archive.NamesData(), (NamesAndData{SEED, {"p\\a.log", "a"}, {"p\\c.log", "c"}}));
        if (!c.replacement) {
            EXPECT_EQ(ReadFile(Log("b.log.1")), "rotated away");
        }
        QFile::remove(Log("b.log"));
        QFile::remove(Log("b.log.1"));
    }
}

// Logs compress on every core, a large one in pieces, yet the archive is the
// one a single core writes, byte for byte, and the walk reports the same
// lines. A large log in use is compressed in pieces from its copy.
TEST_F(CollectorTest, ArchiveOfEveryCoreEqualsTheArchiveOfOne) {
    if (QThread::idealThreadCount() < 2) GTEST_SKIP() << "one core: nothing to compare";
    QByteArray large;
    for (int line = 0; large.size() < 9 * 1024 * 1024; ++line)
        large += QByteArray::number(line) + " INFO " + Noise(40 + line % 60).toHex() + "\r\n";
    WriteFile(Log("f1/large.log"), large);
    WriteFile(Log("f4/large-held.log"), large.left(5 * 1024 * 1024 + 3));
    // Past the piece threshold and below it, logs that do not deflate.
    WriteFile(Log("f2/packed.log"), Noise(5 * 1024 * 1024 + 7));
    for (int folder = 0; folder < 6; ++folder) {
        for (int file = 0; file < 25; ++file) {
            const QString name = QStringLiteral("f%1/sub/g%2.log").arg(folder).arg(file);
            WriteFile(Log(name), Noise(100 + 4000 * file).toHex().left(200 + 3000 * file * folder));
        }
        WriteFile(Log(QStringLiteral("f%1/top.txt").arg(folder)), Noise(70000));
    }
    WriteFile(Log("f3/sub/held.log"), "held while the walk runs");
    FileHolder writer(QStringLiteral("write"), {Log("f3/sub/held.log"), Log("f4/large-held.log")});
    ASSERT_TRUE(writer.IsHolding());
    const QByteArray seed = ReadFile(archiveFile_);

    const CollectorRun oneCore = Collect(true, QString(), QString(), ONE_CORE);
    const QByteArray oneCoreArchive = ReadFile(archiveFile_);
    WriteFile(archiveFile_, seed);
    const CollectorRun everyCore = Collect(true);

    EXPECT_EQ(oneCore.result, 0);
    EXPECT_EQ(everyCore.result, 0);
    EXPECT_EQ(everyCore.lines, oneCore.lines);
    const ArchiveContent archive = ReadArchive(archiveFile_);
    EXPECT_TRUE(archive.intact);
    EXPECT_EQ(archive.entries.size(), 1u + 6 * 26 + 4);
    EXPECT_TRUE(ReadFile(archiveFile_) == oneCoreArchive) << "the archives differ";
    // What does not deflate is stored, whole or read in pieces; text is deflated.
    int judged = 0;
    for (const ArchiveEntry& entry : archive.entries) {
        const bool noise =
            entry.name == "p\\f2\\packed.log" || entry.name.find("top.txt") != std::string::npos;
        const bool text = entry.name.find("large") != std::string::npos;
        if (noise || text) {
            EXPECT_EQ(entry.method, noise ? 0 : 8) << entry.name;
            ++judged;
        }
    }
    EXPECT_EQ(judged, 6 + 1 + 2);
}

// One log under several names in one folder (links, a hard link) is one file
// that several jobs reach at once: the later names wait for the job that
// holds it instead of taking it for a log another program writes. Every run
// on all cores writes the archive one core writes, and copies nothing.
TEST_F(CollectorTest, OneLogUnderSeveralNamesIsCollectedUnderEachAsOneCoreDoes) {
    if (QThread::idealThreadCount() < 2) GTEST_SKIP() << "one core: nothing to compare";
    WriteFile(Log("app.log"), Noise(1024 * 1024).toHex());
    ASSERT_TRUE(QFile::link(QStringLiteral("app.log"), Log("current.log")));
    ASSERT_TRUE(QFile::link(QStringLiteral("app.log"), Log("zlast.log")));
    ASSERT_EQ(
        link(QFile::encodeName(Log("app.log")).constData(), QFile::encodeName(Log("hard.log")).constData()),
        0);
    WriteFile(Log("b.log"), "b");
    const QByteArray seed = ReadFile(archiveFile_);
    const QString copyTrace = work_.filePath(QStringLiteral("trace"));
    const bool traced = QProcess::execute(QStringLiteral("strace"),
                                          {QStringLiteral("-o"), copyTrace, QStringLiteral("true")}) == 0;

    const CollectorRun oneCore = Collect(true, QString(), QString(), ONE_CORE);
    const QByteArray oneCoreArchive = ReadFile(archiveFile_);
    ASSERT_EQ(oneCore.result, 0);
    EXPECT_EQ(ReadArchive(archiveFile_).entries.size(), 6u);
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        WriteFile(archiveFile_, seed);
        const QStringList observer = traced ? QStringList{QStringLiteral("strace"),
                                                          QStringLiteral("-f"),
                                                          QStringLiteral("-qq"),
                                                          QStringLiteral("-e"),
                                                          QStringLiteral("trace=%file"),
                                                          QStringLiteral("-o"),
                                                          copyTrace}
                                            : QStringList();
        const CollectorRun everyCore = Collect(true, QString(), QString(), observer);
        // A driver that died says why on standard error.
        EXPECT_EQ(everyCore.result, 0) << testing::PrintToString(everyCore.causes);
        EXPECT_EQ(everyCore.lines, oneCore.lines);
        EXPECT_TRUE(ReadFile(archiveFile_) == oneCoreArchive) << "the archives differ";
        if (traced) {
            const QByteArray trace = ReadFile(copyTrace);
            EXPECT_FALSE(trace.contains(TEMP_COPY_NAME) || trace.contains("O_TMPFILE")) << "a log was copied";
        }
    }
}

// An entry is the one read of its log. Whatever another program does to the
// log between that read and the save that writes it (a plain write, as any
// program may make on Linux; a rotation that copies and cuts it; a removal),
// the archive holds what was read, with CRCs that agree, and the walk ends
// well. Nor is the log held until then: a writer that denies other writers
// gets in as soon as the log has been read.
TEST_F(CollectorTest, LogsChangedOnceReadLeaveEveryEntryWhole) {
    // Stored whole; and in pieces, the first of them stored.
    const QByteArray noise = Noise(2 * 1024 * 1024);
    QByteArray mixed = Noise(3 * 1024 * 1024 / 2);
    for (int line = 0; mixed.size() < 5 * 1024 * 1024; ++line)
        mixed += "INFO session " + QByteArray::number(line % 97) + " polled the server\n";
    const QByteArray seed = ReadFile(archiveFile_);
    for (const char* action : {"rewrite", "cut", "remove", "append"}) {
        for (const char* name : {"a.log", "mixed.log"}) {
            SCOPED_TRACE(std::string(action) + " " + name);
            WriteFile(Log("a.log"), noise);
            WriteFile(Log("mixed.log"), mixed);
            WriteFile(archiveFile_, seed);

            const CollectorRun run =
                Collect(false, QStringLiteral("export QUILLOM_AT_FIRST_SAVE='%1 %2'")
                                   .arg(QString::fromLatin1(action), Log(QString::fromLatin1(name))));

            EXPECT_EQ(run.result, 0);
            EXPECT_EQ(run.lines, Lines{});
            EXPECT_EQ(run.causes, Lines{});
            const ArchiveContent archive = ReadArchive(archiveFile_);
            EXPECT_TRUE(archive.intact);
            EXPECT_TRUE(archive.NamesData() ==
                        (NamesAndData{
                            SEED, {"p\\a.log", noise.toStdString()}, {"p\\mixed.log", mixed.toStdString()}}));
            EXPECT_EQ(QProcess::execute(QStringLiteral("unzip"), {QStringLiteral("-tqq"), archiveFile_}), 0);
        }
    }
}

// The logs run ahead are let go once read, and what does not deflate is
// staged in memory and saved as the walk goes: a walk of many such logs holds
// few files open at once, and a small limit on descriptors stops nothing.
TEST_F(CollectorTest, ATreeOfLogsThatDoNotDeflateHoldsFewFilesOpen) {
    const int logs = 100;
    for (int i = 0; i < logs; ++i)
        WriteFile(Log(QStringLiteral("n%1.log").arg(i, 3, 10, QLatin1Char('0'))), Noise(1024 * 1024 + i));

    const CollectorRun run = Collect(false, QStringLiteral("ulimit -n 30"));

    EXPECT_EQ(run.result, 0) << testing::PrintToString(run.causes);
    const ArchiveContent archive = ReadArchive(archiveFile_);
    EXPECT_TRUE(archive.intact);
    EXPECT_EQ(archive.entries.size(), 1u + logs);
}

}  // namespace
