// Quillom: gathers BRIMO's debug and user logs into one ZIP archive beside the
// executable, for the user to hand to support. This is the run from start to
// exit; run/ holds its parts, listing/ the listings, walk/ the walk of a log
// tree. Every file the run makes has one owner that removes it on every way
// out unless it is kept, an interrupt and a shortage of memory included.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QString>
#include <QtGlobal>

#include <new>
#include <utility>

#include "console/console.h"
#include "console/interrupt.h"
#include "listing/listing.h"
#include "platform/fixed_paths.h"
#include "platform/heap.h"
#include "console/failure_cause.h"
#include "run/root_entries.h"
#include "run/unfinished_archive.h"
#include "platform/wide.h"
#include "vqrzip/file_layer.h"
#include "vqrzip/zip_file.h"
#include "walk/collector.h"

namespace {

const char USER_LOG_PATH[] = "C:\\vqrsystem\\kd\\log";
const char SETTINGS_PATH[] = "C:\\ProgramData\\Dravik-Solm\\BRIMO.ini";

// Where the logs are. The debug-log path is empty when TEMP is not set; the
// folders are empty where none was found.
struct LogFolders {
    QString debugLogPath;
    QString debugLogs;
    QString userLogs;
};

// The run's end, once it is there: after the prompt, unless an interrupt
// came, which ends the run as interrupted once its owners are gone.
int EndAfterEnter(int result) {
    if (!Interrupted()) WaitForEnter();
    return result;
}

bool VerboseRequested(int argc, char* argv[]) {
    return argc == 2 && QString::fromLocal8Bit(argv[1]).startsWith(QLatin1String("-v"));
}

// `path` as the walk names it, when a folder stands there; empty otherwise.
QString FolderAt(const QString& path) {
    const QString cleaned = QDir::cleanPath(path);
    return vqrzip::FileKindOf(Wide(QDir::toNativeSeparators(cleaned))) == vqrzip::FILE_KIND_FOLDER
               ? cleaned
               : QString();
}

LogFolders FindLogFolders() {
    LogFolders logs;
    // The wide environment keeps a TEMP that the ANSI code page cannot spell.
    if (qEnvironmentVariableIsSet("TEMP")) {
        logs.debugLogPath = QStringLiteral("%1/bri_mo").arg(qEnvironmentVariable("TEMP"));
        PrintVerbose(QStringLiteral("Checking %1 dir").arg(logs.debugLogPath));
        logs.debugLogs = FolderAt(logs.debugLogPath);
        if (logs.debugLogs.isEmpty()) PrintMessage(QStringLiteral("No BRIMO debug logs found."));
    }

    const QString userLogPath = QString::fromLatin1(USER_LOG_PATH);
    PrintVerbose(QStringLiteral("Checking %1 dir").arg(userLogPath));
    logs.userLogs = FolderAt(LocateFixedPath(userLogPath));
    if (logs.userLogs.isEmpty()) PrintMessage(QStringLiteral("No BRIMO user logs found."));
    return logs;
}

QString ArchivePath(const QString& applicationDirectory) {
    QString archivePath = applicationDirectory + QDir::separator() + QStringLiteral("BRIMO_Logs_") +
                          QDateTime::currentDateTime().toString(QStringLiteral("MM-dd-yyyy_hh-mm-ss")) +
                          QStringLiteral(".zip");
    PrintVerbose(QStringLiteral("ZIP Filename = %1").arg(QString::fromLatin1(archivePath.toLatin1())));
    return archivePath;
}

// A failed debug-log walk leaves the user logs alone.
int CollectLogs(const LogFolders& logs, UnfinishedArchive& archive) {
    int result = vqrzip::ZIP_OK;
    if (!logs.debugLogs.isEmpty()) {
        PrintMessage(QStringLiteral("Gathering BRIMO debug logs..."));
        result =
            CollectDirectory(logs.debugLogs, archive.Archive(), archive.Path(), QStringLiteral("bri_mo"));
    }
    if (result == vqrzip::ZIP_OK && !logs.userLogs.isEmpty()) {
        PrintMessage(QStringLiteral("Gathering BRIMO user logs..."));
        result =
            CollectDirectory(logs.userLogs, archive.Archive(), archive.Path(), QStringLiteral("vqrsystem"));
    }
    return result;
}

// The run from its first line to its exit status.
int Run(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    if (VerboseRequested(argc, argv)) SetVerbose();

    PrintMessage(QStringLiteral("Gathering BRIMO Logs..."));
    const LogFolders logs = FindLogFolders();
    if (logs.debugLogs.isEmpty() && logs.userLogs.isEmpty()) {
        PrintMessage(QStringLiteral("No BRIMO logs found."));
        return EndAfterEnter(TOOL_FAILURE);
    }

    const QString applicationDirectory = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    UnfinishedArchive archive(ArchivePath(applicationDirectory));

    // A listing that cannot be made ends the run after the prompt; one that
    // cannot be staged ends it at once.
    const std::pair<const Listing&, QString> listings[] = {
        {APPLICATION_LISTING, applicationDirectory},
        {DEBUG_LOG_LISTING,
         logs.debugLogPath.isEmpty() ? QString() : QDir::toNativeSeparators(logs.debugLogPath)},
    };
    for (const auto& [listing, folder] : listings) {
        WorkingListing file(listing);
        if (!file.Make(folder)) {
            if (Interrupted()) return TOOL_FAILURE;
            PrintMessage(QString::fromLatin1(listing.errorMessage));
            return EndAfterEnter(TOOL_FAILURE);
        }
        const int result = StageListing(archive.Archive(), listing, file);
        if (result != vqrzip::ZIP_OK) return result;
    }

    int result = StageSettings(archive.Archive(), LocateFixedPath(QString::fromLatin1(SETTINGS_PATH)));
    if (result != vqrzip::ZIP_OK) return EndAfterEnter(result);

    result = archive.Write();
    if (result != vqrzip::ZIP_OK) return EndAfterEnter(result);

    result = CollectLogs(logs, archive);
    if (result == vqrzip::ZIP_OK) result = archive.Keep();
    // The walk has said what went wrong; a half-made archive goes.
    if (result == vqrzip::ZIP_OK)
        PrintMessage(QStringLiteral("BRIMO logs are now in %1").arg(archive.Path()));
    else
        archive.Remove();
    return EndAfterEnter(result);
}

// Memory ran out where no step could say so: what the run made has gone
// with its owners, and it ends as a failed run does, for want of memory.
// Saying so needs memory too; without it the run ends all the same.
int EndForWantOfMemory() {
    try {
        PrintCause(vqrzip::ZIP_Error(vqrzip::ZIP_ERR_MEMORY));
        return EndAfterEnter(vqrzip::ZIP_ERR_MEMORY);
    } catch (const std::bad_alloc&) {
        return vqrzip::ZIP_ERR_MEMORY;
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    // Before any other thread starts; watching may start one.
    TuneHeap();
    WatchInterrupts();
    // The library says when memory runs out; the toolkit and the standard
    // containers throw. Either way the run ends as a failed run.
    int result = vqrzip::ZIP_OK;
    try {
        result = Run(argc, argv);
    } catch (const std::bad_alloc&) {
        result = EndForWantOfMemory();
    }
    if (Interrupted()) EndInterrupted();
    return result;
}
