#include "zip_block_scan.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vqrzip {

namespace {

const unsigned MAX_CODE_LENGTH = 15;
// The fixed code has them all; a dynamic one has at most 286 and 30.
const unsigned LITLEN_SYMBOLS = 288;
const unsigned DISTANCE_SYMBOLS = 32;
const unsigned END_OF_BLOCK = 256;
const unsigned CODE_LENGTH_SYMBOLS = 19;
const unsigned CODE_LENGTH_BITS = 7;
// The order a dynamic block's header gives the code-length code's lengths in.
const uint8_t CODE_LENGTH_ORDER[CODE_LENGTH_SYMBOLS] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                        11, 4,  12, 3, 13, 2, 14, 1, 15};

// An entry of a decode table, found by the stream's next bits. The low six
// bits are what the symbol takes: its code and its extra bits at once, since
// a length's or distance's value is of no use here. In a subtable pointer
// they are instead how many bits more index the subtable, and the high half
// is where it starts; in the code-length code's table the high half is the
// symbol.
const uint32_t TAKE = 63;
const uint32_t LENGTH = 1u << 8;  // a distance follows
const uint32_t STOP = 1u << 9;    // end of block, or an invalid code
const uint32_t INVALID = 1u << 10;
const uint32_t SUBTABLE = 1u << 11;
const uint32_t INVALID_ENTRY = STOP | INVALID;

// The first lookup takes this many bits, longer codes a second one in a
// subtable. A code being complete, a subtable of 2^s entries holds at least
// s + 1 codes, so the subtables of n symbols need at most n 2^s / (s + 1)
// entries for the longest s.
const unsigned LITLEN_BITS = 10;
const unsigned DISTANCE_BITS = 8;
constexpr unsigned TableEntries(unsigned symbols, unsigned bits) {
    return (1u << bits) + symbols * (1u << (MAX_CODE_LENGTH - bits)) / (MAX_CODE_LENGTH - bits + 1);
}

struct Tables {
    uint32_t litlen[TableEntries(LITLEN_SYMBOLS, LITLEN_BITS)];
    uint32_t distance[TableEntries(DISTANCE_SYMBOLS, DISTANCE_BITS)];
};

// Each symbol's entry, less its code's length.
constexpr std::array<uint32_t, LITLEN_SYMBOLS> LitlenKinds() {
    std::array<uint32_t, LITLEN_SYMBOLS> kinds{};
    kinds[END_OF_BLOCK] = STOP;
    for (unsigned symbol = END_OF_BLOCK + 1; symbol < 286; ++symbol)
        kinds[symbol] = LENGTH | (symbol >= 265 && symbol < 285 ? (symbol - 261) / 4 : 0);
    kinds[286] = kinds[287] = INVALID_ENTRY;
    return kinds;
}
constexpr std::array<uint32_t, DISTANCE_SYMBOLS> DistanceKinds() {
    std::array<uint32_t, DISTANCE_SYMBOLS> kinds{};
    for (unsigned symbol = 4; symbol < 30; ++symbol) kinds[symbol] = symbol / 2 - 1;
    kinds[30] = kinds[31] = INVALID_ENTRY;
    return kinds;
}
constexpr std::array<uint32_t, CODE_LENGTH_SYMBOLS> CodeLengthKinds() {
    std::array<uint32_t, CODE_LENGTH_SYMBOLS> kinds{};
    for (unsigned symbol = 0; symbol < CODE_LENGTH_SYMBOLS; ++symbol) kinds[symbol] = symbol << 16;
    return kinds;
}
constexpr std::array<uint32_t, LITLEN_SYMBOLS> LITLEN_KINDS = LitlenKinds();
constexpr std::array<uint32_t, DISTANCE_SYMBOLS> DISTANCE_KINDS = DistanceKinds();
constexpr std::array<uint32_t, CODE_LENGTH_SYMBOLS> CODE_LENGTH_KINDS = CodeLengthKinds();

