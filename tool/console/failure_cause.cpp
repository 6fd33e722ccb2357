#include "failure_cause.h"

#include "console/console.h"
#include "platform/wide.h"
#include "vqrzip/file_layer.h"

namespace {

void PrintLine(const QString& path, const vqrzip::ZIP_Error& error) {
    char words[512];
    vqrzip::ZIP_ErrorText(error, words, sizeof words);
    const QString text = QString::fromUtf8(words);
    PrintError(path.isEmpty() ? text : QStringLiteral("%1: %2").arg(path, text));
}

}  // namespace

void PrintCause(const vqrzip::ZIP_Error& error) {
    PrintLine(error.Path() ? QString::fromUtf16(error.Path()) : QString(), error);
}

void PrintArchiveCause(const vqrzip::ZIP_Error& error, const QString& archivePath) {
    PrintLine(archivePath, error);
}

vqrzip::ZIP_Error LastFileFailure(int code, const QString& path) {
    const vqrzip::FileError cause = vqrzip::FileLastError();
    vqrzip::ZIP_Error failure(code, vqrzip::ZIP_DETAIL_NONE, cause.system, cause.call);
    if (!path.isEmpty()) failure.SetPath(Wide(path));
    return failure;
}
