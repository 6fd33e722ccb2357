// Quillom: gathers BRIMO's debug and user logs into one ZIP archive beside the
// executable, for the user to hand to support.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QtGlobal>

#include <utility>

#include "collector.h"
#include "console.h"
#include "failure_cause.h"
#include "fixed_paths.h"
#include "interrupt.h"
#include "listing.h"
#include "staging.h"
#include "unfinished_archive.h"
#include "zip_file.h"
#include "zip_result.h"

namespace {

const char USER_LOG_PATH[] = "C:\\vqrsystem\\kd\\log";
const char SETTINGS_PATH[] = "C:\\ProgramData\\Dravik-Solm\\BRIMO.ini";

// The two listings the archive starts with, in this order.
struct Listing {
    const char* workingFile;  // in the current working folder until staged
    const char* entryName;
    bool recursive;
    const char* addingMessage;
    const char* errorMessage;
};

const Listing APPLICATION_LISTING = {".brimo_directory", "directory_listing.txt", false,
                                     "Adding directory listing", "Error getting directory listing."};
const Listing DEBUG_LOG_LISTING = {".bri_mo_directory", "brimo_directory_listing.txt", true,
                                   "Adding bri_mo directory listing",
                                   "Error getting bri_mo directory listing."};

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

// `folder` empty: there is no folder to list, as without TEMP. The listing
// says so, the archive keeps its usual entries and the user logs are still
// gathered.
bool MakeListing(const Listing& listing, const QString& folder) {
    const QString listingFile = QString::fromLatin1(listing.workingFile);
    if (folder.isEmpty())
        return WriteListingNote(QStringLiteral("TEMP is not set: there is no bri_mo directory to list.\n"),
                                listingFile);
    return WriteListing(QDir::toNativeSeparators(folder), listing.recursive, listingFile);
}

// The one report of a root entry that cannot be staged. An entry that cannot
// be made at all (no memory) is ZIP_ERR_FILE, as for a source that cannot be
// opened.
int StageRootEntry(vqrzip::ZIP_File& archive, const char* entryName, const QString& sourcePath) {
    const vqrzip::ZIP_FileEntry* entry = nullptr;
    const int result = StageFile(archive, QString::fromLatin1(entryName), sourcePath, &entry);
    if (result == vqrzip::ZIP_OK) return result;
    PrintMessage(QStringLiteral("zip file compress failed %1").arg(result));
    if (entry)
        PrintCause(entry->Error(), CausePath(entry->ErrorPath(), QDir::toNativeSeparators(sourcePath)));
    else
        PrintCause(vqrzip::ZIP_Error{vqrzip::ZIP_ERR_MEMORY}, QString());
    return result;
}

// A listing that fails to stage stays in the working folder for a look.
int StageListing(vqrzip::ZIP_File& archive, const Listing& listing) {
    PrintVerbose(QString::fromLatin1(listing.addingMessage));
    const QString listingFile = QString::fromLatin1(listing.workingFile);
    const int result = StageRootEntry(archive, listing.entryName, listingFile);
    if (result == vqrzip::ZIP_OK) QFile::remove(listingFile);
    return result;
}

int StageSettings(vqrzip::ZIP_File& archive) {
    const QString settingsPath = LocateFixedPath(QString::fromLatin1(SETTINGS_PATH));
    if (!QFileInfo::exists(settingsPath)) {
        PrintVerbose(QStringLiteral("No persistent store file found."));
        return vqrzip::ZIP_OK;
    }
    PrintVerbose(QStringLiteral("Adding INI file"));
    return StageRootEntry(archive, "BRIMO.ini", settingsPath);
}

// Writes the archive under its unfinished name, and leaves the archive object
// closed and empty for the collector's copies. A failed SaveAs leaves no
// file behind; an archive written but not readable back goes.
int WriteArchive(vqrzip::ZIP_File& archive, const QString& archivePath) {
    const QString unfinished = UnfinishedPath(archivePath);
    archive.SetProgress(StopOnInterrupt());
    int result = archive.SaveAs(Wide(unfinished), 0);
    const bool written = result == vqrzip::ZIP_OK;
    if (written) result = archive.Open(Wide(unfinished), 1);
    const vqrzip::ZIP_Error cause = archive.Error();
    archive.Close();
    if (result != vqrzip::ZIP_OK) {
        PrintMessage(QStringLiteral("zip file saveAs failed %1").arg(result));
        PrintCause(cause, archivePath);
        if (written) QFile::remove(unfinished);
    }
    return result;
}

// The archive takes its final name only once it is whole.
int FinishArchive(const QString& archivePath) {
    vqrzip::FileError cause = {0, nullptr};
    if (TakeFinalName(archivePath, &cause)) return vqrzip::ZIP_OK;
    PrintMessage(QStringLiteral("zip file saveAs failed %1").arg(vqrzip::ZIP_ERR_FILE));
    PrintCause(cause, archivePath);
    return vqrzip::ZIP_ERR_FILE;
}

// A failed debug-log walk leaves the user logs alone.
int CollectLogs(const LogFolders& logs, const vqrzip::ZIP_File& archive, const QString& archivePath) {
    int result = vqrzip::ZIP_OK;
    if (logs.debugLogsFound) {
        PrintMessage(QStringLiteral("Gathering BRIMO debug logs..."));
        result = CollectDirectory(logs.debugLogs, archive, archivePath, QStringLiteral("bri_mo"), 1);
    }
    if (result == vqrzip::ZIP_OK && logs.userLogsFound) {
        PrintMessage(QStringLiteral("Gathering BRIMO user logs..."));
        result = CollectDirectory(logs.userLogs, archive, archivePath, QStringLiteral("vqrsystem"), 1);
    }
    return result;
}

// The collector has said what went wrong; a half-made archive goes. An
// archive of an earlier run under the final name was never touched.
void ReportOutcome(int result, const QString& archivePath) {
    if (result == vqrzip::ZIP_OK)
        PrintMessage(QStringLiteral("BRIMO logs are now in %1").arg(archivePath));
    else
        QFile::remove(UnfinishedPath(archivePath));
}

}  // namespace

int main(int argc, char* argv[]) {
    // Before any other thread starts.
    WatchInterrupts();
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
    archive.Close();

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
        KeepOnInterrupt(listingFile);
    }

    int result = StageSettings(archive);
    if (result != vqrzip::ZIP_OK) return EndAfterEnter(result);

    RemoveOnInterrupt(UnfinishedPath(archivePath));
    result = WriteArchive(archive, archivePath);
    if (result != vqrzip::ZIP_OK) return EndAfterEnter(result);

    result = CollectLogs(logs, archive, archivePath);
    EndIfInterrupted();
    if (result == vqrzip::ZIP_OK) result = FinishArchive(archivePath);
    ReportOutcome(result, archivePath);
    KeepOnInterrupt(UnfinishedPath(archivePath));
    return EndAfterEnter(result);
}
