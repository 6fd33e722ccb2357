// Win32 backend of the file layer: each function is the Windows call itself.
#include "file_layer.h"

#include <new>
#include <objbase.h>
#include <windows.h>

#include "file_layer_shared.h"
#include "win32_paths.h"

namespace vqrzip {

static_assert(sizeof(WideChar) == sizeof(wchar_t), "UTF-16 paths pass straight to the W calls");

namespace {

// Only the pointer type changes, nothing is copied; the size check above is what makes that sound.
const wchar_t* Wide(const WideChar* text) {
    return reinterpret_cast<const wchar_t*>(text);
}

// Every path goes to the system in the form that has no length limit.
std::wstring Native(const WideChar* path) {
    return path ? ExtendedLengthPath(Wide(path)) : std::wstring();
}

// A FileHandle here is the system's HANDLE under another type; no PlatformFile object stands
// behind it, so there is nothing to allocate or free.
HANDLE ToHandle(FileHandle file) {
    return reinterpret_cast<HANDLE>(file);
}

bool RoundTrips(const WideChar* text, const char* converted) {
    int units = MultiByteToWideChar(CP_THREAD_ACP, 0, converted, -1, nullptr, 0);
    if (units <= 0) return false;
    std::wstring back(static_cast<size_t>(units), L'\0');
    if (MultiByteToWideChar(CP_THREAD_ACP, 0, converted, -1, &back[0], units) != units) return false;
    // The length of -1 makes the count include the terminator: "ab" gives 3 units, and dropping
    // the last leaves 2 to compare.
    back.pop_back();
    return back == Wide(text);
}

}  // namespace

FileHandle FileOpen(const WideChar* path, FileAccess access, FileShare share, FileCreation creation,
                    bool temporary) {
    DWORD desired = GENERIC_READ | (access == ACCESS_READ_WRITE ? GENERIC_WRITE : 0);
    // The temporary attribute only advises the cache to hold data back from the disk; it does not
    // delete the file on close.
    DWORD flags =
        FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL | (temporary ? FILE_ATTRIBUTE_TEMPORARY : 0);
    if (!path || FaultInjected(FAULT_OPEN)) return INVALID_FILE;
    HANDLE handle =
        CreateFileW(Native(path).c_str(), desired, share == SHARE_READ ? FILE_SHARE_READ : 0, nullptr,
                    creation == CREATE_ALWAYS_FILE ? CREATE_ALWAYS : OPEN_EXISTING, flags, nullptr);
    // CreateFileW reports failure as -1, not null; mapping it to INVALID_FILE lets the null checks
    // in the other functions catch a failed open.
    return handle == INVALID_HANDLE_VALUE ? INVALID_FILE : reinterpret_cast<FileHandle>(handle);
}

bool FileRead(FileHandle file, void* buffer, uint32_t count, uint32_t* done) {
    DWORD moved = 0;
    // Handles are opened without FILE_FLAG_OVERLAPPED, so the null last argument makes the call
    // block and advance the file position.
    bool ok = file && !FaultInjected(FAULT_READ) && ReadFile(ToHandle(file), buffer, count, &moved, nullptr);
    *done = moved;
    return ok;
}

bool FileWrite(FileHandle file, const void* buffer, uint32_t count, uint32_t* done) {
    DWORD moved = 0;
    bool ok =
        file && !FaultInjected(FAULT_WRITE) && WriteFile(ToHandle(file), buffer, count, &moved, nullptr);
    *done = moved;
    return ok;
}

uint32_t FileSeek(FileHandle file, int32_t distance, FileOrigin origin) {
    if (!file || FaultInjected(FAULT_SEEK)) return FILE_POSITION_INVALID;
    // With no high half given, the distance is a signed 32-bit value. The failure value of
    // SetFilePointer equals FILE_POSITION_INVALID, so it passes through as it is.
    return SetFilePointer(ToHandle(file), distance, nullptr,
                          origin == ORIGIN_BEGIN ? FILE_BEGIN : FILE_CURRENT);
}

uint32_t FileSize(FileHandle file) {
    return file ? GetFileSize(ToHandle(file), nullptr) : FILE_POSITION_INVALID;
}

bool FileSetLength(FileHandle file, uint32_t length) {
    // From 2 GiB on, the length would turn negative as the signed LONG that SetFilePointer takes.
    if (!file || FaultInjected(FAULT_LENGTH) || length >= 0x80000000u) return false;
    // Setting the end allocates the space up to it, or fails.
    DWORD position = SetFilePointer(ToHandle(file), 0, nullptr, FILE_CURRENT);
    bool ok = position != INVALID_SET_FILE_POINTER &&
              SetFilePointer(ToHandle(file), static_cast<LONG>(length), nullptr, FILE_BEGIN) == length &&
              SetEndOfFile(ToHandle(file));
    // The restoring seek stands before `ok` so that it runs even when setting the end failed.
    return SetFilePointer(ToHandle(file), static_cast<LONG>(position), nullptr, FILE_BEGIN) == position && ok;
}

void FileClose(FileHandle file) {
    if (file) CloseHandle(ToHandle(file));
}

bool FileDelete(const WideChar* path, bool) {
    return path && DeleteFileW(Native(path).c_str());
}

bool FileMove(const WideChar* from, const WideChar* to) {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy
    // and a delete.
    return from && to && !FaultInjected(FAULT_MOVE) &&
           MoveFileExW(Native(from).c_str(), Native(to).c_str(), MOVEFILE_REPLACE_EXISTING);
}

// The attributes are stored before the time is converted, so they stay set when the conversion
// fails; a failed query leaves all three outputs alone.
bool FileDosDetails(FileHandle file, uint16_t* date, uint16_t* time, uint32_t* attributes) {
    BY_HANDLE_FILE_INFORMATION information;
    FILETIME local;
    SYSTEMTIME fields;
    if (!file || !GetFileInformationByHandle(ToHandle(file), &information)) return false;
    *attributes = information.dwFileAttributes;
    // The conversion is the shared one rather than FileTimeToDosDateTime, which
    // refuses times before 1980 and, in some implementations, not those after 2107.
    if (!FileTimeToLocalFileTime(&information.ftLastWriteTime, &local) ||
        !FileTimeToSystemTime(&local, &fields))
        return false;
    return DosDateTime(fields.wYear, fields.wMonth, fields.wDay, fields.wHour, fields.wMinute, fields.wSecond,
                       date, time);
}

uint32_t FileAttributes(const WideChar* path) {
    return path ? GetFileAttributesW(Native(path).c_str()) : FILE_ATTRIBUTES_INVALID;
}

bool TempDirectory(WideChar* buffer, uint32_t capacity) {
    DWORD length = GetTempPathW(capacity, reinterpret_cast<wchar_t*>(buffer));
    // On success the length leaves out the terminator; when the buffer is too small it is the size
    // needed, terminator included. A path of 5 characters gives 5 for a capacity of 6, but 6 for a
    // capacity of 5, which is refused.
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

// The caller owns the result and frees it with delete[]. `exact` is written only when a string is
// returned.
char* ToAnsiCodePage(const WideChar* text, bool* exact) {
    if (!text) return nullptr;
    int size = WideCharToMultiByte(CP_THREAD_ACP, 0, Wide(text), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return nullptr;
    char* out = new (std::nothrow) char[size];
    // The size from the measuring call includes the terminator, so a full conversion must return
    // that same number.
    if (out && WideCharToMultiByte(CP_THREAD_ACP, 0, Wide(text), -1, out, size, nullptr, nullptr) != size) {
        delete[] out;
        return nullptr;
    }
    // Best-fit mappings ("\u0142" to "l") spell a name as another one, so
    // only a conversion that comes back unchanged is exact.
    if (out && exact) *exact = RoundTrips(text, out);
    return out;
}

}  // namespace vqrzip
