// Win32 backend of the file layer: each function is the Windows call itself.
#include "vqrzip/file_layer.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <objbase.h>
#include <windows.h>

#include "file_layer_shared.h"
#include "vqrzip/win32_paths.h"

namespace vqrzip {

static_assert(sizeof(WideChar) == sizeof(wchar_t), "UTF-16 paths pass straight to the W calls");

extern const int FAULT_SYSTEM_ERROR = ERROR_IO_DEVICE;
extern const int NO_MEMORY_ERROR = ERROR_NOT_ENOUGH_MEMORY;
extern const int INVALID_ARGUMENT_ERROR = ERROR_INVALID_PARAMETER;

namespace {

// Keep why `call` failed, for the calls that answer with false or with no
// position.
bool Failed(DWORD system, const char* call) {
    RecordFileError(static_cast<int>(system), call);
    return false;
}

uint32_t NoPosition(DWORD system, const char* call) {
    RecordFileError(static_cast<int>(system), call);
    return FILE_POSITION_INVALID;
}

const wchar_t* Wide(const WideChar* text) {
    return reinterpret_cast<const wchar_t*>(text);
}

// Every path goes to the system in the form that has no length limit.
std::wstring Native(const WideChar* path) {
    return path ? ExtendedLengthPath(Wide(path)) : std::wstring();
}

HANDLE ToHandle(FileHandle file) {
    return reinterpret_cast<HANDLE>(file);
}

// The 128-bit ID where the system gives one (Windows 8 and later, on file
// systems that keep it); the 64-bit index of the older call otherwise.
bool IdentityOf(HANDLE handle, FileId* id) {
    FILE_ID_INFO wide;
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &wide, sizeof wide)) {
        uint64_t half[2];
        static_assert(sizeof half == sizeof wide.FileId.Identifier, "the ID is two halves");
        memcpy(half, wide.FileId.Identifier, sizeof half);
        *id = FileId{wide.VolumeSerialNumber, half[1], half[0]};
        if (KnownFile(*id)) return true;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information)) return false;
    *id = FileId{information.dwVolumeSerialNumber, 0,
                 uint64_t(information.nFileIndexHigh) << 32 | information.nFileIndexLow};
    return true;
}

bool RoundTrips(const WideChar* text, const char* converted) {
    int units = MultiByteToWideChar(CP_THREAD_ACP, 0, converted, -1, nullptr, 0);
    if (units <= 0) return false;
    std::wstring back(static_cast<size_t>(units), L'\0');
    if (MultiByteToWideChar(CP_THREAD_ACP, 0, converted, -1, &back[0], units) != units) return false;
    back.pop_back();
    return back == Wide(text);
}

}  // namespace

FileHandle FileOpen(const WideChar* path, FileAccess access, FileShare share, FileCreation creation) {
    DWORD desired = GENERIC_READ | (access == ACCESS_READ_WRITE ? GENERIC_WRITE : 0);
    DWORD sharing = share == SHARE_READ_WRITE ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                    : share == SHARE_READ     ? FILE_SHARE_READ
                                              : 0;
    if (!path || (share == SHARE_READ_WRITE && (access != ACCESS_READ || creation != OPEN_EXISTING_FILE))) {
        RecordFileError(ERROR_INVALID_PARAMETER, "open");
        return INVALID_FILE;
    }
    if (FaultInjected(FAULT_OPEN, "open")) return INVALID_FILE;
    // A handle that holds its file alone may rename and delete it; where the
    // right to delete is not given, it holds the file all the same.
    const bool alone = access == ACCESS_READ_WRITE && share == SHARE_NONE;
    const std::wstring native = Native(path);
    // CREATE_NEW fails on any name that exists, a link included, without
    // following it.
    const DWORD disposition = creation == CREATE_NEW_FILE ? CREATE_NEW : OPEN_EXISTING;
    const DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL;
    HANDLE handle = CreateFileW(native.c_str(), desired | (alone ? DELETE : 0), sharing, nullptr, disposition,
                                flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE && alone && GetLastError() == ERROR_ACCESS_DENIED)
        handle = CreateFileW(native.c_str(), desired, sharing, nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        RecordFileError(static_cast<int>(GetLastError()), "open");
        return INVALID_FILE;
    }
    // A device or a pipe opens too; only a file on disk is the layer's. A
    // CREATE_NEW open has made nothing else.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        RecordFileError(ERROR_INVALID_PARAMETER, "open");
        return INVALID_FILE;
    }
    return reinterpret_cast<FileHandle>(handle);
}

bool FileRead(FileHandle file, void* buffer, uint32_t count, uint32_t* done) {
    DWORD moved = 0;
    *done = 0;
    if (!file) return Failed(ERROR_INVALID_HANDLE, "read");
    if (FaultInjected(FAULT_READ, "read")) return false;
    if (!ReadFile(ToHandle(file), buffer, count, &moved, nullptr)) return Failed(GetLastError(), "read");
    *done = moved;
    return true;
}

