// A source compressed in pieces, apart and on several threads, is one deflate
// stream that gives the source back; its bytes do not depend on the threads,
// and are those the library makes of the source on one thread.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "vqrzip/zip_chunk.h"
#include "vqrzip/zip_file.h"
#include "zip_compressor.h"
#include "zip_test_support.h"

using namespace vqrzip;
using ziptest::Inside;
using ziptest::ZipTest;

namespace {

class ChunkTest : public ZipTest {
protected:
    // Stages the file `name` as the entry `name` in pieces deflated on
    // `threads` threads, each taking every threads-th piece; with `hold`
    // the entry holds the file for the pieces it keeps as they are.
    ZIP_FileEntry* StageInPieces(ZIP_File& archive, const std::string& name, unsigned threads) {
        const std::string source = ReadFile(name);
        const size_t count = source.empty() ? 1 : (source.size() + ZIP_CHUNK_SIZE - 1) / ZIP_CHUNK_SIZE;
        std::vector<ZIP_Chunk> pieces(count);
        std::vector<int> results(count, ZIP_ERR_PARAM);
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (size_t i = t; i < count; i += threads) {
                    const size_t at = i * ZIP_CHUNK_SIZE;
                    const size_t length = std::min<size_t>(ZIP_CHUNK_SIZE, source.size() - at);
                    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(source.data());
                    results[i] = pieces[i].Deflate(bytes + at, static_cast<uint32_t>(length), i + 1 == count);
                }
            });
        }
        for (std::thread& worker : workers) worker.join();
        ZIP_FileEntry* entry = archive.CreateEntry(std::u16string(name.begin(), name.end()).c_str());
        EXPECT_EQ(entry->BeginChunks(static_cast<uint32_t>(source.size())), ZIP_OK);
        for (size_t i = 0; i < count; ++i) {
            EXPECT_EQ(results[i], ZIP_OK) << i;
            EXPECT_EQ(entry->AddChunk(pieces[i]), ZIP_OK) << i;
        }
        ScopedFile opened(FileOpen(Path(name).c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE));
        EXPECT_EQ(entry->EndChunks(opened.Get()), ZIP_OK);
        return entry;
    }
};

