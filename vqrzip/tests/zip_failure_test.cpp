// Archives under failure: every write, read, seek, length change, flush and
// close of an update made to fail in turn, a disk that fails for good,
// cancelled saves, and archives whose records would mislead a careless
// reader.
#include <gtest/gtest.h>

#include <set>

#include "vqrzip/zip_file.h"
#include "zip_test_support.h"

using namespace vqrzip;
using ziptest::Inside;
using ziptest::RawEntry;
using ziptest::ZipTest;

using ziptest::EVERY_FAULT;
using ziptest::FailEachInTurn;
using ziptest::Fault;
using ziptest::InjectedFault;

namespace {

// Counts what a save reports, and answers false at the `stopAt`th call.
struct Stopper {
    unsigned calls = 0;
    unsigned stopAt = 0;
    uint64_t bytes = 0;

    static bool Report(void* context, uint32_t bytes) {
        Stopper* stopper = static_cast<Stopper*>(context);
        stopper->bytes += bytes;
        return ++stopper->calls != stopper->stopAt;
    }
    ZIP_Progress Progress() {
        ZIP_Progress progress;
        progress.report = Report;
        progress.context = this;
        return progress;
    }
};

class FailureTest : public ZipTest {
protected:
    void TearDown() override {
        SetFileFaults(0, nullptr);
        ZipTest::TearDown();
    }

    void Stage(ZIP_File& archive, const std::string& name, const std::string& content) {
        WriteFile(name, content);
        ZIP_FileEntry* entry = archive.CreateEntry(std::u16string(name.begin(), name.end()).c_str());
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->CompressFile(Path(name).c_str(), 0xFFFFFFFF), ZIP_OK);
    }

    // A stored entry past the bound an entry keeps in memory, from
    // "spilled.bin" (random bytes, which are stored): its copy into the
    // archive takes many reads and writes.
    void StageSpilled(ZIP_File& archive) {
        ZIP_FileEntry* entry = archive.CreateEntry(u"spilled.bin");
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->CompressFile(Path("spilled.bin").c_str(), 0xFFFFFFFF), ZIP_OK);
        ASSERT_EQ(entry->Header().method, 0);
        ASSERT_EQ(StagingUse().files, 1u);
    }

    // The archive as the tool leaves it before its walk: two entries.
    void MakeArchive(const std::string& name) {
        ZIP_File archive;
        Stage(archive, "first.log", ziptest::LogText(40000, 1));
        Stage(archive, "second.log", ziptest::RandomBytes(20000, 2));
        ASSERT_EQ(archive.SaveAs(Path(name).c_str(), ZIP_SAVE_AND_CLOSE), ZIP_OK);
    }

    std::set<std::string> Files() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            names.insert(entry.path().filename().string());
        return names;
    }

    // A failure keeps the failing call, the system's code for it, and the
    // path of one of the files concerned.
    static void ExpectCause(const ZIP_File& archive, int result, const std::set<std::string>& calls,
                            const std::set<std::u16string>& paths) {
        EXPECT_EQ(archive.Error().code, result);
        ASSERT_NE(archive.Error().call, nullptr);
        EXPECT_EQ(calls.count(archive.Error().call), 1u) << archive.Error().call;
        EXPECT_NE(archive.Error().system, 0);
        ASSERT_NE(archive.Error().Path(), nullptr);
        EXPECT_EQ(paths.count(archive.Error().Path()), 1u) << std::filesystem::path(archive.Error().Path());
    }
};

