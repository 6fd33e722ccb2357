// Test driver: runs console operations named on the command line, in order.
//   print:TEXT  verbose:TEXT  set-verbose  wait
//   rest: reads what is left of standard input, below any buffering, and
//         prints it as "rest:" and the bytes, with each line feed shown as "|"

#include <QByteArray>
#include <QString>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "console/console.h"

namespace {

QByteArray RestOfInput() {
    QByteArray rest;
    char buffer[256];
    for (;;) {
#ifdef _WIN32
        const int got = _read(0, buffer, sizeof buffer);
#else
        const ssize_t got = read(0, buffer, sizeof buffer);
#endif
        if (got <= 0) return rest;
        rest.append(buffer, static_cast<int>(got));
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const QString step = QString::fromUtf8(argv[i]);
        if (step.startsWith(QLatin1String("print:")))
            PrintMessage(step.mid(6));
        else if (step.startsWith(QLatin1String("verbose:")))
            PrintVerbose(step.mid(8));
        else if (step == QLatin1String("set-verbose"))
            SetVerbose();
        else if (step == QLatin1String("wait"))
            WaitForEnter();
        else if (step == QLatin1String("rest"))
            PrintMessage(QStringLiteral("rest:") + QString::fromLatin1(RestOfInput().replace('\n', '|')));
        else
            return 2;
    }
    return 0;
}
