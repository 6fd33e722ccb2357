// Windows share modes between handles of any process, on Linux: each
// handle of the file layer registers on its guard descriptor before it is
// used, and a handle Windows would refuse is refused. Private to the Linux
// backend.
#pragma once

namespace vqrzip {

// Registers the new handle on `guard` and tells whether it may stand beside
// the handles already open. Only a reader that shares reading lets others
// in. A file this call has just made is written through its guard, so an
// exclusive handle on it takes write locks, which the kernel grants only
// while no other handle holds a marker and which keep every later opener
// out: one call decides. No program outside the layer has reason to hold
// such a file, so it needs no lease.
//
// An existing file is first asked for a write lease, held for now: most
// files are open nowhere else, and while the lease is held nobody can open
// the file, so the markers can be taken after it without a race. With
// `keepLease` a handle the lease showed alone keeps it instead of the
// markers, until it closes (`*leased`).
bool JoinShareModes(int guard, bool created, bool exclusive, bool shareNothing, bool keepLease, bool* leased);

// A handle that kept its lease, about to write: it takes a writer's markers
// while the lease still keeps everyone else out. False, errno set, when they
// are refused.
bool TakeWriterMarkers(int guard);
// Lets go of a lease the handle kept.
void ReleaseLease(int guard);

// A file just made under a fresh name, held as an exclusive writer holds it;
// false when someone has opened it since.
bool HoldNewFileAlone(int fd);

// Whether a handle of this layer other than `fd` has the file open.
bool OpenElsewhere(int fd);

// An open that meets another program's lease fails at once when it does not
// block, while the kernel asks that program to give the lease up; a blocking
// open would wait for that. This one waits too, for a while, but never on
// what is not a regular file (a FIFO): each try looks at the name afresh and
// does not block.
int OpenWaitingForLeases(const char* path);

}  // namespace vqrzip
