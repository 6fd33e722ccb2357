// A large log is read in pieces that the workers deflate at once. The pieces,
// with their buffers of a megabyte or two, are kept from one log to the
// next: fresh ones cost a page fault for every page they touch, which on a
// folder of logs of a few MiB each is a tenth of the run's time.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include <QByteArray>

#include "pool/workers.h"
#include "vqrzip/file_layer.h"
#include "vqrzip/zip_chunk.h"
#include "vqrzip/zip_file_entry.h"
#include "vqrzip/zip_result.h"

// What a piece asks before it is deflated: whether the work it is part of
// is to stop.
class StopTest {
public:
    virtual bool Stopping() const = 0;

protected:
    ~StopTest() = default;
};

// One piece of a large log, deflated on a worker. It never waits, so a
// thread waiting for its log's pieces may run it.
class PieceJob : public Job {
public:
    void Run() override;
    bool Waits() const override { return false; }

    // The log's job: the piece is not deflated once the log is stopping.
    const StopTest* log = nullptr;
    QByteArray input;
    bool last = false;
    vqrzip::ZIP_Chunk chunk;
    int result = vqrzip::ZIP_OK;
};

// The pieces no log is using, for any log of the walk to take.
class PiecePool {
public:
    // `count` pieces, kept ones first.
    std::vector<std::unique_ptr<PieceJob>> Take(size_t count);
    // Pieces no longer under way.
    void GiveBack(std::vector<std::unique_ptr<PieceJob>> pieces);

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<PieceJob>> kept_;
};

// Compresses up to `limit` bytes of `log`, from its position, into `entry`
// in pieces that `workers` deflate at once, a few under way at a time, taken
// from `pool` and given back. Stops, cancelled, once `stop` says so. A
// failure of the log's read names no file.
vqrzip::ZIP_Error CompressInPieces(vqrzip::ZIP_FileEntry& entry, vqrzip::FileHandle log, uint32_t limit,
                                   const StopTest& stop, Workers& workers, PiecePool& pool);
