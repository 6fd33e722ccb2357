// The Linux listing writer: the layout of `dir` and `dir /S`, what it leaves
// out, and what a missing folder gives.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "listing/listing.h"
#include "platform/dir_listing.h"
#include "print_qstring.h"

namespace {

// Takes a listing into memory, on the caller's thread.
class InMemory : public ListingContext {
public:
    bool Take(const QByteArray& bytes) override {
        text += bytes;
        return true;
    }
    bool Stopping() const override { return false; }
    void RunAll(const std::vector<std::function<void()>>& tasks) override {
        for (const std::function<void()>& task : tasks) task();
    }
    QByteArray text;
};

class Listing : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString previous = QDir::currentPath();

    // The listing file goes to the working folder, so the test works in its own.
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("work"))));
        ASSERT_TRUE(QDir::setCurrent(root.filePath(QStringLiteral("work"))));
    }
    void TearDown() override { QDir::setCurrent(previous); }

    void Write(const QString& relative, qint64 size) {
        const QString path = root.filePath(relative);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
    }

    // The listing of `folder`.
    static QString Listed(const QString& folder, bool recursive) {
        InMemory listing;
        QString complaint;
        EXPECT_TRUE(ListDirectory(folder, recursive, listing, &complaint));
        EXPECT_EQ(complaint, QString());
        return QString::fromUtf8(listing.text);
    }

    // The listing of `folder` with its time stamps and free-space figure masked.
    static QString Masked(const QString& folder, bool recursive) {
        QString text = Listed(folder, recursive);
        text.replace(QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d{4}  \\d\\d:\\d\\d [AP]M"),
                                        QRegularExpression::MultilineOption),
                     QStringLiteral("<stamp>"));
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

    const QString top = QStringLiteral(
                            "\n Directory of %1\n\n"
                            "<stamp>    <DIR>          .\n"
                            "<stamp>    <DIR>          ..\n"
                            "<stamp>             1,234 A.txt\n"
                            "<stamp>                 5 b.log\n"
                            "<stamp>    <DIR>          sub\n"
                            "               2 File(s)          1,239 bytes\n")
                            .arg(logs);
    EXPECT_EQ(Masked(logs, false), top + QStringLiteral("               3 Dir(s) <n> bytes free\n"));

    EXPECT_EQ(Masked(logs, true), top + QStringLiteral("\n Directory of %1/sub\n\n"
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

// Stamps are local times on a 12-hour clock.
TEST_F(Listing, StampsShowLocalTimeOnATwelveHourClock) {
    const struct {
        const char* name;
        QDateTime written;
        const char* stamp;
    } cases[] = {
        {"midnight.log", QDateTime(QDate(2001, 2, 3), QTime(0, 30)), "02/03/2001  12:30 AM"},
        {"morning.log", QDateTime(QDate(2024, 11, 9), QTime(9, 5, 59)), "11/09/2024  09:05 AM"},
        // Listed next, one second on: a stamp kept from the entry before
        // must not cover it.
        {"nine.log", QDateTime(QDate(2024, 11, 9), QTime(9, 6, 0)), "11/09/2024  09:06 AM"},
        {"noon.log", QDateTime(QDate(1999, 12, 31), QTime(12, 0)), "12/31/1999  12:00 PM"},
        {"evening.log", QDateTime(QDate(2030, 7, 14), QTime(23, 59)), "07/14/2030  11:59 PM"},
    };
    for (const auto& c : cases) {
        Write(QStringLiteral("logs/") + QLatin1String(c.name), 1);
        QFile file(root.filePath(QStringLiteral("logs/") + QLatin1String(c.name)));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(c.written, QFileDevice::FileModificationTime));
    }

    const QString text = Listed(root.filePath(QStringLiteral("logs")), false);
    for (const auto& c : cases) {
        EXPECT_TRUE(text.contains(QLatin1String(c.stamp) + QStringLiteral("                 1 ") +
                                  QLatin1String(c.name)))
            << c.stamp << " " << text.toStdString();
    }
}

// Sizes and totals have their thousands grouped, right-aligned in their field.
TEST_F(Listing, SizesAreGroupedByThousands) {
    const struct {
        const char* name;
        qint64 size;
        const char* shown;
    } cases[] = {
        {"a.log", 999, "               999 a.log"},
        {"b.log", 1000, "             1,000 b.log"},
        {"c.log", 1234567, "         1,234,567 c.log"},
        {"d.log", 5000000000, "     5,000,000,000 d.log"},
    };
    for (const auto& c : cases) {
        QFile file(root.filePath(QStringLiteral("logs/") + QLatin1String(c.name)));
        ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("logs"))));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(c.size));  // sparse: no disk needed
    }
    const QString text = Masked(root.filePath(QStringLiteral("logs")), false);
    for (const auto& c : cases)
        EXPECT_TRUE(text.contains(QLatin1String(c.shown))) << c.shown << "\n" << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("               4 File(s)  5,001,236,566 bytes\n")))
        << text.toStdString();
}

