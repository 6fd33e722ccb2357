/*
 * Builds the library's failures, with or without a system cause.
 */
#include "zip_failure.h"

#include "vqrzip/file_layer.h"

namespace vqrzip {

ZIP_Error Failure(int code, int detail) {
    return ZIP_Error(code, detail);
}

ZIP_Error FileFailure(int code, const WideChar* path) {
    // Holds the last file call's cause, so call this right after the one that failed.
    const FileError cause = FileLastError();
    ZIP_Error failure(code, ZIP_DETAIL_NONE, cause.system, cause.call);
    if (path) failure.SetPath(path);
    return failure;
}

bool Fail(ZIP_Error* error, const ZIP_Error& failure) {
    *error = failure;
    return false;
}

}  // namespace vqrzip
