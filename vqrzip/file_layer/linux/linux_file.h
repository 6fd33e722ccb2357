// What the Linux backend's files share: a handle's inside, and how a call
// records why it failed. Private to the backend.
#pragma once

#include <cstdint>
#include <memory>
#include <sys/stat.h>

#include "file_layer_shared.h"
#include "vqrzip/file_layer.h"

namespace vqrzip {

// `guard` is a read-only descriptor that carries the handle's share-mode
// locks for its whole life; `fd` is the one data moves through. A read-write
// handle on a file it did not make reads through its guard until its first
// write: most such handles never write (the in-use probe), and opening for
// writing is what costs. Until then `reopen` names the file.
struct PlatformFile {
    int fd;
    int guard;
    std::unique_ptr<char[]> reopen;
    dev_t device;
    ino_t inode;
    // The file as the open found it, good for as long as this handle has
    // not changed it: what it reads is then what was there, whatever a
    // writer outside the share modes does meanwhile.
    struct stat opened;
    bool openedCurrent;
    // The deny-write open of a small file keeps the write lease that showed
    // the file alone, instead of taking the markers (see FileOpen).
    bool leased;
    // Where a handle that holds its file alone finds it, to rename or delete
    // it (FileRenameByHandle); null for other handles.
    std::unique_ptr<char[]> named;
};

// Keep why `call` failed, for the calls that answer with false, with no
// position or with no descriptor.
inline bool Failed(int system, const char* call) {
    RecordFileError(system, call);
    return false;
}

inline uint32_t NoPosition(int system, const char* call) {
    RecordFileError(system, call);
    return FILE_POSITION_INVALID;
}

inline int NoDescriptor(int system, const char* call) {
    RecordFileError(system, call);
    return -1;
}

// UTF-16 to UTF-8 for the kernel; unpaired surrogates make the path unusable.
inline std::unique_ptr<char[]> NativePath(const WideChar* path) {
    return path ? ToUtf8(path) : nullptr;
}

// Which file `st` describes.
FileId IdOf(const struct stat& st);
// Whether the descriptor still reaches the file a name reached.
bool StillFile(int fd, dev_t device, ino_t inode);

}  // namespace vqrzip
