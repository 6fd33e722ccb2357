#include "log_pieces.h"

#include <algorithm>
#include <deque>
#include <new>

#include "tuning.h"
#include "vqrzip/file_layer.h"

namespace {

// Reads up to `count` bytes; a read comes up short only where the file ends.
bool ReadPiece(vqrzip::FileHandle file, QByteArray& into, uint32_t count) {
    into.resize(static_cast<qsizetype>(count));
    uint32_t got = 0;
    if (!vqrzip::FileRead(file, into.data(), count, &got)) return false;
    into.resize(static_cast<qsizetype>(got));
    return true;
}

}  // namespace

void PieceJob::Run() {
    result = log->Stopping() ? vqrzip::ZIP_ERR_CANCELLED
                             : chunk.Deflate(reinterpret_cast<const uint8_t*>(input.constData()),
                                             static_cast<uint32_t>(input.size()), last);
}

std::vector<std::unique_ptr<PieceJob>> PiecePool::Take(size_t count) {
    std::vector<std::unique_ptr<PieceJob>> pieces;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (pieces.size() < count && !kept_.empty()) {
            pieces.push_back(std::move(kept_.back()));
            kept_.pop_back();
        }
    }
    while (pieces.size() < count) pieces.push_back(std::make_unique<PieceJob>());
    return pieces;
}

void PiecePool::GiveBack(std::vector<std::unique_ptr<PieceJob>> pieces) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::unique_ptr<PieceJob>& piece : pieces) kept_.push_back(std::move(piece));
}

// The log is read once, piece after piece; the entry takes the pieces in
// order. The pieces depend on the log alone, so the archive is the same on
// any number of cores.
vqrzip::ZIP_Error CompressInPieces(vqrzip::ZIP_FileEntry& entry, vqrzip::FileHandle log, uint32_t limit,
                                   const StopTest& stop, Workers& workers, PiecePool& pool) {
    if (entry.BeginChunks(limit) != vqrzip::ZIP_OK) return entry.Error();
    const size_t inFlight =
        std::max(PIECES_IN_FLIGHT_MINIMUM,
                 std::min(workers.Threads() * PIECES_IN_FLIGHT_PER_THREAD, PIECES_IN_FLIGHT_LIMIT));
    std::vector<std::unique_ptr<PieceJob>> pieces = pool.Take(inFlight);
    for (const std::unique_ptr<PieceJob>& piece : pieces) piece->log = &stop;
    std::deque<PieceJob*> underWay;
    vqrzip::ZIP_Error failure;
    // The oldest piece under way joins the entry.
    const auto takeOldest = [&]() {
        PieceJob* piece = underWay.front();
        underWay.pop_front();
        workers.Wait(piece);
        if (piece->result != vqrzip::ZIP_OK)
            failure = piece->result == vqrzip::ZIP_ERR_CANCELLED
                          ? vqrzip::ZIP_Error(vqrzip::ZIP_ERR_CANCELLED)
                          : piece->chunk.Error();
        else if (entry.AddChunk(piece->chunk) != vqrzip::ZIP_OK)
            failure = entry.Error();
    };
    uint32_t remaining = limit;
    // Nothing may leave here while pieces are under way: a lack of memory
    // is the log's failure, and the pieces are waited for below.
    try {
        for (size_t next = 0; failure.code == vqrzip::ZIP_OK; ++next) {
            // A slot is free once the piece in it has joined the entry.
            if (underWay.size() == inFlight) takeOldest();
            if (failure.code == vqrzip::ZIP_OK && stop.Stopping())
                failure = vqrzip::ZIP_Error(vqrzip::ZIP_ERR_CANCELLED);
            if (failure.code != vqrzip::ZIP_OK) break;
            PieceJob* piece = pieces[next % inFlight].get();
            const uint32_t asked = std::min(remaining, vqrzip::ZIP_CHUNK_SIZE);
            if (!ReadPiece(log, piece->input, asked)) {
                failure = vqrzip::FileFailure(vqrzip::ZIP_ERR_FILE);
                break;
            }
            remaining -= static_cast<uint32_t>(piece->input.size());
            piece->last = piece->input.size() < asked || remaining == 0;
            // Counted as under way before it is: once handed over, it is waited for.
            underWay.push_back(piece);
            workers.Submit(piece);
            if (piece->last) break;
        }
    } catch (const std::bad_alloc&) {
        failure = vqrzip::ZIP_Error(vqrzip::ZIP_ERR_MEMORY);
    }
    while (!underWay.empty()) {
        if (failure.code == vqrzip::ZIP_OK) {
            takeOldest();
            continue;
        }
        // What is left goes unused, but its slots must be let go.
        workers.Cancel(underWay.front());
        workers.Wait(underWay.front());
        underWay.pop_front();
    }
    pool.GiveBack(std::move(pieces));
    if (failure.code != vqrzip::ZIP_OK) return failure;
    return entry.EndChunks(log) == vqrzip::ZIP_OK ? vqrzip::ZIP_Error() : entry.Error();
}
