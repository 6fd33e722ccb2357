// How the process's heap is set up for a run that makes and frees many small
// blocks on several threads at once.
#pragma once

// Called once, before any other thread starts.
void TuneHeap();
