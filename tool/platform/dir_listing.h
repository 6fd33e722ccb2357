// What the two listings hold: on Windows what the command interpreter's
// `dir` prints, and elsewhere the same layout, written by the tool itself.
// The listing file is the caller's; this only makes its bytes.
#pragma once

#include <functional>
#include <vector>

#include <QByteArray>
#include <QString>

// What a listing needs from its caller.
class ListingContext {
public:
    virtual ~ListingContext() = default;
    // Takes the listing's next bytes; false once it can take no more.
    virtual bool Take(const QByteArray& bytes) = 0;
    // Whether the listing is to be given up.
    virtual bool Stopping() const = 0;
    // Runs every task, on any threads, and returns once all have run. The
    // tasks throw nothing.
    virtual void RunAll(const std::vector<std::function<void()>>& tasks) = 0;
};

// Lists `directory` (native separators), with all its sub-directories when
// `recursive` is set, into `context`, as a redirection of `dir` would; a
// folder that does not exist gives what `dir` gives for it, and what the
// lister says of it to its error stream goes into `complaint` where it is
// not the console's already. False when the listing was given up: the
// context took no more or stopped it, or the folder cannot be listed safely
// (a path the interpreter would read as more than a folder); or when the
// interpreter could not be started, which the complaint says.
bool ListDirectory(const QString& directory, bool recursive, ListingContext& context, QString* complaint);

// `note` (lines ending in "\n") as a listing file holds text on this
// platform.
QByteArray ListingText(const QString& note);
