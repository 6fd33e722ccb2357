// Console reporting, observed from outside: a child process runs the
// operations and its standard output is read back through a pipe.
#include <string>
#include <vector>

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tool_test_support.h"

namespace {

struct ConsoleCase {
    const char* what;
    QStringList steps;
    std::vector<std::string> expected;
};

TEST(ConsoleTest, PrintsOneFlushedLinePerMessageAndVerboseOnlyWhenSet) {
    const ConsoleCase cases[] = {
        {"verbose lines wait for the flag",
         {"verbose:hidden", "print:shown", "set-verbose", "verbose:now"},
         {"shown", "now"}},
        {"an empty message is an empty line", {"print:", "print:x"}, {"", "x"}},
        {"input at its end does not hold the prompt",
         {"wait", "print:after"},
         {"Press Enter to Exit", "after"}},
    };
    for (const ConsoleCase& c : cases) {
        SCOPED_TRACE(c.what);
        QProcess child;
        child.start(HelperProgram(QStringLiteral("console_driver")), c.steps);
        child.closeWriteChannel();
        ASSERT_TRUE(child.waitForFinished(CHILD_WAIT_MS));
        EXPECT_EQ(child.exitCode(), 0);
        EXPECT_EQ(OutputLines(child.readAllStandardOutput()), c.expected);
    }
}

// The prompt must reach a pipe before any input exists, and one line must be
// enough to go on while the input stays open.
TEST(ConsoleTest, WaitForEnterPromptsAtOnceAndConsumesOneLine) {
    QProcess child;
    child.start(HelperProgram(QStringLiteral("console_driver")), {"print:before", "wait", "print:after"});
    QByteArray seen;
    while (!seen.contains("Press Enter to Exit") && child.waitForReadyRead(CHILD_WAIT_MS))
        seen += child.readAllStandardOutput();
    ASSERT_EQ(OutputLines(seen), (std::vector<std::string>{"before", "Press Enter to Exit"}));

    child.write("first line\n");
    while (!seen.contains("after") && child.waitForReadyRead(CHILD_WAIT_MS))
        seen += child.readAllStandardOutput();
    EXPECT_EQ(OutputLines(seen), (std::vector<std::string>{"before", "Press Enter to Exit", "after"}));

    child.write("second line\n");
    child.closeWriteChannel();
    // It may have ended already, while its last line was read.
    ASSERT_TRUE(child.state() == QProcess::NotRunning || child.waitForFinished(CHILD_WAIT_MS));
    EXPECT_EQ(child.exitCode(), 0);
}

// A script's next reader must get every line after the first, so the wait
// may take no byte beyond its line from a redirected file.
TEST(ConsoleTest, WaitForEnterLeavesTheRestOfARedirectedFileToTheNextReader) {
    struct Case {
        const char* what;
        QByteArray input;
        std::string rest;
    };
    const Case cases[] = {
        {"three lines", "one\ntwo\nthree\n", "rest:two|three|"},
        {"an empty first line", "\nsecond\n", "rest:second|"},
        {"no line end at all", "only", "rest:"},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString input = folder.filePath(QStringLiteral("input.txt"));
        WriteFile(input, c.input);
        QProcess child;
        child.setStandardInputFile(input);
        child.start(HelperProgram(QStringLiteral("console_driver")), {"wait", "rest"});
        ASSERT_TRUE(child.waitForFinished(CHILD_WAIT_MS));
        EXPECT_EQ(child.exitCode(), 0);
        EXPECT_EQ(OutputLines(child.readAllStandardOutput()),
                  (std::vector<std::string>{"Press Enter to Exit", c.rest}));
    }
}

}  // namespace
