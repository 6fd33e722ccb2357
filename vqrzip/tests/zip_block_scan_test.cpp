// The scan of a deflate stream's blocks finds where its final block begins
// and where the stream ends as zlib's inflate does, block by block, and
// refuses what inflate refuses.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vqrzip/zip_chunk.h"
#include "zip_block_scan.h"
#include "zip_test_support.h"

using namespace vqrzip;

namespace {

// What inflate makes of a stream, stopping after each block.
struct Inflated {
    bool whole = false;  // one stream, ending with the bytes
    // Bit offset where the final block's header begins; 0 when the first block is the final one.
    uint64_t finalBlock = 0;
    // Bit offset just past the final block, before any padding to a whole byte.
    uint64_t end = 0;
    std::string message;
};

// Inflates the stream with Z_BLOCK, which makes inflate return at each block's end too, and notes
// the bit offset there. The output is thrown away, so one buffer is enough; inflate keeps its own
// window for matches.
Inflated InflateBlocks(const std::string& stream) {
    Inflated result;
    z_stream inflater = {};
    // Negative window bits mean raw deflate, with no zlib header or checksum around it.
    if (inflateInit2(&inflater, -MAX_WBITS) != Z_OK) return result;
    inflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    inflater.avail_in = static_cast<uInt>(stream.size());
    std::vector<Bytef> out(64 * 1024);
    // Inflate does not stop before the first block, whose start is therefore given here.
    uint64_t blockStart = 0;
    int rc = Z_OK;
    // A stream cut short takes an extra round: inflate uses up the input with Z_OK, then gets
    // nowhere and returns Z_BUF_ERROR with output room left, which ends the loop.
    while (rc == Z_OK) {
        inflater.next_out = out.data();
        inflater.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&inflater, Z_BLOCK);
        // data_type: the bits left unused in the last byte taken, 64 in the
        // final block, 128 right after a block's end.
        const unsigned state = static_cast<unsigned>(inflater.data_type);
        // With 10 bytes taken and 3 bits of the last one unused, the block ended at bit 77.
        const uint64_t at = uint64_t(inflater.total_in) * 8 - (state & 7);
        if (rc == Z_OK && (state & 128)) {
            if (state & 64)
                result.end = at;
            else
                blockStart = at;
        }
        // With room left for output, inflate wanted more input than there is.
        if (rc == Z_BUF_ERROR && inflater.avail_out > 0) rc = Z_DATA_ERROR;
        if (rc == Z_BUF_ERROR) rc = Z_OK;
    }
    // Bytes left over after the final block make the stream count as not whole.
    result.whole = rc == Z_STREAM_END && inflater.total_in == stream.size();
    result.finalBlock = blockStart;
    if (inflater.msg) result.message = inflater.msg;
    inflateEnd(&inflater);
    return result;
}

// The scan, with the test inflate makes: the stream ends with the bytes.
std::optional<ZIP_BlockScan> Scan(const std::string& stream) {
    ZIP_BlockScan scan;
    // The end is in bits and is rounded up to bytes: an end at bit 77 fits a stream of 10 bytes,
    // and an 11th byte would be refused.
    if (!ScanBlocks(reinterpret_cast<const uint8_t*>(stream.data()), static_cast<uint32_t>(stream.size()),
                    &scan) ||
        (scan.end + 7) / 8 != stream.size())
        return std::nullopt;
    return scan;
}

// The scan and inflate agree on whether `stream` is whole and, if so, on
// where its final block begins and where it ends.
void ExpectSameAsInflate(const std::string& stream) {
    const Inflated inflated = InflateBlocks(stream);
    const std::optional<ZIP_BlockScan> scan = Scan(stream);
    ASSERT_EQ(scan.has_value(), inflated.whole) << "inflate: " << inflated.message;
    if (!scan) return;
    EXPECT_EQ(scan->finalBlock, inflated.finalBlock);
    EXPECT_EQ(scan->end, inflated.end);
}

