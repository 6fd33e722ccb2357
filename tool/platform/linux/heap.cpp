#include "platform/heap.h"

#include <malloc.h>

// Each thread's heap grows by this much at a time: growing it a page or two
// at a time, as it would for small blocks, costs a system call each time.
// Address space, not memory: pages count once they are used.
void TuneHeap() {
    // Called before any other thread starts.
    mallopt(M_TOP_PAD, 8 << 20);  // NOLINT(concurrency-mt-unsafe)
}
