#include "log_pieces.h"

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
    while (pieces.size() < count) pieces.emplace_back(new PieceJob);
    return pieces;
}

void PiecePool::GiveBack(std::vector<std::unique_ptr<PieceJob>> pieces) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::unique_ptr<PieceJob>& piece : pieces) kept_.push_back(std::move(piece));
}
