// The listings come from the command interpreter's built-in `dir`. The tool
// captures its standard output and hands it on as it comes: a shell
// redirection cut short by a full disk fails where nobody sees it.
#include "platform/dir_listing.h"

#include <QProcess>
#include <QtGlobal>

namespace {

const int INTERRUPT_POLL_MS = 200;

}  // namespace

bool ListDirectory(const QString& directory, bool recursive, ListingContext& context, QString* complaint) {
    // Quotes keep spaces and command characters such as "&" inside the one
    // operand, but a quote in the path would end it early, and the interpreter
    // expands %NAME% even between quotes.
    if (directory.contains(QLatin1Char('"')) || directory.contains(QLatin1Char('%'))) return false;

    QProcess interpreter;
    interpreter.setProgram(qEnvironmentVariable("COMSPEC", QStringLiteral("cmd.exe")));
    // Native arguments reach the interpreter as written, so the quoted path
    // stays one operand; its complaints still go to the console.
    interpreter.setNativeArguments(
        QStringLiteral("/c dir %1\"%2\"").arg(recursive ? QStringLiteral("/S ") : QString(), directory));
    interpreter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    interpreter.setStandardInputFile(QProcess::nullDevice());
    interpreter.start(QIODevice::ReadOnly);
    if (!interpreter.waitForStarted(-1)) {
        *complaint = QStringLiteral("%1: %2").arg(interpreter.program(), interpreter.errorString());
        return false;
    }
    // A large tree is handed on as it is listed, not gathered in memory
    // first. The interpreter is asked often enough that a listing given up
    // stops within a second. Its complaints go to the console itself.
    bool going = true;
    while (going) {
        going = context.Take(interpreter.readAllStandardOutput()) && !context.Stopping();
        if (!going || interpreter.state() == QProcess::NotRunning) break;
        interpreter.waitForReadyRead(INTERRUPT_POLL_MS);
    }
    if (!going) interpreter.kill();
    interpreter.waitForFinished(-1);
    return going && context.Take(interpreter.readAllStandardOutput());
}

QByteArray ListingText(const QString& note) {
    return note.toLocal8Bit().replace("\n", "\r\n");
}