// Each operation of a kind fails in turn, from the first on, until the update
// gets through without meeting a failure. After each failure the archive is
// what it was (read once the object let go of it, since it holds the file
// exclusively), and the entry is still staged, so the update can be made again.
TEST_F(FailureTest, FailedSaveLeavesTheArchiveByteForByteAsItWas) {
    MakeArchive("update.zip");
    const std::string before = ReadFile("update.zip");
    for (const Fault& fault : EVERY_FAULT) {
        SCOPED_TRACE(fault.call);
        FailEachInTurn([&](unsigned failAt) {
            for (bool retry : {false, true}) {
                WriteFile("update.zip", before);
                ZIP_File archive;
                EXPECT_EQ(archive.Open(Path("update.zip").c_str(), ZIP_OPEN_UPDATE), ZIP_OK);
                // Incompressible, so that its copy takes several reads and writes.
                Stage(archive, "third.bin", ziptest::RandomBytes(70000, 3));
                int result;
                {
                    InjectedFault injected(fault.mask, failAt);
                    result = archive.Save();
                }
                if (result == ZIP_OK) return false;
                EXPECT_LT(result, 0);
                ExpectCause(archive, result, {fault.call}, {Path("update.zip")});
                if (retry) {
                    EXPECT_EQ(archive.Save(), ZIP_OK);
                    EXPECT_EQ(archive.Error().code, ZIP_OK);
                    EXPECT_EQ(archive.Error().Path(), nullptr);
                }
                EXPECT_EQ(archive.Close(), ZIP_OK);
                ExpectNothingStaged();
                if (retry) {
                    ZIP_File reader;
                    EXPECT_EQ(reader.Open(Path("update.zip").c_str(), ZIP_OPEN_READ_ONLY), ZIP_OK);
                    EXPECT_EQ(reader.EntryCount(), 3);
                } else {
                    EXPECT_EQ(ReadFile("update.zip"), before);
                }
            }
            return true;
        });
    }
}

TEST_F(FailureTest, FailedSaveAsLeavesNoFileOrTheOldOneUnchanged) {
    MakeArchive("source.zip");
    const std::string old = "an older archive of the same name";
    for (ZIP_SaveAsMode mode : {ZIP_SAVE_AND_CLOSE, ZIP_SAVE_AND_UPDATE}) {
        for (bool targetExists : {false, true}) {
            for (const Fault& fault : EVERY_FAULT) {
                SCOPED_TRACE(fault.call);
                SCOPED_TRACE(targetExists ? "over an existing file" : "new file");
                SCOPED_TRACE(mode == ZIP_SAVE_AND_CLOSE ? "closed after" : "held for update after");
                const unsigned failures = FailEachInTurn([&](unsigned failAt) {
                    if (targetExists) WriteFile("target.zip", old);
                    ZIP_File archive;
                    EXPECT_EQ(archive.Open(Path("source.zip").c_str(), ZIP_OPEN_READ_ONLY), ZIP_OK);
                    Stage(archive, "third.bin", ziptest::RandomBytes(70000, 3));
                    const std::set<std::string> files = Files();
                    int result;
                    {
                        InjectedFault injected(fault.mask, failAt);
                        result = archive.SaveAs(Path("target.zip").c_str(), mode);
                    }
                    // The new file beside the target has a fresh name of its own.
                    std::set<std::u16string> concerned = {Path("target.zip"), Path("source.zip")};
                    const std::filesystem::path named = archive.Error().Path() ? archive.Error().Path() : u"";
                    if (named.parent_path() == dir_ && named.extension() == ".tmp" &&
                        named.filename().string().size() == ZIP_TEMP_NAME_LENGTH &&
                        !Exists(named.filename().string()))
                        concerned.insert(archive.Error().Path());
                    // On Linux the move opens the file it replaces, to see that it
                    // may; a refusal there is the move's.
                    std::set<std::string> calls = {fault.call};
                    if (fault.mask == FAULT_OPEN && targetExists) calls.insert("move");
                    if (result != ZIP_OK) ExpectCause(archive, result, calls, concerned);
                    EXPECT_EQ(archive.Close(), ZIP_OK);
                    ExpectNothingStaged();
                    if (result == ZIP_OK) {
                        EXPECT_NE(ReadFile("target.zip"), old);
                        std::filesystem::remove(dir_ / "target.zip");
                        return false;
                    }
                    EXPECT_LT(result, 0);
                    EXPECT_EQ(Files(), files) << "a file was left behind";
                    if (targetExists) {
                        EXPECT_EQ(ReadFile("target.zip"), old);
                    }
                    std::filesystem::remove(dir_ / "target.zip");
                    return true;
                });
                // SaveAs makes every call but a length change, and none may fail
                // unnoticed; held for update, the new file is never closed.
                if (fault.mask != FAULT_LENGTH && (mode == ZIP_SAVE_AND_CLOSE || fault.mask != FAULT_CLOSE)) {
                    EXPECT_GT(failures, 0u) << "no failure was met";
                }
            }
        }
    }
}

