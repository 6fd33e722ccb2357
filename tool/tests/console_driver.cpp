// Test driver: runs console operations named on the command line, in order.
//   print:TEXT  verbose:TEXT  set-verbose  wait

#include <QString>

#include "console.h"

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
        else
            return 2;
    }
    return 0;
}
