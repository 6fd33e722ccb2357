#include "root_entries.h"

#include <QDir>
#include <QFileInfo>

#include "console/console.h"
#include "failure_cause.h"
#include "library_bridge.h"
#include "listing.h"
#include "vqrzip/file_layer.h"

const Listing APPLICATION_LISTING = {".brimo_directory", "directory_listing.txt", false,
                                     "Adding directory listing", "Error getting directory listing."};
const Listing DEBUG_LOG_LISTING = {".bri_mo_directory", "brimo_directory_listing.txt", true,
                                   "Adding bri_mo directory listing",
                                   "Error getting bri_mo directory listing."};

namespace {

// Creates the entry `entryName` and compresses the whole of `sourcePath`
// into it, with the one report of a root entry that cannot be staged. An
// entry that cannot be made at all is ZIP_ERR_FILE, as for a source that
// cannot be opened.
int StageRootEntry(vqrzip::ZIP_File& archive, const char* entryName, const QString& sourcePath) {
    vqrzip::ZIP_FileEntry* entry = archive.CreateEntry(Wide(QString::fromLatin1(entryName)));
    vqrzip::ZIP_Error failure(vqrzip::ZIP_ERR_FILE);
    if (entry) {
        entry->SetProgress(StopOnInterrupt());
        if (entry->CompressFile(Wide(QDir::toNativeSeparators(sourcePath)), WHOLE_FILE) == vqrzip::ZIP_OK)
            return vqrzip::ZIP_OK;
        failure = entry->Error();
    }
    PrintMessage(QStringLiteral("zip file compress failed %1").arg(failure.code));
    if (!failure.Path()) failure.SetPath(Wide(QDir::toNativeSeparators(sourcePath)));
    PrintCause(failure);
    return failure.code;
}

}  // namespace

bool MakeListing(const Listing& listing, const QString& folder) {
    const QString listingFile = QString::fromLatin1(listing.workingFile);
    if (folder.isEmpty())
        return WriteListingNote(QStringLiteral("TEMP is not set: there is no bri_mo directory to list.\n"),
                                listingFile);
    return WriteListing(QDir::toNativeSeparators(folder), listing.recursive, listingFile);
}

int StageListing(vqrzip::ZIP_File& archive, const Listing& listing) {
    PrintVerbose(QString::fromLatin1(listing.addingMessage));
    const QString listingFile = QString::fromLatin1(listing.workingFile);
    const int result = StageRootEntry(archive, listing.entryName, listingFile);
    if (result == vqrzip::ZIP_OK) vqrzip::FileDelete(Wide(listingFile));
    return result;
}

int StageSettings(vqrzip::ZIP_File& archive, const QString& settingsPath) {
    if (!QFileInfo::exists(settingsPath)) {
        PrintVerbose(QStringLiteral("No persistent store file found."));
        return vqrzip::ZIP_OK;
    }
    PrintVerbose(QStringLiteral("Adding INI file"));
    return StageRootEntry(archive, "BRIMO.ini", settingsPath);
}
