// A workspace holds what compressing one source needs besides the source: a
// compressor, room for the source and for its deflated bytes, and a small
// scratch area. Making these anew for each source would cost more than
// deflating a small source, so workspaces are kept between sources. They
// wait in one pool that every thread shares. A pool per thread would not
// do: the threads are the caller's, and MinGW frees a thread's own storage
// before the destructors that would let go of it run. Private to the
// library.
#pragma once

#include <cstdint>
#include <memory>

struct libdeflate_compressor;

namespace vqrzip {

// The level every entry is deflated at, by the compressor a workspace holds.
const int ZIP_LEVEL = 6;

class ZIP_Workspace {
public:
    // Bytes in Scratch().
    static constexpr uint32_t SCRATCH_SIZE = 64 * 1024;

    ZIP_Workspace() = default;
    ~ZIP_Workspace();
    ZIP_Workspace(const ZIP_Workspace&) = delete;
    ZIP_Workspace& operator=(const ZIP_Workspace&) = delete;

    // The deflate compressor at the library's level; nullptr without memory.
    libdeflate_compressor* Compressor();
    // At least `size` bytes, or nullptr without memory; what they held is
    // not kept when they grow.
    uint8_t* Input(uint32_t size) { return input_.Get(size); }
    uint8_t* Output(uint32_t size) { return output_.Get(size); }
    uint8_t* Scratch() { return scratch_.Get(SCRATCH_SIZE); }

private:
    class Buffer {
    public:
        uint8_t* Get(uint32_t size);

    private:
        std::unique_ptr<uint8_t[]> bytes_;
        uint32_t capacity_ = 0;
    };

    friend class WorkspacePool;

    libdeflate_compressor* compressor_ = nullptr;
    Buffer input_;
    Buffer output_;
    Buffer scratch_;
    // The next idle workspace while this one is in the pool, and the thread
    // that took it last.
    ZIP_Workspace* next_ = nullptr;
    unsigned user_ = 0;
};

struct ZIP_WorkspaceReturn {
    void operator()(ZIP_Workspace* workspace) const;
};
// A workspace held by one compression; it goes back to the pool when let go.
typedef std::unique_ptr<ZIP_Workspace, ZIP_WorkspaceReturn> ZIP_HeldWorkspace;

// An idle workspace from the pool, or a new one; nullptr without memory.
ZIP_HeldWorkspace TakeWorkspace();

}  // namespace vqrzip
