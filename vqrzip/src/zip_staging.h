// Where a staged entry's compressed bytes wait for the archive: in memory
// while they stay within the bounds of zip_file_entry.h, and past them in a
// temporary file the system deletes by itself. Private to the library.
#pragma once

#include <cstdint>

#include "zip_io.h"

namespace vqrzip {

class ZIP_Stage {
public:
    ZIP_Stage() = default;
    ~ZIP_Stage() { Clear(); }
    ZIP_Stage(const ZIP_Stage&) = delete;
    ZIP_Stage& operator=(const ZIP_Stage&) = delete;

    // Puts `count` bytes behind those staged. Memory grows geometrically
    // from what the first bytes need; bytes that would take the entry or the
    // process past its bound spill, with all before and after them, into the
    // temporary file. ZIP_ERR_MEMORY when the heap has no room within the
    // bounds, ZIP_ERR_FILE when no file can be made, ZIP_ERR_IO when it
    // cannot be written.
    bool Append(const uint8_t* bytes, uint32_t count, ZIP_Error* error);
    // Memory for up to `capacity` bytes that an empty stage will hold, to be
    // filled in place and then committed; nullptr when the bytes would pass
    // either bound (the caller then appends them), or with ZIP_ERR_MEMORY in
    // `error` when the heap has no room within the bounds.
    uint8_t* Reserve(uint32_t capacity, ZIP_Error* error);
    // Takes the first `length` bytes of the reserved memory as the staged
    // bytes, and gives back the rest.
    void Commit(uint32_t length);
    // Ends a run of appends: what a spill still buffers goes to its file, and
    // memory the bytes held do not fill goes back.
    bool Finish(ZIP_Error* error);
    // Writes every staged byte to `out`, as often as asked; or `count` of
    // them from `offset` on. A failure is ZIP_ERR_FILE, or the writer's own.
    bool CopyTo(ZIP_Writer& out, ZIP_Error* error) { return CopyRange(out, 0, length_, error); }
    bool CopyRange(ZIP_Writer& out, uint32_t offset, uint32_t count, ZIP_Error* error);
    // Lets go of the bytes, their memory and their file.
    void Clear();

    uint32_t Length() const { return length_; }

private:
    enum Growth { GROWN, OVER_BOUNDS, NO_MEMORY };

    bool Spilled() const { return spill_.Handle() != INVALID_FILE; }
    Growth Grow(uint64_t needed);
    // Gives back the memory beyond `size` bytes.
    void Shrink(uint32_t size);
    bool Spill(ZIP_Error* error);
    bool WriteOut(const uint8_t* bytes, uint32_t count, ZIP_Error* error);

    // From malloc, `capacity_` bytes, all counted in the process's account.
    // Before a spill it holds every staged byte; after one, those not yet
    // written to the file, so that the file takes them in large writes.
    uint8_t* memory_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t fill_ = 0;
    uint32_t length_ = 0;
    TempFile spill_;
};

}  // namespace vqrzip