// An object whose SaveAs failed still describes the archive it has open:
// the new layout is taken only once a file holds it. So a Save after it,
// under the same fault, leaves the archive byte for byte as it was or
// updates it, and one without faults updates it, readably.
TEST_F(FailureTest, FailedSaveAsLeavesTheOpenArchiveUpdatable) {
    MakeArchive("update.zip");
    const std::string before = ReadFile("update.zip");
    const std::string third = ziptest::RandomBytes(200000, 3);
    for (const Fault& fault : EVERY_FAULT) {
        SCOPED_TRACE(fault.call);
        FailEachInTurn([&](unsigned failAt) {
            WriteFile("update.zip", before);
            ZIP_File archive;
            EXPECT_EQ(archive.Open(Path("update.zip").c_str(), ZIP_OPEN_UPDATE), ZIP_OK);
            const uint32_t directory = Inside(archive).CentralDirOffset();
            Stage(archive, "third.bin", third);
            int result;
            {
                InjectedFault injected(fault.mask, failAt);
                result = archive.SaveAs(Path("target.zip").c_str(), ZIP_SAVE_AND_CLOSE);
            }
            if (result == ZIP_OK) return false;
            EXPECT_EQ(Inside(archive).CentralDirOffset(), directory);
            EXPECT_EQ(archive.Entry(0)->Header().localHeaderOffset, 0u);
            int saved;
            {
                InjectedFault injected(fault.mask, failAt);
                saved = archive.Save();
            }
            if (saved != ZIP_OK) {
                EXPECT_EQ(archive.Close(), ZIP_OK);
                EXPECT_EQ(ReadFile("update.zip"), before);
                EXPECT_EQ(archive.Open(Path("update.zip").c_str(), ZIP_OPEN_UPDATE), ZIP_OK);
                Stage(archive, "third.bin", third);
                EXPECT_EQ(archive.Save(), ZIP_OK);
            }
            EXPECT_EQ(archive.Close(), ZIP_OK);
            ZIP_File reader;
            EXPECT_EQ(reader.Open(Path("update.zip").c_str(), ZIP_OPEN_READ_ONLY), ZIP_OK);
            EXPECT_EQ(reader.EntryCount(), 3);
            if (reader.EntryCount() == 3) {
                EXPECT_EQ(ziptest::StoredContent(ReadFile("update.zip"), reader.Entry(2)), third);
            }
            return true;
        });
    }
}

// A close that fails after an update in place is reported, as a failed
// write: the update may not have reached the disk. Save itself reports
// success only once its bytes are on the disk.
TEST_F(FailureTest, FailedCloseAfterAnUpdateIsReported) {
    MakeArchive("update.zip");
    ZIP_File archive;
    ASSERT_EQ(archive.Open(Path("update.zip").c_str(), ZIP_OPEN_UPDATE), ZIP_OK);
    Stage(archive, "third.bin", ziptest::RandomBytes(1000, 3));
    ASSERT_EQ(archive.Save(), ZIP_OK);
    {
        InjectedFault injected(FAULT_CLOSE, 1);
        EXPECT_EQ(archive.Close(), ZIP_ERR_IO);
    }
    ExpectCause(archive, ZIP_ERR_IO, {"close"}, {Path("update.zip")});
    EXPECT_FALSE(archive.IsOpen());
    EXPECT_EQ(archive.EntryCount(), 0);
    EXPECT_EQ(archive.Close(), ZIP_OK) << "nothing is left to close";
    EXPECT_EQ(archive.Error().code, ZIP_ERR_IO) << "a close that succeeds leaves the failure for the caller";

    // Read before the archive is opened: on Windows nobody may read it then.
    const std::string before = ReadFile("update.zip");
    ASSERT_EQ(archive.Open(Path("update.zip").c_str(), ZIP_OPEN_UPDATE), ZIP_OK);
    Stage(archive, "fourth.bin", ziptest::RandomBytes(1000, 4));
    {
        InjectedFault injected(FAULT_FLUSH, 1);
        EXPECT_EQ(archive.Save(), ZIP_ERR_IO);
    }
    ExpectCause(archive, ZIP_ERR_IO, {"flush"}, {Path("update.zip")});
    EXPECT_EQ(archive.Close(), ZIP_OK);
    EXPECT_EQ(ReadFile("update.zip"), before);
}

