/*
 * Gathers one entry's bytes in a heap block, and once a bound is met in a temporary file, with the
 * block as its write buffer. A stage is filled by Append calls closed by Finish, or by Reserve and
 * then Commit; after that CopyRange may run repeatedly until Clear. Memory is counted in a
 * process-wide total before it is allocated, so stages on several threads share one bound.
 */
#include "zip_staging.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "vqrzip/zip_staging_use.h"
#include "zip_failure.h"
#include "zip_paths.h"

namespace vqrzip {

namespace {

// What the staged entries of the process hold: entries are compressed on
// several threads at once.
std::atomic<uint64_t> heldMemory{0};
std::atomic<uint32_t> heldFiles{0};

// Counts `bytes` more against the process's bound, unless they would pass it.
bool Account(uint64_t bytes) {
    // Relaxed order is enough, since the counter guards no other data. A failed exchange reloads
    // `held`, so the bound is tested again against the newer total.
    uint64_t held = heldMemory.load(std::memory_order_relaxed);
    do {
        if (held + bytes > ZIP_STAGE_TOTAL_MEMORY) return false;
    } while (!heldMemory.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}

void GiveBack(uint64_t bytes) {
    heldMemory.fetch_sub(bytes, std::memory_order_relaxed);
}

}  // namespace

ZIP_StagingUse StagingUse() {
    return {heldMemory.load(std::memory_order_relaxed), heldFiles.load(std::memory_order_relaxed)};
}

bool ZIP_Stage::Append(const uint8_t* bytes, uint32_t count, ZIP_Error* error) {
    // Compared by subtraction because `length_ + count` could itself wrap.
    if (count > UINT32_MAX - length_) return Fail(error, Failure(ZIP_ERR_FORMAT, ZIP_DETAIL_ENTRY_TOO_LARGE));
    if (uint64_t(fill_) + count > capacity_) {
        if (!Spilled()) {
            Growth growth = Grow(uint64_t(fill_) + count);
            if (growth == NO_MEMORY) return Fail(error, Failure(ZIP_ERR_MEMORY));
            if (growth == OVER_BOUNDS && !Spill(error)) return false;
        }
        // Also reached right after Spill, which moves no bytes itself: what the block holds goes
        // to the file first, which keeps the bytes in order.
        if (Spilled() && uint64_t(fill_) + count > capacity_) {
            if (!WriteOut(memory_, fill_, error)) return false;
            fill_ = 0;
            // A piece larger than the whole block skips it. With no block at all, `capacity_` is 0
            // and any non-empty piece goes this way.
            if (count > capacity_) {
                if (!WriteOut(bytes, count, error)) return false;
                length_ += count;
                return true;
            }
        }
    }
    // `memory_` may still be null when nothing was staged, and memcpy must not get a null pointer
    // even for zero bytes.
    if (count > 0) memcpy(memory_ + fill_, bytes, count);
    fill_ += count;
    length_ += count;
    return true;
}

uint8_t* ZIP_Stage::Reserve(uint32_t capacity, ZIP_Error* error) {
    Clear();
    const Growth growth = Grow(capacity);
    if (growth == NO_MEMORY) Fail(error, Failure(ZIP_ERR_MEMORY));
    return growth == GROWN ? memory_ : nullptr;
}

void ZIP_Stage::Commit(uint32_t length) {
    fill_ = length;
    length_ = length;
    Shrink(length);
}

// Makes room for `needed` bytes in total. A block of 1000 asked for 1200 tries 2000 where the
// entry's bound allows it, and falls back to exactly 1200 if the process's total has no room for
// the doubling. Just the increase is counted, as the old size already is.
ZIP_Stage::Growth ZIP_Stage::Grow(uint64_t needed) {
    if (needed > ZIP_STAGE_ENTRY_MEMORY) return OVER_BOUNDS;
    // Doubling copies a large entry few times; starting from what the first
    // bytes need keeps a small one small.
    uint64_t grown =
        std::max<uint64_t>(needed, std::min<uint64_t>(2 * uint64_t(capacity_), ZIP_STAGE_ENTRY_MEMORY));
    if (!Account(grown - capacity_)) {
        grown = needed;
        if (!Account(grown - capacity_)) return OVER_BOUNDS;
    }
    void* moved = realloc(memory_, grown);
    // A failed realloc leaves the old block valid and still counted, so just the increase is taken
    // back.
    if (!moved) {
        GiveBack(grown - capacity_);
        return NO_MEMORY;
    }
    memory_ = static_cast<uint8_t*>(moved);
    capacity_ = static_cast<uint32_t>(grown);
    return GROWN;
}

void ZIP_Stage::Shrink(uint32_t size) {
    if (size >= capacity_) return;
    if (size == 0) {
        free(memory_);
        memory_ = nullptr;
    } else {
        // A block that cannot shrink stays as it is, and counted.
        void* moved = realloc(memory_, size);
        if (!moved) return;
        memory_ = static_cast<uint8_t*>(moved);
    }
    GiveBack(capacity_ - size);
    capacity_ = size;
}

bool ZIP_Stage::Spill(ZIP_Error* error) {
    WideChar path[ZIP_TEMP_PATH_CAPACITY];
    if (!MakeTempPath(path, ZIP_TEMP_PATH_CAPACITY) || !spill_.CreateUnnamed(path))
        return Fail(error, FileFailure(ZIP_ERR_FILE));
    heldFiles.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool ZIP_Stage::WriteOut(const uint8_t* bytes, uint32_t count, ZIP_Error* error) {
    uint32_t done = 0;
    if (count > 0 && !FileWrite(spill_.Handle(), bytes, count, &done))
        return Fail(error, FileFailure(ZIP_ERR_IO));
    return done == count || Fail(error, Failure(ZIP_ERR_IO));
}

bool ZIP_Stage::Finish(ZIP_Error* error) {
    if (!Spilled()) {
        Shrink(fill_);
        return true;
    }
    bool written = WriteOut(memory_, fill_, error);
    // The block goes even when the write failed. A later Append then finds `capacity_` 0 and
    // writes straight to the file.
    fill_ = 0;
    Shrink(0);
    return written;
}

bool ZIP_Stage::CopyRange(ZIP_Writer& out, uint32_t offset, uint32_t count, ZIP_Error* error) {
    // `offset` and `count` are not checked against the length. After a spill the file alone is
    // read, so bytes still in the block would be missed until Finish has run.
    if (!Spilled()) return out.Write(memory_ + offset, count) || Fail(error, out.Failure());
    return SeekTo(spill_.Handle(), offset, error) && CopyBytes(spill_.Handle(), out, count, error);
}

void ZIP_Stage::Clear() {
    Shrink(0);
    fill_ = 0;
    length_ = 0;
    // A stage that never spilled was not counted in `heldFiles`, so it must not lower it.
    if (Spilled()) {
        spill_.Discard();
        heldFiles.fetch_sub(1, std::memory_order_relaxed);
    }
}

}  // namespace vqrzip
