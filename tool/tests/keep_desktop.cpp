// Holds Wine's desktop for a whole test script: the desktop's process starts
// with the first program that needs it and inherits that program's standard
// handles, so one started by a run under test would hold the run's output
// open long after the run ends. Started first, with none of a test's
// handles, it serves every run after it. Prints "ready" once the desktop
// stands, and holds it until standard input ends. Its window answers
// messages, so that a session's end is never kept waiting on it.
#include <windows.h>

#include <cstdio>

namespace {

DWORD WINAPI QuitAtEndOfInput(void* mainThread) {
    while (std::getchar() != EOF) {
    }
    PostThreadMessageW(static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(mainThread)), WM_QUIT, 0, 0);
    return 0;
}

}  // namespace

int wmain() {
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (!window) {
        std::printf("no window: error %lu\n", GetLastError());
        return 1;
    }
    void* mainThread = reinterpret_cast<void*>(static_cast<ULONG_PTR>(GetCurrentThreadId()));
    HANDLE reader = CreateThread(nullptr, 0, QuitAtEndOfInput, mainThread, 0, nullptr);
    if (!reader) {
        std::printf("no reader: error %lu\n", GetLastError());
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
    DestroyWindow(window);
    WaitForSingleObject(reader, INFINITE);
    CloseHandle(reader);
    return 0;
}