bool FileWrite(FileHandle file, const void* buffer, uint32_t count, uint32_t* done) {
    DWORD moved = 0;
    *done = 0;
    if (!file) return Failed(ERROR_INVALID_HANDLE, "write");
    if (FaultInjected(FAULT_WRITE, "write")) return false;
    bool ok = WriteFile(ToHandle(file), buffer, count, &moved, nullptr);
    *done = moved;
    return ok || Failed(GetLastError(), "write");
}

uint32_t FileSeek(FileHandle file, int32_t distance, FileOrigin origin) {
    if (!file) return NoPosition(ERROR_INVALID_HANDLE, "seek");
    if (FaultInjected(FAULT_SEEK, "seek")) return FILE_POSITION_INVALID;
    DWORD position =
        SetFilePointer(ToHandle(file), distance, nullptr, origin == ORIGIN_BEGIN ? FILE_BEGIN : FILE_CURRENT);
    return position != INVALID_SET_FILE_POINTER ? position : NoPosition(GetLastError(), "seek");
}

uint32_t FileSize(FileHandle file) {
    if (!file) return NoPosition(ERROR_INVALID_HANDLE, "size");
    DWORD size = GetFileSize(ToHandle(file), nullptr);
    return size != INVALID_FILE_SIZE ? size : NoPosition(GetLastError(), "size");
}

bool FileSetLength(FileHandle file, uint32_t length) {
    const char* call = "set length";
    if (!file) return Failed(ERROR_INVALID_HANDLE, call);
    if (FaultInjected(FAULT_LENGTH, call)) return false;
    if (length >= 0x80000000u) return Failed(ERROR_FILE_TOO_LARGE, call);
    // Setting the end allocates the space up to it, or fails.
    HANDLE handle = ToHandle(file);
    DWORD position = SetFilePointer(handle, 0, nullptr, FILE_CURRENT);
    if (position == INVALID_SET_FILE_POINTER) return Failed(GetLastError(), call);
    bool ok = (SetFilePointer(handle, static_cast<LONG>(length), nullptr, FILE_BEGIN) == length &&
               SetEndOfFile(handle)) ||
              Failed(GetLastError(), call);
    // The position goes back whatever happened.
    bool back = SetFilePointer(handle, static_cast<LONG>(position), nullptr, FILE_BEGIN) == position ||
                Failed(GetLastError(), call);
    return ok && back;
}

bool FileFlush(FileHandle file) {
    if (!file) return Failed(ERROR_INVALID_HANDLE, "flush");
    if (FaultInjected(FAULT_FLUSH, "flush")) return false;
    return FlushFileBuffers(ToHandle(file)) || Failed(GetLastError(), "flush");
}

bool FileClose(FileHandle file) {
    if (!file) return true;
    bool injected = FaultInjected(FAULT_CLOSE, "close");
    return (CloseHandle(ToHandle(file)) || Failed(GetLastError(), "close")) && !injected;
}

bool FileDelete(const WideChar* path) {
    if (!path) return Failed(ERROR_INVALID_PARAMETER, "delete");
    const std::wstring native = Native(path);
    // What stands there is looked at, a link itself rather than what it leads
    // to, with no access to its data; only a file on disk goes. DeleteFileW
    // deletes a link, not its target.
    HANDLE handle = CreateFileW(
        native.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Failed(GetLastError(), "delete");
    const bool onDisk = GetFileType(handle) == FILE_TYPE_DISK;
    CloseHandle(handle);
    if (!onDisk) return Failed(ERROR_INVALID_PARAMETER, "delete");
    return DeleteFileW(native.c_str()) || Failed(GetLastError(), "delete");
}

bool FileMakeWritable(const WideChar* path) {
    if (!path) return Failed(ERROR_INVALID_PARAMETER, "attributes");
    const std::wstring native = Native(path);
    // A link's own attributes: what it leads to is never changed.
    const DWORD attributes = GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Failed(GetLastError(), "attributes");
    if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
        !(attributes & FILE_ATTRIBUTE_READONLY))
        return true;
    return SetFileAttributesW(native.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) ||
           Failed(GetLastError(), "attributes");
}

bool FileDeleteIfSame(const WideChar* path, const FileId& id) {
    if (!path) return Failed(ERROR_INVALID_PARAMETER, "delete");
    // The name itself is opened, a link there included, as DeleteFileW would
    // open it, and deleted through that handle only when it is the file
    // asked for: no other file can take the name in between.
    HANDLE handle = CreateFileW(Native(path).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Failed(GetLastError(), "delete");
    FileId found;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    bool deleted = false;
    if (!IdentityOf(handle, &found))
        Failed(GetLastError(), "delete");
    else if (!SameFile(found, id))
        Failed(ERROR_FILE_NOT_FOUND, "delete");
    else
        deleted = SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) ||
                  Failed(GetLastError(), "delete");
    CloseHandle(handle);
    return deleted;
}

