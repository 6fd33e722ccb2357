// Holds files open for writing, sharing them for reading only, the way a
// running product holds its logs, until a line arrives on standard input.
// A path after "-d" is made new instead, and held deleted, as a virus
// scanner holds a file another program has just deleted: the name stays,
// and no new file can take it until the holder lets go.
// Prints "holding" once every file is open, so the caller knows when to start.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

HANDLE HoldDeleted(const wchar_t* path) {
    HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    FILE_DISPOSITION_INFO disposition = {TRUE};
    if (h != INVALID_HANDLE_VALUE &&
        !SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition)) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<HANDLE> handles;
    for (int i = 1; i < argc; ++i) {
        const bool deleted = std::wcscmp(argv[i], L"-d") == 0 && i + 1 < argc;
        if (deleted) ++i;
        HANDLE h = deleted ? HoldDeleted(argv[i])
                           : CreateFileW(argv[i], GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            std::printf("cannot open %ls: error %lu\n", argv[i], GetLastError());
            return 1;
        }
        handles.push_back(h);
    }
    std::puts("holding");
    std::fflush(stdout);
    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) {
        // The caller went away; release the files all the same.
    }
    for (HANDLE h : handles) CloseHandle(h);
    return 0;
}
