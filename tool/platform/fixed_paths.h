// The product's fixed locations are written as on Windows ("C:\..."); this
// says where such a path lies on the platform the tool runs on.
#pragma once

#include <QString>

// `windowsPath` starts with the drive "C:" and uses backslashes.
QString LocateFixedPath(const QString& windowsPath);
