// The archive writer's save schedule, driven directly: saves during a walk
// grow with the number of logs as the quarter rule says, so that rewriting
// the central directory costs in proportion to what is collected.
#include <cmath>
#include <memory>

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "pool/workers.h"
#include "vqrzip/file_layer.h"
#include "run/library_bridge.h"
#include "tool_test_support.h"
#include "vqrzip/zip_file.h"
#include "walk/archive_writer.h"
#include "walk/tuning.h"

namespace {

// What a log's job does for the writer: compresses the log, open once for
// the whole walk, into its entry.
class LogFor : public Job {
public:
    LogFor(vqrzip::ZIP_FileEntry& entry, vqrzip::FileHandle log) : entry_(entry), log_(log) {}
    void Run() override {
        EXPECT_EQ(vqrzip::FileSeek(log_, 0, vqrzip::ORIGIN_BEGIN), 0u);
        EXPECT_EQ(entry_.CompressOpenFile(log_, WHOLE_FILE), vqrzip::ZIP_OK);
    }

private:
    vqrzip::ZIP_FileEntry& entry_;
    vqrzip::FileHandle log_;
};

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
        ASSERT_EQ(entry->CompressFile(Wide(log_), WHOLE_FILE), vqrzip::ZIP_OK);
        ASSERT_EQ(root.SaveAs(Wide(archive_), vqrzip::ZIP_SAVE_AND_CLOSE), vqrzip::ZIP_OK);
    }

    // Walks `logs` logs in folders of `perFolder` through a writer, waiting
    // for each log's job as the reporter does (without threads, a save runs
    // while the reporter waits); the saves it made, the final one included.
    int Walk(int logs, int perFolder) {
        vqrzip::ZIP_File archive;
        EXPECT_EQ(archive.Open(Wide(archive_), vqrzip::ZIP_OPEN_UPDATE), vqrzip::ZIP_OK);
        vqrzip::FileHandle log =
            vqrzip::FileOpen(Wide(log_), vqrzip::ACCESS_READ, vqrzip::SHARE_READ, vqrzip::OPEN_EXISTING_FILE);
        Workers workers(0);
        ArchiveWriter writer(std::move(archive), workers, LOGS_AHEAD_PER_THREAD);
        for (int i = 0; i < logs; ++i) {
            std::unique_ptr<vqrzip::ZIP_FileEntry> entry =
                vqrzip::ZIP_File::NewEntry(Wide(QStringLiteral("logs\\%1.log").arg(i)));
            LogFor job(*entry, log);
            workers.Submit(&job);
            workers.Wait(&job);
            EXPECT_EQ(writer.Add(std::move(entry)).code, vqrzip::ZIP_OK);
            if ((i + 1) % perFolder == 0) {
                EXPECT_EQ(writer.EndFolder().code, vqrzip::ZIP_OK);
            }
        }
        EXPECT_EQ(writer.EndFolder().code, vqrzip::ZIP_OK);
        EXPECT_EQ(writer.Finish().code, vqrzip::ZIP_OK);
        vqrzip::FileClose(log);
        vqrzip::ZIP_File reader;
        EXPECT_EQ(reader.Open(Wide(archive_), vqrzip::ZIP_OPEN_READ_ONLY), vqrzip::ZIP_OK);
        EXPECT_EQ(reader.EntryCount(), 1 + logs);
        return writer.Saves();
    }

    QTemporaryDir dir_;
    QString log_;
    QString archive_;
};

// A save is due once the new entries are a quarter as many as the saved
// ones, and at least a batch: so while the archive holds fewer than four
// batches, every batch is saved; from then on each save follows a quarter's
// growth, and N logs take about log(N / 4 batches) / log(1.25) saves more,
// and the final one. Four times as many logs take about six more, and one
// log per folder makes no more than ten per folder.
TEST_F(ArchiveWriterTest, SavesGrowWithTheLogarithmOfTheLogCount) {
    const double growth = 1.0 + 1.0 / SAVE_GROWTH_DIVISOR;
    const double linear = SAVE_GROWTH_DIVISOR * SAVE_BATCH_MINIMUM;
    const struct {
        int logs;
        int perFolder;
    } cases[] = {{100, 10}, {1000, 10}, {4000, 10}, {4000, 1}};
    int saves[4];
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].logs);
        ASSERT_TRUE(QFile::remove(archive_));
        SetUp();
        saves[i] = Walk(cases[i].logs, cases[i].perFolder);
        const double logs = cases[i].logs;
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
    EXPECT_LE(std::abs(saves[3] - saves[2]), 1) << "the schedule follows the logs, not the folders";
}

}  // namespace
