// Quillom: gathers BRIMO's debug and user logs into one ZIP archive beside the
// executable, for the user to hand to support. This is the run from start to
// exit; run/ holds its parts, walk/ the walk of a log tree.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QString>
#include <QtGlobal>

#include <new>
#include <utility>

#include "console/console.h"
#include "console/interrupt.h"
#include "platform/fixed_paths.h"
#include "platform/heap.h"
#include "run/failure_cause.h"
#include "run/root_entries.h"
#include "run/unfinished_archive.h"
#include "vqrzip/zip_file.h"
#include "walk/collector.h"

namespace {

const char USER_LOG_PATH[] = "C:\\vqrsystem\\kd\\log";
const char SETTINGS_PATH[] = "C:\\ProgramData\\Dravik-Solm\\BRIMO.ini";

// Where the logs are. The debug-log path is empty when TEMP is not set.
struct LogFolders {
    QString debugLogPath;
    QDir debugLogs;
    QDir userLogs;
    bool debugLogsFound = false;
    bool userLogsFound = false;
};

// Every exit goes through here: an interrupted run ends as interrupted,
// whatever step noticed it.
int End(int result) {
    EndIfInterrupted();
    return result;
}

int EndAfterEnter(int result) {
    EndIfInterrupted();
    WaitForEnter();
    return result;
}

bool VerboseRequested(int argc, char* argv[]) {
    return argc == 2 && QString::fromLocal8Bit(argv[1]).startsWith(QLatin1String("-v"));
}

LogFolders FindLogFolders() {
    LogFolders logs;
    // The wide environment keeps a TEMP that the ANSI code page cannot spell.
    if (qEnvironmentVariableIsSet("TEMP")) {
        logs.debugLogPath = QStringLiteral("%1/bri_mo").arg(qEnvironmentVariable("TEMP"));
        PrintVerbose(QStringLiteral("Checking %1 dir").arg(logs.debugLogPath));
        logs.debugLogsFound = logs.debugLogs.cd(logs.debugLogPath);
        if (!logs.debugLogsFound) PrintMessage(QStringLiteral("No BRIMO debug logs found."));
    }

    const QString userLogPath = QString::fromLatin1(USER_LOG_PATH);
    PrintVerbose(QStringLiteral("Checking %1 dir").arg(userLogPath));
    logs.userLogsFound = logs.userLogs.cd(LocateFixedPath(userLogPath));
    if (!logs.userLogsFound) PrintMessage(QStringLiteral("No BRIMO user logs found."));
    return logs;
}

QString ArchivePath(const QString& applicationDirectory) {
    const QString archivePath = applicationDirectory + QDir::separator() + QStringLiteral("BRIMO_Logs_") +
                                QDateTime::currentDateTime().toString(QStringLiteral("MM-dd-yyyy_hh-mm-ss")) +
                                QStringLiteral(".zip");
    PrintVerbose(QStringLiteral("ZIP Filename = %1").arg(QString::fromLatin1(archivePath.toLatin1())));
    return archivePath;
}

// A failed debug-log walk leaves the user logs alone.
int CollectLogs(const LogFolders& logs, const QString& archivePath) {
    int result = vqrzip::ZIP_OK;
    if (logs.debugLogsFound) {
        PrintMessage(QStringLiteral("Gathering BRIMO debug logs..."));
        result = CollectDirectory(logs.debugLogs, archivePath, QStringLiteral("bri_mo"), 1);
    }
    if (result == vqrzip::ZIP_OK && logs.userLogsFound) {
        PrintMessage(QStringLiteral("Gathering BRIMO user logs..."));
        result = CollectDirectory(logs.userLogs, archivePath, QStringLiteral("vqrsystem"), 1);
    }
    return result;
}

// Memory ran out where no step could say so: what the run made goes, and it
// ends as a failed run does, for want of memory. Saying so needs memory too;
// without it the run ends all the same.
int EndForWantOfMemory() {
    RemoveRegistered();
    try {
        PrintCause(vqrzip::ZIP_Error(vqrzip::ZIP_ERR_MEMORY));
        return EndAfterEnter(vqrzip::ZIP_ERR_MEMORY);
    } catch (const std::bad_alloc&) {
        return End(vqrzip::ZIP_ERR_MEMORY);
    }
}

// The run from its first line to its exit.
int Run(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    if (VerboseRequested(argc, argv)) SetVerbose();
    vqrzip::ZIP_File archive;

    PrintMessage(QStringLiteral("Gathering BRIMO Logs..."));
    const LogFolders logs = FindLogFolders();
    if (!logs.debugLogsFound && !logs.userLogsFound) {
        PrintMessage(QStringLiteral("No BRIMO logs found."));
        return EndAfterEnter(-1);
    }

    const QString applicationDirectory = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    const QString archivePath = ArchivePath(applicationDirectory);

    // A listing that cannot be made ends the run after the prompt; one that
    // cannot be staged ends it at once.
    const std::pair<const Listing&, QString> listings[] = {
        {APPLICATION_LISTING, applicationDirectory},
        {DEBUG_LOG_LISTING, logs.debugLogPath},
    };
    for (const auto& [listing, folder] : listings) {
        const QString listingFile = QString::fromLatin1(listing.workingFile);
        RemoveOnInterrupt(listingFile);
        const bool made = MakeListing(listing, folder);
        EndIfInterrupted();
        if (!made) {
            PrintMessage(QString::fromLatin1(listing.errorMessage));
            return EndAfterEnter(-1);
        }
        const int result = StageListing(archive, listing);
        if (result != vqrzip::ZIP_OK) return End(result);
        ForgetOnInterrupt(listingFile);
    }

    int result = StageSettings(archive, LocateFixedPath(QString::fromLatin1(SETTINGS_PATH)));
    if (result != vqrzip::ZIP_OK) return EndAfterEnter(result);

    RemoveOnInterrupt(UnfinishedPath(archivePath));
    result = WriteArchive(archive, archivePath);
    if (result != vqrzip::ZIP_OK) return EndAfterEnter(result);

    result = CollectLogs(logs, archivePath);
    EndIfInterrupted();
    if (result == vqrzip::ZIP_OK) result = FinishArchive(archivePath);
    // The collector has said what went wrong; a half-made archive goes.
    if (result == vqrzip::ZIP_OK)
        PrintMessage(QStringLiteral("BRIMO logs are now in %1").arg(archivePath));
    else
        RemoveUnfinished(archivePath);
    ForgetOnInterrupt(UnfinishedPath(archivePath));
    return EndAfterEnter(result);
}

}  // namespace

int main(int argc, char* argv[]) {
    // Before any other thread starts.
    WatchInterrupts();
    TuneHeap();
    // The library says when memory runs out; the toolkit and the standard
    // containers throw. Either way the run ends as a failed run.
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        return EndForWantOfMemory();
    }
}
