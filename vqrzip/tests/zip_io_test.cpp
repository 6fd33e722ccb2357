// Buffered record reads and writes, variable fields, and the chunked copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include "zip_io.h"
#include "zip_test_support.h"

using namespace vqrzip;
using ziptest::ZipTest;

namespace {

class FormatTest : public ZipTest {
protected:
    // A file opened for writing is made anew.
    FileHandle OpenFile(const std::string& name, FileAccess access = ACCESS_READ) {
        if (access != ACCESS_READ) std::filesystem::remove(NativePath(name));
        FileHandle file = FileOpen(Path(name).c_str(), access, SHARE_READ,
                                   access == ACCESS_READ ? OPEN_EXISTING_FILE : CREATE_NEW_FILE);
        EXPECT_NE(file, INVALID_FILE) << name;
        return file;
    }
};

TEST_F(FormatTest, WriterKeepsOrderAcrossItsBuffer) {
    // Larger than the buffer, written in odd pieces.
    std::string bytes = ziptest::RandomBytes(3 * ZIP_WRITE_BUFFER + 123);
    FileHandle file = OpenFile("big.bin", ACCESS_READ_WRITE);
    ZIP_Writer out(file);
    for (size_t at = 0; at < bytes.size(); at += 10000)
        ASSERT_TRUE(
            out.Write(bytes.data() + at, static_cast<uint32_t>(std::min<size_t>(10000, bytes.size() - at))));
    ASSERT_TRUE(out.Flush());
    FileClose(file);
    EXPECT_EQ(ReadFile("big.bin"), bytes);
}

// Runs of bytes a writer is given, each under the code its failure is to
// be reported with.
struct CodedRun {
    int code;
    uint32_t length;
};

void WriteRuns(ZIP_Writer& out, const std::vector<CodedRun>& runs) {
    for (const CodedRun& run : runs) {
        out.ReportAs(run.code);
        out.Write(std::string(run.length, 'r').data(), run.length);
    }
    out.Flush();
}

TEST_F(FormatTest, AFailedWriteIsReportedWithTheCodeOfItsFirstLostByte) {
    // Whole write calls refused: the buffer goes out in one call, a block
    // larger than the buffer in one of its own.
    const std::vector<CodedRun> small = {{ZIP_ERR_FILE, 10}, {ZIP_ERR_IO, 10}};
    const std::vector<CodedRun> large = {{ZIP_ERR_IO, 10}, {ZIP_ERR_FILE, ZIP_WRITE_BUFFER}};
    struct Case {
        const char* what;
        std::vector<CodedRun> runs;
        unsigned failingCall;
        int expected;
    } cases[] = {
        {"the buffer, which starts with data", small, 1, ZIP_ERR_FILE},
        {"the buffer before a large block", large, 1, ZIP_ERR_IO},
        {"the large block", large, 2, ZIP_ERR_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileHandle file = OpenFile("runs.bin", ACCESS_READ_WRITE);
        ZIP_Writer out(file);
        {
            ziptest::InjectedFault fault(FAULT_WRITE, c.failingCall);
            WriteRuns(out, c.runs);
        }
        FileClose(file);
        EXPECT_TRUE(out.Failed());
        EXPECT_EQ(out.Failure().code, c.expected);
        EXPECT_STREQ(out.Failure().call, "write");
    }
}

#ifndef _WIN32
// A write cut short inside the buffer, at the file size limit: the code is
// that of the run the limit falls in.
TEST_F(FormatTest, AWriteCutShortIsReportedWithTheCodeOfTheRunItStoppedIn) {
    const std::vector<CodedRun> few = {{ZIP_ERR_IO, 100}, {ZIP_ERR_FILE, 1000}, {ZIP_ERR_IO, 100}};
    // More runs than the writer keeps marks for: it writes out early.
    std::vector<CodedRun> many;
    for (int i = 0; i < 600; ++i) many.push_back({i % 2 == 0 ? ZIP_ERR_IO : ZIP_ERR_FILE, 10});
    struct Case {
        const std::vector<CodedRun>& runs;
        rlim_t limit;
        int expected;
    } cases[] = {{few, 50, ZIP_ERR_IO},   {few, 100, ZIP_ERR_FILE}, {few, 600, ZIP_ERR_FILE},
                 {few, 1100, ZIP_ERR_IO}, {many, 4005, ZIP_ERR_IO}, {many, 4015, ZIP_ERR_FILE},
                 {many, 15, ZIP_ERR_FILE}};
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &before), 0);
    struct rlimit unlimited = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        FileHandle file = OpenFile("runs.bin", ACCESS_READ_WRITE);
        ZIP_Writer out(file);
        const struct rlimit limited = {c.limit, unlimited.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        WriteRuns(out, c.runs);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &unlimited), 0);
        FileClose(file);
        EXPECT_EQ(out.Written(), c.limit);
        EXPECT_EQ(out.Failure().code, c.expected);
    }
    sigaction(SIGXFSZ, &before, nullptr);
}
#endif

