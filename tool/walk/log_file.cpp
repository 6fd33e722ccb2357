#include "log_file.h"

QString LogFile::Path() const {
    return folder + QLatin1Char('/') + name;
}

QString LogFile::AbsolutePath() const {
    // A drive's or the system's root already ends in a separator.
    if (absoluteFolder.endsWith(QLatin1Char('/'))) return absoluteFolder + name;
    return absoluteFolder + QLatin1Char('/') + name;
}
