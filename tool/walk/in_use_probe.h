// Tells a log file that can be read as it is from one that another process
// may still be writing.
#pragma once

#include <QString>

#include "vqrzip/file_layer.h"

// The log at `nativePath` opened for writing while every other writer is
// denied, if it can be: not while another process holds it open for
// writing, nor when the file cannot be written at all (read-only) or opened,
// missing included. It is never created or written. Held, it keeps writers
// out while the log is read through it, and no longer.
vqrzip::ScopedFile OpenIfNotInUse(const QString& nativePath);
