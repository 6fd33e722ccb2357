#include "console.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <new>

#include <QLocale>

#include "interrupt.h"
#include "platform/terminal.h"
#include "vqrzip/file_layer.h"

namespace {

typedef std::chrono::steady_clock Clock;

// Quiet at first, so that a short run shows nothing but its lines.
const Clock::duration PROGRESS_DELAY = std::chrono::milliseconds(500);
const Clock::duration PROGRESS_INTERVAL = std::chrono::milliseconds(250);

bool verbose = false;

// The status line, with everything that writes to the console around it.
class Progress {
public:
    void Add(int logs, uint64_t bytes) {
        logs_ += logs;
        bytes_ += bytes;
        std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        // Whoever holds the console draws the next time; no worker waits.
        if (!lock.owns_lock() || !Wanted()) return;
        const Clock::time_point now = Clock::now();
        if (now - start_ < PROGRESS_DELAY || now - drawn_ < PROGRESS_INTERVAL) return;
        drawn_ = now;
        // Drawn from inside the library's progress calls, which must not
        // throw: a line there is no memory for is not drawn.
        try {
            Draw();
        } catch (const std::bad_alloc&) {
        }
    }

    // Holds the console: the status line is erased, and stays so until the
    // lock is released.
    std::unique_lock<std::mutex> Erased() {
        std::unique_lock<std::mutex> lock(mutex_);
        Erase();
        return lock;
    }

private:
    bool Wanted() {
        if (!checked_) {
            console_ = !verbose && ErrorStreamIsConsole();
            checked_ = true;
        }
        return console_ && !Interrupted();
    }

    void Draw() {
        const QLocale english(QLocale::English);
        const int logs = logs_.load();
        const QByteArray line =
            QStringLiteral("  %1 %2, %3 MB")
                .arg(english.toString(logs), logs == 1 ? QStringLiteral("log") : QStringLiteral("logs"))
                .arg(english.toString(static_cast<double>(bytes_.load()) / 1e6, 'f', 1))
                .toLatin1();
        const int width = static_cast<int>(line.size());
        // A shorter line leaves nothing of the longer one behind it.
        std::fprintf(stderr, "\r%s%*s", line.constData(), width < width_ ? width_ - width : 0, "");
        std::fflush(stderr);
        if (width > width_) width_ = width;
    }

    void Erase() {
        if (width_ == 0) return;
        std::fprintf(stderr, "\r%*s\r", width_, "");
        std::fflush(stderr);
        width_ = 0;
    }

    std::mutex mutex_;
    std::atomic<int> logs_{0};
    std::atomic<uint64_t> bytes_{0};
    const Clock::time_point start_ = Clock::now();
    Clock::time_point drawn_;
    bool checked_ = false;
    bool console_ = false;
    // Columns the line on screen takes; 0 when none is shown.
    int width_ = 0;
};

Progress& TheProgress() {
    static Progress progress;
    return progress;
}

// The line in the local 8-bit encoding, as the run's lines have always been
// written. A Windows console shows bytes in its own code page, not the ANSI
// one they are in, and so is handed what the bytes say instead.
void WriteLine(ConsoleStream stream, std::ostream& bytes, const QString& text) {
    const QByteArray line = text.toLocal8Bit();
    // std::endl flushes, so each line is out before the run's next step,
    // also when the stream is a pipe or a file.
    if (!WriteConsoleLine(stream, line)) bytes << line.constData() << std::endl;
}

}  // namespace

void SetVerbose() {
    verbose = true;
}

void PrintMessage(const QString& text) {
    // An interrupted run says nothing more.
    if (Interrupted()) return;
    const std::unique_lock<std::mutex> console = TheProgress().Erased();
    WriteLine(CONSOLE_OUTPUT, std::cout, text);
}

void PrintVerbose(const QString& text) {
    if (verbose) PrintMessage(text);
}

void PrintError(const QString& text) {
    if (Interrupted()) return;
    const std::unique_lock<std::mutex> console = TheProgress().Erased();
    WriteLine(CONSOLE_ERROR, std::cerr, text);
}

void WaitForEnter() {
    PrintMessage(QStringLiteral("Press Enter to Exit"));
    // The archive is whole by now: an interrupt leaves it and ends the run.
    EndAtOnceOnInterrupt();
    // Byte by byte: any buffered reader would take more than the line, and
    // a script's next reader would miss it. Input that fails counts as ended.
    char byte = 0;
    uint32_t got = 0;
    while (vqrzip::ReadStandardInput(&byte, 1, &got) && got == 1 && byte != '\n') {
    }
}

void AddProgress(int logs, uint64_t bytes) {
    TheProgress().Add(logs, bytes);
}
