// Holds files open for writing, sharing them for reading only, the way a
// running product holds its logs, until a line arrives on standard input.
// Prints "holding" once every file is open, so the caller knows when to start.
#include <windows.h>

#include <cstdio>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    std::vector<HANDLE> handles;
    for (int i = 1; i < argc; ++i) {
        HANDLE h = CreateFileW(argv[i], GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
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
