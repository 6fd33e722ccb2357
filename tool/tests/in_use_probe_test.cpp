// The in-use probe against real counterparts: other processes holding the
// file, a read-only file.
#include <optional>

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "walk/in_use_probe.h"
#include "tool_test_support.h"

namespace {

// Whether the probe opens the file; it is closed again at once.
bool Probes(const QString& path) {
    return static_cast<bool>(OpenIfNotInUse(QDir::toNativeSeparators(path)));
}

// NOBODY starts no process; the other two pick the mode the holding process is started with.
enum Counterpart { NOBODY, WRITER, READER };

struct ProbeCase {
    const char* what;
    Counterpart counterpart;
    bool expected;
};

TEST(InUseProbeTest, SucceedsOnlyWhenNoOtherWriterCanBeAndTouchesNothing) {
    const ProbeCase cases[] = {
        {"a file nobody holds", NOBODY, true},
        {"a file another process writes", WRITER, false},
        {"a file another process only reads", READER, true},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir work;
        ASSERT_TRUE(work.isValid());
        const QString path = work.filePath(QStringLiteral("app.log"));
        const QByteArray content("log line\n");
        WriteFile(path, content);
        const QFileInfo before(path);

        // Stays empty for NOBODY, and lets the holder be ended before the end of the loop body.
        std::optional<FileHolder> holder;
        if (c.counterpart == WRITER || c.counterpart == READER) {
            holder.emplace(c.counterpart == WRITER ? QStringLiteral("write") : QStringLiteral("read"),
                           QStringList{path});
            // Without this, a holder that failed to open the file would let the READER case pass
            // with nobody reading.
            ASSERT_TRUE(holder->IsHolding());
        }
        // Taken while the counterpart still holds the file; the checks wait until it has let go.
        const bool probed = Probes(path);
        holder.reset();

        EXPECT_EQ(probed, c.expected);
        const QFileInfo after(path);
        // The holder writes nothing even in "write" mode, so changed content would come from the
        // probe.
        EXPECT_EQ(ReadFile(path), content);
        EXPECT_EQ(after.lastModified(), before.lastModified());
    }
}

TEST(InUseProbeTest, FailsOnAReadOnlyFileAndLeavesItReadOnly) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString path = work.filePath(QStringLiteral("app.log"));
    WriteFile(path, "log line\n");
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadUser));
    // Read back rather than taken from the flags just set, since a platform may report other bits
    // than those asked for.
    const QFile::Permissions readOnly = QFile::permissions(path);
    // Asked only once the file is read-only, as the answer is about this very path.
    if (PlatformWritesReadOnlyFiles(path))
        GTEST_SKIP() << "this platform opens read-only files for writing (Wine does for root)";

    EXPECT_FALSE(Probes(path));
    // Shows a probe that lifted the protection to get in and did not put it back.
    EXPECT_EQ(QFile::permissions(path), readOnly);
    EXPECT_EQ(ReadFile(path), "log line\n");
}

TEST(InUseProbeTest, FailsOnAMissingFileAndLeavesItMissing) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString path = work.filePath(QStringLiteral("gone.log"));
    EXPECT_FALSE(Probes(path));
    // A probe that created the file and still reported failure would pass the check above but not
    // this one.
    EXPECT_FALSE(QFileInfo::exists(path));
}

}  // namespace
