// The walk's saves: the schedule grows them with the logarithm of what is
// collected, so that rewriting the central directory costs in proportion to
// it, and takes staged data in at once past their bounds; the writer saves
// on a worker and meets a save that fails at the same point on one thread
// and on many.
#include <cmath>
#include <memory>

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "pool/workers.h"
#include "platform/wide.h"
#include "tool_test_support.h"
#include "vqrzip/file_layer.h"
#include "vqrzip/zip_file.h"
#include "walk/archive_writer.h"
#include "walk/save_schedule.h"
#include "walk/tuning.h"

namespace {

// The saves the schedule calls for over `entries` entries each holding
// `bytes` staged and `files` open, the final one included.
int SavesFor(int entries, uint64_t bytes, uint32_t files = 0) {
    SaveSchedule schedule(1);
    int saves = 1;
    for (int i = 0; i < entries; ++i) {
        if (schedule.Reported(vqrzip::ZIP_StagingUse{bytes, files})) {
            ++saves;
            schedule.SaveStarted();
        }
    }
    return saves;
}

// A save is due once the new entries are a quarter as many as the saved
// ones, and at least a batch: so while the archive holds fewer than four
// batches, every batch is saved; from then on each save follows a quarter's
// growth, and N logs take about log(N / 4 batches) / log(1.25) saves more,
// and the final one. Four times as many logs take about six more.
TEST(SaveScheduleTest, SavesGrowWithTheLogarithmOfTheLogCount) {
    const double growth = 1.0 + 1.0 / SAVE_GROWTH_DIVISOR;
    const double linear = SAVE_GROWTH_DIVISOR * SAVE_BATCH_MINIMUM;
    const int cases[] = {100, 1000, 4000};
    int saves[3];
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i]);
        saves[i] = SavesFor(cases[i], 1000);
        const double logs = cases[i];
        const double during = logs <= linear
                                  ? std::floor(logs / SAVE_BATCH_MINIMUM)
                                  : SAVE_GROWTH_DIVISOR + std::log(logs / linear) / std::log(growth);
        EXPECT_GE(saves[i], int(during));
        EXPECT_LE(saves[i], int(during) + 2);
    }
    EXPECT_EQ(saves[0], 1) << "below a batch, only the final save";
    const int quadrupled = saves[2] - saves[1];
    EXPECT_GE(quadrupled, 5);
    EXPECT_LE(quadrupled, 8);
}

// Entries whose data would fill staging, or that hold spill files open, are
// saved long before a batch is reported.
TEST(SaveScheduleTest, StagedDataPastTheirBoundsAreSavedAtOnce) {
    const struct {
        uint64_t bytes;
        uint32_t files;
        int every;
    } cases[] = {
        {ROOM_MEMORY / 4, 0, 4},
        {ROOM_MEMORY, 0, 1},
        {1000, 1, static_cast<int>(ROOM_FILES)},
        {ROOM_MEMORY / 2, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.every);
        EXPECT_EQ(SavesFor(c.every * 10, c.bytes, c.files), 11);
    }
}

class ArchiveWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        log_ = dir_.filePath(QStringLiteral("a.log"));
        archive_ = dir_.filePath(QStringLiteral("archive.zip"));
        WriteFile(log_, "one line of a log\n");
        vqrzip::ZIP_File root;
        vqrzip::ZIP_FileEntry* entry = root.CreateEntry(u"root.txt");
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->CompressFile(Wide(log_), vqrzip::ZIP_WHOLE_SOURCE), vqrzip::ZIP_OK);
        ASSERT_EQ(root.SaveAs(Wide(archive_), vqrzip::ZIP_SAVE_AND_CLOSE), vqrzip::ZIP_OK);
    }
    void TearDown() override { vqrzip::SetFileFaults(0, nullptr); }

    // Hands `logs` entries of the log to a writer on `threads` workers, as
    // the reporter does; the hand-over at which the first failure came
    // (`logs` for the final save, -1 for none).
    int Walk(int logs, int threads) {
        vqrzip::ZIP_File archive;
        EXPECT_EQ(archive.Open(Wide(archive_), vqrzip::ZIP_OPEN_UPDATE), vqrzip::ZIP_OK);
        const vqrzip::ScopedFile log(vqrzip::FileOpen(Wide(log_), vqrzip::ACCESS_READ, vqrzip::SHARE_READ,
                                                      vqrzip::OPEN_EXISTING_FILE));
        Workers workers(threads);
        ArchiveWriter writer(archive, workers);
        for (int i = 0; i < logs; ++i) {
            std::unique_ptr<vqrzip::ZIP_FileEntry> entry =
                vqrzip::ZIP_File::NewEntry(Wide(QStringLiteral("logs\\%1.log").arg(i)));
            EXPECT_EQ(vqrzip::FileSeek(log.Get(), 0, vqrzip::ORIGIN_BEGIN), 0u);
            EXPECT_EQ(entry->CompressOpenFile(log.Get(), vqrzip::ZIP_WHOLE_SOURCE), vqrzip::ZIP_OK);
            if (writer.Add(std::move(entry)).code != vqrzip::ZIP_OK) return i;
        }
        return writer.Finish().code == vqrzip::ZIP_OK ? -1 : logs;
    }

    QTemporaryDir dir_;
    QString log_;
    QString archive_;
};

TEST_F(ArchiveWriterTest, EveryEntryReachesTheArchiveInItsOrder) {
    const int logs = 3 * SAVE_BATCH_MINIMUM;
    EXPECT_EQ(Walk(logs, 2), -1);
    vqrzip::ZIP_File reader;
    ASSERT_EQ(reader.Open(Wide(archive_), vqrzip::ZIP_OPEN_READ_ONLY), vqrzip::ZIP_OK);
    ASSERT_EQ(reader.EntryCount(), 1 + logs);
    for (int i = 0; i < logs; ++i)
        EXPECT_EQ(QString::fromLatin1(reader.Entry(1 + i)->Header().name.Data()),
                  QStringLiteral("logs\\%1.log").arg(i));
}

// A save runs while the walk goes on, and its outcome is taken when the
// next save is due: a failing save is met at the same hand-over whether it
// ran on a worker or in the walk's own thread.
TEST_F(ArchiveWriterTest, AFailedSaveIsMetAtTheSamePointOnOneThreadAndOnMany) {
    const QByteArray before = ReadFile(archive_);
    for (unsigned failing : {1u, 2u, 3u}) {
        SCOPED_TRACE(failing);
        int met[2];
        for (int threads : {0, 2}) {
            WriteFile(archive_, before);
            static unsigned failAt;
            failAt = failing;
            // Each save first makes the file as long as its result.
            vqrzip::SetFileFaults(vqrzip::FAULT_LENGTH, [](unsigned count) { return count == failAt; });
            met[threads / 2] = Walk(5 * SAVE_BATCH_MINIMUM, threads);
            vqrzip::SetFileFaults(0, nullptr);
        }
        EXPECT_EQ(met[0], met[1]);
        EXPECT_GE(met[0], 0) << "the failure is met";
    }
}

}  // namespace
