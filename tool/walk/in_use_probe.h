// Tells a log file that can be read as it is from one that another process
// may still be writing.
#pragma once

#include <QString>

#include "vqrzip/file_layer.h"

// The file at `path` opened for writing while every other writer is denied,
// if it can be: not while another process holds it open for writing, nor
// when the file cannot be written at all (read-only) or opened, missing
// included. Never creates or writes the file. Held, it keeps writers out, so
// the log is compressed through it; it is closed when it goes.
class DenyingWriters {
public:
    explicit DenyingWriters(const QString& path);
    ~DenyingWriters();
    DenyingWriters(const DenyingWriters&) = delete;
    DenyingWriters& operator=(const DenyingWriters&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    vqrzip::FileHandle File() const { return file_; }

private:
    vqrzip::FileHandle file_;
};

// Whether the probe's open succeeds; the file is closed again at once.
bool CanOpenDenyingWriters(QString path);
