/*
 * Turns a library error into a line of text, led by either the error's own path or the archive's,
 * for standard error.
 */
#include "failure_cause.h"

#include "console/console.h"

namespace {

QString Line(const QString& path, const vqrzip::ZIP_Error& error) {
    char words[512];
    vqrzip::ZIP_ErrorText(error, words, sizeof words);
    const QString text = QString::fromUtf8(words);
    return path.isEmpty() ? text : QStringLiteral("%1: %2").arg(path, text);
}

}  // namespace

QString Cause(const vqrzip::ZIP_Error& error) {
    // A null path becomes an empty one, so Line leaves out the prefix.
    return Line(error.Path() ? QString::fromUtf16(error.Path()) : QString(), error);
}

void PrintCause(const vqrzip::ZIP_Error& error) {
    PrintError(Cause(error));
}

void PrintArchiveCause(const vqrzip::ZIP_Error& error, const QString& archivePath) {
    PrintError(Line(archivePath, error));
}