TEST_F(FormatTest, ReaderCrossesItsBufferAndMarksShortReads) {
    // A record straddles the reader's buffer border.
    std::string bytes(ZIP_COPY_CHUNK - 2, 'x');
    bytes += "record" + std::string("\x01\x02");
    WriteFile("fields.bin", bytes);
    FileHandle file = OpenFile("fields.bin");
    ZIP_Reader in(file);
    ASSERT_TRUE(in.Seek(ZIP_COPY_CHUNK - 2));
    char record[6];
    EXPECT_EQ(in.Read(record, 6), 6u);
    EXPECT_EQ(std::string(record, 6), "record");
    EXPECT_FALSE(in.WasShort());
    // Two bytes left: four are not there.
    EXPECT_EQ(in.Read(record, 4), 2u);
    EXPECT_EQ(std::string(record, 2), "\x01\x02");
    EXPECT_TRUE(in.WasShort());
    EXPECT_EQ(in.Read(record, 1), 0u);
    // Going back inside the file reads again.
    ASSERT_TRUE(in.Seek(0));
    EXPECT_EQ(in.Read(record, 1), 1u);
    EXPECT_EQ(record[0], 'x');
    EXPECT_FALSE(in.Seek(ZIP_MAX_ARCHIVE_SIZE));
    EXPECT_EQ(in.Error().code, ZIP_OK) << "the file merely ended";
    FileClose(file);
}

TEST_F(FormatTest, ReadFieldKeepsZeroBytesAndOnlyWhatTheFileHolds) {
    WriteFile("field.bin", std::string("a\0b\0", 4) + "cd");
    FileHandle file = OpenFile("field.bin");
    ZIP_Reader in(file);
    ZIP_ByteString field;
    ASSERT_EQ(ReadField(in, 4, &field), ZIP_OK);
    EXPECT_EQ(std::string(field.Data(), field.Length()), std::string("a\0b\0", 4));
    // Ten bytes announced, two there.
    ASSERT_EQ(ReadField(in, 10, &field), ZIP_OK);
    EXPECT_EQ(std::string(field.Data(), field.Length()), "cd");
    EXPECT_EQ(field.Data()[2], '\0');
    EXPECT_TRUE(in.WasShort());
    ASSERT_EQ(ReadField(in, 0, &field), ZIP_OK);
    EXPECT_EQ(field.Length(), 0u);
    FileClose(file);
}

TEST_F(FormatTest, CopyBytesCopiesThroughTheWriterAndTellsWhichSideFailed) {
    // Longer than one writer buffer, so that a copy has to hand a full
    // buffer to the file before it can go on.
    const uint32_t size = ZIP_WRITE_BUFFER + 1000;
    std::string source = ziptest::RandomBytes(size);
    WriteFile("source.bin", source);
    for (uint32_t count : {0u, 1u, ZIP_WRITE_BUFFER, ZIP_WRITE_BUFFER + 1, size, size + 10}) {
        FileHandle from = OpenFile("source.bin");
        FileHandle to = OpenFile("copy.bin", ACCESS_READ_WRITE);
        ZIP_Writer out(to);
        ZIP_Error error;
        EXPECT_EQ(CopyBytes(from, out, count, &error), count <= size) << count;
        EXPECT_TRUE(out.Flush());
        FileClose(from);
        FileClose(to);
        if (count <= size) {
            EXPECT_TRUE(ReadFile("copy.bin") == source.substr(0, count)) << count;
            continue;
        }
        // Ten bytes short: the full buffer goes through, the short read does
        // not, and no file call failed.
        EXPECT_TRUE(ReadFile("copy.bin") == source.substr(0, ZIP_WRITE_BUFFER));
        EXPECT_EQ(error.code, ZIP_ERR_FILE);
        EXPECT_EQ(error.call, nullptr);
    }
    // A target that cannot be written: the writer knows, and the cause is its call's.
    FileHandle from = OpenFile("source.bin");
    FileHandle readOnly = OpenFile("source.bin");
    ZIP_Writer out(readOnly);
    ZIP_Error error;
    EXPECT_FALSE(CopyBytes(from, out, size, &error));
    EXPECT_TRUE(out.Failed());
    EXPECT_EQ(error.code, ZIP_ERR_FILE);
    EXPECT_STREQ(error.call, "write");
    EXPECT_NE(error.system, 0);
    FileClose(from);
    FileClose(readOnly);
}

TEST(StringLengthTest, CountsBytesAndTakesNullAsEmpty) {
    EXPECT_EQ(StringLength(nullptr), 0u);
    EXPECT_EQ(StringLength(""), 0u);
    EXPECT_EQ(StringLength("bri_mo\\a.log"), 12u);
}

}  // namespace