// A disk that fails every write from some point on. When nothing of the
// update reached the file, cutting it back restores it byte for byte, and
// the same object may save again; otherwise the old directory cannot be put
// back, and the object refuses to update an archive it cannot trust. Either
// way the archive is as long as it was.
TEST_F(FailureTest, DiskFailingForGoodLeavesTheArchiveCutBack) {
    MakeArchive("update.zip");
    const std::string before = ReadFile("update.zip");
    const unsigned failures = FailEachInTurn([&](unsigned failAt) {
        for (bool retry : {false, true}) {
            WriteFile("update.zip", before);
            ZIP_File archive;
            EXPECT_EQ(archive.Open(Path("update.zip").c_str(), ZIP_OPEN_UPDATE), ZIP_OK);
            Stage(archive, "third.bin", ziptest::RandomBytes(70000, 3));
            int result;
            {
                InjectedFault injected(FAULT_WRITE, failAt, true);
                result = archive.Save();
            }
            if (result == ZIP_OK) return false;
            ExpectCause(archive, result, {"write"}, {Path("update.zip")});
            if (retry) {
                EXPECT_EQ(archive.Save(), failAt == 1 ? ZIP_OK : ZIP_ERR_FORMAT);
                continue;
            }
            EXPECT_EQ(archive.Close(), ZIP_OK);
            const std::string after = ReadFile("update.zip");
            EXPECT_EQ(after.size(), before.size());
            if (failAt == 1) {
                EXPECT_EQ(after, before);
            }
        }
        return true;
    });
    EXPECT_GE(failures, 2u) << "the update writes its header, its data and the directory";
}

// A save stops at the callback's word and is undone as a failed one is: Save
// leaves the archive byte for byte as it was, with the entries still staged
// for another try; SaveAs leaves no file, or the old one unchanged. It stops
// at the first call, at the second, amid the copy of a spilled entry, and at
// the last, the directory's. Uncancelled, each reports every byte it writes
// to the archive.
TEST_F(FailureTest, CancelledSavesAreUndone) {
    MakeArchive("update.zip");
    const std::string before = ReadFile("update.zip");
    const std::string old = "an older archive of the same name";
    ZIP_File original;
    ASSERT_EQ(original.Open(Path("update.zip").c_str(), ZIP_OPEN_READ_ONLY), ZIP_OK);
    const uint32_t oldDirectory = Inside(original).CentralDirOffset();
    EXPECT_EQ(original.Close(), ZIP_OK);
    WriteFile("spilled.bin", ziptest::RandomBytes(ZIP_STAGE_ENTRY_MEMORY + 100000, 4));
    WriteFile("third.log", ziptest::LogText(30000, 3));
    for (const char* operation : {"Save", "SaveAs"}) {
        SCOPED_TRACE(operation);
        const bool inPlace = operation == std::string("Save");
        Stopper stopper;
        // Saves with the callback answering false at `stopAt` (0: never).
        auto save = [&](ZIP_File& archive, unsigned stopAt) {
            WriteFile("update.zip", before);
            WriteFile("target.zip", old);
            EXPECT_EQ(
                archive.Open(Path("update.zip").c_str(), inPlace ? ZIP_OPEN_UPDATE : ZIP_OPEN_READ_ONLY),
                ZIP_OK);
            EXPECT_EQ(archive.CreateEntry(u"third.log")->CompressFile(Path("third.log").c_str(), 0xFFFFFFFF),
                      ZIP_OK);
            StageSpilled(archive);
            stopper = Stopper();
            stopper.stopAt = stopAt;
            archive.SetProgress(stopper.Progress());
            return inPlace ? archive.Save() : archive.SaveAs(Path("target.zip").c_str(), ZIP_SAVE_AND_CLOSE);
        };
        unsigned calls = 0;
        {
            ZIP_File archive;
            ASSERT_EQ(save(archive, 0), ZIP_OK);
            calls = stopper.calls;
        }
        EXPECT_GE(calls, ZIP_STAGE_ENTRY_MEMORY / ZIP_WRITE_BUFFER)
            << "the spilled entry goes out a buffer at a time";
        const uint64_t written =
            inPlace ? ReadFile("update.zip").size() - oldDirectory : ReadFile("target.zip").size();
        EXPECT_EQ(stopper.bytes, written);

        for (unsigned stopAt : {1u, 2u, calls / 2, calls}) {
            SCOPED_TRACE(stopAt);
            ZIP_File archive;
            const std::set<std::string> files = Files();
            EXPECT_EQ(save(archive, stopAt), ZIP_ERR_CANCELLED);
            EXPECT_EQ(stopper.calls, stopAt);
            EXPECT_EQ(archive.Error().code, ZIP_ERR_CANCELLED);
            EXPECT_EQ(archive.Error().Path(), nullptr);
            if (inPlace && stopAt == calls) {
                archive.SetProgress(ZIP_Progress());
                EXPECT_EQ(archive.Save(), ZIP_OK) << "the entries stayed staged";
                continue;
            }
            EXPECT_EQ(archive.Close(), ZIP_OK);
            ExpectNothingStaged();
            EXPECT_EQ(ReadFile("target.zip"), old);
            EXPECT_EQ(ReadFile("update.zip"), before);
            EXPECT_EQ(Files(), files) << "a file was left behind";
        }
    }
}

