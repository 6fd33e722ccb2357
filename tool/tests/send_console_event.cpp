// Starts a program on this console, waits until its standard output shows a
// line, sends Ctrl+C to every process on the console (this one ignores it),
// and reports how the program ended.
//   send_console_event LINE PROGRAM [ARGS...]
// The program's output is passed on. Once the program has ended come the line
// "sent after LINE", if the event went, and "exit XXXXXXXX", its exit status
// in hexadecimal: written when nothing else draws on the console, they come
// out whole.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// One argument quoted as the run-time's parser reads it back.
std::wstring Quoted(const wchar_t* argument) {
    std::wstring quoted = L"\"";
    for (const wchar_t* at = argument; *at; ++at) {
        if (*at == L'"') quoted += L'\\';
        quoted += *at;
    }
    return quoted + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    char line[256];
    std::snprintf(line, sizeof line, "%ls", argv[1]);

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readOutput = nullptr;
    HANDLE writeOutput = nullptr;
    if (!CreatePipe(&readOutput, &writeOutput, &inherit, 0)) return 3;
    SetHandleInformation(readOutput, HANDLE_FLAG_INHERIT, 0);
    std::wstring command;
    for (int i = 2; i < argc; ++i) command += (i > 2 ? L" " : L"") + Quoted(argv[i]);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeOutput;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return 4;
    // Only now: a child inherits the choice to ignore Ctrl+C.
    SetConsoleCtrlHandler(nullptr, TRUE);
    CloseHandle(writeOutput);

    std::string seen;
    bool sent = false;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(readOutput, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        std::fwrite(buffer, 1, got, stdout);
        std::fflush(stdout);
        seen.append(buffer, got);
        if (!sent && seen.find(line) != std::string::npos) {
            Sleep(300);
            GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
            sent = true;
        }
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    if (sent) std::printf("sent after %s\n", line);
    std::printf("exit %08lx\n", status);
    return 0;
}
