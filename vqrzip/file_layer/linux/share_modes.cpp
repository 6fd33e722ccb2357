// The share modes of Windows made of what Linux has: record locks on marker
// bytes between the handles of this layer, and file leases that see every
// other program's handles.
#include "linux/share_modes.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace vqrzip {

namespace {

// Share modes between library handles are advisory open-file-description
// locks on two marker bytes far beyond any data offset. Every handle holds a
// lock on OPEN_MARKER; a handle that denies others anything (it writes, or
// shares nothing) also holds one on EXCLUSIVE_MARKER. A new handle first
// registers its own locks and only then looks for conflicting ones, so of two
// racing opens at least one sees the other. A file system without such locks
// leaves the share modes unenforced rather than the file unopenable.
const off_t OPEN_MARKER = 0x7FFFFFFFFFFF0000LL;
const off_t EXCLUSIVE_MARKER = OPEN_MARKER + 1;

struct flock MarkerLock(short type, off_t marker, off_t length = 1) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = marker;
    lock.l_len = length;
    return lock;
}

// The open marker, and with `exclusive` the exclusive one beside it, in one
// call. False only when a conflicting lock covers a marker: another
// program's, or a library handle's write lock.
bool LockMarkers(int fd, short type, bool exclusive) {
    struct flock lock = MarkerLock(type, OPEN_MARKER, exclusive ? 2 : 1);
    return fcntl(fd, F_OFD_SETLK, &lock) == 0 || (errno != EAGAIN && errno != EACCES);
}

// True when a descriptor other than `fd` holds a lock on the marker.
bool MarkerHeldByOthers(int fd, off_t marker) {
    struct flock lock = MarkerLock(F_WRLCK, marker);
    return fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// A lease is held for an instant, and a program that opens the file within
// that instant makes the kernel send this process SIGIO, which by default
// ends it. Unless the process has chosen what SIGIO does, it is ignored,
// once for the whole process, instead of each descriptor naming another
// signal.
void IgnoreLeaseBreaks() {
    [[maybe_unused]] static const bool ignored = [] {
        struct sigaction current;
        if (sigaction(SIGIO, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) ||
            current.sa_handler != SIG_DFL)
            return false;
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        return sigaction(SIGIO, &ignore, nullptr) == 0;
    }();
}

enum LeaseAnswer { LEASE_GRANTED, LEASE_REFUSED, LEASE_UNAVAILABLE };

// A lease granted is held until `keep` is false (dropped at once: held, it
// stalls the next opener) or the descriptor closes.
LeaseAnswer TryLease(int fd, int type, bool keep = false) {
    if (fcntl(fd, F_SETLEASE, type) != 0) return errno == EAGAIN ? LEASE_REFUSED : LEASE_UNAVAILABLE;
    if (!keep) fcntl(fd, F_SETLEASE, F_UNLCK);
    return LEASE_GRANTED;
}

// Whether a handle open on the file forbids the new one on `fd`, which has
// registered its markers already. Programs outside the library take no
// marker locks; a file lease sees them. A write lease is refused while anyone
// else has the file open at all, a read lease while anyone has it open for
// writing. Most files are open nowhere else, and a granted write lease says
// so for library handles as well, so it is asked first; only when others
// hold the file do the markers tell library handles from other programs'.
// When the kernel grants no leases on this file at all (not our file and no
// CAP_LEASE, or a file system without them), foreign handles go unseen.
bool Conflicts(int fd, bool exclusive, bool shareNothing) {
    IgnoreLeaseBreaks();
    LeaseAnswer alone = TryLease(fd, F_WRLCK);
    if (alone == LEASE_GRANTED) return false;
    if (alone == LEASE_REFUSED && (shareNothing || TryLease(fd, F_RDLCK) == LEASE_REFUSED)) return true;
    return MarkerHeldByOthers(fd, exclusive ? OPEN_MARKER : EXCLUSIVE_MARKER);
}

// The lease waits of OpenWaitingForLeases.
// How long an open waits for another program to give up its lease on the
// file, and how often it looks again meanwhile.
const long LEASE_WAIT_NS = 1000000000L;
const long LEASE_RETRY_NS = 5000000L;

}  // namespace

bool JoinShareModes(int guard, bool created, bool exclusive, bool shareNothing, bool keepLease,
                    bool* leased) {
    *leased = false;
    if (created && exclusive) return HoldNewFileAlone(guard);
    if (created) return LockMarkers(guard, F_RDLCK, false) && !MarkerHeldByOthers(guard, EXCLUSIVE_MARKER);
    IgnoreLeaseBreaks();
    if (TryLease(guard, F_WRLCK, true) == LEASE_GRANTED) {
        *leased = keepLease;
        if (keepLease) return true;
        const bool marked = LockMarkers(guard, F_RDLCK, exclusive);
        fcntl(guard, F_SETLEASE, F_UNLCK);
        return marked;
    }
    return LockMarkers(guard, F_RDLCK, exclusive) && !Conflicts(guard, exclusive, shareNothing);
}

bool TakeWriterMarkers(int guard) {
    return LockMarkers(guard, F_RDLCK, true);
}

bool HoldNewFileAlone(int fd) {
    return LockMarkers(fd, F_WRLCK, true);
}

void ReleaseLease(int guard) {
    fcntl(guard, F_SETLEASE, F_UNLCK);
}

bool OpenElsewhere(int fd) {
    return MarkerHeldByOthers(fd, OPEN_MARKER);
}

int OpenWaitingForLeases(const char* path) {
    for (long waited = 0;; waited += LEASE_RETRY_NS) {
        int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0 || errno != EWOULDBLOCK || waited >= LEASE_WAIT_NS) return fd;
        const struct timespec pause = {0, LEASE_RETRY_NS};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace vqrzip
