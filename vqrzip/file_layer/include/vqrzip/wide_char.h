// The one character type of paths and entry names across the library's
// interfaces and its file layer's.
#pragma once

namespace vqrzip {

// Zero-terminated UTF-16, as the Windows calls take it.
typedef char16_t WideChar;

}  // namespace vqrzip
