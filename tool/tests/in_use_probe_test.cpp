// The in-use probe against real counterparts: other processes holding the
// file, a read-only file.
#include <optional>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "in_use_probe.h"
#include "tool_test_support.h"

namespace {

enum Counterpart { NOBODY, WRITER, READER, READ_ONLY };

struct ProbeCase {
    const char* what;
    Counterpart counterpart;
    bool expected;
};

TEST(InUseProbeTest, SucceedsOnlyWhenNoOtherWriterCanBeAndTouchesNothing)
{
    const ProbeCase cases[] = {
        {"a file nobody holds", NOBODY, true},
        {"a file another process writes", WRITER, false},
        {"a file another process only reads", READER, true},
        {"a read-only file", READ_ONLY, false},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir work;
        ASSERT_TRUE(work.isValid());
        const QString path = work.filePath(QStringLiteral("app.log"));
        const QByteArray content("log line\n");
        WriteFile(path, content);
        if (c.counterpart == READ_ONLY) {
            ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadUser));
        }
        const QFileInfo before(path);

        std::optional<FileHolder> holder;
        if (c.counterpart == WRITER || c.counterpart == READER) {
            holder.emplace(c.counterpart == WRITER ? QStringLiteral("write") : QStringLiteral("read"),
                           QStringList{path});
            ASSERT_TRUE(holder->IsHolding());
        }
        const bool probed = CanOpenDenyingWriters(path);
        holder.reset();

        EXPECT_EQ(probed, c.expected);
        const QFileInfo after(path);
        EXPECT_EQ(ReadFile(path), content);
        EXPECT_EQ(after.lastModified(), before.lastModified());
        EXPECT_EQ(after.permissions(), before.permissions());
        // Let the temporary directory go even when the file stayed read-only.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    }
}

TEST(InUseProbeTest, FailsOnAMissingFileAndLeavesItMissing)
{
#ifdef _WIN32
    GTEST_SKIP() << "the Windows probe opens in append mode, which creates a missing file";
#endif
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString path = work.filePath(QStringLiteral("gone.log"));
    EXPECT_FALSE(CanOpenDenyingWriters(path));
    EXPECT_FALSE(QFileInfo::exists(path));
}

}  // namespace
