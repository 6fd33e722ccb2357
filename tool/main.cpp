// Quillom: gathers BRIMO's debug and user logs into one ZIP archive beside the
// executable, for the user to hand to support.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QtGlobal>

#include "collector.h"
#include "console.h"
#include "fixed_paths.h"
#include "listing.h"
#include "staging.h"
#include "zip_file.h"
#include "zip_result.h"

namespace {

const char kUserLogPath[] = "C:\\vqrsystem\\kd\\log";
const char kSettingsPath[] = "C:\\ProgramData\\Dravik-Solm\\BRIMO.ini";
const char kAppListingFile[] = ".brimo_directory";
const char kDebugListingFile[] = ".bri_mo_directory";

// A listing that fails to stage stays in the working directory for a look.
// When not even its staging file can be created (no room or no rights in the
// temporary folder), the run prints "zip file compress failed -4" and ends
// with ZIP_ERR_FILE at once; for the settings file, after the prompt.
int StageListing(vqrzip::ZIP_File& archive, const QString& entryName, const QString& listingFile) {
    const int result = StageFile(archive, entryName, listingFile);
    if (result == vqrzip::ZIP_OK) QFile::remove(listingFile);
    return result;
}

// Without TEMP there is no debug-log folder to list. The listing says so, the
// archive keeps its usual entries and the user logs are still gathered.
void WriteNoDebugFolderListing() {
    QFile file(QString::fromLatin1(kDebugListingFile));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        file.write("TEMP is not set: there is no bri_mo directory to list.\n");
}

int EndAfterEnter(int result) {
    WaitForEnter();
    return result;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    if (argc == 2 && QString::fromLocal8Bit(argv[1]).startsWith(QLatin1String("-v"))) SetVerbose();

    QDir debugLogDirectory;
    QDir userLogDirectory;
    QString debugLogPath;
    bool debugLogsFound = false;
    bool userLogsFound = false;
    vqrzip::ZIP_File archive;

    PrintMessage(QStringLiteral("Gathering BRIMO Logs..."));

    // The wide environment keeps a TEMP that the ANSI code page cannot spell.
    const bool tempSet = qEnvironmentVariableIsSet("TEMP");
    if (tempSet) {
        debugLogPath = QStringLiteral("%1/bri_mo").arg(qEnvironmentVariable("TEMP"));
        PrintVerbose(QStringLiteral("Checking %1 dir").arg(debugLogPath));
        debugLogsFound = debugLogDirectory.cd(debugLogPath);
        if (!debugLogsFound) PrintMessage(QStringLiteral("No BRIMO debug logs found."));
    }

    const QString userLogPath = QString::fromLatin1(kUserLogPath);
    PrintVerbose(QStringLiteral("Checking %1 dir").arg(userLogPath));
    userLogsFound = userLogDirectory.cd(LocateFixedPath(userLogPath));
    if (!userLogsFound) PrintMessage(QStringLiteral("No BRIMO user logs found."));

    if (!debugLogsFound && !userLogsFound) {
        PrintMessage(QStringLiteral("No BRIMO logs found."));
        return EndAfterEnter(-1);
    }

    const QString applicationDirectory = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    const QString archivePath = applicationDirectory + QDir::separator() + QStringLiteral("BRIMO_Logs_") +
                                QDateTime::currentDateTime().toString(QStringLiteral("MM-dd-yyyy_hh-mm-ss")) +
                                QStringLiteral(".zip");
    PrintVerbose(QStringLiteral("ZIP Filename = %1").arg(QString::fromLatin1(archivePath.toLatin1())));

    archive.Close();

    const QString appListingFile = QString::fromLatin1(kAppListingFile);
    if (!WriteListing(applicationDirectory, false, appListingFile) || !QFile::exists(appListingFile)) {
        PrintMessage(QStringLiteral("Error getting directory listing."));
        return EndAfterEnter(-1);
    }
    PrintVerbose(QStringLiteral("Adding directory listing"));
    int result = StageListing(archive, QStringLiteral("directory_listing.txt"), appListingFile);
    if (result != vqrzip::ZIP_OK) {
        PrintMessage(QStringLiteral("zip file compress failed %1").arg(result));
        return result;
    }

    const QString debugListingFile = QString::fromLatin1(kDebugListingFile);
    bool listed = true;
    if (tempSet)
        listed = WriteListing(QDir::toNativeSeparators(debugLogPath), true, debugListingFile);
    else
        WriteNoDebugFolderListing();
    if (!listed || !QFile::exists(debugListingFile)) {
        PrintMessage(QStringLiteral("Error getting bri_mo directory listing."));
        return EndAfterEnter(-1);
    }
    PrintVerbose(QStringLiteral("Adding bri_mo directory listing"));
    result = StageListing(archive, QStringLiteral("brimo_directory_listing.txt"), debugListingFile);
    if (result != vqrzip::ZIP_OK) {
        PrintMessage(QStringLiteral("zip file compress failed %1").arg(result));
        return result;
    }

    const QString settingsPath = LocateFixedPath(QString::fromLatin1(kSettingsPath));
    if (QFileInfo::exists(settingsPath)) {
        PrintVerbose(QStringLiteral("Adding INI file"));
        result = StageFile(archive, QStringLiteral("BRIMO.ini"), settingsPath);
        if (result != vqrzip::ZIP_OK) {
            PrintMessage(QStringLiteral("zip file compress failed %1").arg(result));
            return EndAfterEnter(result);
        }
    } else {
        PrintVerbose(QStringLiteral("No persistent store file found."));
    }

    result = archive.SaveAs(Wide(archivePath), 1);
    if (result != vqrzip::ZIP_OK) {
        PrintMessage(QStringLiteral("zip file saveAs failed %1").arg(result));
        return EndAfterEnter(result);
    }
    archive.Close();

    result = vqrzip::ZIP_OK;
    if (debugLogsFound) {
        PrintMessage(QStringLiteral("Gathering BRIMO debug logs..."));
        result = CollectDirectory(debugLogDirectory, archive, archivePath, QStringLiteral("bri_mo"), 1);
    }
    if (result == vqrzip::ZIP_OK && userLogsFound) {
        PrintMessage(QStringLiteral("Gathering BRIMO user logs..."));
        result = CollectDirectory(userLogDirectory, archive, archivePath, QStringLiteral("vqrsystem"), 1);
    }

    if (result != vqrzip::ZIP_OK) {
        if (QFile::exists(archivePath)) QFile::remove(archivePath);
    } else {
        PrintMessage(QStringLiteral("BRIMO logs are now in %1").arg(archivePath));
    }
    return EndAfterEnter(result);
}