// A failed seek or read is reported as such, never as a malformed archive.
TEST_F(FailureTest, OpenReportsFailedSeeksAndReadsAsTheyAre) {
    MakeArchive("read.zip");
    const struct {
        Fault fault;
        std::set<int> results;
    } cases[] = {{{"seek", FAULT_SEEK}, {ZIP_ERR_SEEK}}, {{"read", FAULT_READ}, {ZIP_ERR_SEEK, ZIP_ERR_IO}}};
    for (const auto& c : cases) {
        FailEachInTurn([&](unsigned failAt) {
            ZIP_File archive;
            int result;
            {
                InjectedFault injected(c.fault.mask, failAt);
                result = archive.Open(Path("read.zip").c_str(), ZIP_OPEN_READ_ONLY);
            }
            if (result == ZIP_OK) return false;
            EXPECT_EQ(c.results.count(result), 1u) << result;
            ExpectCause(archive, result, {c.fault.call}, {Path("read.zip")});
            EXPECT_FALSE(archive.IsOpen());
            return true;
        });
    }
}

// Names whose lengths make the central directory's size end in 0x0605, and
// 19,280 entries (0x4B50) in both count fields: the end record itself holds
// the bytes 50 4B 05 06, 12 bytes from the end of the file.
TEST_F(FailureTest, EndRecordWhoseFieldsSpellTheSignatureIsFound) {
    const uint32_t count = 19280;
    const uint32_t fixed = count * 46;
    // Name bytes that bring the directory to 1,541 modulo 65,536.
    uint32_t names = (1541 - fixed % 65536 + 65536 * 2) % 65536;
    while (names < count * 3) names += 65536;
    std::vector<RawEntry> entries(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = names / count + (i < names % count ? 1 : 0);
        std::string name = std::to_string(i);
        entries[i].name = name + std::string(length - name.size(), '_');
    }
    const std::string bytes = ziptest::BuildArchive(entries);
    ASSERT_EQ(bytes.substr(bytes.size() - 12, 4), ziptest::Le32(0x06054B50));
    WriteFile("spelled.zip", bytes);
    ZIP_File archive;
    ASSERT_EQ(archive.Open(Path("spelled.zip").c_str(), ZIP_OPEN_UPDATE), ZIP_OK);
    EXPECT_EQ(archive.EntryCount(), int(count));
    EXPECT_TRUE(Inside(archive).CanUpdateInPlace());
}

// Records that run past the directory the end record declares are refused,
// so that nothing read from beyond it is ever written back.
TEST_F(FailureTest, CentralRecordsBeyondTheDeclaredDirectoryAreRefused) {
    RawEntry a{"a.txt", "alpha", "", "", "entry comment"};
    const std::string local = ziptest::LocalRecord(a);
    const std::string directory = ziptest::CentralHeader(a, 0);
    const uint32_t at = static_cast<uint32_t>(local.size());
    for (uint32_t declared : {0u, 46u, static_cast<uint32_t>(directory.size()) - 1}) {
        SCOPED_TRACE(declared);
        WriteFile("overrun.zip", local + directory + ziptest::EndRecord(1, declared, at));
        ZIP_File archive;
        EXPECT_EQ(archive.Open(Path("overrun.zip").c_str(), ZIP_OPEN_READ_ONLY), ZIP_ERR_FORMAT);
        EXPECT_EQ(archive.Error().detail, ZIP_DETAIL_CENTRAL_HEADER_OVERRUN);
    }
    WriteFile("fits.zip",
              local + directory + ziptest::EndRecord(1, static_cast<uint32_t>(directory.size()), at));
    ZIP_File archive;
    EXPECT_EQ(archive.Open(Path("fits.zip").c_str(), ZIP_OPEN_READ_ONLY), ZIP_OK);
}

}  // namespace
