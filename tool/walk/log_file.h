// A log as the walk found it.
#pragma once

#include <QString>

struct LogFile {
    // The folder as the walk names it (the lines show its paths), the same
    // folder made absolute once for all its logs, and the file's name in it.
    QString folder;
    QString absoluteFolder;
    QString name;
    // A regular file itself when the folder was listed.
    bool plain;

    QString Path() const;
    QString AbsolutePath() const;
};
