#include "zip_workspace.h"

#include <libdeflate.h>
#include <mutex>
#include <new>

#include "zip_compressor.h"

namespace vqrzip {

// Idle workspaces, linked through themselves so that giving one back never
// asks for memory. There are as many as compressions ever ran at once. The
// pool is never destroyed: a thread may give a workspace back while the
// process exits.
class WorkspacePool {
public:
    static WorkspacePool& Shared() {
        static WorkspacePool* pool = new WorkspacePool;
        return *pool;
    }

    ZIP_Workspace* Take() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (ZIP_Workspace* idle = idle_) {
                idle_ = idle->next_;
                idle->next_ = nullptr;
                return idle;
            }
        }
        return new (std::nothrow) ZIP_Workspace;
    }

    void Give(ZIP_Workspace* workspace) {
        std::lock_guard<std::mutex> lock(mutex_);
        workspace->next_ = idle_;
        idle_ = workspace;
    }

private:
    std::mutex mutex_;
    ZIP_Workspace* idle_ = nullptr;
};

ZIP_Workspace::~ZIP_Workspace() {
    libdeflate_free_compressor(compressor_);
}

libdeflate_compressor* ZIP_Workspace::Compressor() {
    if (!compressor_) compressor_ = libdeflate_alloc_compressor(ZIP_LEVEL);
    return compressor_;
}

uint8_t* ZIP_Workspace::Buffer::Get(uint32_t size) {
    if (size > capacity_ || !bytes_) {
        bytes_.reset();
        capacity_ = 0;
        bytes_.reset(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
        if (bytes_) capacity_ = size;
    }
    return bytes_.get();
}

void ZIP_WorkspaceReturn::operator()(ZIP_Workspace* workspace) const {
    WorkspacePool::Shared().Give(workspace);
}

ZIP_HeldWorkspace TakeWorkspace() {
    return ZIP_HeldWorkspace(WorkspacePool::Shared().Take());
}

}  // namespace vqrzip
