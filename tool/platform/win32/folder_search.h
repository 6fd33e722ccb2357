// The pattern a folder of the walk is searched by on Windows.
#pragma once

#include <string>

#include <QString>

// All entries of the folder at `path`, named as every file call names it:
// past MAX_PATH in the form without a length limit ("\\?\"), where a plain
// path finds nothing unless the system allows long paths.
std::wstring FolderSearchPattern(const QString& path);
