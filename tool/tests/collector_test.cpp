// The directory collector against real trees, real counterpart processes and
// an independent ZIP reader (Python's zipfile). Each walk runs in a child
// process, collector_driver, so that its standard output is captured whole.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tool_test_support.h"
#include "vqrzip/zip_file.h"
#include "vqrzip/zip_file_entry.h"

namespace {

typedef std::vector<std::string> Lines;
typedef std::vector<std::pair<std::string, std::string>> NamesAndData;

const char TEMP_COPY_NAME[] = "brimo_log_temp_file_to_compress";
const uint32_t ATTRIBUTE_READONLY = 0x01;

struct ArchiveEntry {
    std::string name;
    std::string data;
    uint32_t attributes;
    std::vector<int> dateTime;  // year, month, day, hour, minute, second
    int method;                 // 0 stored, 8 deflated
};

struct ArchiveContent {
    bool readable = false;
    bool intact = false;
    std::vector<ArchiveEntry> entries;

    NamesAndData NamesData() const {
        NamesAndData result;
        for (const ArchiveEntry& entry : entries) result.emplace_back(entry.name, entry.data);
        return result;
    }
};

ArchiveContent ReadArchive(const QString& path) {
    ArchiveContent content;
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral(ZIP_DUMP_SCRIPT), path});
    if (!python.waitForFinished(CHILD_WAIT_MS) || python.exitStatus() != QProcess::NormalExit ||
        python.exitCode() != 0)
        return content;
    const QJsonObject dump = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    content.readable = true;
    content.intact = dump.value(QStringLiteral("intact")).toBool();
    for (const QJsonValue& value : dump.value(QStringLiteral("entries")).toArray()) {
        const QJsonObject entry = value.toObject();
        std::vector<int> dateTime;
        for (const QJsonValue& part : entry.value(QStringLiteral("date_time")).toArray())
            dateTime.push_back(part.toInt());
        content.entries.push_back(
            {entry.value(QStringLiteral("name")).toString().toLatin1().toStdString(),
             QByteArray::fromBase64(entry.value(QStringLiteral("data")).toString().toLatin1()).toStdString(),
             static_cast<uint32_t>(entry.value(QStringLiteral("attributes")).toDouble()), dateTime,
             entry.value(QStringLiteral("method")).toInt()});
    }
    return content;
}

// Incompressible, reproducible bytes.
QByteArray Noise(int size) {
    QByteArray bytes(size, '\0');
    uint32_t state = 12345;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// A log of 2 GiB, which the archive cannot hold, that takes no room: sparse.
void WriteTwoGiBLog(const QString& path) {
    WriteFile(path, QByteArray());
    ASSERT_EQ(truncate(QFile::encodeName(path).constData(), 0x80000000LL), 0);
}

const vqrzip::WideChar* Wide(const QString& text) {
    return reinterpret_cast<const vqrzip::WideChar*>(text.utf16());
}

struct CollectorRun {
    Lines lines;
    Lines causes;    // standard error, but for the result
    int result = 1;  // no collector result is positive
};

const QStringList ONE_CORE = {QStringLiteral("taskset"), QStringLiteral("-c"), QStringLiteral("0")};

class CollectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(work_.isValid());
        logs_ = work_.filePath(QStringLiteral("logs"));
        temp_ = work_.filePath(QStringLiteral("tmp"));
        archive_ = work_.filePath(QStringLiteral("logs.zip"));
        archiveFile_ = archive_ + QStringLiteral(".partial");
        ASSERT_TRUE(QDir().mkpath(logs_));
        ASSERT_TRUE(QDir().mkpath(temp_));

        // The archive as the run leaves it before the walk: written and closed.
        const QString seed = work_.filePath(QStringLiteral("seed.txt"));
        WriteFile(seed, "seed\n");
        vqrzip::ZIP_File archive;
        vqrzip::ZIP_FileEntry* entry = archive.CreateEntry(Wide(QStringLiteral("root.txt")));
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->CompressFile(Wide(seed), 0xFFFFFFFFu), vqrzip::ZIP_OK);
        ASSERT_EQ(archive.SaveAs(Wide(archiveFile_), vqrzip::ZIP_SAVE_AND_CLOSE), vqrzip::ZIP_OK);
    }

    void TearDown() override {
        // Neither staged entries nor temporary copies may outlive a walk.
        EXPECT_TRUE(QDir(temp_).isEmpty()) << "files left in the temporary directory";
        QDirIterator copies(logs_, {QString::fromLatin1(TEMP_COPY_NAME)},
                            QDir::AllEntries | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        EXPECT_FALSE(copies.hasNext()) << "temporary copy left at " << copies.next().toStdString();
    }

    QString Log(const QString& relative) const { return logs_ + QLatin1Char('/') + relative; }

    // Walks the log tree into the archive under the prefix "p" from depth 1.
    // `shellSetup` runs in a shell that then becomes the driver; `tempDir`
    // replaces the private temporary directory; `wrapper` is a command that
    // runs the driver (an observer).
    CollectorRun Collect(bool verbose = false, const QString& shellSetup = QString(),
                         const QString& tempDir = QString(),
                         const QStringList& wrapper = QStringList()) const {
        QStringList arguments;
        if (verbose) arguments << QStringLiteral("-v");
        arguments << archiveFile_ << archive_ << logs_ << QStringLiteral("p");

        QProcess driver;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), tempDir.isEmpty() ? temp_ : tempDir);
        driver.setProcessEnvironment(environment);
        const QStringList command =
            wrapper + QStringList{HelperProgram(QStringLiteral("collector_driver"))} + arguments;
        if (shellSetup.isEmpty()) {
            driver.start(command.first(), command.mid(1));
        } else {
            driver.start(
                QStringLiteral("/bin/sh"),
                QStringList{QStringLiteral("-c"), shellSetup + QStringLiteral("; exec \"$0\" \"$@\"")} +
                    command);
        }
        driver.closeWriteChannel();

        CollectorRun run;
        if (!driver.waitForFinished(CHILD_WAIT_MS)) return run;
        run.lines = OutputLines(driver.readAllStandardOutput());
        for (const std::string& line : OutputLines(driver.readAllStandardError())) {
            if (line.rfind("result ", 0) == 0)
                run.result = std::stoi(line.substr(7));
            else
                run.causes.push_back(line);
        }
        return run;
    }

    // A failing walk says the same and ends the same on one core as on all
    // of them: runs both from the same archive, and gives the run on all.
    CollectorRun CollectOnOneCoreAndAll(bool verbose = false, const QString& shellSetup = QString(),
                                        const QString& tempDir = QString()) const {
        const QByteArray seed = ReadFile(archiveFile_);
        const CollectorRun oneCore = Collect(verbose, shellSetup, tempDir, ONE_CORE);
        const QByteArray oneCoreArchive = ReadFile(archiveFile_);
        WriteFile(archiveFile_, seed);
        const CollectorRun everyCore = Collect(verbose, shellSetup, tempDir);
        EXPECT_EQ(everyCore.lines, oneCore.lines);
        EXPECT_EQ(everyCore.causes, oneCore.causes);
        EXPECT_EQ(everyCore.result, oneCore.result);
        EXPECT_TRUE(ReadFile(archiveFile_) == oneCoreArchive) << "the archives differ";
        return everyCore;
    }

    QTemporaryDir work_;
    QString logs_;
    QString temp_;
    // The archive's name, as messages give it, and the file the walk works
    // on until the archive is whole.
    QString archive_;
    QString archiveFile_;
};

const std::pair<std::string, std::string> SEED{"root.txt", "seed\n"};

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
