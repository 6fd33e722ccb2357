// No command interpreter here: the listing is written directly, in the layout
// `dir` uses, so that support reads the same kind of listing from every
// platform.
#include "listing.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTextStream>

#include <cstdio>
#include <sys/statvfs.h>

namespace {

struct Totals {
    qint64 files = 0;
    qint64 bytes = 0;
    qint64 dirs = 0;
};

QString Grouped(qint64 number) {
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(number);
}

QString FileCountLine(const Totals& totals) {
    return QStringLiteral("%1 File(s) %2 bytes").arg(totals.files, 16).arg(Grouped(totals.bytes), 14);
}

// Asked of the file system itself: the mount table may not show the folder
// (a chroot, a container), and the count must not come out negative.
qint64 BytesFree(const QString& directory) {
    struct statvfs fs;
    if (statvfs(QFile::encodeName(directory).constData(), &fs) != 0) return 0;
    return static_cast<qint64>(fs.f_bavail) * static_cast<qint64>(fs.f_frsize);
}

QString FreeSpaceLine(const Totals& totals, const QString& directory) {
    return QStringLiteral("%1 Dir(s) %2 bytes free")
        .arg(totals.dirs, 16)
        .arg(Grouped(BytesFree(directory)), 15);
}

// One folder's block; adds its counts to `overall` and descends when asked.
// Linked folders are shown but not entered, so a cycle of links cannot
// recurse without end.
void ListFolder(QTextStream& out, const QString& path, bool recursive, Totals& overall) {
    const QDir folder(path, QString(), QDir::Name | QDir::IgnoreCase, QDir::AllEntries);
    const QFileInfoList entries = folder.entryInfoList();
    out << "\n Directory of " << QDir::toNativeSeparators(path) << "\n\n";

    Totals here;
    QStringList subFolders;
    for (const QFileInfo& entry : entries) {
        const QString stamp = entry.lastModified().toString(QStringLiteral("MM/dd/yyyy  hh:mm AP"));
        const QString name = entry.fileName();
        if (entry.isDir()) {
            ++here.dirs;
            const bool linked = entry.isSymLink();
            out << stamp << (linked ? "    <SYMLINKD>     " : "    <DIR>          ") << name << '\n';
            if (!linked && name != QLatin1String(".") && name != QLatin1String(".."))
                subFolders << entry.absoluteFilePath();
        } else {
            ++here.files;
            here.bytes += entry.size();
            out << stamp << QStringLiteral("%1 ").arg(Grouped(entry.size()), 18) << name << '\n';
        }
    }
    out << FileCountLine(here) << '\n';
    overall.files += here.files;
    overall.bytes += here.bytes;
    overall.dirs += here.dirs;
    if (!recursive) return;
    for (const QString& subFolder : subFolders) ListFolder(out, subFolder, recursive, overall);
}

}  // namespace

bool WriteListing(const QString& directory, bool recursive, const QString& listingFile) {
    // Like a redirection, the file is made before the folder is looked at.
    QFile file(listingFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "Access is denied.\n");
        return true;
    }
    QTextStream out(&file);
    const QFileInfo folder(directory);
    if (!folder.isDir()) {
        std::fprintf(stderr, "File Not Found\n");
        return true;
    }
    const QString path = folder.absoluteFilePath();
    Totals overall;
    ListFolder(out, path, recursive, overall);
    if (recursive) out << "\n     Total Files Listed:\n" << FileCountLine(overall) << '\n';
    out << FreeSpaceLine(overall, path) << '\n';
    return true;
}
