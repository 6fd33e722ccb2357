/*
 * Hands the Windows path back unchanged, drive letter and backslashes included.
 */
#include "platform/fixed_paths.h"

QString LocateFixedPath(const QString& windowsPath) {
    return windowsPath;
}
