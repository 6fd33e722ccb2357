#include "platform/heap.h"

// The Windows heap grows in large steps by itself.
void TuneHeap() {}
