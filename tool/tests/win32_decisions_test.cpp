// What the Windows build decides where Wine forgives what Windows does not:
// the form of a long folder's search, how the listings' interpreter is
// started, what a console shows of a line, and what each interrupt does.
#include <windows.h>

#include <QString>

#include <gtest/gtest.h>

#include "platform/win32/console_events.h"
#include "platform/win32/dir_command.h"
#include "platform/terminal.h"
#include "platform/win32/folder_search.h"

namespace {

QString SystemFolder() {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return QString::fromWCharArray(folder, static_cast<int>(length));
}

TEST(Win32DecisionsTest, FoldersPastMaxPathAreSearchedInTheFormWithoutALimit) {
    QString deep = QStringLiteral("C:\\logs");
    while (deep.size() < 300) deep += QStringLiteral("\\a-folder-name");
    const struct {
        QString folder;
        std::wstring pattern;
    } cases[] = {
        {QStringLiteral("C:\\logs"), L"C:\\logs\\*"},
        {QStringLiteral("C:/logs/sub"), L"C:\\logs\\sub\\*"},
        {QStringLiteral("C:\\"), L"C:\\*"},
        {deep, L"\\\\?\\" + deep.toStdWString() + L"\\*"},
        {QStringLiteral("\\\\server\\share") + deep.mid(2),
         L"\\\\?\\UNC\\server\\share" + deep.mid(2).toStdWString() + L"\\*"},
    };
    for (const auto& c : cases) EXPECT_EQ(FolderSearchPattern(c.folder), c.pattern) << c.folder.toStdString();
}

TEST(Win32DecisionsTest, TheListingsInterpreterIsTheSystemsOwnWithoutTheUsersSettings) {
    qputenv("DIRCMD", "/B /W");
    qputenv("QUILLOM_KEPT", "kept");
    const struct {
        bool recursive;
        const char* arguments;
    } cases[] = {
        {false, "/d /c dir \"C:\\Tools & Logs\""},
        {true, "/d /c dir /S \"C:\\Tools & Logs\""},
    };
    for (const auto& c : cases) {
        const DirCommand command = DirCommandFor(QStringLiteral("C:\\Tools & Logs"), c.recursive);
        EXPECT_EQ(command.program, SystemFolder() + QStringLiteral("\\cmd.exe"));
        EXPECT_EQ(command.workingDirectory, SystemFolder());
        EXPECT_EQ(command.arguments, QLatin1String(c.arguments));
        EXPECT_FALSE(command.environment.contains(QStringLiteral("DIRCMD")));
        EXPECT_FALSE(command.environment.contains(QStringLiteral("dircmd")));
        EXPECT_EQ(command.environment.value(QStringLiteral("QUILLOM_KEPT")), QStringLiteral("kept"));
    }
    qunsetenv("DIRCMD");
    qunsetenv("QUILLOM_KEPT");
}

// A console shows bytes in its own code page (437 here), not in the ANSI one
// (1252) the lines are written in: "\xE9" would show as a Greek theta. Wine's
// run-time library translates what goes through it, Windows' does not, so the
// console is written to here as the tool writes to it.
TEST(Win32DecisionsTest, AConsoleShowsWhatTheLinesBytesSay) {
    FreeConsole();
    ASSERT_TRUE(AllocConsole());
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(console, INVALID_HANDLE_VALUE);
    const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_ERROR_HANDLE, console);
    const bool written = WriteConsoleLine(CONSOLE_ERROR, QByteArray("Acc\xE8s refus\xE9."));
    SetStdHandle(STD_ERROR_HANDLE, saved);
    const QString expected = QString::fromUtf8("Acc\xC3\xA8s refus\xC3\xA9.");
    wchar_t shown[16] = {};
    DWORD read = 0;
    // A new console's first line.
    ReadConsoleOutputCharacterW(console, shown, static_cast<DWORD>(expected.size()), COORD{0, 0}, &read);
    CloseHandle(console);
    FreeConsole();
    EXPECT_TRUE(written);
    EXPECT_EQ(QString::fromWCharArray(shown, static_cast<int>(read)), expected);
    // Anything but a console takes the bytes as they are.
    const HANDLE file = CreateFileW(L"NUL", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    SetStdHandle(STD_ERROR_HANDLE, file);
    EXPECT_FALSE(WriteConsoleLine(CONSOLE_ERROR, QByteArray("bytes")));
    SetStdHandle(STD_ERROR_HANDLE, saved);
    CloseHandle(file);
}

TEST(Win32DecisionsTest, OnlyTheSystemsOwnDeadlinesEndARunThatIsCleaningUp) {
    const struct {
        DWORD event;
        bool nothingToUndo;
        InterruptAction action;
    } cases[] = {
        {CTRL_C_EVENT, false, LET_THE_RUN_END},
        {CTRL_BREAK_EVENT, false, LET_THE_RUN_END},
        {CTRL_CLOSE_EVENT, false, END_AFTER_GRACE},
        {CTRL_LOGOFF_EVENT, false, END_AFTER_GRACE},
        {CTRL_SHUTDOWN_EVENT, false, END_AFTER_GRACE},
        {CTRL_C_EVENT, true, END_NOW},
        {CTRL_CLOSE_EVENT, true, END_NOW},
    };
    for (const auto& c : cases) EXPECT_EQ(ActionFor(c.event, c.nothingToUndo), c.action) << c.event;
}

}  // namespace
