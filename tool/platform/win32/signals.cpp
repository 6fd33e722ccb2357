#include <windows.h>

#include "platform/signals.h"
#include "platform/win32/console_events.h"

namespace {

// How long the run has to end by itself once the system is about to end it:
// a closed console gives the process about five seconds in all.
const DWORD GRACE_MS = 3000;

const wchar_t SESSION_WINDOW_CLASS[] = L"QuillomSessionWatch";

bool (*noted)() = nullptr;

// The main thread notices the interrupt within a second, removes what it
// made and ends the process itself, which ends this thread too; what that
// thread holds is its own to remove, so this only ends a run that has not
// ended in time.
[[noreturn]] void EndAfterGrace() {
    Sleep(GRACE_MS);
    EndProcessInterrupted();
}

// Returns only for an interrupt the run ends by itself.
void Interrupt(DWORD event) {
    switch (ActionFor(event, noted())) {
        case END_NOW:
            EndProcessInterrupted();
        case END_AFTER_GRACE:
            EndAfterGrace();
        case LET_THE_RUN_END:
            return;
    }
}

// Runs on a thread of its own.
BOOL WINAPI Handler(DWORD event) {
    Interrupt(event);
    return TRUE;
}

// A process that loads user32, as QtCore does, hears of logoff and shutdown
// only as messages to a top-level window: the system sends them no console
// event. The window is hidden, and ends the process as a closed console does.
LRESULT CALLBACK SessionWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            if (wParam) Interrupt(CTRL_LOGOFF_EVENT);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

DWORD WINAPI WatchSession(void*) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = SessionWindow;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = SESSION_WINDOW_CLASS;
    if (!RegisterClassW(&windowClass) || !CreateWindowExW(0, SESSION_WINDOW_CLASS, L"", 0, 0, 0, 0, 0,
                                                          nullptr, nullptr, windowClass.hInstance, nullptr))
        return 1;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
}

}  // namespace

InterruptAction ActionFor(DWORD event, bool nothingToUndo) {
    if (nothingToUndo) return END_NOW;
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? LET_THE_RUN_END : END_AFTER_GRACE;
}

void InstallInterruptHandler(bool (*onInterrupt)()) {
    noted = onInterrupt;
    SetConsoleCtrlHandler(Handler, TRUE);
    const HANDLE watcher = CreateThread(nullptr, 0, WatchSession, nullptr, 0, nullptr);
    if (watcher) CloseHandle(watcher);
}

void EndProcessInterrupted() {
    ExitProcess(STATUS_CONTROL_C_EXIT);
}
