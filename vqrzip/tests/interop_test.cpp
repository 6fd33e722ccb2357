// Independent ZIP readers judge the archives the library writes, and archives
// written by other tools are opened and updated in place.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sys/wait.h>

#include "vqrzip/zip_chunk.h"
#include "vqrzip/zip_file.h"
#include "zip_test_support.h"

using namespace vqrzip;
using ziptest::Inside;
using ziptest::ZipTest;

namespace {

struct ShellRun {
    int status;
    std::string output;
};

// Runs the command through the shell and gathers what it prints, read in blocks until the pipe
// ends. A status of -1 stands both for a pipe that could not be opened and for a command ended by
// a signal, so a caller checking for 0 catches either.
ShellRun Shell(const std::string& command) {
    ShellRun run{-1, ""};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    // pclose waits for the command and returns a wait status, not the exit code, so the code has
    // to be taken out with WEXITSTATUS.
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Single quotes keep the shell from reading anything inside them, spaces and backslashes included;
// the text itself must hold no single quote, which would end the quoting.
std::string Quote(const std::string& text) {
    return "'" + text + "'";
}

class InteropTest : public ZipTest {
protected:
    // Every independent reader accepts the archive; Python's reader also
    // extracts exactly `contents` (name to bytes) and sees `comment`.
    void ExpectReadersAccept(const std::string& archive, const std::map<std::string, std::string>& contents,
                             const std::string& comment = "") {
        std::string path = Quote(NativePath(archive));
        for (const std::string& command :
             {"unzip -t " + path, "7z t " + path, "bsdtar -tf " + path + " >/dev/null"}) {
            ShellRun run = Shell(command);
            EXPECT_EQ(run.status, 0) << command << "\n" << run.output;
        }
        // Name to CRC-32 and length of the bytes Python's reader extracts.
        ShellRun python = Shell("python3 " + Quote(ZIP_DUMP_SCRIPT) + " --lines " + path);
        ASSERT_EQ(python.status, 0) << python.output;
        std::string expected;
        for (const auto& [name, bytes] : contents) {
            char line[64];
            // The name is added apart because its length is open, while this tail fits 64 bytes:
            // an entry of no bytes gives a tab, 00000000, a tab and 0.
            snprintf(line, sizeof line, "\t%08x\t%zu\n", ziptest::Crc(bytes), bytes.size());
            expected += name + line;
        }
        // The comment line is expected even when the comment is empty, so a comment that turned up
        // unasked would fail the comparison.
        expected += "comment\t" + comment + "\n";
        // Sorting both sides leaves the order of entries out of the comparison, since `contents`
        // is in name order and the archive need not be.
        EXPECT_EQ(SortedLines(python.output), SortedLines(expected));
    }

    // The multimap serves as a sorter that keeps equal lines: "b\na\nb\n" becomes "a\nb\nb\n", so
    // an entry listed twice still differs from one listed once. Text after the last newline is
    // dropped.
    static std::string SortedLines(const std::string& text) {
        std::multimap<std::string, int> lines;
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.emplace(text.substr(start, end - start), 0);
        std::string sorted;
        for (const auto& line : lines) sorted += line.first + "\n";
        return sorted;
    }

    // Puts the content through one scratch file that each call overwrites, which works because an
    // entry holds what was read once CompressFile returns. The name is widened one char at a time,
    // which is right only for ASCII. A failed ASSERT here leaves this helper alone; the calling
    // test goes on.
    void Stage(ZIP_File& archive, const std::string& name, const std::string& content) {
        WriteFile("source.tmp", content);
        ZIP_FileEntry* entry = archive.CreateEntry(std::u16string(name.begin(), name.end()).c_str());
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->CompressFile(Path("source.tmp").c_str(), 0xFFFFFFFF), ZIP_OK);
    }

    void Sh(const std::string& command) {
        ShellRun run = Shell("cd " + Quote(dir_.string()) + " && " + command);
        ASSERT_EQ(run.status, 0) << command << "\n" << run.output;
    }
};

TEST_F(InteropTest, ArchivesWeWriteAndUpdatePassIndependentReaders) {
    std::map<std::string, std::string> contents = {
        {"empty.txt", ""},
        {"BRIMO.ini", "[settings]\r\nlevel=3\r\n"},
        {"bri_mo\\kd\\service.log", ziptest::LogText(5000, 9)},
        {"bri_mo/update.log", ziptest::LogText(300000)},
        {"vqrsystem/kd/trace.trace", ziptest::LogText(16384, 7)},
        {"random.bin", ziptest::RandomBytes(70000)},
    };
    ZIP_File archive;
    for (const auto& [name, bytes] : contents) Stage(archive, name, bytes);
    ASSERT_EQ(archive.SaveAs(Path("ours.zip").c_str(), ZIP_SAVE_AND_REOPEN), ZIP_OK);
    EXPECT_EQ(archive.Close(), ZIP_OK);
    ExpectReadersAccept("ours.zip", contents);

    // Two update cycles, as the collector runs them.
    for (int cycle = 0; cycle < 2; ++cycle) {
        // Each cycle opens, adds, saves and closes the same file, and `contents` keeps growing, so
        // the readers also check the entries of earlier rounds: 6 at first, 9 after one cycle, 12
        // after two.
        ASSERT_EQ(archive.Open(Path("ours.zip").c_str(), ZIP_OPEN_UPDATE), ZIP_OK);
        for (int i = 0; i < 3; ++i) {
            // The cycle number in the folder keeps names from repeating. In the last step, cycle 1
            // and i 2, this is bri_mo/dir1/file2.log with a size argument of 41000 and a second
            // argument of 12.
            std::string name = "bri_mo/dir" + std::to_string(cycle) + "/file" + std::to_string(i) + ".log";
            contents[name] = ziptest::LogText(1000 + 20000 * static_cast<size_t>(i),
                                              static_cast<unsigned>(cycle * 10 + i));
            Stage(archive, name, contents[name]);
        }
        ASSERT_EQ(archive.Save(), ZIP_OK);
        EXPECT_EQ(archive.Close(), ZIP_OK);
        ExpectReadersAccept("ours.zip", contents);
    }
}

// Entries past the memory bound reach the archive from their spill files,
// written anew and added in place.
TEST_F(InteropTest, SpilledEntriesPassIndependentReaders) {
    std::map<std::string, std::string> contents = {
        {"spilled.bin", ziptest::RandomBytes(ZIP_STAGE_ENTRY_MEMORY + 300000, 5)},
        {"small.log", ziptest::LogText(2000)},
    };
    ZIP_File archive;
    for (const auto& [name, bytes] : contents) Stage(archive, name, bytes);
    // Random bytes do not shrink when deflated, so the first entry passes the memory bound and
    // takes the one spill file; the small log stays in memory.
    ASSERT_EQ(StagingUse().files, 1u);
    ASSERT_EQ(archive.SaveAs(Path("spilled.zip").c_str(), ZIP_SAVE_AND_CLOSE), ZIP_OK);
    ExpectReadersAccept("spilled.zip", contents);

    ASSERT_EQ(archive.Open(Path("spilled.zip").c_str(), ZIP_OPEN_UPDATE), ZIP_OK);
    contents["again.bin"] = ziptest::RandomBytes(ZIP_STAGE_ENTRY_MEMORY + 1, 6);
    Stage(archive, "again.bin", contents["again.bin"]);
    ASSERT_EQ(archive.Save(), ZIP_OK);
    EXPECT_EQ(archive.Close(), ZIP_OK);
    ExpectNothingStaged();
    ExpectReadersAccept("spilled.zip", contents);
}

// A large log compressed in pieces apart is one stream every reader takes.
TEST_F(InteropTest, EntriesDeflatedInPiecesPassIndependentReaders) {
    const std::string source = ziptest::LogText(3 * ZIP_CHUNK_SIZE + 777, 7);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(source.data());
    // The pieces are deflated from memory, but EndChunks takes an open handle on the source, so
    // the same bytes are put on disk too.
    WriteFile("source.tmp", source);
    ZIP_File archive;
    ZIP_FileEntry* entry = archive.CreateEntry(u"big.log");
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->BeginChunks(static_cast<uint32_t>(source.size())), ZIP_OK);
    ZIP_Chunk piece;
    for (size_t at = 0; at < source.size(); at += ZIP_CHUNK_SIZE) {
        const size_t length = std::min<size_t>(ZIP_CHUNK_SIZE, source.size() - at);
        // The last argument marks the piece that ends the stream. Of the four pieces, three are
        // full and the fourth has 777 bytes, where `at + length` reaches the size.
        ASSERT_EQ(piece.Deflate(bytes + at, static_cast<uint32_t>(length), at + length == source.size()),
                  ZIP_OK);
        ASSERT_EQ(entry->AddChunk(piece), ZIP_OK);
    }
    ScopedFile opened(FileOpen(Path("source.tmp").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE));
    ASSERT_EQ(entry->EndChunks(opened.Get()), ZIP_OK);
    ASSERT_EQ(archive.SaveAs(Path("pieces.zip").c_str(), ZIP_SAVE_AND_CLOSE), ZIP_OK);
    ExpectReadersAccept("pieces.zip", {{"big.log", source}});
}