std::string Libdeflate(const std::string& data, int level) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    // The bound is room enough for any input of this size, so the compressor cannot run out of
    // space; the string is then cut to what was written.
    std::string out(libdeflate_deflate_compress_bound(compressor, data.size()), '\0');
    out.resize(libdeflate_deflate_compress(compressor, data.data(), data.size(), &out[0], out.size()));
    libdeflate_free_compressor(compressor);
    return out;
}

// zlib's deflate, with the level, strategy and flush changed between parts,
// each of which ends a block or more.
struct ZlibPart {
    std::string data;
    int level;
    int strategy;
    int flush;
};
std::string ZlibParts(const std::vector<ZlibPart>& parts) {
    z_stream deflater = {};
    // The first part's settings start the stream, so `parts` must not be empty, and the last part
    // needs Z_FINISH or no final block is written.
    deflateInit2(&deflater, parts[0].level, Z_DEFLATED, -MAX_WBITS, 8, parts[0].strategy);
    std::string out;
    for (const ZlibPart& part : parts) {
        // Set before the new input is, since deflateParams may compress waiting input under the
        // old settings.
        deflateParams(&deflater, part.level, part.strategy);
        deflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data.data()));
        deflater.avail_in = static_cast<uInt>(part.data.size());
        int rc = Z_OK;
        // A full buffer means more output may be waiting, and Z_FINISH has to be repeated until
        // Z_STREAM_END.
        do {
            char buffer[16384];
            deflater.next_out = reinterpret_cast<Bytef*>(buffer);
            deflater.avail_out = sizeof buffer;
            rc = deflate(&deflater, part.flush);
            out.append(buffer, sizeof buffer - deflater.avail_out);
        } while (deflater.avail_out == 0 || (part.flush == Z_FINISH && rc != Z_STREAM_END));
    }
    deflateEnd(&deflater);
    return out;
}

