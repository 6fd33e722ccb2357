// What both of the tool's folder readers on Linux (the walk's and the
// listing's) take of a folder's entry: the same as the toolkit and `dir`,
// a leading dot hides a name, a link is followed to what it leads to, and a
// link that leads nowhere is no entry.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

// Hidden from every listing; "." and ".." among them.
inline bool IsHidden(const char* name) {
    return name[0] == '.';
}

// The status of `name` in the open `folder`, a link followed (`*linked`
// tells whether it was one). False for a link that leads nowhere, or an
// entry gone since the folder was read.
inline bool FollowedStatus(int folder, const char* name, struct stat* st, bool* linked) {
    if (fstatat(folder, name, st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    *linked = S_ISLNK(st->st_mode);
    return !*linked || fstatat(folder, name, st, 0) == 0;
}

// A file or a folder, as against a FIFO, a socket or a device.
inline bool IsFileOrFolder(const struct stat& st) {
    return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}
