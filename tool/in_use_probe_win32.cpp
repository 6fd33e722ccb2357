#include "in_use_probe.h"

#include <share.h>
#include <stdio.h>

bool CanOpenDenyingWriters(QString path) {
    // The wide form of the append-mode, deny-write open, so that names outside
    // the ANSI code page are probed by their own path.
    FILE* file = _wfsopen(reinterpret_cast<const wchar_t*>(path.utf16()), L"at", _SH_DENYWR);
    if (!file) return false;
    fclose(file);
    return true;
}
