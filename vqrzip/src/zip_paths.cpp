/*
 * Builds zero-terminated wide paths: a heap copy of a given path, and a temporary path made of the
 * temporary folder with a GUID name directly behind it. MakeTempPath composes in a local array and
 * copies out last, so a failure leaves the caller's buffer as it was.
 */
#include "zip_paths.h"

#include <algorithm>
#include <new>

namespace vqrzip {

std::unique_ptr<WideChar[]> CopyPath(const WideChar* path) {
    if (!path) return nullptr;
    size_t length = 0;
    while (path[length]) ++length;
    std::unique_ptr<WideChar[]> copy(new (std::nothrow) WideChar[length + 1]);
    if (copy) std::copy(path, path + length + 1, copy.get());
    return copy;
}

namespace {

WideChar* PutHex(WideChar* at, uint32_t value, int digits) {
    // The low four bits come off first, so digits are laid from the right: 0x2F in 4 digits gives
    // "002f".
    for (int i = digits - 1; i >= 0; --i) {
        at[i] = static_cast<WideChar>("0123456789abcdef"[value & 0xF]);
        value >>= 4;
    }
    return at + digits;
}

}  // namespace

bool MakeTempName(WideChar name[ZIP_TEMP_NAME_LENGTH + 1]) {
    Guid guid;
    if (!NewGuid(&guid)) return false;
    WideChar* at = PutHex(name, guid.data1, 8);
    *at++ = u'-';
    at = PutHex(at, guid.data2, 4);
    *at++ = u'-';
    at = PutHex(at, guid.data3, 4);
    *at++ = u'-';
    at = PutHex(at, guid.data4[0], 2);
    at = PutHex(at, guid.data4[1], 2);
    *at++ = u'-';
    for (int i = 2; i < 8; ++i) at = PutHex(at, guid.data4[i], 2);
    // The GUID text took 36 characters; these four make 40, ZIP_TEMP_NAME_LENGTH.
    for (const char* tail = ".tmp"; *tail; ++tail) *at++ = static_cast<WideChar>(*tail);
    *at = 0;
    return true;
}

bool MakeTempPath(WideChar* buffer, uint32_t capacity) {
    WideChar path[ZIP_TEMP_PATH_CAPACITY];
    if (!TempDirectory(path, ZIP_TEMP_FOLDER_CAPACITY)) return false;
    uint32_t length = 0;
    while (path[length]) ++length;
    if (!MakeTempName(path + length)) return false;
    length += ZIP_TEMP_NAME_LENGTH;
    // `length` leaves out the terminator, so a path exactly as long as `capacity` does not fit.
    if (length >= capacity) return false;
    for (uint32_t i = 0; i <= length; ++i) buffer[i] = path[i];
    return true;
}

}  // namespace vqrzip
