// What the two listings hold: on Windows what the command interpreter's
// `dir` prints, and elsewhere the same layout, written by the tool itself.
// The listing file is the run's (run/listing.h); this only makes its bytes.
#pragma once

#include <QByteArray>
#include <QString>

// Takes a listing's bytes as they come; false once it can take no more.
class ListingSink {
public:
    virtual ~ListingSink() = default;
    virtual bool Write(const QByteArray& bytes) = 0;
};

// Lists `directory` (native separators), with all its sub-directories when
// `recursive` is set, into `sink`, as a redirection of `dir` would; a
// folder that does not exist gives what `dir` gives for it, and the
// complaints go to standard error. False when the listing was given up:
// the sink took no more, the run was interrupted, or the folder cannot be
// listed safely (a path the interpreter would read as more than a folder).
bool ListDirectory(const QString& directory, bool recursive, ListingSink& sink);

// `note` (lines ending in "\n") as a listing file holds text on this
// platform.
QByteArray ListingText(const QString& note);
