// The listings come from the command interpreter's built-in `dir`. The tool
// captures its standard output and writes the file itself: a shell
// redirection cut short by a full disk fails where nobody sees it.
#include "listing.h"

#include <cstdio>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QtGlobal>

namespace {

// The listing file with every byte accounted for: a listing cut short must
// count as none, so the first failed write, or a failed close, sinks it and
// takes the partial file away. Complaints are worded as the interpreter's
// own for a redirection would be.
class ListingFile {
public:
    explicit ListingFile(const QString& path) : file_(path) {}
    ListingFile(const ListingFile&) = delete;
    ListingFile& operator=(const ListingFile&) = delete;

    // Unbuffered, so that each write's result is the file system's own.
    bool Open() {
        if (file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) return true;
        std::fprintf(stderr, "Access is denied.\n");
        return false;
    }

    bool Failed() const { return failed_; }

    void Write(const QByteArray& bytes) {
        if (!failed_ && !bytes.isEmpty()) failed_ = file_.write(bytes) != bytes.size();
    }

    // True when the whole listing is in the file.
    bool Finish() {
        file_.close();
        if (file_.error() != QFileDevice::NoError) failed_ = true;
        if (!failed_) return true;
        std::fprintf(stderr, "There is not enough space on the disk.\n");
        file_.remove();
        return false;
    }

    // For a listing that was never made: no complaint of its own.
    void Discard() {
        file_.close();
        file_.remove();
    }

private:
    QFile file_;
    bool failed_ = false;
};

}  // namespace

bool WriteListing(const QString& directory, bool recursive, const QString& listingFile) {
    // Quotes keep spaces and command characters such as "&" inside the one
    // operand, but a quote in the path would end it early, and the interpreter
    // expands %NAME% even between quotes.
    if (directory.contains(QLatin1Char('"')) || directory.contains(QLatin1Char('%'))) return false;

    // Like a redirection, the file is made before the folder is looked at.
    ListingFile file(listingFile);
    if (!file.Open()) return false;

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
        file.Discard();
        return false;
    }
    // A large tree is written as it is listed, not gathered in memory first.
    do {
        file.Write(interpreter.readAllStandardOutput());
    } while (!file.Failed() && interpreter.waitForReadyRead(-1));
    if (file.Failed()) interpreter.kill();
    interpreter.waitForFinished(-1);
    file.Write(interpreter.readAllStandardOutput());
    return file.Finish();
}

bool WriteListingNote(const QString& note, const QString& listingFile) {
    ListingFile file(listingFile);
    if (!file.Open()) return false;
    file.Write(note.toLocal8Bit().replace("\n", "\r\n"));
    return file.Finish();
}
