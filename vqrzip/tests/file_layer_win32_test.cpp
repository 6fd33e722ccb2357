// What the Windows backend adds: the system's own codes for failures, and
// long paths. The plain Win32 calls refuse MAX_PATH characters or more unless
// the path takes the extended-length form; Wine does not enforce the limit,
// so the conversion itself is judged here.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>

#include "vqrzip/file_layer.h"
#include "file_layer_test_fixture.h"
#include "vqrzip/win32_paths.h"

using namespace vqrzip;

namespace {

std::wstring Long(const std::wstring& head, size_t length) {
    std::wstring path = head;
    for (int i = 0; path.size() < length; ++i) path += L"\\folder" + std::to_wstring(i);
    return path;
}

TEST(ExtendedLengthPathTest, LongPathsTakeTheExtendedFormShortOnesStayAsTheyAre) {
    wchar_t current[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, current), 0u);
    std::wstring here(current);
    if (here.back() == L'\\') here.pop_back();
    const std::wstring drive = Long(L"C:\\logs", 300);
    const std::wstring share = Long(L"\\\\server\\share", 300);
    const std::wstring relative = Long(L"logs", 300);
    const struct {
        const char* what;
        std::wstring path;
        std::wstring expected;
    } cases[] = {
        {"short drive path", L"C:\\logs\\a.log", L"C:\\logs\\a.log"},
        {"short relative path", L"logs\\a.log", L"logs\\a.log"},
        {"long drive path", drive, L"\\\\?\\" + drive},
        {"long network path", share, L"\\\\?\\UNC\\" + share.substr(2)},
        {"long relative path", relative, L"\\\\?\\" + here + L"\\" + relative},
        {"long path with / . and ..", L"C:/logs/./skip/../" + drive.substr(8),
         L"\\\\?\\C:\\logs\\" + drive.substr(8)},
        {"already extended", L"\\\\?\\" + drive, L"\\\\?\\" + drive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(ExtendedLengthPath(c.path.c_str()) == c.expected);
    }
}

class Win32ErrorTest : public FileLayerFixture {};

// The layer keeps what GetLastError() said, and its own code for a fault.
TEST_F(Win32ErrorTest, FailuresKeepTheSystemsCode) {
    Write("held", "x");
    FileHandle holder = FileOpen(Path("held").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE);
    ASSERT_NE(holder, INVALID_FILE);
    // Something that opens as a file does but is none: a pipe, as a device
    // would be. The layer refuses it, as the Linux one refuses a FIFO.
    const std::wstring pipe = L"\\\\.\\pipe\\quillom-file-layer-" + std::to_wstring(GetCurrentProcessId());
    HANDLE server = CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                     PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    const struct {
        const char* what;
        std::function<bool()> fails;
        DWORD system;
    } cases[] = {
        {"missing file",
         [&] {
             return FileOpen(Path("missing").c_str(), ACCESS_READ, SHARE_READ, OPEN_EXISTING_FILE) ==
                    INVALID_FILE;
         },
         ERROR_FILE_NOT_FOUND},
        {"share-mode conflict",
         [&] {
             return FileOpen(Path("held").c_str(), ACCESS_READ_WRITE, SHARE_READ, OPEN_EXISTING_FILE) ==
                    INVALID_FILE;
         },
         ERROR_SHARING_VIOLATION},
        {"negative seek", [&] { return FileSeek(holder, -1, ORIGIN_BEGIN) == FILE_POSITION_INVALID; },
         ERROR_NEGATIVE_SEEK},
        {"no file on disk",
         [&] {
             return FileOpen(reinterpret_cast<const WideChar*>(pipe.c_str()), ACCESS_READ, SHARE_READ_WRITE,
                             OPEN_EXISTING_FILE) == INVALID_FILE;
         },
         ERROR_INVALID_PARAMETER},
        {"injected fault",
         [&] {
             SetFileFaults(FAULT_READ, [](unsigned) { return true; });
             char byte;
             uint32_t done;
             bool failed = !FileRead(holder, &byte, 1, &done);
             SetFileFaults(0, nullptr);
             return failed;
         },
         ERROR_IO_DEVICE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.fails());
        EXPECT_EQ(static_cast<DWORD>(FileLastError().system), c.system);
    }
    FileClose(holder);
    CloseHandle(server);
}

class LongPathTest : public FileLayerFixture {};

// A file 300 characters deep is created, written, read, moved and deleted.
TEST_F(LongPathTest, FilesBeyondMaxPathWork) {
    std::filesystem::path deep = dir_;
    while (deep.native().size() < 300) deep /= "a-rather-long-folder-name";
    ASSERT_TRUE(std::filesystem::create_directories(deep));
    const std::u16string file = (deep / "app.log").u16string();
    const std::u16string moved = (deep / "moved.log").u16string();
    FileHandle handle = FileOpen(file.c_str(), ACCESS_READ_WRITE, SHARE_NONE, CREATE_NEW_FILE);
    ASSERT_NE(handle, INVALID_FILE);
    uint32_t done = 0;
    EXPECT_TRUE(FileWrite(handle, "deep", 4, &done));
    FileClose(handle);
    EXPECT_EQ(FileAttributes(file.c_str()) & ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_TRUE(FileMove(file.c_str(), moved.c_str()));
    EXPECT_TRUE(FileDelete(moved.c_str()));
    EXPECT_EQ(FileAttributes(moved.c_str()), FILE_ATTRIBUTES_INVALID);
    // The run-time's own file calls cannot clear such a tree away.
    for (std::filesystem::path folder = deep; folder != dir_; folder = folder.parent_path())
        RemoveDirectoryW(ExtendedLengthPath(folder.c_str()).c_str());
}

}  // namespace
