#include "in_use_probe.h"

#include "platform/wide.h"

// The file layer's read-write open that shares reading only is the
// deny-write open on both platforms: it refuses a file whose owner may not
// write it (even for root on Linux) and a file another process writes. It
// opens existing files only, so a log that went away is not recreated.
vqrzip::ScopedFile OpenIfNotInUse(const QString& nativePath) {
    return vqrzip::ScopedFile(vqrzip::FileOpen(Wide(nativePath), vqrzip::ACCESS_READ_WRITE,
                                               vqrzip::SHARE_READ, vqrzip::OPEN_EXISTING_FILE));
}
