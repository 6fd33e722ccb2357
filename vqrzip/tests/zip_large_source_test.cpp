// Sources an archive below 2 GiB cannot hold. Sparse files keep them cheap,
// which is why these run on Linux only.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <cerrno>
#include <csignal>

#include <filesystem>

#include "vqrzip/zip_file.h"
#include "zip_test_support.h"

using namespace vqrzip;
using ziptest::ZipTest;

namespace {

class LargeSourceTest : public ZipTest {
protected:
    void Sparse(const std::string& name, uintmax_t size) {
        WriteFile(name, "");
        std::filesystem::resize_file(dir_ / name, size);
    }
};

TEST_F(LargeSourceTest, SourceOfTwoGibibytesIsRefusedNotWrapped) {
    Sparse("huge.log", uintmax_t(ZIP_MAX_ARCHIVE_SIZE) + 1);
    ZIP_File archive;
    ZIP_FileEntry* entry = archive.CreateEntry(u"huge.log");
    EXPECT_EQ(entry->CompressFile(Path("huge.log").c_str(), 0xFFFFFFFF), ZIP_ERR_FORMAT);
    EXPECT_EQ(entry->Error().detail, ZIP_DETAIL_ENTRY_TOO_LARGE);
    EXPECT_EQ(std::u16string(entry->Error().Path()), Path("huge.log"));
    EXPECT_LT(entry->Header().uncompressedSize, ZIP_MAX_ARCHIVE_SIZE);
    ExpectNothingStaged();
    // A limit keeps such a source usable.
    EXPECT_EQ(entry->CompressFile(Path("huge.log").c_str(), 1000), ZIP_OK);
    EXPECT_EQ(entry->Header().uncompressedSize, 1000u);
}

// A spill file that cannot grow: the run fails, names the folder it was in,
// and lets go of the file.
TEST_F(LargeSourceTest, FailedSpillWritesAreReportedAndReleaseTheFile) {
    WriteFile("source.bin", ziptest::HexNoise(3 * ZIP_STAGE_ENTRY_MEMORY));
    ZIP_File archive;
    ZIP_FileEntry* entry = archive.CreateEntry(u"source.bin");
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 50000;  // less than the first large write of the spill
    std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int result = entry->CompressFile(Path("source.bin").c_str(), 0xFFFFFFFF);
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(result, ZIP_ERR_IO);
    EXPECT_EQ(entry->Error().system, EFBIG);
    EXPECT_STREQ(entry->Error().call, "write");
    ASSERT_NE(entry->Error().Path(), nullptr);
    EXPECT_EQ(std::filesystem::path(entry->Error().Path()), temp_ / "");
    ExpectNothingStaged();
    EXPECT_EQ(entry->State(), ENTRY_STAGED);
}

}  // namespace