// An entry is the one read of its source: whatever happens to the source
// between that read and the save, the archive holds what was read, and its
// CRC agrees, whether stretches went in deflated or as they are.
TEST_F(InteropTest, AnEntryIsOneSnapshotOfItsSource) {
    const std::string text = ziptest::LogText(3 * ZIP_CHUNK_SIZE, 11);
    const std::string noise = ziptest::RandomBytes(2 * ZIP_CHUNK_SIZE, 12);
    const struct {
        const char* what;
        std::string content;
    } sources[] = {
        {"noise, stored whole", noise},
        {"noise and text, in pieces", noise + text},
        {"text with noise between, whole", text.substr(0, ZIP_CHUNK_SIZE) + noise.substr(0, 1500000)},
    };
    const struct {
        const char* what;
        void (*change)(const std::string& path);
    } changes[] = {
        {"rewritten in place",
         [](const std::string& path) {
             // Mode r+b overwrites without cutting the file, so the length stays as it was and
             // only the first ZIP_CHUNK_SIZE bytes turn into x.
             FILE* file = fopen(path.c_str(), "r+b");
             ASSERT_NE(file, nullptr);
             const std::string other(ZIP_CHUNK_SIZE, 'x');
             fwrite(other.data(), 1, other.size(), file);
             fclose(file);
         }},
        {"cut short", [](const std::string& path) { std::filesystem::resize_file(path, 1000); }},
        {"removed", [](const std::string& path) { ASSERT_TRUE(std::filesystem::remove(path)); }},
    };
    for (const auto& source : sources) {
        for (const auto& change : changes) {
            SCOPED_TRACE(std::string(source.what) + ", " + change.what);
            // Written anew in each round, since the change before it left the file altered, short
            // or gone.
            WriteFile("log.txt", source.content);
            ZIP_File archive;
            ZIP_FileEntry* entry = archive.CreateEntry(u"log.txt");
            ASSERT_EQ(entry->CompressFile(Path("log.txt").c_str(), 0xFFFFFFFF), ZIP_OK);
            // The change falls between the read and the save; done earlier, it would simply alter
            // what is read.
            change.change(NativePath("log.txt"));
            ASSERT_EQ(archive.SaveAs(Path("snapshot.zip").c_str(), ZIP_SAVE_AND_CLOSE), ZIP_OK);
            ExpectReadersAccept("snapshot.zip", {{"log.txt", source.content}});
        }
    }
}