// Codes are sent from their highest bit, the stream's bits taken from each
// byte's lowest: a table is indexed by codes turned around.
uint32_t Reversed(uint32_t code, unsigned length) {
    uint32_t turned = 0;
    for (unsigned i = 0; i < length; ++i, code >>= 1) turned = (turned << 1) | (code & 1);
    return turned;
}

// Fills `table` for the canonical code of `symbols` symbols with `lengths`:
// a symbol's entry is its kind plus its code's length, and codes longer than
// `bits` go on in subtables after the first 2^bits entries. False for a code
// that is oversubscribed, or incomplete unless `sparse` lets through the two
// incomplete codes the format allows.
bool BuildTable(const uint8_t* lengths, unsigned symbols, const uint32_t* kinds, unsigned bits, bool sparse,
                uint32_t* table) {
    unsigned perLength[MAX_CODE_LENGTH + 1] = {};
    for (unsigned symbol = 0; symbol < symbols; ++symbol) ++perLength[lengths[symbol]];
    // The code space left, in codes of the length at hand.
    int left = 1;
    unsigned used = 0;
    for (unsigned length = 1; length <= MAX_CODE_LENGTH; ++length) {
        left = 2 * left - static_cast<int>(perLength[length]);
        if (left < 0) return false;
        used += perLength[length];
    }
    if (left > 0) {
        // No codes (a block of literals alone needs no distance), or one of
        // one bit, whose other half no stream may take.
        const bool allowed = used == 0 || (used == 1 && perLength[1] == 1);
        if (!sparse || !allowed) return false;
        std::fill(table, table + (1u << bits), INVALID_ENTRY);
    }

    // The used symbols by code length, then by value: the canonical order.
    unsigned start[MAX_CODE_LENGTH + 1] = {};
    for (unsigned length = 2; length <= MAX_CODE_LENGTH; ++length)
        start[length] = start[length - 1] + perLength[length - 1];
    uint16_t sorted[LITLEN_SYMBOLS];
    for (unsigned symbol = 0; symbol < symbols; ++symbol)
        if (lengths[symbol] != 0) sorted[start[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
    // In that order each code is the one before plus one, lengthened.
    uint16_t codes[LITLEN_SYMBOLS];
    for (unsigned i = 0, code = 0; i < used; ++i) {
        if (i > 0) code = (code + 1) << (lengths[sorted[i]] - lengths[sorted[i - 1]]);
        codes[i] = static_cast<uint16_t>(code);
    }

    const auto lengthOf = [&](unsigned i) { return unsigned(lengths[sorted[i]]); };
    const auto prefixOf = [&](unsigned i) { return unsigned(codes[i]) >> (lengthOf(i) - bits); };
    unsigned nextSubtable = 1u << bits;
    unsigned subtable = 0;
    unsigned subtableBits = 0;
    unsigned prefix = ~0u;
    for (unsigned i = 0; i < used; ++i) {
        const unsigned length = lengthOf(i);
        const uint32_t entry = kinds[sorted[i]] + length;
        const uint32_t turned = Reversed(codes[i], length);
        if (length <= bits) {
            for (uint32_t at = turned; at < (1u << bits); at += 1u << length) table[at] = entry;
            continue;
        }
        if (prefixOf(i) != prefix) {
            // Codes under one prefix come together, the longest last; the
            // subtable is as large as that one needs.
            prefix = prefixOf(i);
            unsigned last = i;
            while (last + 1 < used && prefixOf(last + 1) == prefix) ++last;
            subtable = nextSubtable;
            subtableBits = lengthOf(last) - bits;
            nextSubtable += 1u << subtableBits;
            table[turned & ((1u << bits) - 1)] = SUBTABLE | (subtable << 16) | subtableBits;
        }
        for (uint32_t at = turned >> bits; at < (1u << subtableBits); at += 1u << (length - bits))
            table[subtable + at] = entry;
    }
    return true;
}

const Tables& FixedTables() {
    static const Tables fixed = [] {
        Tables tables;
        uint8_t lengths[LITLEN_SYMBOLS];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + LITLEN_SYMBOLS, 8);
        BuildTable(lengths, LITLEN_SYMBOLS, LITLEN_KINDS.data(), LITLEN_BITS, false, tables.litlen);
        std::fill(lengths, lengths + DISTANCE_SYMBOLS, 5);
        BuildTable(lengths, DISTANCE_SYMBOLS, DISTANCE_KINDS.data(), DISTANCE_BITS, false, tables.distance);
        return tables;
    }();
    return fixed;
}

// The stream's bits through a 64-bit buffer, taken from the lowest. A fill
// loads the next eight bytes behind the bits left, so that the buffer holds
// the next 64 bits of the stream, of which it counts the 56 or more that
// came in whole bytes (a fill after that takes in the rest again). Past the
// stream's end the bytes are taken to be zeros, which only a malformed
// stream takes.
class BitReader {
public:
    BitReader(const uint8_t* stream, uint32_t length) : stream_(stream), length_(length) {}

    // False once more bits were taken than the stream has.
    bool Refill() {
        if (next_ + 8 > length_) return RefillAtEnd();
        // Compilers make this one load on a little-endian machine.
        const uint8_t* at = stream_ + next_;
        Fill(uint64_t(at[0]) | uint64_t(at[1]) << 8 | uint64_t(at[2]) << 16 | uint64_t(at[3]) << 24 |
             uint64_t(at[4]) << 32 | uint64_t(at[5]) << 40 | uint64_t(at[6]) << 48 | uint64_t(at[7]) << 56);
        return true;
    }

    uint64_t Position() const { return next_ * 8 - count_; }
    uint32_t Peek(unsigned bits) const { return static_cast<uint32_t>(bits_) & ((1u << bits) - 1); }
    uint32_t PeekAfter(unsigned skipped, unsigned bits) const {
        return static_cast<uint32_t>(bits_ >> skipped) & ((1u << bits) - 1);
    }
    void Drop(unsigned bits) {
        bits_ >>= bits;
        count_ -= bits;
    }
    uint32_t Take(unsigned bits) {
        const uint32_t value = static_cast<uint32_t>(bits_ & ((uint64_t(1) << bits) - 1));
        Drop(bits);
        return value;
    }
    void DropToByte() { Drop(count_ & 7); }
    // `bytes` on from a byte boundary.
    void SkipBytes(uint32_t bytes) {
        if (bytes * 8 <= count_) {
            Drop(bytes * 8);
        } else {
            next_ += bytes - count_ / 8;
            bits_ = 0;
            count_ = 0;
        }
    }

private:
    void Fill(uint64_t word) {
        bits_ |= word << count_;
        next_ += (63 - count_) >> 3;
        count_ |= 56;
    }

    bool RefillAtEnd() {
        uint64_t word = 0;
        for (uint64_t at = next_; at < length_ && at < next_ + 8; ++at)
            word |= uint64_t(stream_[at]) << (8 * (at - next_));
        Fill(word);
        return Position() <= uint64_t(length_) * 8;
    }

    const uint8_t* stream_;
    uint64_t length_;
    // The next byte to load whole.
    uint64_t next_ = 0;
    uint64_t bits_ = 0;
    unsigned count_ = 0;
};

bool SkipStored(BitReader& in) {
    in.DropToByte();
    const uint32_t lengths = in.Take(32);
    if ((lengths & 0xFFFF) != (~lengths >> 16)) return false;
    in.SkipBytes(lengths & 0xFFFF);
    return true;
}

// A dynamic block's header, up to its first symbol, into `tables`. Its
// first fields came in with the fill that brought the block's type.
bool ReadCodes(BitReader& in, Tables* tables) {
    const unsigned litlens = 257 + in.Take(5);
    const unsigned distances = 1 + in.Take(5);
    const unsigned codeLengthCodes = 4 + in.Take(4);
    if (litlens > 286 || distances > 30) return false;

    uint8_t codeLengthLengths[CODE_LENGTH_SYMBOLS] = {};
    for (unsigned i = 0; i < codeLengthCodes; ++i) {
        if (!in.Refill()) return false;
        codeLengthLengths[CODE_LENGTH_ORDER[i]] = static_cast<uint8_t>(in.Take(3));
    }
    uint32_t codeLengthTable[1u << CODE_LENGTH_BITS];
    if (!BuildTable(codeLengthLengths, CODE_LENGTH_SYMBOLS, CODE_LENGTH_KINDS.data(), CODE_LENGTH_BITS, false,
                    codeLengthTable))
        return false;

    // Both codes' lengths run on as one sequence, repeats across the two included.
    uint8_t lengths[LITLEN_SYMBOLS + DISTANCE_SYMBOLS];
    const unsigned count = litlens + distances;
    for (unsigned i = 0; i < count;) {
        if (!in.Refill()) return false;
        const uint32_t entry = codeLengthTable[in.Peek(CODE_LENGTH_BITS)];
        in.Drop(entry & TAKE);
        const unsigned symbol = entry >> 16;
        if (symbol < 16) {
            lengths[i++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint8_t repeated = 0;
        unsigned times = 0;
        if (symbol == 16) {
            if (i == 0) return false;
            repeated = lengths[i - 1];
            times = 3 + in.Take(2);
        } else if (symbol == 17) {
            times = 3 + in.Take(3);
        } else {
            times = 11 + in.Take(7);
        }
        if (times > count - i) return false;
        std::memset(lengths + i, repeated, times);
        i += times;
    }
    return BuildTable(lengths, litlens, LITLEN_KINDS.data(), LITLEN_BITS, true, tables->litlen) &&
           BuildTable(lengths + litlens, distances, DISTANCE_KINDS.data(), DISTANCE_BITS, true,
                      tables->distance);
}

// Steps over a Huffman block's symbols up to its end-of-block code.
bool WalkSymbols(BitReader& reader, const Tables& tables) {
    // A copy of the reader stays in registers; the caller's would be stored
    // back after every symbol.
    BitReader in = reader;
    if (!in.Refill()) return false;
    // A symbol's first lookup is made before the buffer is filled for it,
    // which then does not hold it up: a literal/length and a distance take
    // at most 48 of the 64 bits the last fill left.
    uint32_t entry = tables.litlen[in.Peek(LITLEN_BITS)];
    for (;;) {
        if (!in.Refill()) return false;
        if (entry & SUBTABLE) entry = tables.litlen[(entry >> 16) + in.PeekAfter(LITLEN_BITS, entry & TAKE)];
        in.Drop(entry & TAKE);
        if (entry & STOP) {
            reader = in;
            return !(entry & INVALID);
        }
        // A distance is looked up after a literal too and then dropped: a
        // branch on which of the two came would be mispredicted all along.
        uint32_t distance = tables.distance[in.Peek(DISTANCE_BITS)];
        if (distance & SUBTABLE)
            distance = tables.distance[(distance >> 16) + in.PeekAfter(DISTANCE_BITS, distance & TAKE)];
        distance &= 0u - ((entry & LENGTH) >> 8);
        if (distance & INVALID) return false;
        in.Drop(distance & TAKE);
        entry = tables.litlen[in.Peek(LITLEN_BITS)];
    }
}

}  // namespace

bool ScanBlocks(const uint8_t* stream, uint32_t length, ZIP_BlockScan* scan) {
    BitReader in(stream, length);
    Tables dynamic;
    for (;;) {
        const uint64_t start = in.Position();
        if (!in.Refill()) return false;
        const uint32_t header = in.Take(3);
        bool read = false;
        switch (header >> 1) {
            case 0:
                read = SkipStored(in);
                break;
            case 1:
                read = WalkSymbols(in, FixedTables());
                break;
            case 2:
                read = ReadCodes(in, &dynamic) && WalkSymbols(in, dynamic);
                break;
            default:  // the reserved type
                break;
        }
        if (!read || in.Position() > uint64_t(length) * 8) return false;
        if (header & 1) {
            scan->finalBlock = start;
            scan->end = in.Position();
            return true;
        }
    }
}

}  // namespace vqrzip
