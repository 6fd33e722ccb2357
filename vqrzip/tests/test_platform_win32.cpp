/*
 * Gives the tests the same helpers through the Win32 API, with UTF-8 strings widened for the
 * wide-character calls. Start joins the arguments into one command line and launches the child on
 * two pipes; it stores the process handle and the test's pipe ends only on success. ReadLine, Kill
 * and Finish work on those, and Finish clears the process handle, so a later call, such as the
 * destructor's, returns at once.
 */
#include "test_platform.h"

#include <windows.h>

namespace test_platform {

namespace {

std::wstring Wide(const std::string& text) {
    // With -1 the size counts the terminating zero: "abc" gives 4, the string is made 3 long, and
    // the second call writes its fourth unit over the string's own terminator.
    int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(size > 0 ? static_cast<size_t>(size - 1) : 0, L'\0');
    if (size > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], size);
    return wide;
}

}  // namespace

struct ChildProcess::Pipes {
    HANDLE process = nullptr;
    HANDLE input = nullptr;
    HANDLE output = nullptr;
};

ChildProcess::ChildProcess() : pipes_(new Pipes) {}

ChildProcess::~ChildProcess() {
    Finish();
}

bool ChildProcess::Start(const std::vector<std::string>& argv) {
    std::wstring command;
    // Each argument is quoted so that a space in a path does not split it.
    for (const std::string& arg : argv) command += L"\"" + Wide(arg) + L"\" ";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE childIn, childOut, input, output;
    if (!CreatePipe(&childIn, &input, &inherit, 0)) return false;
    if (!CreatePipe(&output, &childOut, &inherit, 0)) {
        CloseHandle(childIn);
        CloseHandle(input);
        return false;
    }
    // Both ends were created inheritable. The child must not get the test's ends, or it would hold
    // its own input open and never see it end.
    SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info;
    // CreateProcessW may write to the command line, hence the pointer into a string that can be
    // changed; inheriting handles is on so that the child gets its pipe ends.
    bool started =
        CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
    CloseHandle(childIn);
    // With this copy of the write end open, ReadLine would wait on after the child had ended.
    CloseHandle(childOut);
    if (!started) {
        CloseHandle(input);
        CloseHandle(output);
        return false;
    }
    CloseHandle(info.hThread);
    pipes_->process = info.hProcess;
    pipes_->input = input;
    pipes_->output = output;
    return true;
}

std::string ChildProcess::ReadLine() {
    std::string line;
    char c;
    DWORD read = 0;
    while (pipes_->output && ReadFile(pipes_->output, &c, 1, &read, nullptr) && read == 1 && c != '\n') {
        // Text output on Windows ends lines with \r\n, so \r is dropped to match the Linux lines.
        if (c != '\r') line += c;
    }
    return line;
}

int ChildProcess::Finish() {
    if (!pipes_->process) return -1;
    CloseHandle(pipes_->input);
    CloseHandle(pipes_->output);
    WaitForSingleObject(pipes_->process, INFINITE);
    DWORD status = 0;
    bool ended = GetExitCodeProcess(pipes_->process, &status);
    CloseHandle(pipes_->process);
    pipes_->process = nullptr;
    return ended ? static_cast<int>(status) : -1;
}

void ChildProcess::Kill() {
    if (pipes_->process) TerminateProcess(pipes_->process, 1);
}

std::string ProgramBeside(const std::string& name) {
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string path(self, n);
    return path.substr(0, path.find_last_of("\\/") + 1) + name + ".exe";
}

bool OpenForeign(const std::string& path, bool forWriting) {
    HANDLE handle = CreateFileW(Wide(path).c_str(), forWriting ? GENERIC_WRITE : GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle != INVALID_HANDLE_VALUE;
}

bool WritesReadOnlyFiles(const std::string& path) {
    HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
    return true;
}

bool SetLocalWriteTime(const std::string& path, int year, int month, int day, int hour, int minute,
                       int second) {
    SYSTEMTIME local = {};
    local.wYear = static_cast<WORD>(year);
    local.wMonth = static_cast<WORD>(month);
    local.wDay = static_cast<WORD>(day);
    local.wHour = static_cast<WORD>(hour);
    local.wMinute = static_cast<WORD>(minute);
    local.wSecond = static_cast<WORD>(second);
    FILETIME localTime, utc;
    if (!SystemTimeToFileTime(&local, &localTime) || !LocalFileTimeToFileTime(&localTime, &utc)) return false;
    HANDLE handle = CreateFileW(Wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool set = SetFileTime(handle, nullptr, nullptr, &utc);
    CloseHandle(handle);
    return set;
}

std::string SetTemporaryFolder(const std::string& path) {
    std::string was;
    wchar_t old[MAX_PATH + 1];
    DWORD length = GetEnvironmentVariableW(L"TMP", old, MAX_PATH + 1);
    // The call returns 0 for an unset variable and the size it needs when the buffer is too small,
    // so only these lengths mean that `old` was filled.
    if (length > 0 && length <= MAX_PATH) {
        int size = WideCharToMultiByte(CP_UTF8, 0, old, -1, nullptr, 0, nullptr, nullptr);
        was.resize(size > 1 ? static_cast<size_t>(size - 1) : 0);
        if (size > 1) WideCharToMultiByte(CP_UTF8, 0, old, -1, &was[0], size, nullptr, nullptr);
    }
    // A null value removes the variable, and the temporary from Wide lives until the call is over.
    SetEnvironmentVariableW(L"TMP", path.empty() ? nullptr : Wide(path).c_str());
    return was;
}

}  // namespace test_platform
