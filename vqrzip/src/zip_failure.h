// How the library's inside makes the failures it keeps (zip_result.h).
// Private to the library.
#pragma once

#include "vqrzip/zip_result.h"

namespace vqrzip {

// A failure of the library's own, with no system cause; `detail` under
// ZIP_ERR_FORMAT.
ZIP_Error Failure(int code, int detail = ZIP_DETAIL_NONE);
// Puts `failure` into `error`, for routines that answer false.
bool Fail(ZIP_Error* error, const ZIP_Error& failure);

}  // namespace vqrzip