bool FileMove(const WideChar* from, const WideChar* to) {
    if (!from || !to) return Failed(ERROR_INVALID_PARAMETER, "move");
    if (FaultInjected(FAULT_MOVE, "move")) return false;
    return MoveFileExW(Native(from).c_str(), Native(to).c_str(), MOVEFILE_REPLACE_EXISTING) ||
           Failed(GetLastError(), "move");
}

bool FileRenameByHandle(FileHandle file, const WideChar* to) {
    if (!file || !to) return Failed(ERROR_INVALID_PARAMETER, "move");
    if (FaultInjected(FAULT_MOVE, "move")) return false;
    const std::wstring target = SystemPath(Wide(to));
    if (target.empty()) return Failed(GetLastError(), "move");
    // The structure ends in the name, which runs past its declared end.
    const size_t bytes = offsetof(FILE_RENAME_INFO, FileName) + (target.size() + 1) * sizeof(wchar_t);
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[bytes]());
    if (!buffer) return Failed(ERROR_NOT_ENOUGH_MEMORY, "move");
    FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.get());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    memcpy(rename->FileName, target.c_str(), (target.size() + 1) * sizeof(wchar_t));
    return SetFileInformationByHandle(ToHandle(file), FileRenameInfo, rename, static_cast<DWORD>(bytes)) ||
           Failed(GetLastError(), "move");
}

bool FileDeleteByHandle(FileHandle file) {
    if (!file) return Failed(ERROR_INVALID_HANDLE, "delete");
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return SetFileInformationByHandle(ToHandle(file), FileDispositionInfo, &disposition,
                                      sizeof disposition) ||
           Failed(GetLastError(), "delete");
}

FileKind FileKindOf(const WideChar* path) {
    if (!path) {
        RecordFileError(ERROR_INVALID_PARAMETER, "status");
        return FILE_KIND_UNKNOWN;
    }
    // Asked of what the path leads to, links and junctions followed, with no
    // access to the data, so that no share mode refuses it.
    HANDLE handle = CreateFileW(Native(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        RecordFileError(static_cast<int>(error), "status");
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FILE_KIND_MISSING
                                                                              : FILE_KIND_UNKNOWN;
    }
    BY_HANDLE_FILE_INFORMATION information;
    FileKind kind = FILE_KIND_UNKNOWN;
    if (!GetFileInformationByHandle(handle, &information))
        RecordFileError(static_cast<int>(GetLastError()), "status");
    else if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        kind = FILE_KIND_FOLDER;
    else
        kind = GetFileType(handle) == FILE_TYPE_DISK ? FILE_KIND_REGULAR : FILE_KIND_OTHER;
    CloseHandle(handle);
    return kind;
}

FileFailureKind FailureKind(const FileError& error) {
    switch (static_cast<DWORD>(error.system)) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return FILE_FAILURE_MISSING;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_ACCESS_DENIED:
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return FILE_FAILURE_HELD;
        default:
            return FILE_FAILURE_OTHER;
    }
}

// The system deletes an unnamed file when its last handle closes, also when
// the process is ended; since nobody shares deletion, nobody else can open it.
// A new file takes its folder's permissions, whoever is to read it.
FileHandle CreateNewFile(const WideChar* path, bool unnamed, bool) {
    if (!path) {
        RecordFileError(ERROR_INVALID_PARAMETER, "open");
        return INVALID_FILE;
    }
    if (FaultInjected(FAULT_OPEN, "open")) return INVALID_FILE;
    DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN |
                  (unnamed ? FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE : FILE_ATTRIBUTE_NORMAL);
    // A named one is renamed and deleted through its handle.
    HANDLE handle = CreateFileW(Native(path).c_str(), GENERIC_READ | GENERIC_WRITE | (unnamed ? 0 : DELETE),
                                0, nullptr, CREATE_NEW, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        RecordFileError(static_cast<int>(GetLastError()), "open");
        return INVALID_FILE;
    }
    return reinterpret_cast<FileHandle>(handle);
}