TEST_F(InteropTest, ArchivesFromOtherToolsOpenAndKeepEverythingAfterSave) {
    WriteFile("a.txt", "alpha\n");
    WriteFile("b.log", ziptest::LogText(40000));
    WriteFile("note.txt", "made elsewhere");
    WriteFile("stub.bin", ziptest::RandomBytes(3000));
    Sh("zip -q plain.zip a.txt b.log");
    // zip -z reads the archive comment from standard input, here the text of note.txt.
    Sh("zip -q -z commented.zip a.txt b.log < note.txt");
    // The 3000 bytes put in front shift the entries, and zip -A rewrites the offsets to count from
    // the start of the joined file.
    Sh("cat stub.bin plain.zip > prefixed.zip && zip -q -A prefixed.zip");
    Sh("python3 -c \"import zipfile\nfor name, method in (('deflated.zip', zipfile.ZIP_DEFLATED), "
       "('stored.zip', zipfile.ZIP_STORED)):\n    with zipfile.ZipFile(name, 'w', method) as z:\n"
       "        z.write('a.txt'); z.write('b.log')\"");
    struct Case {
        const char* archive;
        std::string comment;
        uint32_t prefix;
    } cases[] = {
        {"plain.zip", "", 0},       {"commented.zip", "made elsewhere", 0},
        {"prefixed.zip", "", 3000}, {"deflated.zip", "", 0},
        {"stored.zip", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        std::string before = ReadFile(c.archive);
        ZIP_File archive;
        ASSERT_EQ(archive.Open(Path(c.archive).c_str(), ZIP_OPEN_UPDATE), ZIP_OK);
        ASSERT_EQ(archive.EntryCount(), 2);
        EXPECT_STREQ(archive.Entry(0)->Header().name.Data(), "a.txt");
        EXPECT_STREQ(archive.Entry(1)->Header().name.Data(), "b.log");
        EXPECT_EQ(Inside(archive).DataStart(), c.prefix);
        EXPECT_TRUE(Inside(archive).CanUpdateInPlace());
        std::map<std::string, std::string> contents = {{"a.txt", ReadFile("a.txt")},
                                                       {"b.log", ReadFile("b.log")}};
        contents["new/one.log"] = ziptest::LogText(25000, 3);
        contents["two.txt"] = "second new entry";
        Stage(archive, "new/one.log", contents["new/one.log"]);
        Stage(archive, "two.txt", contents["two.txt"]);
        ASSERT_EQ(archive.Save(), ZIP_OK);
        EXPECT_EQ(archive.Close(), ZIP_OK);

        std::string after = ReadFile(c.archive);
        // Saving must leave the bytes ahead of the first entry as they were; with a prefix of 0
        // this compares two empty strings.
        EXPECT_EQ(after.substr(0, c.prefix), before.substr(0, c.prefix));
        ExpectReadersAccept(c.archive, contents, c.comment);
    }
}

}  // namespace
