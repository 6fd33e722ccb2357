#include "zip_deflate.h"

#include <cstddef>
#include <new>

namespace vqrzip {

namespace {

// A compressor takes some 270 KB in a handful of blocks. Freed and taken
// again for every small log, they cost more than compressing it (the heap
// gives the memory back to the system and asks for it anew), so each thread
// keeps the blocks of its last compressor for the next one.
class CompressorMemory {
public:
    ~CompressorMemory() {
        for (int i = 0; i < count_; ++i) ::operator delete(blocks_[i]);
    }

    static voidpf Take(voidpf, uInt items, uInt size) {
        CompressorMemory& kept = Kept();
        size_t bytes = size_t(items) * size;
        for (int i = 0; i < kept.count_; ++i) {
            if (Size(kept.blocks_[i]) == bytes) {
                Block* block = kept.blocks_[i];
                kept.blocks_[i] = kept.blocks_[--kept.count_];
                return block + 1;
            }
        }
        Block* block = static_cast<Block*>(::operator new(sizeof(Block) + bytes, std::nothrow));
        if (!block) return Z_NULL;
        block->size = bytes;
        return block + 1;
    }

    static void Give(voidpf, voidpf address) {
        CompressorMemory& kept = Kept();
        Block* block = static_cast<Block*>(address) - 1;
        if (kept.count_ < KEPT_BLOCKS)
            kept.blocks_[kept.count_++] = block;
        else
            ::operator delete(block);
    }

private:
    struct alignas(16) Block {
        size_t size;
    };
    static const int KEPT_BLOCKS = 8;

    static size_t Size(const Block* block) { return block->size; }
    static CompressorMemory& Kept() {
        thread_local CompressorMemory kept;
        return kept;
    }

    Block* blocks_[KEPT_BLOCKS];
    int count_ = 0;
};

}  // namespace

uint32_t LevelFlags(int32_t level) {
    if (level == 8 || level == 9) return 2;
    if (level == 2) return 4;
    if (level == 1) return 6;
    return 0;
}

int StartDeflate(z_stream* stream, int32_t level) {
    stream->zalloc = CompressorMemory::Take;
    stream->zfree = CompressorMemory::Give;
    stream->opaque = nullptr;
    return deflateInit2(stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
}

}  // namespace vqrzip
