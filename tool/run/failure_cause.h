// The cause of a failure, in words: every failure the run reports gets one
// more line on standard error, with the file concerned and the system's own
// words for what went wrong.
#pragma once

#include <QString>

#include "file_layer.h"
#include "zip_result.h"

// `path` is the file concerned, or empty when there is none to name.
void PrintCause(const vqrzip::ZIP_Error& error, const QString& path);
void PrintCause(const vqrzip::FileError& error, const QString& path);

// The library's path of a failure, or `fallback` when it names none.
QString CausePath(const vqrzip::WideChar* path, const QString& fallback);
