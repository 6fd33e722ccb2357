// A fresh directory per test for the file layer tests, and the few file
// chores they do outside the layer.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "test_platform.h"

class FileLayerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        dir_ = std::filesystem::temp_directory_path() / ("vqrzip-file-layer-" + std::to_string(random()));
        ASSERT_TRUE(std::filesystem::create_directory(dir_));
    }

    void TearDown() override {
        // Read-only files would stop the removal on Windows.
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_, ignored))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(dir_, ignored);
    }

    std::u16string Path(const std::string& name) const { return (dir_ / name).u16string(); }
    std::string Utf8Path(const std::string& name) const { return (dir_ / name).u8string(); }

    void Write(const std::string& name, const std::string& contents) const {
        std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << contents;
    }

    std::string Read(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path dir_;
};

// The command line of the holder program, which holds `path` in `mode`.
inline std::vector<std::string> Helper(const char* mode, const std::string& path) {
    return {test_platform::ProgramBeside("file_layer_holder"), mode, path};
}
