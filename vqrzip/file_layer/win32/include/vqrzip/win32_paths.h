// Paths as the Win32 file calls take them: the Windows backend's rule, and
// the rule of any Windows call on files made outside it.
#pragma once

#include <string>

namespace vqrzip {

// A path of MAX_PATH characters or more in its extended-length form
// ("\\?\C:\..." or "\\?\UNC\server\share\..."), made absolute and normalised
// first, since that form takes no "." or ".." and no "/". Shorter paths and
// paths already in that form come back unchanged.
std::wstring ExtendedLengthPath(const wchar_t* path);

// The path as the system's own layer names files ("\??\C:\..." or
// "\??\UNC\server\share\..."), made absolute first, as a file renamed
// through its handle needs it. Empty when it cannot be made absolute.
std::wstring SystemPath(const wchar_t* path);

}  // namespace vqrzip
