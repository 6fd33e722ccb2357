// The listings come from the command interpreter's built-in `dir`. The tool
// captures its standard output and hands it on as it comes: a shell
// redirection cut short by a full disk fails where nobody sees it.
#include "platform/dir_listing.h"

#include <windows.h>

#include <QDir>
#include <QProcess>

#include "platform/win32/dir_command.h"

namespace {

const int INTERRUPT_POLL_MS = 200;

QString SystemFolder() {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return length > 0 && length < MAX_PATH ? QString::fromWCharArray(folder, static_cast<int>(length))
                                           : QString();
}

}  // namespace

DirCommand DirCommandFor(const QString& directory, bool recursive) {
    DirCommand command;
    command.workingDirectory = SystemFolder();
    if (!command.workingDirectory.isEmpty())
        command.program = command.workingDirectory + QStringLiteral("\\cmd.exe");
    command.arguments =
        QStringLiteral("/d /c dir %1\"%2\"").arg(recursive ? QStringLiteral("/S ") : QString(), directory);
    command.environment = QProcessEnvironment::systemEnvironment();
    command.environment.remove(QStringLiteral("DIRCMD"));
    return command;
}

bool ListDirectory(const QString& directory, bool recursive, ListingContext& context, QString* complaint) {
    // Named whole: the interpreter runs in another folder.
    const QString absolute = QDir::toNativeSeparators(QDir(directory).absolutePath());
    // Quotes keep spaces and command characters such as "&" inside the one
    // operand, but a quote in the path would end it early, and the interpreter
    // expands %NAME% even between quotes.
    if (absolute.contains(QLatin1Char('"')) || absolute.contains(QLatin1Char('%'))) return false;

    const DirCommand command = DirCommandFor(absolute, recursive);
    if (command.program.isEmpty()) {
        *complaint = QStringLiteral("cmd.exe: the system folder cannot be found");
        return false;
    }
    QProcess interpreter;
    interpreter.setProgram(command.program);
    // Native arguments reach the interpreter as written, so the quoted path
    // stays one operand; its complaints still go to the console.
    interpreter.setNativeArguments(command.arguments);
    interpreter.setWorkingDirectory(command.workingDirectory);
    interpreter.setProcessEnvironment(command.environment);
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
