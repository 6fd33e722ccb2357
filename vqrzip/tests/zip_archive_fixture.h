// What the archive tests share: entries staged from files, and an archive's
// contents as its records say.
#pragma once

#include <gtest/gtest.h>

#include <thread>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "vqrzip/zip_file.h"
#include "zip_test_support.h"

using namespace vqrzip;
using ziptest::Inside;
using ziptest::RawEntry;
using ziptest::ZipTest;

class ArchiveTest : public ZipTest {
protected:
    // Stages `content` under `name`, through a source file of the same name.
    ZIP_FileEntry* Stage(ZIP_File& archive, const std::string& name, const std::string& content) {
        WriteFile(name, content);
        ZIP_FileEntry* entry = archive.CreateEntry(std::u16string(name.begin(), name.end()).c_str());
        EXPECT_NE(entry, nullptr);
        if (entry) {
            EXPECT_EQ(entry->CompressFile(Path(name).c_str(), 0xFFFFFFFF), ZIP_OK);
        }
        return entry;
    }

    // Every entry's name and content, in archive order.
    std::vector<std::pair<std::string, std::string>> Contents(const ZIP_File& archive,
                                                              const std::string& file) {
        std::string bytes = ReadFile(file);
        std::vector<std::pair<std::string, std::string>> contents;
        for (int i = 0; i < archive.EntryCount(); ++i) {
            const ZIP_FileEntry* entry = archive.Entry(i);
            contents.emplace_back(std::string(entry->Header().name.Data(), entry->Header().name.Length()),
                                  ziptest::StoredContent(bytes, entry));
        }
        return contents;
    }

    using Contents_t = std::vector<std::pair<std::string, std::string>>;

    static void ExpectClosedAndEmpty(const ZIP_File& archive) {
        EXPECT_FALSE(archive.IsOpen());
        EXPECT_EQ(archive.EntryCount(), 0);
        EXPECT_EQ(Inside(archive).Comment().Data(), nullptr);
        EXPECT_EQ(Inside(archive).DataStart(), 0u);
        EXPECT_FALSE(Inside(archive).HasPrefix());
    }
};
