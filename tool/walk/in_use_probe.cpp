#include "in_use_probe.h"

// The file layer's read-write open that shares reading only is the
// deny-write open on both platforms: it refuses a file whose owner may not
// write it (even for root on POSIX) and a file another process writes. It
// opens existing files only, so a log that went away is not recreated.
DenyingWriters::DenyingWriters(const QString& path)
    : file_(vqrzip::FileOpen(reinterpret_cast<const vqrzip::WideChar*>(path.utf16()),
                             vqrzip::ACCESS_READ_WRITE, vqrzip::SHARE_READ, vqrzip::OPEN_EXISTING_FILE)) {}

DenyingWriters::~DenyingWriters() {
    vqrzip::FileClose(file_);
}

bool CanOpenDenyingWriters(QString path) {
    return DenyingWriters(path).IsOpen();
}
