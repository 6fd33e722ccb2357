// ZIP record layout, result codes and the small file routines every record
// is read and written through.
#pragma once

#include <cstdint>

#include "file_layer.h"

namespace vqrzip {

// Result codes of every archive operation that can fail. -2 is not used.
enum {
    ZIP_OK = 0,
    ZIP_ERR_IO = -1,
    ZIP_ERR_SEEK = -3,
    ZIP_ERR_FILE = -4,
    ZIP_ERR_MEMORY = -5,
    ZIP_ERR_ACCESS = -6,
    ZIP_ERR_FORMAT = -7,
    ZIP_ERR_PARAM = -8,
    ZIP_ERR_NOT_OPEN = -9,
};

const uint32_t ZIP_LOCAL_SIGNATURE = 0x04034B50;
const uint32_t ZIP_CENTRAL_SIGNATURE = 0x02014B50;
const uint32_t ZIP_END_SIGNATURE = 0x06054B50;

const uint32_t ZIP_LOCAL_HEADER_SIZE = 30;
const uint32_t ZIP_CENTRAL_HEADER_SIZE = 46;
const uint32_t ZIP_END_RECORD_SIZE = 22;

const uint32_t ZIP_MAX_ENTRIES = 0xFFFF;
const uint32_t ZIP_MAX_FIELD_LENGTH = 0xFFFF;
// Absolute positions reach the file layer as signed 32-bit values.
const uint32_t ZIP_MAX_ARCHIVE_SIZE = 0x80000000u;

const uint32_t ZIP_COPY_CHUNK = 0x4000;

}  // namespace vqrzip
