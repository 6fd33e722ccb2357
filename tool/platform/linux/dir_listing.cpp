// No command interpreter here: the listing is written directly, in the layout
// `dir` uses, so that support reads the same kind of listing from every
// platform.
#include "platform/dir_listing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <new>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <vector>

#include "platform/folder_entries.h"
#include "platform/linux/entry_status.h"

namespace {

struct Totals {
    qint64 files = 0;
    qint64 bytes = 0;
    qint64 dirs = 0;
};

// A count with its thousands grouped by commas, as `dir` prints it in the
// United States; written by hand, since it is asked once per entry.
QByteArray Grouped(qint64 number) {
    char digits[32];
    char* end = digits + sizeof digits;
    char* at = end;
    quint64 rest = number < 0 ? 0 : static_cast<quint64>(number);
    int inGroup = 0;
    do {
        if (inGroup++ == 3) {
            *--at = ',';
            inGroup = 1;
        }
        *--at = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    return QByteArray(at, end - at);
}

// `text` right-aligned in a field of `width`, as QString::arg pads it.
QByteArray RightAligned(const QByteArray& text, qsizetype width) {
    return text.size() >= width ? text : QByteArray(width - text.size(), ' ') + text;
}

QByteArray FileCountLine(const Totals& totals) {
    return RightAligned(QByteArray::number(totals.files), 16) + " File(s) " +
           RightAligned(Grouped(totals.bytes), 14) + " bytes";
}

// Asked of the file system itself: the mount table may not show the folder
// (a chroot, a container), and the count must not come out negative.
qint64 BytesFree(const QString& directory) {
    struct statvfs fs;
    if (statvfs(QFile::encodeName(directory).constData(), &fs) != 0) return 0;
    return static_cast<qint64>(fs.f_bavail) * static_cast<qint64>(fs.f_frsize);
}

QByteArray FreeSpaceLine(const Totals& totals, const QString& directory) {
    return RightAligned(QByteArray::number(totals.dirs), 16) + " Dir(s) " +
           RightAligned(Grouped(BytesFree(directory)), 15) + " bytes free";
}

// Entries' last-write times as `dir` shows them: "MM/dd/yyyy  hh:mm AM".
// localtime_r reads the zone once per process; Qt's local times ask the file
// system again for every entry. Entries of a folder are mostly written within
// the same minute, so the last stamp made is kept for the seconds it covers.
class Stamps {
public:
    const QByteArray& Of(time_t written) {
        if (written >= from_ && written < until_) return stamp_;
        struct tm local;
        stamp_.clear();
        from_ = until_ = 0;
        if (!localtime_r(&written, &local)) return stamp_;
        const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
        char text[] = "MM/dd/yyyy  hh:mm AM";
        Put(text, local.tm_mon + 1, 2);
        Put(text + 3, local.tm_mday, 2);
        Put(text + 6, local.tm_year + 1900, 4);
        Put(text + 12, hour, 2);
        Put(text + 15, local.tm_min, 2);
        text[18] = local.tm_hour < 12 ? 'A' : 'P';
        stamp_ = QByteArray(text, sizeof text - 1);
        // The same local minute, while the zone's offset stays as it is.
        from_ = written - local.tm_sec;
        until_ = from_ + 60;
        return stamp_;
    }

private:
    // `value` in `width` decimal digits, zeros in front.
    static void Put(char* at, int value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
    }

    QByteArray stamp_;
    time_t from_ = 0;
    time_t until_ = 0;
};

// What the listing shows of one entry.
struct EntryStatus {
    QString name;
    bool isDir;
    bool linked;
    qint64 size;
    time_t written;
};

// The entry `name` of the open `folder`, links followed. False for what the
// listing leaves out: entries gone since the folder was read, broken links,
// and what is neither file nor folder (FIFOs, sockets, devices).
bool StatusOf(int folder, const char* name, EntryStatus* entry) {
    struct stat st;
    if (!FollowedStatus(folder, name, &st, &entry->linked) || !IsFileOrFolder(st)) return false;
    entry->name = QFile::decodeName(name);
    entry->isDir = S_ISDIR(st.st_mode);
    entry->size = static_cast<qint64>(st.st_size);
    entry->written = st.st_mtime;
    return true;
}

// A folder to list, with when it and its parent were last written where
// the listing has seen them already: its "." and ".." entries, which need
// no second look.
struct Place {
    QString path;
    time_t written = 0;
    time_t parentWritten = 0;
    bool seen = false;
    bool parentSeen = false;
};

// A folder's entries in `dir`'s order here: by name without regard to case,
// sorted from the order the folder gives them as the toolkit's folder
// listings sort them, so that names alike but for case come in the same
// order too. Hidden entries (a leading dot) are left out, but for "." and
// "..".
std::vector<EntryStatus> ReadEntries(const Place& place, const ListingContext& context) {
    std::vector<EntryStatus> entries;
    DIR* folder = opendir(QFile::encodeName(place.path).constData());
    if (!folder) return entries;
    // A folder of a million entries takes seconds: giving up cuts it short.
    // A stream of its own: readdir is safe on it whatever other threads read.
    while (const dirent* found = readdir(folder)) {  // NOLINT(concurrency-mt-unsafe)
        if (context.Stopping()) break;
        const char* name = found->d_name;
        const bool dot = std::strcmp(name, ".") == 0;
        const bool dotDot = std::strcmp(name, "..") == 0;
        EntryStatus entry;
        if ((dot && place.seen) || (dotDot && place.parentSeen)) {
            entry = EntryStatus{QString::fromLatin1(name), true, false, 0,
                                dot ? place.written : place.parentWritten};
            entries.push_back(entry);
        } else if ((!IsHidden(name) || dot || dotDot) && StatusOf(dirfd(folder), name, &entry)) {
            entries.push_back(entry);
        }
    }
    closedir(folder);
    if (context.Stopping()) return entries;
    SortFolderEntries(entries);
    return entries;
}

// One folder's block of the listing and the sub-folders to descend into:
// linked folders are shown but not entered, so a cycle of links cannot
// recurse without end.
struct FolderBlock {
    QByteArray text;
    Totals here;
    std::vector<Place> subFolders;
};

FolderBlock ReadFolder(const Place& place, const ListingContext& context) {
    FolderBlock result;
    QByteArray& out = result.text;
    out += "\n Directory of " + QDir::toNativeSeparators(place.path).toUtf8() + "\n\n";
    Totals& here = result.here;
    Stamps stamps;
    const std::vector<EntryStatus> entries = ReadEntries(place, context);
    time_t written = place.written;
    for (const EntryStatus& entry : entries)
        if (entry.name == QLatin1String(".")) written = entry.written;
    for (const EntryStatus& entry : entries) {
        if (context.Stopping()) break;
        out += stamps.Of(entry.written);
        if (entry.isDir) {
            ++here.dirs;
            out += entry.linked ? "    <SYMLINKD>     " : "    <DIR>          ";
            if (!entry.linked && entry.name != QLatin1String(".") && entry.name != QLatin1String(".."))
                result.subFolders.push_back(
                    Place{place.path + QLatin1Char('/') + entry.name, entry.written, written, true, true});
        } else {
            ++here.files;
            here.bytes += entry.size;
            out += RightAligned(Grouped(entry.size), 18) + ' ';
        }
        out += entry.name.toUtf8() + '\n';
    }
    out += FileCountLine(here) + '\n';
    return result;
}

void Add(Totals& to, const Totals& more) {
    to.files += more.files;
    to.bytes += more.bytes;
    to.dirs += more.dirs;
}

// Folders one after another, each with everything below it, depth first:
// one share of a listing, read on another thread into memory.
struct Subtrees {
    std::vector<Place> places;
    QByteArray text;
    Totals totals;
    // The share ran out of memory; the thread that waits for it says so.
    bool outOfMemory = false;

    void Run(const ListingContext& context) {
        try {
            for (const Place& place : places) List(place, context);
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
    }

private:
    // Giving up cuts the share short; the listing is then dropped.
    void List(const Place& place, const ListingContext& context) {
        if (context.Stopping()) return;
        const FolderBlock folder = ReadFolder(place, context);
        text += folder.text;
        Add(totals, folder.here);
        for (const Place& subFolder : folder.subFolders) List(subFolder, context);
    }
};

// How many shares the sub-folders of a fork are cut into: a few for every
// thread the caller may run them on, so that a large subtree in one share
// leaves the other threads the rest.
const size_t SHARES = 32;

// Writes a folder's block, adds its counts to `overall` and, when asked,
// descends depth first. Where the walk first forks, the sub-folders are
// shared out in runs of neighbours, each listed whole by one of the
// caller's tasks, and written in order. False once the listing is given up.
bool ListFolder(ListingContext& context, const Place& place, bool recursive, Totals& overall) {
    if (context.Stopping()) return false;
    const FolderBlock folder = ReadFolder(place, context);
    if (!context.Take(folder.text)) return false;
    Add(overall, folder.here);
    if (!recursive) return true;
    if (folder.subFolders.size() == 1)
        return ListFolder(context, folder.subFolders.front(), recursive, overall);

    const size_t shares = std::min(folder.subFolders.size(), SHARES);
    std::vector<Subtrees> listed(shares);
    std::vector<std::function<void()>> tasks;
    for (size_t i = 0; i < shares; ++i) {
        const size_t first = folder.subFolders.size() * i / shares;
        const size_t last = folder.subFolders.size() * (i + 1) / shares;
        Subtrees& share = listed[i];
        share.places.assign(folder.subFolders.begin() + static_cast<std::ptrdiff_t>(first),
                            folder.subFolders.begin() + static_cast<std::ptrdiff_t>(last));
        tasks.emplace_back([&share, &context] { share.Run(context); });
    }
    context.RunAll(tasks);
    bool going = true;
    for (const Subtrees& share : listed) {
        if (share.outOfMemory) throw std::bad_alloc();
        going = going && !context.Stopping() && context.Take(share.text);
        if (going) Add(overall, share.totals);
    }
    return going;
}

}  // namespace

bool ListDirectory(const QString& directory, bool recursive, ListingContext& context, QString* complaint) {
    const QFileInfo folder(directory);
    if (!folder.isDir()) {
        *complaint = QStringLiteral("File Not Found");
        return true;
    }
    const QString path = folder.absoluteFilePath();
    Totals overall;
    if (!ListFolder(context, Place{path}, recursive, overall) || context.Stopping()) return false;
    QByteArray tail;
    if (recursive) tail += "\n     Total Files Listed:\n" + FileCountLine(overall) + '\n';
    tail += FreeSpaceLine(overall, path) + '\n';
    return context.Take(tail);
}

QByteArray ListingText(const QString& note) {
    return note.toUtf8();
}
