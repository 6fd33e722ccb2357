// Win32 backend of the file layer: each function is the Windows call itself.
#include "file_layer.h"

#include <new>
#include <objbase.h>
#include <windows.h>

namespace vqrzip {

static_assert(sizeof(WideChar) == sizeof(wchar_t), "UTF-16 paths pass straight to the W calls");

namespace {

const wchar_t* Wide(const WideChar* text) {
    return reinterpret_cast<const wchar_t*>(text);
}

HANDLE ToHandle(FileHandle file) {
    return reinterpret_cast<HANDLE>(file);
}

// 1980-01-01 00:00 and 2108-01-01 00:00 as FILETIME counts: the span of
// MS-DOS dates.
const ULONGLONG kDosFirst = 119600064000000000ULL;
const ULONGLONG kDosEnd = 159992928000000000ULL;

}  // namespace

FileHandle FileOpen(const WideChar* path, FileAccess access, FileShare share, FileCreation creation,
                    bool temporary) {
    DWORD desired = GENERIC_READ | (access == ACCESS_READ_WRITE ? GENERIC_WRITE : 0);
    DWORD flags =
        FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL | (temporary ? FILE_ATTRIBUTE_TEMPORARY : 0);
    HANDLE handle =
        CreateFileW(Wide(path), desired, share == SHARE_READ ? FILE_SHARE_READ : 0, nullptr,
                    creation == CREATE_ALWAYS_FILE ? CREATE_ALWAYS : OPEN_EXISTING, flags, nullptr);
    return handle == INVALID_HANDLE_VALUE ? INVALID_FILE : reinterpret_cast<FileHandle>(handle);
}

bool FileRead(FileHandle file, void* buffer, uint32_t count, uint32_t* done) {
    DWORD moved = 0;
    bool ok = file && ReadFile(ToHandle(file), buffer, count, &moved, nullptr);
    *done = moved;
    return ok;
}

bool FileWrite(FileHandle file, const void* buffer, uint32_t count, uint32_t* done) {
    DWORD moved = 0;
    bool ok = file && WriteFile(ToHandle(file), buffer, count, &moved, nullptr);
    *done = moved;
    return ok;
}

uint32_t FileSeek(FileHandle file, int32_t distance, FileOrigin origin) {
    if (!file) return FILE_POSITION_INVALID;
    return SetFilePointer(ToHandle(file), distance, nullptr,
                          origin == ORIGIN_BEGIN ? FILE_BEGIN : FILE_CURRENT);
}

uint32_t FileSize(FileHandle file) {
    return file ? GetFileSize(ToHandle(file), nullptr) : FILE_POSITION_INVALID;
}

void FileClose(FileHandle file) {
    if (file) CloseHandle(ToHandle(file));
}

bool FileDelete(const WideChar* path) {
    return DeleteFileW(Wide(path));
}

bool FileDosDateTime(FileHandle file, uint16_t* date, uint16_t* time) {
    FILETIME written, local;
    if (!file || !GetFileTime(ToHandle(file), nullptr, nullptr, &written) ||
        !FileTimeToLocalFileTime(&written, &local))
        return false;
    // Times before 1980 become its first moment, as on every platform; not
    // every implementation of the conversion refuses those after 2107.
    ULARGE_INTEGER ticks;
    ticks.LowPart = local.dwLowDateTime;
    ticks.HighPart = local.dwHighDateTime;
    if (ticks.QuadPart >= kDosEnd) return false;
    if (ticks.QuadPart >= kDosFirst) return FileTimeToDosDateTime(&local, date, time);
    *date = (1 << 5) | 1;
    *time = 0;
    return true;
}

uint32_t FileAttributes(const WideChar* path) {
    return GetFileAttributesW(Wide(path));
}

bool TempDirectory(WideChar* buffer, uint32_t capacity) {
    DWORD length = GetTempPathW(capacity, reinterpret_cast<wchar_t*>(buffer));
    return length > 0 && length < capacity;
}

bool NewGuid(Guid* guid) {
    GUID fresh;
    if (CoCreateGuid(&fresh) != S_OK) return false;
    guid->data1 = fresh.Data1;
    guid->data2 = fresh.Data2;
    guid->data3 = fresh.Data3;
    for (int i = 0; i < 8; ++i) guid->data4[i] = fresh.Data4[i];
    return true;
}

char* ToAnsiCodePage(const WideChar* text) {
    if (!text) return nullptr;
    int size = WideCharToMultiByte(CP_THREAD_ACP, 0, Wide(text), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return nullptr;
    char* out = new (std::nothrow) char[size];
    if (out && WideCharToMultiByte(CP_THREAD_ACP, 0, Wide(text), -1, out, size, nullptr, nullptr) != size) {
        delete[] out;
        out = nullptr;
    }
    return out;
}

}  // namespace vqrzip
