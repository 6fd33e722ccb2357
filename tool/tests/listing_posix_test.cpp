// The POSIX listing writer: the layout of `dir` and `dir /S`, what it leaves
// out, and what a missing folder gives.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "listing.h"
#include "print_qstring.h"

namespace {

// Builds small folder trees under a temporary root, has WriteListing write its listing into the
// current folder, and compares the text with what is expected. The listing names are relative and
// the current folder belongs to the whole process, so the fixture enters a `work` folder before
// each test and goes back afterwards. Write makes the files to be listed; Masked takes out what
// differs from run to run, so that the rest can be compared character by character.
class Listing : public ::testing::Test {
protected:
    QTemporaryDir root;
    // Set when the fixture is constructed, before SetUp changes the folder.
    QString previous = QDir::currentPath();

    // The listing file goes to the working folder, so the test works in its own.
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("work"))));
        ASSERT_TRUE(QDir::setCurrent(root.filePath(QStringLiteral("work"))));
    }
    // Runs before `root` is destroyed, so the process has left the tree by the time it is deleted.
    void TearDown() override { QDir::setCurrent(previous); }

    // A failed ASSERT here returns from this helper only; the calling test goes on.
    void Write(const QString& relative, qint64 size) {
        const QString path = root.filePath(relative);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
    }

    // The listing with its time stamps and free-space figure masked.
    static QString Masked(const QString& listingFile) {
        QFile file(listingFile);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << listingFile.toStdString();
        QString text = QString::fromUtf8(file.readAll());
        // Without MultilineOption, ^ would match only at the start of the text, which is an empty
        // line.
        text.replace(QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d{4}  \\d\\d:\\d\\d [AP]M"),
                                        QRegularExpression::MultilineOption),
                     QStringLiteral("<stamp>"));
        // The folder count stands before the match, so it is still compared.
        text.replace(QRegularExpression(QStringLiteral("Dir\\(s\\) +[\\d,]+ bytes free")),
                     QStringLiteral("Dir(s) <n> bytes free"));
        return text;
    }
};

TEST_F(Listing, ListsLikeDirWithAndWithoutSubFolders) {
    const QString logs = root.filePath(QStringLiteral("logs"));
    Write(QStringLiteral("logs/b.log"), 5);
    Write(QStringLiteral("logs/A.txt"), 1234);
    Write(QStringLiteral("logs/.hidden"), 7);
    Write(QStringLiteral("logs/sub/c.xml"), 0);
    // A link back up would never end if it were followed.
    ASSERT_TRUE(QFile::link(logs, logs + QStringLiteral("/sub/loop")));

    // The sum is 1,234 + 5 = 1,239: the 7 bytes of .hidden are in neither the lines nor the
    // totals.
    const QString top = QStringLiteral(
                            "\n Directory of %1\n\n"
                            "<stamp>    <DIR>          .\n"
                            "<stamp>    <DIR>          ..\n"
                            "<stamp>             1,234 A.txt\n"
                            "<stamp>                 5 b.log\n"
                            "<stamp>    <DIR>          sub\n"
                            "               2 File(s)          1,239 bytes\n")
                            .arg(logs);
    ASSERT_TRUE(WriteListing(logs, false, QStringLiteral(".plain")));
    EXPECT_EQ(Masked(QStringLiteral(".plain")),
              top + QStringLiteral("               3 Dir(s) <n> bytes free\n"));

    ASSERT_TRUE(WriteListing(logs, true, QStringLiteral(".recursive")));
    // The totals add up both folders: 2 + 1 files, and 3 + 3 folders, where `.`, `..` and the link
    // each count. The link gets a line but no section of its own.
    EXPECT_EQ(Masked(QStringLiteral(".recursive")),
              top + QStringLiteral("\n Directory of %1/sub\n\n"
                                   "<stamp>    <DIR>          .\n"
                                   "<stamp>    <DIR>          ..\n"
                                   "<stamp>                 0 c.xml\n"
                                   "<stamp>    <SYMLINKD>     loop\n"
                                   "               1 File(s)              0 bytes\n"
                                   "\n     Total Files Listed:\n"
                                   "               3 File(s)          1,239 bytes\n"
                                   "               6 Dir(s) <n> bytes free\n")
                        .arg(logs));
}

// As with a redirection, the file is there (empty) even when the folder is not.
TEST_F(Listing, MissingFolderStillLeavesAnEmptyListingFile) {
    Write(QStringLiteral("plain.log"), 3);
    for (const QString& missing :
         {root.filePath(QStringLiteral("absent")), root.filePath(QStringLiteral("plain.log"))}) {
        SCOPED_TRACE(missing.toStdString());
        // Otherwise the second round could pass on the file left by the first.
        QFile::remove(QStringLiteral(".listing"));
        ASSERT_TRUE(WriteListing(missing, true, QStringLiteral(".listing")));
        EXPECT_TRUE(QFile::exists(QStringLiteral(".listing")));
        // size() is 0 for a missing file too, hence the separate check that it exists.
        EXPECT_EQ(QFileInfo(QStringLiteral(".listing")).size(), 0);
    }
}

}  // namespace
