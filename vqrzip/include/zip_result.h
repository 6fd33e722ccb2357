// Result codes of every archive operation that can fail: 0, or a negative
// code the caller reports as it stands. -2 is not used.
#pragma once

namespace vqrzip {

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

}  // namespace vqrzip
