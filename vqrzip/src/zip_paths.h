// Paths the library makes or keeps: copies of its callers' paths, and fresh
// temporary names. Private to the library.
#pragma once

#include <cstdint>
#include <memory>

#include "vqrzip/file_layer.h"

namespace vqrzip {

// A temporary file name: a fresh GUID as
// "%08lx-%04lx-%04lx-%02x%02x-%02x%02x%02x%02x%02x%02x.tmp".
const uint32_t ZIP_TEMP_NAME_LENGTH = 40;
bool MakeTempName(WideChar name[ZIP_TEMP_NAME_LENGTH + 1]);

// What the temporary folder may take, terminator included, and what a path
// in it may, in wide characters.
const uint32_t ZIP_TEMP_FOLDER_CAPACITY = 260;
const uint32_t ZIP_TEMP_PATH_CAPACITY = ZIP_TEMP_FOLDER_CAPACITY + ZIP_TEMP_NAME_LENGTH;

// A fresh temporary file name in the user's temporary directory. Fills
// `buffer` only when the path and its terminator fit `capacity`.
bool MakeTempPath(WideChar* buffer, uint32_t capacity);

// A copy of a zero-terminated path; nullptr for none, or when there is no
// memory for it.
std::unique_ptr<WideChar[]> CopyPath(const WideChar* path);

}  // namespace vqrzip
