// The listings come from the command interpreter's built-in `dir`. The tool
// captures its standard output and writes the file itself: a shell
// redirection cut short by a full disk fails where nobody sees it.
#include "listing.h"

#include <QByteArray>
#include <QProcess>
#include <QtGlobal>

#include <windows.h>

#include "console.h"
#include "interrupt.h"

namespace {

const int INTERRUPT_POLL_MS = 200;

// The listing file with every byte accounted for: a listing cut short must
// count as none, so the first failed write, or a failed close, sinks it and
// takes the partial file away. Complaints are worded as the interpreter's
// own for a redirection would be.
class ListingFile {
public:
    explicit ListingFile(const QString& path) : path_(path) {}
    ~ListingFile() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    ListingFile(const ListingFile&) = delete;
    ListingFile& operator=(const ListingFile&) = delete;

    // Only a file on disk is emptied and written: anything else at the name
    // (a device, a pipe) counts as a listing that cannot be made.
    bool Open() {
        handle_ = CreateFileW(Name(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle_ != INVALID_HANDLE_VALUE && GetFileType(handle_) == FILE_TYPE_DISK &&
            SetEndOfFile(handle_))
            return true;
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        PrintError(QStringLiteral("Access is denied."));
        return false;
    }

    bool Failed() const { return error_ != ERROR_SUCCESS; }

    // An interrupted listing is no listing, and no complaint.
    void Cancel() {
        if (!Failed()) error_ = ERROR_CANCELLED;
    }

    void Write(const QByteArray& bytes) {
        for (qsizetype done = 0; !Failed() && done < bytes.size();) {
            const DWORD chunk = static_cast<DWORD>(qMin<qsizetype>(bytes.size() - done, 1 << 20));
            DWORD wrote = 0;
            if (!WriteFile(handle_, bytes.constData() + done, chunk, &wrote, nullptr))
                error_ = GetLastError();
            else if (wrote == 0)
                error_ = ERROR_DISK_FULL;
            done += wrote;
        }
    }

    // True when the whole listing is in the file.
    bool Finish() {
        if (!CloseHandle(handle_) && !Failed()) error_ = GetLastError();
        handle_ = INVALID_HANDLE_VALUE;
        if (!Failed()) return true;
        const bool noRoom = error_ == ERROR_DISK_FULL || error_ == ERROR_HANDLE_DISK_FULL;
        if (error_ != ERROR_CANCELLED)
            PrintError(noRoom ? QStringLiteral("There is not enough space on the disk.")
                              : QStringLiteral("The system cannot write to the specified device."));
        DeleteFileW(Name());
        return false;
    }

    // For a listing that was never made: no complaint of its own.
    void Discard() {
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        DeleteFileW(Name());
    }

private:
    const wchar_t* Name() const { return reinterpret_cast<const wchar_t*>(path_.utf16()); }

    QString path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    DWORD error_ = ERROR_SUCCESS;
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
    // The interpreter is asked often enough that an interrupt stops it
    // within a second.
    for (;;) {
        file.Write(interpreter.readAllStandardOutput());
        if (Interrupted()) file.Cancel();
        if (file.Failed() || interpreter.state() == QProcess::NotRunning) break;
        interpreter.waitForReadyRead(INTERRUPT_POLL_MS);
    }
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
