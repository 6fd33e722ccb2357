#include "zip_workspace.h"

#include <atomic>
#include <libdeflate.h>
#include <mutex>
#include <new>

namespace vqrzip {

// Idle workspaces, linked through themselves so that giving one back never
// asks for memory. There are as many as compressions ever ran at once. A
// thread takes the one it used last where it is idle: its compressor's
// tables are then still in that core's cache, which a small source would
// otherwise spend a third of its time filling again. The pool is never
// destroyed: a thread may give a workspace back while the process exits.
class WorkspacePool {
public:
    static WorkspacePool& Shared() {
        static WorkspacePool* pool = new WorkspacePool;
        return *pool;
    }

    ZIP_Workspace* Take() {
        const unsigned me = Me();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ZIP_Workspace** best = &idle_;
            for (ZIP_Workspace** at = &idle_; *at; at = &(*at)->next_) {
                if ((*at)->user_ != me) continue;
                best = at;
                break;
            }
            if (ZIP_Workspace* taken = *best) {
                *best = taken->next_;
                taken->next_ = nullptr;
                taken->user_ = me;
                return taken;
            }
        }
        ZIP_Workspace* made = new (std::nothrow) ZIP_Workspace;
        if (made) made->user_ = me;
        return made;
    }

    void Give(ZIP_Workspace* workspace) {
        std::lock_guard<std::mutex> lock(mutex_);
        workspace->next_ = idle_;
        idle_ = workspace;
    }

private:
    // A number of the calling thread's own, from 1.
    static unsigned Me() {
        static std::atomic<unsigned> threads{0};
        // Plain data: MinGW frees a thread's storage before destructors run.
        thread_local unsigned me = 0;
        if (me == 0) me = ++threads;
        return me;
    }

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
