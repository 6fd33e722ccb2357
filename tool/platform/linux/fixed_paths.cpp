// There is no drive C: here. BRIMO_DRIVE_C names the folder that stands in for
// it, so that a test or a sample run can bring its own product files; without
// it the drive is the file system root.
#include "platform/fixed_paths.h"

#include <QtGlobal>

QString LocateFixedPath(const QString& windowsPath) {
    QString drive = qEnvironmentVariable("BRIMO_DRIVE_C");
    while (drive.endsWith(QLatin1Char('/'))) drive.chop(1);
    QString rest = windowsPath.mid(2);
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return drive + rest;
}
