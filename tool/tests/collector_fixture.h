// What the collector's tests share: real trees, real counterpart processes
// and an independent ZIP reader (Python's zipfile). Each walk runs in a
// child process, collector_driver, so that its standard output is captured
// whole.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tool_test_support.h"
#include "vqrzip/zip_file.h"
#include "vqrzip/zip_file_entry.h"

typedef std::vector<std::string> Lines;
typedef std::vector<std::pair<std::string, std::string>> NamesAndData;

const char TEMP_COPY_NAME[] = "brimo_log_temp_file_to_compress";
const uint32_t ATTRIBUTE_READONLY = 0x01;

struct ArchiveEntry {
    std::string name;
    std::string data;
    uint32_t attributes;
    std::vector<int> dateTime;  // year, month, day, hour, minute, second
    int method;                 // 0 stored, 8 deflated
};

struct ArchiveContent {
    bool readable = false;
    bool intact = false;
    std::vector<ArchiveEntry> entries;

    NamesAndData NamesData() const {
        NamesAndData result;
        for (const ArchiveEntry& entry : entries) result.emplace_back(entry.name, entry.data);
        return result;
    }
};

inline ArchiveContent ReadArchive(const QString& path) {
    ArchiveContent content;
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral(ZIP_DUMP_SCRIPT), path});
    if (!python.waitForFinished(CHILD_WAIT_MS) || python.exitStatus() != QProcess::NormalExit ||
        python.exitCode() != 0)
        return content;
    const QJsonObject dump = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    content.readable = true;
    content.intact = dump.value(QStringLiteral("intact")).toBool();
    for (const QJsonValue& value : dump.value(QStringLiteral("entries")).toArray()) {
        const QJsonObject entry = value.toObject();
        std::vector<int> dateTime;
        for (const QJsonValue& part : entry.value(QStringLiteral("date_time")).toArray())
            dateTime.push_back(part.toInt());
        content.entries.push_back(
            {entry.value(QStringLiteral("name")).toString().toLatin1().toStdString(),
             QByteArray::fromBase64(entry.value(QStringLiteral("data")).toString().toLatin1()).toStdString(),
             static_cast<uint32_t>(entry.value(QStringLiteral("attributes")).toDouble()), dateTime,
             entry.value(QStringLiteral("method")).toInt()});
    }
    return content;
}

// Incompressible, reproducible bytes.
inline QByteArray Noise(int size) {
    QByteArray bytes(size, '\0');
    uint32_t state = 12345;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// A log of 2 GiB, which the archive cannot hold, that takes no room: sparse.
inline void WriteTwoGiBLog(const QString& path) {
    WriteFile(path, QByteArray());
    ASSERT_EQ(truncate(QFile::encodeName(path).constData(), 0x80000000LL), 0);
}

inline const vqrzip::WideChar* Wide(const QString& text) {
    return reinterpret_cast<const vqrzip::WideChar*>(text.utf16());
}

struct CollectorRun {
    Lines lines;
    Lines causes;    // standard error, but for the result
    int result = 1;  // no collector result is positive
};

const QStringList ONE_CORE = {QStringLiteral("taskset"), QStringLiteral("-c"), QStringLiteral("0")};

class CollectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(work_.isValid());
        logs_ = work_.filePath(QStringLiteral("logs"));
        temp_ = work_.filePath(QStringLiteral("tmp"));
        archive_ = work_.filePath(QStringLiteral("logs.zip"));
        archiveFile_ = archive_ + QStringLiteral(".partial");
        ASSERT_TRUE(QDir().mkpath(logs_));
        ASSERT_TRUE(QDir().mkpath(temp_));

        // The archive as the run leaves it before the walk: written and closed.
        const QString seed = work_.filePath(QStringLiteral("seed.txt"));
        WriteFile(seed, "seed\n");
        vqrzip::ZIP_File archive;
        vqrzip::ZIP_FileEntry* entry = archive.CreateEntry(Wide(QStringLiteral("root.txt")));
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->CompressFile(Wide(seed), 0xFFFFFFFFu), vqrzip::ZIP_OK);
        ASSERT_EQ(archive.SaveAs(Wide(archiveFile_), vqrzip::ZIP_SAVE_AND_CLOSE), vqrzip::ZIP_OK);
    }

    void TearDown() override {
        // Neither staged entries nor temporary copies may outlive a walk.
        EXPECT_TRUE(QDir(temp_).isEmpty()) << "files left in the temporary directory";
        QDirIterator copies(logs_, {QString::fromLatin1(TEMP_COPY_NAME)},
                            QDir::AllEntries | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        EXPECT_FALSE(copies.hasNext()) << "temporary copy left at " << copies.next().toStdString();
    }

    QString Log(const QString& relative) const { return logs_ + QLatin1Char('/') + relative; }

    // Walks the log tree into the archive under the prefix "p" from depth 1.
    // `shellSetup` runs in a shell that then becomes the driver; `tempDir`
    // replaces the private temporary directory; `wrapper` is a command that
    // runs the driver (an observer).
    CollectorRun Collect(bool verbose = false, const QString& shellSetup = QString(),
                         const QString& tempDir = QString(),
                         const QStringList& wrapper = QStringList()) const {
        QStringList arguments;
        if (verbose) arguments << QStringLiteral("-v");
        arguments << archiveFile_ << archive_ << logs_ << QStringLiteral("p");

        QProcess driver;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), tempDir.isEmpty() ? temp_ : tempDir);
        driver.setProcessEnvironment(environment);
        const QStringList command =
            wrapper + QStringList{HelperProgram(QStringLiteral("collector_driver"))} + arguments;
        if (shellSetup.isEmpty()) {
            driver.start(command.first(), command.mid(1));
        } else {
            driver.start(
                QStringLiteral("/bin/sh"),
                QStringList{QStringLiteral("-c"), shellSetup + QStringLiteral("; exec \"$0\" \"$@\"")} +
                    command);
        }
        driver.closeWriteChannel();

        CollectorRun run;
        if (!driver.waitForFinished(CHILD_WAIT_MS)) return run;
        run.lines = OutputLines(driver.readAllStandardOutput());
        for (const std::string& line : OutputLines(driver.readAllStandardError())) {
            if (line.rfind("result ", 0) == 0)
                run.result = std::stoi(line.substr(7));
            else
                run.causes.push_back(line);
        }
        return run;
    }

    // A failing walk says the same and ends the same on one core as on all
    // of them: runs both from the same archive, and gives the run on all.
    CollectorRun CollectOnOneCoreAndAll(bool verbose = false, const QString& shellSetup = QString(),
                                        const QString& tempDir = QString()) const {
        const QByteArray seed = ReadFile(archiveFile_);
        const CollectorRun oneCore = Collect(verbose, shellSetup, tempDir, ONE_CORE);
        const QByteArray oneCoreArchive = ReadFile(archiveFile_);
        WriteFile(archiveFile_, seed);
        const CollectorRun everyCore = Collect(verbose, shellSetup, tempDir);
        EXPECT_EQ(everyCore.lines, oneCore.lines);
        EXPECT_EQ(everyCore.causes, oneCore.causes);
        EXPECT_EQ(everyCore.result, oneCore.result);
        EXPECT_TRUE(ReadFile(archiveFile_) == oneCoreArchive) << "the archives differ";
        return everyCore;
    }

    QTemporaryDir work_;
    QString logs_;
    QString temp_;
    // The archive's name, as messages give it, and the file the walk works
    // on until the archive is whole.
    QString archive_;
    QString archiveFile_;
};

const std::pair<std::string, std::string> SEED{"root.txt", "seed\n"};