TEST(BlockScanTest, FindsTheBlocksInflateFinds) {
    const std::string text = ziptest::LogText(ZIP_CHUNK_SIZE, 11);
    const std::string noise = ziptest::RandomBytes(200000, 12);
    const std::string run(300000, 'x');
    const std::string mix = text.substr(0, 100000) + noise.substr(0, 70000) + run + text.substr(5000, 3000);
    const struct {
        const char* what;
        std::string stream;
    } cases[] = {
        {"libdeflate 1, text", Libdeflate(text, 1)},
        {"libdeflate 6, text", Libdeflate(text, 6)},
        {"libdeflate 12, text", Libdeflate(text, 12)},
        {"libdeflate 6, noise in stored blocks", Libdeflate(noise, 6)},
        {"libdeflate 0, stored blocks only", Libdeflate(text.substr(0, 200000), 0)},
        {"libdeflate 6, nothing", Libdeflate("", 6)},
        {"libdeflate 6, a run of one byte", Libdeflate(run, 6)},
        {"libdeflate 12, a run of one byte", Libdeflate(run, 12)},
        {"libdeflate 6, a mix", Libdeflate(mix, 6)},
        {"zlib, fixed blocks", ZlibParts({{text.substr(0, 300000), 6, Z_FIXED, Z_FINISH}})},
        {"zlib, levels, strategies and flushes",
         ZlibParts({{text.substr(0, 50000), 6, Z_DEFAULT_STRATEGY, Z_FULL_FLUSH},
                    {text.substr(50000, 20000), 6, Z_FIXED, Z_SYNC_FLUSH},
                    {noise.substr(0, 70000), 0, Z_DEFAULT_STRATEGY, Z_PARTIAL_FLUSH},
                    {text.substr(70000, 30000), 1, Z_HUFFMAN_ONLY, Z_BLOCK},
                    {run.substr(0, 5000), 9, Z_RLE, Z_SYNC_FLUSH},
                    {text.substr(100000, 40000), 9, Z_DEFAULT_STRATEGY, Z_FINISH}})},
        {"zlib, an empty final block after a sync flush",
         ZlibParts({{text.substr(0, 9000), 6, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH},
                    {"", 6, Z_DEFAULT_STRATEGY, Z_FINISH}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a stream that both refuse would pass the comparison.
        ASSERT_TRUE(InflateBlocks(c.stream).whole);
        ExpectSameAsInflate(c.stream);
    }
}

// Every stream cut short is refused, and every bit flipped makes a stream
// that the scan and inflate take or refuse alike. Inflate alone refuses a
// distance reaching back before the output; the scan makes no output.
TEST(BlockScanTest, CutOrFlippedStreamsAreTakenAsInflateTakesThem) {
    const std::string text = ziptest::LogText(4000, 13);
    const struct {
        const char* what;
        std::string stream;
    } cases[] = {
        {"dynamic", Libdeflate(text, 6)},
        {"fixed", ZlibParts({{text.substr(0, 300), 6, Z_FIXED, Z_FINISH}})},
        {"stored, then fixed", ZlibParts({{ziptest::RandomBytes(40, 14), 0, Z_DEFAULT_STRATEGY, Z_FULL_FLUSH},
                                          {text.substr(0, 100), 6, Z_FIXED, Z_FINISH}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t length = 0; length < c.stream.size(); ++length) {
            ZIP_BlockScan scan;
            ASSERT_FALSE(ScanBlocks(reinterpret_cast<const uint8_t*>(c.stream.data()), length, &scan))
                << "cut to " << length << " bytes";
        }
        unsigned compared = 0;
        for (size_t bit = 0; bit < c.stream.size() * 8; ++bit) {
            std::string flipped = c.stream;
            flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
            if (InflateBlocks(flipped).message == "invalid distance too far back") continue;
            SCOPED_TRACE(testing::Message() << "bit " << bit << " flipped");
            ExpectSameAsInflate(flipped);
            // An ASSERT in the helper ends only the helper, so the loop is left here instead of
            // reporting one failure per bit.
            if (HasFatalFailure()) return;
            ++compared;
        }
        // Makes sure the skipped flips are the lesser part: of the 800 in a 100-byte stream, more
        // than 400 have to be compared.
        EXPECT_GT(compared, c.stream.size() * 8 / 2);
    }
}

// The code-length code the writer sends lengths in unless told otherwise.
std::vector<uint8_t> DefaultCodeLengthCode() {
    // Thirteen codes of 4 bits and six of 5 fill the code space exactly, 13/16 + 6/32 = 1, so the
    // code is complete.
    std::vector<uint8_t> lengths(19, 4);
    std::fill(lengths.begin() + 13, lengths.end(), 5);
    return lengths;
}

// Bits written as a deflate stream has them: values from their lowest bit,
// Huffman codes from their highest.
class StreamWriter {
public:
    void Bits(uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i, value >>= 1) Bit(value & 1);
    }
    void Code(uint32_t code, unsigned length) {
        while (length-- > 0) Bit((code >> length) & 1);
    }
    void Bytes(const std::string& bytes) {
        // Leaves the rest of a begun byte at zero, so the bytes start on a byte boundary, and so
        // does whatever bit follows them.
        used_ = 0;
        stream_ += bytes;
    }
    // A block header, and for a stored block its lengths on the next byte.
    void Stored(bool final, uint32_t length, uint32_t complement) {
        // The complement is written as given and not worked out, which lets a test send a wrong
        // one; for a length of 3 the right one is 0xFFFC.
        Bits(final, 1);
        Bits(0, 2);
        Bytes(ziptest::Le16(length) + ziptest::Le16(complement));
    }
    void Fixed(bool final) {
        Bits(final, 1);
        Bits(1, 2);
    }
    // A symbol of the fixed codes.
    void FixedSymbol(unsigned symbol) {
        // Each range starts from its own first code: 'a', 97, gives 0x30 + 97 = 0x91 in 8 bits,
        // 256 gives 0 in 7, and 286 gives 0xC6 in 8. Symbols 286 and 287 have codes here though no
        // length belongs to them, which the refusal cases use.
        if (symbol < 144)
            Code(0x30 + symbol, 8);
        else if (symbol < 256)
            Code(0x190 + symbol - 144, 9);
        else if (symbol < 280)
            Code(symbol - 256, 7);
        else
            Code(0xC0 + symbol - 280, 8);
    }
    void FixedDistance(unsigned symbol) { Code(symbol, 5); }

    // A final dynamic block's header: the code-length code's lengths, then
    // the code lengths sent in it, each a symbol and its extra bits.
    typedef std::vector<std::pair<unsigned, uint32_t>> Sent;
    void Header(size_t litlens, size_t distances, const std::vector<uint8_t>& codeLengthCode,
                const Sent& sent) {
        static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        // Symbol 16 repeats the length before it 3 to 6 times, 17 sends 3 to 10 zeros and 18 sends
        // 11 to 138, so {18, 127} is 138 zeros.
        static const unsigned extraBits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
        Bits(1, 1);
        Bits(2, 2);
        // Counts are sent less their minimum: 258 literal/length codes go as 1 and one distance
        // code as 0. The first count must be at least 257.
        Bits(static_cast<uint32_t>(litlens - 257), 5);
        Bits(static_cast<uint32_t>(distances - 1), 5);
        Bits(19 - 4, 4);
        for (unsigned symbol : order) Bits(codeLengthCode[symbol], 3);
        const std::vector<std::pair<uint32_t, unsigned>> codes = Canonical(codeLengthCode);
        for (const auto& [symbol, extra] : sent) {
            Code(codes[symbol].first, codes[symbol].second);
            Bits(extra, extraBits[symbol]);
        }
    }
    // The codes that symbols are written in from then on.
    void Use(const std::vector<uint8_t>& litlens, const std::vector<uint8_t>& distances) {
        // Writes nothing to the stream, so these lengths have to match those the header sent if
        // the symbols are to be read as meant.
        litlens_ = Canonical(litlens);
        distances_ = Canonical(distances);
    }
    // A header that sends each length as it is, in a code-length code of 4
    // bits for 0 to 12 and 5 for the rest, and its codes to use.
    void Dynamic(const std::vector<uint8_t>& litlens, const std::vector<uint8_t>& distances) {
        Sent sent;
        for (const std::vector<uint8_t>* lengths : {&litlens, &distances})
            for (unsigned length : *lengths) sent.push_back({length, 0});
        Header(litlens.size(), distances.size(), DefaultCodeLengthCode(), sent);
        Use(litlens, distances);
    }
    // Symbols of the codes in use.
    void Litlen(unsigned symbol) { Code(litlens_[symbol].first, litlens_[symbol].second); }
    void Distance(unsigned symbol) { Code(distances_[symbol].first, distances_[symbol].second); }

    const std::string& Stream() const { return stream_; }

private:
    void Bit(uint32_t bit) {
        // A count of 0 means that the last byte is done with or there is none yet, so a new one is
        // begun.
        if (used_ == 0) stream_ += '\0';
        stream_.back() |= static_cast<char>(bit << used_);
        used_ = (used_ + 1) % 8;
    }

    // Each symbol's code and length.
    static std::vector<std::pair<uint32_t, unsigned>> Canonical(const std::vector<uint8_t>& lengths) {
        std::vector<std::pair<uint32_t, unsigned>> codes(lengths.size());
        uint32_t next = 0;
        // Codes of one length are handed out in symbol order, and the next code gains a zero bit
        // with each longer length: lengths {1, 2, 2} give 0, 10 and 11. A symbol of length 0 keeps
        // length 0, and writing it adds no bits. Nothing checks that the code fits, so
        // oversubscribed sets go through too.
        for (unsigned length = 1; length <= 15; ++length, next <<= 1)
            for (size_t symbol = 0; symbol < lengths.size(); ++symbol)
                if (lengths[symbol] == length) codes[symbol] = {next++, length};
        return codes;
    }

    std::string stream_;
    unsigned used_ = 0;
    std::vector<std::pair<uint32_t, unsigned>> litlens_;
    std::vector<std::pair<uint32_t, unsigned>> distances_;
};

// Literal/length code lengths: 2 bits for each of `symbols`, none for the rest.
std::vector<uint8_t> TwoBitsFor(std::initializer_list<unsigned> symbols, size_t count = 258) {
    // A code is complete with exactly four such symbols; three leave a quarter of it unused and
    // five oversubscribe it. Each symbol must be below `count`.
    std::vector<uint8_t> lengths(count, 0);
    for (unsigned symbol : symbols) lengths[symbol] = 2;
    return lengths;
}

// Streams made bit by bit for what encoders seldom make: the incomplete codes
// the format allows, and each fault the scan refuses.
TEST(BlockScanTest, HandMadeStreams) {
    const auto build = [](const std::function<void(StreamWriter&)>& write) {
        StreamWriter writer;
        write(writer);
        return writer.Stream();
    };
    // 'a', then 'a' three times more by a match of length 3 at distance 1.
    const auto aaaa = [](StreamWriter& w, unsigned distance) {
        // The distance symbol is left to the caller: 0 is distance 1, while 30 and 31 have codes
        // but stand for no distance.
        w.FixedSymbol('a');
        w.FixedSymbol(257);
        w.FixedDistance(distance);
        w.FixedSymbol(256);
    };
    const struct {
        const char* what;
        bool taken;
        std::string stream;
    } cases[] = {
        {"an empty final fixed block", true, build([](StreamWriter& w) {
             w.Fixed(true);
             w.FixedSymbol(256);
         })},
        {"a stored block, then a fixed one with a match", true, build([&](StreamWriter& w) {
             w.Stored(false, 3, 0xFFFC);
             w.Bytes("abc");
             w.Fixed(true);
             aaaa(w, 0);
         })},
        {"an empty final stored block after a fixed one", true, build([&](StreamWriter& w) {
             w.Fixed(false);
             aaaa(w, 0);
             w.Stored(true, 0, 0xFFFF);
         })},
        {"a distance code of one symbol of one bit", true, build([](StreamWriter& w) {
             // A single distance code of one bit leaves half the code unused, which the format
             // allows when just one distance is used.
             w.Dynamic(TwoBitsFor({'a', 'b', 256, 257}), {1});
             w.Litlen('a');
             w.Litlen(257);
             w.Distance(0);
             w.Litlen('b');
             w.Litlen(256);
         })},
        {"literals alone, with no distance code", true, build([](StreamWriter& w) {
             // At least one distance length has to be sent, so a length of 0 says that there is no
             // distance code.
             w.Dynamic(TwoBitsFor({'a', 'b', 'c', 256}, 257), {0});
             w.Litlen('c');
             w.Litlen('a');
             w.Litlen(256);
         })},
        {"an end-of-block code alone", true, build([](StreamWriter& w) {
             std::vector<uint8_t> litlens(257, 0);
             litlens[256] = 1;
             w.Dynamic(litlens, {0});
             w.Litlen(256);
         })},
        {"the reserved block type", false, build([](StreamWriter& w) {
             w.Bits(1, 1);
             w.Bits(3, 2);
             // These fill the stream up to two whole bytes, so the block type is what gets
             // refused, not a lack of bits.
             w.Bits(0, 13);
         })},
        {"a stored length its complement does not match", false, build([](StreamWriter& w) {
             w.Stored(true, 3, 3);
             w.Bytes("abc");
         })},
        {"a stored block longer than the bytes", false, build([](StreamWriter& w) {
             // 0xFFF5 is the right complement of 10, so the missing seven bytes are the only
             // fault.
             w.Stored(true, 10, 0xFFF5);
             w.Bytes("abc");
         })},
        {"distance code 30", false, build([&](StreamWriter& w) {
             w.Fixed(true);
             aaaa(w, 30);
         })},
        {"distance code 31", false, build([&](StreamWriter& w) {
             w.Fixed(true);
             aaaa(w, 31);
         })},
        {"length code 286", false, build([](StreamWriter& w) {
             w.Fixed(true);
             w.FixedSymbol(286);
             w.FixedSymbol(256);
         })},
        {"length code 287", false, build([](StreamWriter& w) {
             w.Fixed(true);
             w.FixedSymbol(287);
             w.FixedSymbol(256);
         })},
        {"no final block", false, build([&](StreamWriter& w) {
             w.Fixed(false);
             aaaa(w, 0);
             w.Stored(false, 0, 0xFFFF);
         })},
        {"an oversubscribed literal/length code", false, build([](StreamWriter& w) {
             w.Dynamic(TwoBitsFor({'a', 'b', 'c', 256, 257}), {1});
             w.Litlen(256);
         })},
        {"an incomplete literal/length code", false, build([](StreamWriter& w) {
             w.Dynamic(TwoBitsFor({'a', 'b', 256}), {1});
             w.Litlen(256);
         })},
        {"an incomplete distance code of two symbols", false, build([](StreamWriter& w) {
             w.Dynamic(TwoBitsFor({'a', 'b', 256, 257}), {2, 2});
             w.Litlen(256);
         })},
        {"no end-of-block code", false, build([](StreamWriter& w) {
             w.Dynamic(TwoBitsFor({'a', 'b', 'c', 257}), {1});
             w.Litlen('a');
         })},
        {"a length symbol with no distance code", false, build([](StreamWriter& w) {
             w.Dynamic(TwoBitsFor({'a', 'b', 256, 257}), {0});
             w.Litlen('a');
             w.Litlen(257);
             w.Bits(0, 1);
             w.Litlen(256);
         })},
        {"a repeat with nothing before it", false, build([](StreamWriter& w) {
             // Read as three zeros, the opening repeat would make the rest add up: 3 + 94 zeros,
             // 'a' and 'b', 138 + 19 zeros, then 256, 257 and one distance length, 259 in all. The
             // repeat with nothing before it is thus the only fault.
             w.Header(258, 1, DefaultCodeLengthCode(),
                      {{16, 0}, {18, 83}, {2, 0}, {2, 0}, {18, 127}, {18, 8}, {2, 0}, {2, 0}, {1, 0}});
             w.Use(TwoBitsFor({'a', 'b', 256, 257}), {1});
             w.Litlen('a');
             w.Litlen(256);
         })},
        {"lengths repeated past their count", false, build([](StreamWriter& w) {
             // The lengths come to 1 + 138 + 117 + 1 + 1 = 258, the literal/length count, with the
             // closing repeat still to come. It gives three more where two distance lengths are
             // due, 261 against 260.
             w.Header(258, 2, DefaultCodeLengthCode(),
                      {{2, 0}, {18, 127}, {18, 106}, {2, 0}, {1, 0}, {16, 0}});
             std::vector<uint8_t> litlens(258, 0);
             litlens[0] = litlens[256] = 2;
             litlens[257] = 1;
             w.Use(litlens, {1, 1});
             w.Litlen(0);
             w.Litlen(257);
             w.Distance(0);
             w.Litlen(256);
         })},
        {"an incomplete code-length code", false, build([](StreamWriter& w) {
             std::vector<uint8_t> codeLengthCode(19, 0);
             // Three codes of 2 bits leave a quarter unused. The lengths sent still add up to 258,
             // 257 + 1, so this code alone is at fault.
             codeLengthCode[1] = codeLengthCode[17] = codeLengthCode[18] = 2;
             w.Header(257, 1, codeLengthCode, {{1, 0}, {18, 127}, {18, 106}, {1, 0}, {1, 0}});
             std::vector<uint8_t> litlens(257, 0);
             litlens[0] = litlens[256] = 1;
             w.Use(litlens, {1});
             w.Litlen(0);
             w.Litlen(256);
         })},
        {"287 literal/length codes", false, build([](StreamWriter& w) {
             // The 5-bit field can carry 287, sent as 30, but 286 is the most that is taken.
             w.Dynamic(TwoBitsFor({'a', 'b', 256, 257}, 287), {1});
             w.Litlen(256);
         })},
        {"31 distance codes", false, build([](StreamWriter& w) {
             // Again a count the field can carry, one past the limit of 30; only the first
             // distance has a code, so the code itself is sound.
             std::vector<uint8_t> distances(31, 0);
             distances[0] = 1;
             w.Dynamic(TwoBitsFor({'a', 'b', 256, 257}), distances);
             w.Litlen(256);
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The table's own verdict is checked too, so the scan and inflate agreeing on a wrong
        // answer would still fail.
        EXPECT_EQ(Scan(c.stream).has_value(), c.taken);
        ExpectSameAsInflate(c.stream);
    }
}

}  // namespace
