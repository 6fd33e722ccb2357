/*
 * Picks the most specific words a failure record allows and prints them as one line: the system's
 * text if a system error number is set, else the sentence for the detail, else the one for the
 * code. Both PrintCause overloads end in PrintLine, which puts the path in front when there is
 * one. CausePath turns a library path into a QString for callers.
 */
#include "failure_cause.h"

#include "console.h"

namespace {

// What a malformed archive broke, where the check that refused it is known.
const char* DetailWords(int detail) {
    // A detail without a case here ends in nullptr, which sends PrintCause on to CodeWords, so a
    // new detail needs its own case to be named in the output.
    switch (detail) {
        case vqrzip::ZIP_DETAIL_END_RECORD_CUT_SHORT:
            return "The archive ends inside its end record.";
        case vqrzip::ZIP_DETAIL_END_RECORD_SIGNATURE:
            return "The archive has no end record where one was found.";
        case vqrzip::ZIP_DETAIL_MULTI_DISK:
            return "The archive spans several disks.";
        case vqrzip::ZIP_DETAIL_ENTRY_COUNTS_DIFFER:
            return "The archive's end record counts its entries twice, differently.";
        case vqrzip::ZIP_DETAIL_DIRECTORY_OUT_OF_BOUNDS:
            return "The archive's central directory runs into its end record.";
        case vqrzip::ZIP_DETAIL_CENTRAL_HEADER_OVERRUN:
            return "An entry of the central directory runs past its end.";
        case vqrzip::ZIP_DETAIL_CENTRAL_HEADER_SIGNATURE:
            return "The central directory holds something that is no entry.";
        case vqrzip::ZIP_DETAIL_LOCAL_HEADER_SIGNATURE:
            return "An entry's local header is missing.";
        case vqrzip::ZIP_DETAIL_FIELD_CUT_SHORT:
            return "The archive ends inside an entry's name, extra field or comment.";
        case vqrzip::ZIP_DETAIL_HEADERS_DIFFER:
            return "An entry's local and central headers disagree.";
        case vqrzip::ZIP_DETAIL_NOT_IN_PLACE:
            return "The archive is not laid out so that entries can be added in place.";
        // The end record keeps the count in 16 bits, and 65,535 is the largest value they hold.
        case vqrzip::ZIP_DETAIL_TOO_MANY_ENTRIES:
            return "The archive would hold more than 65,535 entries.";
        case vqrzip::ZIP_DETAIL_TOO_LARGE:
            return "The archive would reach 2 GiB.";
        case vqrzip::ZIP_DETAIL_ENTRY_EMPTY:
            return "An entry holds no data.";
        case vqrzip::ZIP_DETAIL_ENTRY_TOO_LARGE:
            return "The file, or its compressed data, reaches 2 GiB.";
    }
    return nullptr;
}

// Where no system call failed and no check is named, the code says it.
const char* CodeWords(int code) {
    // Unlike DetailWords, this has words for any code, so callers need no null check.
    switch (code) {
        case vqrzip::ZIP_ERR_IO:
            return "The data could not be read or written.";
        case vqrzip::ZIP_ERR_SEEK:
            return "A position in the file could not be reached.";
        case vqrzip::ZIP_ERR_FILE:
            return "The file could not be opened, read or written whole.";
        case vqrzip::ZIP_ERR_MEMORY:
            return "There is not enough memory.";
        case vqrzip::ZIP_ERR_ACCESS:
            return "The archive is open for reading only.";
        case vqrzip::ZIP_ERR_FORMAT:
            return "The archive is malformed.";
        case vqrzip::ZIP_ERR_PARAM:
            return "An argument was not valid.";
        case vqrzip::ZIP_ERR_NOT_OPEN:
            return "The archive is not open.";
    }
    return "The operation failed.";
}

QString SystemWords(int system) {
    char words[512];
    // The buffer is read only when FileErrorText returns true; otherwise the number itself is
    // shown, as in "System error 5."
    return vqrzip::FileErrorText(system, words, sizeof words)
               ? QString::fromUtf8(words)
               : QStringLiteral("System error %1.").arg(system);
}

void PrintLine(const QString& path, const QString& words) {
    // Both values go into one arg call, which replaces in a single pass, so a path such as "a%2b"
    // keeps its "%2". With chained calls the words would land inside the path.
    PrintError(path.isEmpty() ? words : QStringLiteral("%1: %2").arg(path, words));
}

}  // namespace

void PrintCause(const vqrzip::ZIP_Error& error, const QString& path) {
    // A system number outranks the detail even when both are set; zero stands for no system error.
    if (error.system != 0) return PrintLine(path, SystemWords(error.system));
    const char* detail = DetailWords(error.detail);
    PrintLine(path, QString::fromLatin1(detail ? detail : CodeWords(error.code)));
}

void PrintCause(const vqrzip::FileError& error, const QString& path) {
    PrintLine(path, error.system != 0 ? SystemWords(error.system) : QString::fromLatin1(CodeWords(-1)));
}

QString CausePath(const vqrzip::WideChar* path, const QString& fallback) {
    // Copies up to the terminating zero, so the result outlives the library's buffer. Only a null
    // path gives the fallback; an empty one stays empty.
    return path ? QString::fromUtf16(path) : fallback;
}
