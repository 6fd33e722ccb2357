// Tells a log file that can be read as it is from one that another process
// may still be writing.
#pragma once

#include <QString>

// True when the file at `path` could be opened for writing while every other
// writer is denied. False while another process holds it open for writing,
// when the file cannot be written at all (read-only), or when it cannot be
// opened, missing included. Never creates or writes the file; it is closed
// again at once.
bool CanOpenDenyingWriters(QString path);
