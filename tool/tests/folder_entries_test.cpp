// The walk's own folder listing against the toolkit's, which it stands in
// for: the same entries, in the same order, typed the same way.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/folder_entries.h"
#include "tool_test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

bool Never() {
    return false;
}

struct Seen {
    QString name;
    bool folder;
    bool plainFile;
    bool operator==(const Seen& other) const {
        return name == other.name && folder == other.folder && plainFile == other.plainFile;
    }
};

void PrintTo(const Seen& seen, std::ostream* out) {
    *out << seen.name.toStdString() << (seen.folder ? " (folder)" : "") << (seen.plainFile ? " (plain)" : "");
}

std::vector<Seen> ByToolkit(const QString& path) {
    std::vector<Seen> seen;
    for (const QFileInfo& info : QDir(path).entryInfoList(QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot))
        seen.push_back({info.fileName(), info.isDir(), info.isFile() && !info.isSymLink()});
    return seen;
}

std::vector<Seen> ByWalk(const QString& path, vqrzip::FileId* identity = nullptr) {
    std::vector<Seen> seen;
    const FolderListing listing = ListFolderEntries(path, Never);
    EXPECT_EQ(listing.failure.call, nullptr) << listing.failure.system;
    for (const FolderEntry& entry : listing.entries)
        seen.push_back({entry.name, entry.folder, entry.plainFile});
    if (identity) {
        EXPECT_TRUE(listing.known);
        *identity = listing.identity;
    }
    return seen;
}

TEST(FolderEntriesTest, ListsWhatTheToolkitListsInItsOrder) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QDir folder(work.path());
    // Names alike but for case, names past ASCII, a leading dot (hidden on
    // Linux only), folders among files.
    for (const char* name : {"b.log", "A.log", "a.LOG", "Z.txt", "\xC3\x89t\xC3\xA9.log",
                             "\xC3\xA9t\xC3\xA9.log", ".dot.log", "hidden.log", "10.log", "9.log"})
        WriteFile(folder.filePath(QString::fromUtf8(name)), "line\n");
    for (const char* name : {"sub", "Sub2", "a"}) ASSERT_TRUE(folder.mkdir(QString::fromUtf8(name)));
#ifdef _WIN32
    ASSERT_TRUE(SetFileAttributesW(
        reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(folder.filePath("hidden.log")).utf16()),
        FILE_ATTRIBUTE_HIDDEN));
#else
    // What is neither file nor folder, and links: to a folder, to a file, to
    // a FIFO, and to nothing.
    ASSERT_EQ(mkfifo(folder.filePath("pipe.log").toLocal8Bit().constData(), 0600), 0);
    ASSERT_EQ(symlink("sub", folder.filePath("to-sub").toLocal8Bit().constData()), 0);
    ASSERT_EQ(symlink("b.log", folder.filePath("to-b.log").toLocal8Bit().constData()), 0);
    ASSERT_EQ(symlink("pipe.log", folder.filePath("to-pipe.log").toLocal8Bit().constData()), 0);
    ASSERT_EQ(symlink("nowhere", folder.filePath("dangling.log").toLocal8Bit().constData()), 0);
#endif
    const std::vector<Seen> expected = ByToolkit(work.path());
    // Fewer where names alike but for case are one file.
    ASSERT_GE(expected.size(), 8u);
    vqrzip::FileId read;
    EXPECT_EQ(ByWalk(work.path(), &read), expected);
    // Which folder was read, as the file layer names folders.
    vqrzip::FileId named;
    ASSERT_TRUE(vqrzip::PathIdentity(
        reinterpret_cast<const vqrzip::WideChar*>(QDir::toNativeSeparators(work.path()).utf16()), &named));
    EXPECT_TRUE(vqrzip::SameFile(read, named));
}

// What cannot be read as a folder is no empty folder: the failure says why.
TEST(FolderEntriesTest, AFolderThatCannotBeReadSaysWhy) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString file = work.filePath("file.log");
    WriteFile(file, "line\n");
    for (const QString& path : {work.filePath("missing"), file}) {
        SCOPED_TRACE(path.toStdString());
        const FolderListing listing = ListFolderEntries(path, Never);
        EXPECT_TRUE(listing.entries.empty());
        EXPECT_NE(listing.failure.call, nullptr);
        EXPECT_NE(listing.failure.system, 0);
    }
    EXPECT_TRUE(ByWalk(work.path()).size() == 1);
}

}  // namespace
