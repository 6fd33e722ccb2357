// What the POSIX file layer adds to match Windows, beyond the shared tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "file_layer.h"
#include "file_layer_test_fixture.h"

using namespace vqrzip;

namespace {

// Checks through the layer's own calls how TMPDIR picks the temporary directory, which names count
// as hidden and how far a seek may go, with files made in the fixture's per-test directory.
class FileLayerPosixTest : public FileLayerFixture {};

TEST_F(FileLayerPosixTest, TempDirectoryFollowsTmpdir) {
    struct Case {
        const char* tmpdir;  // null: unset
        const char16_t* expected;
    };
    // An empty TMPDIR counts as unset, a closing slash is added only where absent, and the UTF-8
    // bytes C3 A9 become the one unit U+00E9.
    const Case cases[] = {
        {"/var/tmp", u"/var/tmp/"},
        {"/var/tmp/", u"/var/tmp/"},
        {"/tmp/caf\xC3\xA9", u"/tmp/caf\u00e9/"},
        {"", u"/tmp/"},
        {nullptr, u"/tmp/"},
    };
    const char* saved = std::getenv("TMPDIR");
    // Copied, since the loop's setenv and unsetenv calls may invalidate what getenv returned.
    std::string restore = saved ? saved : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpdir ? c.tmpdir : "(unset)");
        if (c.tmpdir)
            setenv("TMPDIR", c.tmpdir, 1);
        else
            unsetenv("TMPDIR");
        WideChar buffer[260];
        ASSERT_TRUE(TempDirectory(buffer, 260));
        EXPECT_EQ(std::u16string(buffer), c.expected);
    }
    if (saved)
        setenv("TMPDIR", restore.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST_F(FileLayerPosixTest, DotNamesAreHidden) {
    Write(".hidden", "");
    std::filesystem::create_directory(dir_ / ".config");
    EXPECT_EQ(FileAttributes(Path(".hidden").c_str()), ATTRIBUTE_ARCHIVE | ATTRIBUTE_HIDDEN);
    EXPECT_EQ(FileAttributes(Path(".config/").c_str()), ATTRIBUTE_DIRECTORY | ATTRIBUTE_HIDDEN);
    // The path ends in dots but leads back to the test directory, whose own name has no leading
    // dot.
    EXPECT_EQ(FileAttributes(Path(".config/..").c_str()), ATTRIBUTE_DIRECTORY);
}

TEST_F(FileLayerPosixTest, PositionsFrom2GiBOnAreOutOfReach) {
    FileHandle file = FileOpen(Path("sparse").c_str(), ACCESS_READ_WRITE, SHARE_NONE, CREATE_ALWAYS_FILE, false);
    ASSERT_NE(file, INVALID_FILE);
    // Nothing was written, so this also seeks past the end of an empty file.
    EXPECT_EQ(FileSeek(file, 0x7FFFFFFF, ORIGIN_BEGIN), 0x7FFFFFFFu);
    // One step further would be 0x80000000; the refusal must leave the position alone.
    EXPECT_EQ(FileSeek(file, 1, ORIGIN_CURRENT), FILE_POSITION_INVALID);
    EXPECT_EQ(FileSeek(file, 0, ORIGIN_CURRENT), 0x7FFFFFFFu);
    FileClose(file);
}

}  // namespace