TEST_F(ChunkTest, PiecesMakeOneStreamWhateverTheThreads) {
    const std::string text = ziptest::LogText(5 * ZIP_CHUNK_SIZE + 12345, 3);
    const std::string noise = ziptest::RandomBytes(3 * ZIP_CHUNK_SIZE / 2, 5);
    const struct {
        const char* what;
        std::string source;
        int method;
    } cases[] = {
        {"log text over several pieces", text, 8},
        {"exactly two pieces", ziptest::LogText(2 * ZIP_CHUNK_SIZE, 4), 8},
        {"noise", noise, 0},
        {"noise first, then text", noise + text, 8},
        {"text with noise between", text.substr(0, 2 * ZIP_CHUNK_SIZE) + noise + text, 8},
        {"text ending in noise", text + noise.substr(0, ZIP_CHUNK_SIZE / 3), 8},
        {"one short piece", "short", 0},
        {"nothing", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile("big.log", c.source);
        std::string archiveBytes;
        for (unsigned threads : {1u, 3u, 2u}) {
            ZIP_File archive;
            const ZIP_FileEntry* entry = StageInPieces(archive, "big.log", threads);
            EXPECT_EQ(entry->Header().method, c.method);
            EXPECT_EQ(entry->Header().crc, ziptest::Crc(c.source));
            EXPECT_EQ(entry->Header().uncompressedSize, c.source.size());
            ASSERT_EQ(archive.SaveAs(Path("pieces.zip").c_str(), ZIP_SAVE_AND_CLOSE), ZIP_OK);
            ZIP_File reader;
            ASSERT_EQ(reader.Open(Path("pieces.zip").c_str(), ZIP_OPEN_READ_ONLY), ZIP_OK);
            EXPECT_TRUE(ziptest::StoredContent(ReadFile("pieces.zip"), reader.Entry(0)) == c.source);
            if (threads == 1)
                archiveBytes = ReadFile("pieces.zip");
            else
                EXPECT_TRUE(ReadFile("pieces.zip") == archiveBytes) << "the bytes depend on the threads";
        }
    }
}

TEST_F(ChunkTest, AFailedOrCancelledRunKeepsNoData) {
    const std::string source = ziptest::LogText(2 * ZIP_CHUNK_SIZE, 6);
    ZIP_Chunk piece;
    ASSERT_EQ(piece.Deflate(reinterpret_cast<const uint8_t*>(source.data()), ZIP_CHUNK_SIZE, false), ZIP_OK);
    EXPECT_EQ(piece.Deflate(nullptr, ZIP_CHUNK_SIZE + 1, false), ZIP_ERR_PARAM);

    ZIP_File archive;
    ZIP_FileEntry* entry = archive.CreateEntry(u"cancelled.log");
    entry->SetProgress(ZIP_Progress{[](void*, uint32_t) { return false; }, nullptr});
    ASSERT_EQ(entry->BeginChunks(static_cast<uint32_t>(source.size())), ZIP_OK);
    ASSERT_EQ(piece.Deflate(reinterpret_cast<const uint8_t*>(source.data()), ZIP_CHUNK_SIZE, false), ZIP_OK);
    EXPECT_EQ(entry->AddChunk(piece), ZIP_ERR_CANCELLED);
    EXPECT_EQ(StagingUse().bytes, 0u);
    EXPECT_EQ(archive.SaveAs(Path("never.zip").c_str(), ZIP_SAVE_AND_CLOSE), ZIP_ERR_FILE);
    EXPECT_FALSE(Exists("never.zip"));
}

// The library's own run over a large source, on one thread, makes the
// pieces a caller makes on many, each judged on its own: one that would not
// shrink is not deflated, and is kept as it lies in the source.
TEST_F(ChunkTest, OneThreadMakesThePiecesManyMake) {
    const std::string text = ziptest::LogText(ZIP_CHUNKED_MINIMUM + 3 * ZIP_CHUNK_SIZE / 2, 7);
    const std::string noise = ziptest::RandomBytes(ZIP_CHUNK_SIZE, 8);
    const uint8_t* noiseBytes = reinterpret_cast<const uint8_t*>(noise.data());
    ZIP_Chunk piece;
    ASSERT_EQ(piece.Deflate(reinterpret_cast<const uint8_t*>(text.data()), ZIP_CHUNK_SIZE, false), ZIP_OK);
    EXPECT_FALSE(piece.Stored());
    ASSERT_EQ(piece.Deflate(noiseBytes, ZIP_CHUNK_SIZE, false), ZIP_OK);
    EXPECT_TRUE(piece.Stored());
    EXPECT_EQ(piece.OutputLength(), 0u);
    EXPECT_EQ(piece.Crc(), ziptest::Crc(noise));

    for (const std::string& source : {text, text.substr(0, ZIP_CHUNK_SIZE) + noise + text}) {
        WriteFile("apart.log", source);
        ZIP_File archive;
        const ZIP_FileEntry* apart = StageInPieces(archive, "apart.log", 3);
        ZIP_FileEntry* whole = archive.CreateEntry(u"whole.log");
        ASSERT_EQ(whole->CompressFile(Path("apart.log").c_str(), 0xFFFFFFFF), ZIP_OK);
        EXPECT_EQ(whole->Header().crc, apart->Header().crc);
        EXPECT_EQ(whole->Header().compressedSize, apart->Header().compressedSize);
        ASSERT_EQ(archive.SaveAs(Path("both.zip").c_str(), ZIP_SAVE_AND_REOPEN), ZIP_OK);
        const std::string bytes = ReadFile("both.zip");
        const auto raw = [&](int i) {
            return bytes.substr(Inside(archive.Entry(i)).DataOffset(), Inside(archive.Entry(i)).DataLength());
        };
        EXPECT_TRUE(raw(0) == raw(1));
        EXPECT_TRUE(ziptest::StoredContent(bytes, archive.Entry(1)) == source);
    }
}

// A piece that takes the compressed data to 2 GiB ends the run: the archive
// could not hold the entry.
TEST_F(ChunkTest, DataOfTwoGibibytesAreRefused) {
    const std::string source = ziptest::LogText(1000, 9);
    ZIP_Chunk piece;
    ASSERT_EQ(piece.Deflate(reinterpret_cast<const uint8_t*>(source.data()), 1000, true), ZIP_OK);
    ZIP_File archive;
    ZIP_FileEntry* entry = archive.CreateEntry(u"huge.log");
    ASSERT_EQ(entry->BeginChunks(0xFFFFFFFF - 1), ZIP_ERR_FORMAT) << "no source of 2 GiB is begun";
    ASSERT_EQ(entry->BeginChunks(1000), ZIP_OK);
    // As if the pieces before had made all but a few bytes of 2 GiB.
    Inside(entry).Header().compressedSize = ZIP_MAX_ARCHIVE_SIZE - piece.OutputLength();
    EXPECT_EQ(entry->AddChunk(piece), ZIP_ERR_FORMAT);
    EXPECT_EQ(entry->Error().detail, ZIP_DETAIL_ENTRY_TOO_LARGE);
    ExpectNothingStaged();
}

// The deflate option bits of the general purpose flags, by level.
TEST(CompressorTest, LevelsSetTheDeflateOptionBits) {
    const struct {
        int level;
        uint32_t flags;
    } cases[] = {{-1, 0}, {0, 0}, {1, 6}, {2, 4}, {3, 0}, {6, 0}, {8, 2}, {9, 2}};
    for (const auto& c : cases) EXPECT_EQ(LevelFlags(c.level), c.flags) << "level " << c.level;
    EXPECT_EQ(LevelFlags(ZIP_LEVEL), 0u) << "entries are deflated at the default level";
}

}  // namespace
