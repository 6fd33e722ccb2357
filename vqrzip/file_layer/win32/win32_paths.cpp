/*
 * Turns a path into one of two prefixed absolute forms. Both public functions hand a path that
 * needs resolving to FullPath, whose answer depends on the process's current directory, then
 * choose the network or drive prefix by whether the result begins with two backslashes.
 */
#include "vqrzip/win32_paths.h"

#include <windows.h>

#include <cwchar>

namespace vqrzip {

namespace {

// `path` made absolute and normalised; empty when it cannot be.
std::wstring FullPath(const wchar_t* path) {
    DWORD size = GetFullPathNameW(path, 0, nullptr, nullptr);
    if (size == 0) return std::wstring();
    std::wstring full(size, L'\0');
    DWORD length = GetFullPathNameW(path, size, &full[0], nullptr);
    // The sizing call counts the terminator and this one does not, so a length of size or more
    // means the path grew between the calls.
    if (length == 0 || length >= size) return std::wstring();
    full.resize(length);
    return full;
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
    return text.compare(0, wcslen(prefix), prefix) == 0;
}

}  // namespace

std::wstring ExtendedLengthPath(const wchar_t* path) {
    std::wstring given(path);
    if (given.size() < MAX_PATH || StartsWith(given, L"\\\\?\\") || StartsWith(given, L"\\\\.\\"))
        return given;
    const std::wstring full = FullPath(path);
    if (full.empty()) return given;
    // \\server\share\a becomes \\?\UNC\server\share\a.
    if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring SystemPath(const wchar_t* path) {
    const std::wstring given(path);
    if (StartsWith(given, L"\\\\?\\")) return L"\\??\\" + given.substr(4);
    const std::wstring full = FullPath(path);
    if (full.empty()) return full;
    if (StartsWith(full, L"\\\\")) return L"\\??\\UNC\\" + full.substr(2);
    return L"\\??\\" + full;
}

}  // namespace vqrzip