// As with a redirection, the file is there (empty) even when the folder is
// not, and the lister's complaint is handed back; the working file goes
// with its owner.
TEST_F(Listing, MissingFolderStillLeavesAnEmptyListingFile) {
    Write(QStringLiteral("plain.log"), 3);
    for (const QString& missing :
         {root.filePath(QStringLiteral("absent")), root.filePath(QStringLiteral("plain.log"))}) {
        SCOPED_TRACE(missing.toStdString());
        InMemory listing;
        QString complaint;
        EXPECT_TRUE(ListDirectory(missing, true, listing, &complaint));
        EXPECT_EQ(complaint, QStringLiteral("File Not Found"));
        EXPECT_TRUE(listing.text.isEmpty());
        {
            WorkingListing file(DEBUG_LOG_LISTING);
            ASSERT_TRUE(file.Make(missing));
            EXPECT_TRUE(QFile::exists(QLatin1String(DEBUG_LOG_LISTING.workingFile)));
            EXPECT_EQ(QFileInfo(QLatin1String(DEBUG_LOG_LISTING.workingFile)).size(), 0);
        }
        EXPECT_FALSE(QFile::exists(QLatin1String(DEBUG_LOG_LISTING.workingFile)));
    }
}

// Whatever stands at a working file's name goes as a name, and the listing
// is made new, for its owner alone: a link another user planted there, hard
// or symbolic, leaves what it leads to as it was, and so does the working
// file's removal.
TEST_F(Listing, WorkingFileIsMadeNewWhateverStandsAtItsName) {
    Write(QStringLiteral("victim"), 7);
    const QByteArray victim = QFile::encodeName(root.filePath(QStringLiteral("victim")));
    const QByteArray nowhere = QFile::encodeName(root.filePath(QStringLiteral("nowhere")));
    const QByteArray name(DEBUG_LOG_LISTING.workingFile);
    const struct {
        const char* what;
        std::function<int()> plant;
    } cases[] = {
        {"hard link", [&] { return link(victim.constData(), name.constData()); }},
        {"symbolic link", [&] { return symlink(victim.constData(), name.constData()); }},
        {"dangling symbolic link", [&] { return symlink(nowhere.constData(), name.constData()); }},
        {"listing a killed run left",
         [&] {
             QFile stale(QString::fromLatin1(name));
             return stale.open(QIODevice::WriteOnly) && stale.write("stale") == 5 ? 0 : -1;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.plant(), 0);
        {
            WorkingListing file(DEBUG_LOG_LISTING);
            ASSERT_TRUE(file.Make(QString()));
            struct stat st;
            ASSERT_EQ(lstat(name.constData(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_EQ(st.st_nlink, 1u) << "a file of its own";
        }
        struct stat st;
        EXPECT_NE(lstat(name.constData(), &st), 0) << "the working file went";
        QFile left(QString::fromLocal8Bit(victim));
        ASSERT_TRUE(left.open(QIODevice::ReadOnly));
        EXPECT_EQ(left.readAll(), QByteArray(7, 'x'));
        EXPECT_NE(lstat(nowhere.constData(), &st), 0);
    }
}

}  // namespace
