/*
 * Gives errors their copies and their English sentences. A failure is told by the most exact cause
 * known: the system's own message when there is a system error, else the sentence of the detail,
 * else that of the code. The sentences are string literals, so the pointers handed out stay valid
 * and are not the caller's to free.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "vqrzip/file_layer.h"
#include "vqrzip/zip_result.h"
#include "zip_paths.h"

namespace vqrzip {

namespace {

// What a malformed archive broke, where the check that refused it is known.
const char* DetailText(int detail) {
    // ZIP_DETAIL_NONE has no case here and falls through to null, which makes the caller use the
    // code's sentence.
    switch (detail) {
        case ZIP_DETAIL_END_RECORD_CUT_SHORT:
            return "The archive ends inside its end record.";
        case ZIP_DETAIL_END_RECORD_SIGNATURE:
            return "The archive has no end record where one was found.";
        case ZIP_DETAIL_MULTI_DISK:
            return "The archive spans several disks.";
        case ZIP_DETAIL_ENTRY_COUNTS_DIFFER:
            return "The archive's end record counts its entries twice, differently.";
        case ZIP_DETAIL_DIRECTORY_OUT_OF_BOUNDS:
            return "The archive's central directory runs into its end record.";
        case ZIP_DETAIL_DIRECTORY_COUNT:
            return "The archive's central directory holds more than its end record counts.";
        case ZIP_DETAIL_CENTRAL_HEADER_OVERRUN:
            return "An entry of the central directory runs past its end.";
        case ZIP_DETAIL_CENTRAL_HEADER_SIGNATURE:
            return "The central directory holds something that is no entry.";
        case ZIP_DETAIL_LOCAL_HEADER_SIGNATURE:
            return "An entry's local header is missing.";
        case ZIP_DETAIL_FIELD_CUT_SHORT:
            return "The archive ends inside an entry's name, extra field or comment.";
        case ZIP_DETAIL_HEADERS_DIFFER:
            return "An entry's local and central headers disagree.";
        case ZIP_DETAIL_NOT_IN_PLACE:
            return "The archive is not laid out so that entries can be added in place.";
        case ZIP_DETAIL_TOO_MANY_ENTRIES:
            return "The archive would hold more than 65,535 entries.";
        case ZIP_DETAIL_TOO_LARGE:
            return "The archive would reach 2 GiB.";
        case ZIP_DETAIL_ENTRY_EMPTY:
            return "An entry holds no data.";
        case ZIP_DETAIL_ENTRY_TOO_LARGE:
            return "The file, or its compressed data, reaches 2 GiB.";
        case ZIP_DETAIL_NOT_AN_ARCHIVE:
            return "The file is not a ZIP archive.";
    }
    return nullptr;
}

// The code a detail is told under.
int DetailCode(int detail) {
    // Details go with ZIP_ERR_FORMAT, except that a file which is no archive at all is told under
    // ZIP_ERR_IO.
    return detail == ZIP_DETAIL_NOT_AN_ARCHIVE ? ZIP_ERR_IO : ZIP_ERR_FORMAT;
}

const char* CodeText(int code) {
    switch (code) {
        case ZIP_OK:
            return "No error.";
        case ZIP_ERR_IO:
            return "The data could not be read or written.";
        case ZIP_ERR_SEEK:
            return "A position in the file could not be reached.";
        case ZIP_ERR_FILE:
            return "The file could not be opened, read or written whole.";
        case ZIP_ERR_MEMORY:
            return "There is not enough memory.";
        case ZIP_ERR_ACCESS:
            return "The archive is open for reading only.";
        case ZIP_ERR_FORMAT:
            return "The archive is malformed.";
        case ZIP_ERR_PARAM:
            return "An argument was not valid.";
        case ZIP_ERR_NOT_OPEN:
            return "The archive is not open.";
        case ZIP_ERR_CANCELLED:
            return "The operation was cancelled.";
    }
    // Reached by a code without a sentence, so the result is not null.
    return "The operation failed.";
}

}  // namespace

// The path is owned, so each copy of an error gets a path of its own and can outlive the one it
// came from.
ZIP_Error::ZIP_Error(const ZIP_Error& other)
    : code(other.code),
      detail(other.detail),
      system(other.system),
      call(other.call),
      path_(CopyPath(other.path_.get())) {}

ZIP_Error& ZIP_Error::operator=(const ZIP_Error& other) {
    if (this != &other) {
        code = other.code;
        detail = other.detail;
        system = other.system;
        call = other.call;
        path_ = CopyPath(other.path_.get());
    }
    return *this;
}

void ZIP_Error::SetPath(const WideChar* path) {
    // The copy is made before the old path is let go, so an error may be handed its own path.
    path_ = CopyPath(path);
}

const char* ZIP_ErrorText(int code, int detail) {
    // A detail counts only under its own code: ZIP_ERR_FORMAT with ZIP_DETAIL_TOO_LARGE gives the
    // 2 GiB sentence, while ZIP_ERR_MEMORY with the same detail gives the memory one.
    const char* words = code == DetailCode(detail) ? DetailText(detail) : nullptr;
    return words ? words : CodeText(code);
}

void ZIP_ErrorText(const ZIP_Error& error, char* buffer, uint32_t capacity) {
    // Nothing can be written, not even the terminator; further down, `capacity - 1` would wrap to
    // 4,294,967,295.
    if (capacity == 0) return;
    if (error.system != 0) {
        // A system error without a message is told by its number.
        if (!FileErrorText(error.system, buffer, capacity))
            snprintf(buffer, capacity, "System error %d.", error.system);
        return;
    }
    const char* words = ZIP_ErrorText(error.code, error.detail);
    // Leaves room for the terminator: with a capacity of 6, "No error." becomes "No er" and a
    // zero.
    const size_t length = std::min<size_t>(strlen(words), capacity - 1);
    // The sentences are ASCII, so any cut ends on a character.
    memcpy(buffer, words, length);
    buffer[length] = 0;
}

}  // namespace vqrzip
