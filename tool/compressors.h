// Compression on every core: each log is deflated into its own entry's
// temporary file on a worker thread, while the walk goes on in order.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <QString>

#include "zip_file_entry.h"

// One log to compress, from the handle it was probed with.
struct CompressJob {
    vqrzip::ZIP_FileEntry* entry;
    vqrzip::FileHandle source;
    QString sourcePath;
    int result = 0;
    bool done = false;
};

class Compressors {
public:
    // One worker per hardware thread; with one, jobs run in the caller.
    Compressors();
    ~Compressors();
    Compressors(const Compressors&) = delete;
    Compressors& operator=(const Compressors&) = delete;

    // How many jobs are worth having under way at once.
    size_t Capacity() const { return 4 * (workers_.empty() ? 1 : workers_.size()); }

    // The job and what it names must stay until Wait has returned for it.
    void Submit(CompressJob* job);
    void Wait(CompressJob* job);

private:
    void Work();

    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable finished_;
    std::deque<CompressJob*> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};
