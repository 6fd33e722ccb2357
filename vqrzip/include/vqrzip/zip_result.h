// Result codes of every archive operation that can fail, and the failure
// behind a code: which check refused, the file call that failed with the
// system's own error, and the file concerned.
#pragma once

#include <cstdint>
#include <memory>

#include "vqrzip/wide_char.h"

namespace vqrzip {

// 0, or a negative code the caller reports as it stands. -2 is not used.
enum {
    ZIP_OK = 0,
    ZIP_ERR_IO = -1,
    ZIP_ERR_SEEK = -3,
    ZIP_ERR_FILE = -4,
    ZIP_ERR_MEMORY = -5,
    ZIP_ERR_ACCESS = -6,
    ZIP_ERR_FORMAT = -7,
    ZIP_ERR_PARAM = -8,
    ZIP_ERR_NOT_OPEN = -9,
    ZIP_ERR_CANCELLED = -10,  // the caller's progress callback asked to stop
};

// Under ZIP_ERR_FORMAT, the check that refused; under ZIP_ERR_IO, a file
// that holds no archive at all.
enum {
    ZIP_DETAIL_NONE = 0,
    // Opening: the end record and the directory it declares.
    ZIP_DETAIL_END_RECORD_CUT_SHORT = 1,     // the file ends inside the end record
    ZIP_DETAIL_END_RECORD_SIGNATURE = 2,     // no end record where the search found one
    ZIP_DETAIL_MULTI_DISK = 3,               // a disk number other than 0
    ZIP_DETAIL_ENTRY_COUNTS_DIFFER = 4,      // entries on this disk and in all differ
    ZIP_DETAIL_DIRECTORY_OUT_OF_BOUNDS = 5,  // the directory runs into the end record
    ZIP_DETAIL_DIRECTORY_COUNT = 16,         // bytes left in the directory after its counted records
    // Opening: each entry's two headers.
    ZIP_DETAIL_CENTRAL_HEADER_OVERRUN = 6,    // a central header runs past the declared directory
    ZIP_DETAIL_CENTRAL_HEADER_SIGNATURE = 7,  // no central header where one should be
    ZIP_DETAIL_LOCAL_HEADER_SIGNATURE = 8,    // no whole local header where the central one points
    ZIP_DETAIL_FIELD_CUT_SHORT = 9,           // the file ends inside a name, extra field or comment
    ZIP_DETAIL_HEADERS_DIFFER = 10,           // the local and central headers disagree
    // Saving and writing anew.
    ZIP_DETAIL_NOT_IN_PLACE = 11,      // Save: the archive does not lie as an update in place needs
    ZIP_DETAIL_TOO_MANY_ENTRIES = 12,  // more than 65,535
    ZIP_DETAIL_TOO_LARGE = 13,         // the archive would reach 2 GiB
    ZIP_DETAIL_ENTRY_EMPTY = 14,       // an entry neither staged nor stored
    // Compressing.
    ZIP_DETAIL_ENTRY_TOO_LARGE = 15,  // the source, or its compressed data, reach 2 GiB
    // Opening, under ZIP_ERR_IO.
    ZIP_DETAIL_NOT_AN_ARCHIVE = 17,  // no end record anywhere it may stand
};

// A failure as the archive object and its entries keep it. `system` is the
// system's error for the file call `call` that failed (errno or
// GetLastError(); 0 and null when none did). The path is a copy of the file
// concerned, where the library knows one.
class ZIP_Error {
public:
    ZIP_Error() = default;
    explicit ZIP_Error(int failureCode, int failureDetail = ZIP_DETAIL_NONE, int systemError = 0,
                       const char* failedCall = nullptr)
        : code(failureCode), detail(failureDetail), system(systemError), call(failedCall) {}
    // A copy that cannot have memory for its path names none.
    ZIP_Error(const ZIP_Error& other);
    ZIP_Error& operator=(const ZIP_Error& other);
    ZIP_Error(ZIP_Error&& other) noexcept = default;
    ZIP_Error& operator=(ZIP_Error&& other) noexcept = default;

    int code = ZIP_OK;
    int detail = ZIP_DETAIL_NONE;
    int system = 0;
    const char* call = nullptr;

    // Null when no file is concerned, or after a cancel.
    const WideChar* Path() const { return path_.get(); }
    // Names `path` (null: none) with a copy of it.
    void SetPath(const WideChar* path);

private:
    std::unique_ptr<WideChar[]> path_;
};

// The failure of the file layer's call that has just failed on this thread
// (FileLastError), under `code`, naming `path` when one is given.
ZIP_Error FileFailure(int code, const WideChar* path = nullptr);

// The sentence for a code, or for the detail that `detail` names under the
// code it belongs to; never null. As zlib's zError, for a
// failure with no system cause.
const char* ZIP_ErrorText(int code, int detail = ZIP_DETAIL_NONE);

// What a person reads of `error`: the system's own words for its cause
// where a file call failed, else ZIP_ErrorText. UTF-8, zero-terminated, cut
// at a character's end to fit `capacity`.
void ZIP_ErrorText(const ZIP_Error& error, char* buffer, uint32_t capacity);

// Asked by long operations after each block they read or write, with how many
// bytes of the source (compressing) or of the archive (saving) were done since
// the last call. Answering false stops the operation, which then fails with
// ZIP_ERR_CANCELLED and undoes what it did as any failure does.
struct ZIP_Progress {
    bool (*report)(void* context, uint32_t bytes) = nullptr;
    void* context = nullptr;
};

}  // namespace vqrzip
