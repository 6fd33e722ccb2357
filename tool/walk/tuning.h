// The numbers the walk is tuned by, each with why it has its value. The
// figures behind them come from the benchmark (scripts/bench.sh) on two and
// more cores.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vqrzip/zip_chunk.h"
#include "vqrzip/zip_file_entry.h"

// Folders deeper than this are reported, not collected: the log root counts
// as the first level.
const int DEPTH_LIMIT = 9;

// Running ahead. The walker lists and hands logs over ahead of the reporter
// so that no worker waits for a folder to be listed. Logs go to the workers
// in batches, so that one hand-off (a lock, a wake-up) serves many small
// logs; four batches under way per thread keep every core busy through a
// slow log. The walker stops earlier while staged entries hold what the
// archive must take first (ROOM_* below).
const size_t LOGS_PER_BATCH = 8;
const size_t LOGS_AHEAD_PER_THREAD = 4 * LOGS_PER_BATCH;
// A tree of many folders and few logs makes many steps per log: the walker
// also stops at this many steps per log it may have under way.
const size_t STEPS_AHEAD_PER_LOG = 16;

// Saving during the walk. Each save rewrites the whole central directory, so
// one is due once the entries collected since the last are a quarter as many
// as those saved: every save is paid for by what was added since, and the
// walk's cost grows with what it collects, not with saves times entries.
const int SAVE_GROWTH_DIVISOR = 4;
// Below this many new entries a save is not worth its directory and flush.
const int SAVE_BATCH_MINIMUM = 256;

// Room. Staged entries hold memory and, past it, spill files. Once the
// entries reported since the last save hold half the library's memory bound
// (the logs under way still need room of their own) or this many files, a
// save is due at once, so that staging stays bounded on a tree of any size,
// and a tree of logs that do not deflate is written out as it goes.
const uint64_t ROOM_MEMORY = vqrzip::ZIP_STAGE_TOTAL_MEMORY / 2;
const uint32_t ROOM_FILES = 16;
// A log is not run ahead of its turn while staging holds this much: the most
// one entry keeps in memory might not fit beside it, and it would spill
// instead.
const uint64_t ROOM_AHEAD = vqrzip::ZIP_STAGE_TOTAL_MEMORY - vqrzip::ZIP_STAGE_ENTRY_MEMORY;

// Whether the staged entries of the process hold `memory` bytes or more, or
// ROOM_FILES spill files.
inline bool StagingHolds(uint64_t memory) {
    const vqrzip::ZIP_StagingUse use = vqrzip::StagingUse();
    return use.bytes >= memory || use.files >= ROOM_FILES;
}

// Large logs. From the size on which the library deflates in pieces, a log
// is read in pieces that the workers deflate at once; below it the library's
// whole-buffer compressor is faster than pieces on every core.
const uint32_t PIECED_MINIMUM = vqrzip::ZIP_CHUNKED_MINIMUM;
// Pieces of one log under way at once: two per thread, so that each thread
// finds the next one ready while the log is read, but no more than the
// limit, so that the memory they hold (their input and output, about 2 MiB
// each) stays small on many cores; and two at least.
const size_t PIECES_IN_FLIGHT_PER_THREAD = 2;
const size_t PIECES_IN_FLIGHT_LIMIT = 8;
const size_t PIECES_IN_FLIGHT_MINIMUM = 2;

// A log refused by its probe looks this often, this far apart (in
// microseconds), for a job of the walk that holds the same file: a job says
// it holds a file just after opening it.
const int HOLDER_LOOKS = 10;
const unsigned long HOLDER_PAUSE_US = 1000;

// The copy of a log in use is made in reads of this size: large enough that
// a log of many megabytes takes few calls, small enough to hold on any stack
// of buffers.
const uint32_t COPY_CHUNK_SIZE = 256 * 1024;
