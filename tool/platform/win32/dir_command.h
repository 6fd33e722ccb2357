// How the listings' command interpreter is started on Windows: the system's
// own, by its full path, with none of the user's settings for it, so that a
// listing reads the same on every machine.
#pragma once

#include <QProcessEnvironment>
#include <QString>

struct DirCommand {
    // cmd.exe of the system folder: a bare name would be looked for in the
    // exe's own folder and the current one first.
    QString program;
    // As the interpreter reads them: /d leaves out the AutoRun commands of
    // the registry, which may print or change the code page.
    QString arguments;
    // The system folder: a network share as the current folder makes the
    // interpreter complain and move elsewhere.
    QString workingDirectory;
    // The tool's own, without DIRCMD, whose preset switches change what
    // `dir` prints.
    QProcessEnvironment environment;
};

// `dir` of `directory` (absolute, native separators), with all its
// sub-directories when `recursive` is set. The program is empty when the
// system folder cannot be had.
DirCommand DirCommandFor(const QString& directory, bool recursive);