bool FileDosDetails(FileHandle file, uint16_t* date, uint16_t* time, uint32_t* attributes) {
    BY_HANDLE_FILE_INFORMATION information;
    FILETIME local;
    SYSTEMTIME fields;
    if (!file) return Failed(ERROR_INVALID_HANDLE, "status");
    if (!GetFileInformationByHandle(ToHandle(file), &information)) return Failed(GetLastError(), "status");
    *attributes = information.dwFileAttributes;
    // The conversion is the shared one rather than FileTimeToDosDateTime, which
    // refuses times before 1980 and, in some implementations, not those after 2107.
    if (!FileTimeToLocalFileTime(&information.ftLastWriteTime, &local) ||
        !FileTimeToSystemTime(&local, &fields))
        return Failed(GetLastError(), "status");
    return DosDateTime(fields.wYear, fields.wMonth, fields.wDay, fields.wHour, fields.wMinute, fields.wSecond,
                       date, time) ||
           Failed(ERROR_INVALID_PARAMETER, "status");
}

bool FileSetLastWriteTime(FileHandle target, FileHandle from) {
    FILETIME written;
    if (!target || !from) return Failed(ERROR_INVALID_HANDLE, "set time");
    if (!GetFileTime(ToHandle(from), nullptr, nullptr, &written) ||
        !SetFileTime(ToHandle(target), nullptr, nullptr, &written))
        return Failed(GetLastError(), "set time");
    return true;
}

bool FileIdentity(FileHandle file, FileId* id) {
    if (!file) return Failed(ERROR_INVALID_HANDLE, "identity");
    return IdentityOf(ToHandle(file), id) || Failed(GetLastError(), "identity");
}

bool PathIdentity(const WideChar* path, FileId* id) {
    if (!path) return Failed(ERROR_INVALID_PARAMETER, "identity");
    // The open follows links and junctions to what they lead to. A folder
    // opens only with backup semantics; its file number needs no access
    // right beyond its attributes, and the open shares everything.
    HANDLE handle = CreateFileW(Native(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Failed(GetLastError(), "identity");
    const bool known = IdentityOf(handle, id) || Failed(GetLastError(), "identity");
    CloseHandle(handle);
    return known;
}

bool ReadStandardInput(void* buffer, uint32_t count, uint32_t* done) {
    DWORD moved = 0;
    *done = 0;
    if (FaultInjected(FAULT_READ, "read")) return false;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    // No standard input at all reads as one at its end.
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return true;
    if (!ReadFile(input, buffer, count, &moved, nullptr)) {
        // The writer of a pipe has gone: that is the input's end.
        const DWORD error = GetLastError();
        return error == ERROR_BROKEN_PIPE || Failed(error, "read");
    }
    *done = moved;
    return true;
}

uint32_t FileAttributes(const WideChar* path) {
    DWORD attributes = path ? GetFileAttributesW(Native(path).c_str()) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES)
        RecordFileError(static_cast<int>(path ? GetLastError() : ERROR_INVALID_PARAMETER), "attributes");
    return attributes;
}

bool TempDirectory(WideChar* buffer, uint32_t capacity) {
    DWORD length = GetTempPathW(capacity, reinterpret_cast<wchar_t*>(buffer));
    if (length == 0) return Failed(GetLastError(), "temporary folder");
    return length < capacity || Failed(ERROR_INSUFFICIENT_BUFFER, "temporary folder");
}

bool NewGuid(Guid* guid) {
    GUID fresh;
    HRESULT result = CoCreateGuid(&fresh);
    if (result != S_OK) return Failed(static_cast<DWORD>(result), "guid");
    guid->data1 = fresh.Data1;
    guid->data2 = fresh.Data2;
    guid->data3 = fresh.Data3;
    for (int i = 0; i < 8; ++i) guid->data4[i] = fresh.Data4[i];
    return true;
}

std::unique_ptr<char[]> ToAnsiCodePage(const WideChar* text, bool* exact) {
    if (!text) return nullptr;
    int size = WideCharToMultiByte(CP_THREAD_ACP, 0, Wide(text), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return nullptr;
    std::unique_ptr<char[]> out(new (std::nothrow) char[static_cast<size_t>(size)]);
    if (!out ||
        WideCharToMultiByte(CP_THREAD_ACP, 0, Wide(text), -1, out.get(), size, nullptr, nullptr) != size)
        return nullptr;
    // Best-fit mappings ("\u0142" to "l") spell a name as another one, so
    // only a conversion that comes back unchanged is exact.
    if (exact) *exact = RoundTrips(text, out.get());
    return out;
}

bool AnsiCodePageIsUtf8() {
    CPINFOEXW information;
    return GetCPInfoExW(CP_THREAD_ACP, 0, &information) && information.CodePage == CP_UTF8;
}

bool FileErrorText(int system, char* buffer, uint32_t capacity) {
    wchar_t text[512];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  static_cast<DWORD>(system), 0, text, sizeof text / sizeof text[0], nullptr);
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n')) --length;
    text[length] = 0;
    const std::unique_ptr<char[]> words =
        length > 0 ? ToUtf8(reinterpret_cast<const WideChar*>(text)) : nullptr;
    return CopyUtf8(words.get(), buffer, capacity);
}

}  // namespace vqrzip
