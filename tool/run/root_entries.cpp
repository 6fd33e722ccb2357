#include "root_entries.h"

#include <QDir>

#include "console/console.h"
#include "console/interrupt.h"
#include "console/failure_cause.h"
#include "vqrzip/file_layer.h"
#include "platform/wide.h"

namespace {

// Makes the entry `entryName` and compresses the whole of `source`, the
// file `sourcePath` (native separators), into it, with the one report of a
// root entry that cannot be staged. An entry that cannot be made at all is
// ZIP_ERR_FILE, as for a source that cannot be opened.
int StageRootEntry(vqrzip::ZIP_File& archive, const char* entryName, vqrzip::FileHandle source,
                   const QString& sourcePath) {
    vqrzip::ZIP_Error failure(vqrzip::ZIP_ERR_FILE);
    if (source) {
        vqrzip::ZIP_FileEntry* entry = archive.CreateEntry(Wide(QString::fromLatin1(entryName)));
        if (entry) {
            entry->SetProgress(StopOnInterrupt());
            if (entry->CompressOpenFile(source, vqrzip::ZIP_WHOLE_SOURCE) == vqrzip::ZIP_OK)
                return vqrzip::ZIP_OK;
            failure = entry->Error();
        }
    } else {
        failure = vqrzip::FileFailure(vqrzip::ZIP_ERR_FILE);
    }
    PrintMessage(QStringLiteral("zip file compress failed %1").arg(failure.code));
    if (!failure.Path()) failure.SetPath(Wide(sourcePath));
    PrintCause(failure);
    return failure.code;
}

}  // namespace

int StageListing(vqrzip::ZIP_File& archive, const Listing& listing, WorkingListing& file) {
    PrintVerbose(QString::fromLatin1(listing.addingMessage));
    const int result = StageRootEntry(archive, listing.entryName, file.File(), file.Named());
    if (result == vqrzip::ZIP_OK || result == vqrzip::ZIP_ERR_MEMORY || Interrupted())
        file.Remove();
    else
        file.Keep();
    return result;
}

int StageSettings(vqrzip::ZIP_File& archive, const QString& settingsPath) {
    const QString nativePath = QDir::toNativeSeparators(settingsPath);
    const vqrzip::ScopedFile settings(vqrzip::FileOpen(Wide(nativePath), vqrzip::ACCESS_READ,
                                                       vqrzip::SHARE_READ, vqrzip::OPEN_EXISTING_FILE));
    if (!settings && vqrzip::FailureKind(vqrzip::FileLastError()) == vqrzip::FILE_FAILURE_MISSING) {
        PrintVerbose(QStringLiteral("No persistent store file found."));
        return vqrzip::ZIP_OK;
    }
    PrintVerbose(QStringLiteral("Adding INI file"));
    return StageRootEntry(archive, "BRIMO.ini", settings.Get(), nativePath);
}
