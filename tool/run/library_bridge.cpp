/*
 * Ties the archive library to the run: its progress callback checks for an interrupt, and a failed
 * file call becomes a ZIP_Error.
 */
#include "library_bridge.h"

#include "console/interrupt.h"
#include "vqrzip/file_layer.h"

namespace {

bool StillWanted(void*, uint32_t) {
    return !Interrupted();
}

}  // namespace

vqrzip::ZIP_Progress StopOnInterrupt() {
    return vqrzip::ZIP_Progress{&StillWanted, nullptr};
}

vqrzip::ZIP_Error LastFileFailure(int code, const QString& path) {
    // Read first, before another file call can replace it.
    const vqrzip::FileError cause = vqrzip::FileLastError();
    vqrzip::ZIP_Error failure(code, vqrzip::ZIP_DETAIL_NONE, cause.system, cause.call);
    if (!path.isEmpty()) failure.SetPath(Wide(path));
    return failure;
}
