#include "win32_paths.h"

#include <windows.h>

namespace vqrzip {

std::wstring ExtendedLengthPath(const wchar_t* path) {
    std::wstring given(path);
    if (given.size() < MAX_PATH || given.compare(0, 4, L"\\\\?\\") == 0 ||
        given.compare(0, 4, L"\\\\.\\") == 0)
        return given;
    DWORD size = GetFullPathNameW(path, 0, nullptr, nullptr);
    if (size == 0) return given;
    std::wstring full(size, L'\0');
    DWORD length = GetFullPathNameW(path, size, &full[0], nullptr);
    if (length == 0 || length >= size) return given;
    full.resize(length);
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

}  // namespace vqrzip
