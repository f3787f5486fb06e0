// labels: e2e
// The global logger of a role in the program's real log directory, inside the
// private namespace: the file's bytes, and the move to the next number.
#include "global.h"
#include "logger.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

// Runs the real logger against /opt/zuv/tmp and compares the bytes on disk. The fixture empties
// the directory before a test and drops the global logger after it, since g_globalLogger and
// g_globalLogFile are process-wide and would carry over. Tests prepare numbered files, create the
// logger for a role, log through the macros, then read back the chosen file. Timestamps are masked
// first, so that the rest can be matched exactly against banner().
ZUV_TEST_NEEDS_SANDBOX();

namespace {

const std::string kLogDir = "/opt/zuv/tmp";

// Pads to column 122 and closes with a star, so a row is 123 characters plus the newline. The text
// must not exceed 122 characters: the subtraction is unsigned and would wrap to a huge count.
std::string bannerRow(const std::string &text)
{
    return text + std::string(122 - text.size(), ' ') + "*\n";
}

// The banner with its timestamp masked (the timestamp is 27 characters wide).
std::string banner()
{
    // The padding of the timestamp row counts the 27 characters of the real timestamp, not the 4
    // of <TS>: 122 - 11 - 27 = 84 blanks. The masked row is therefore shorter than the other four.
    const std::string stars(123, '*');
    return stars + "\n" + bannerRow("*          ZUV Log") + "*          <TS>" + std::string(122 - 11 - 27, ' ') +
           "*\n" + bannerRow("*          ZUV Version: 2.7.2..DWOTOOLS_SVN_BRANCH.DWOTOOLS_SVN_VERSION.x64") + stars +
           "\n";
}

class GlobalLogger : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(zuvtest::runShell("rm -rf " + kLogDir + " && mkdir -p " + kLogDir), 0);
    }
    // Runs even when an assertion ended the test early, and copes with tests that have already
    // deleted the logger.
    void TearDown() override { CGlobal::deleteGlobalLoggerIfPresent(); }
    static void truncateTo(const std::string &name, long long size)
    {
        ASSERT_EQ(zuvtest::runShell("truncate -s " + std::to_string(size) + " " + kLogDir + "/" + name), 0);
    }
    static QStringList logFiles() { return QDir(QString::fromStdString(kLogDir)).entryList(QDir::Files, QDir::Name); }
};

TEST_F(GlobalLogger, WritesBannerAndEntriesByteForByte)
{
    CGlobal::initGlobalLogger(QStringLiteral("zuv"));
    ASSERT_NE(g_globalLogger, nullptr);
    EXPECT_EQ(g_globalLogFile, QStringLiteral("/opt/zuv/tmp/zuv_1.log"));
    // An entry carries the line number of its log call, so the call must stay directly below this
    // line, with nothing inserted between them.
    const int first = __LINE__ + 1;
    ZUV_LOG_INFO(QStringLiteral("ZUV started in on-demand mode"));
    const int second = __LINE__ + 1;
    ZUV_LOG_ERROR(QStringLiteral("Copy failed:\n  source missing\n") + QString(120, '-'));
    // The expected text has no entry for this call, so a debug message must leave the file
    // untouched at the default level.
    ZUV_LOG_DEBUG(QStringLiteral("not shown"));
    CGlobal::createGlobalLogger(QStringLiteral("zuvservice")); // one exists: nothing happens
    EXPECT_EQ(g_globalLogFile, QStringLiteral("/opt/zuv/tmp/zuv_1.log"));
    CGlobal::deleteGlobalLoggerIfPresent();
    EXPECT_EQ(g_globalLogger, nullptr);
    ZUV_LOG_INFO(QStringLiteral("after the end"));

    const std::string raw = zuvtest::readFile(kLogDir + "/zuv_1.log");
    const std::string at = " :: [globallogger_test.cpp:";
    // The second message shows the layout rules: the indent before "source missing" goes, and the
    // 120 dashes are broken into rows of 100 and 20. An entry ends with an empty line.
    EXPECT_EQ(zuvtest::maskTimestamps(raw),
              banner() + "[INFO] :: <TS>" + at + std::to_string(first) + "] :: ZUV started in on-demand mode\n\n" +
                  "[ERROR] :: <TS>" + at + std::to_string(second) + "] :: Copy failed:\nsource missing\n" +
                  std::string(100, '-') + "\n" + std::string(20, '-') + "\n\n");
    // Three timestamps, each in the English pattern.
    const QRegularExpression timestamp(QString::fromLatin1(zuvtest::kTimestampPattern));
    // One timestamp comes from the banner and one from each of the two entries.
    int count = 0;
    for (auto it = timestamp.globalMatch(QString::fromStdString(raw)); it.hasNext(); it.next())
        ++count;
    EXPECT_EQ(count, 3);
    // No zuvservice file may appear, which proves that the second creation was ignored.
    EXPECT_EQ(logFiles(), QStringList({QStringLiteral("zuv_1.log")}));
}

TEST_F(GlobalLogger, EveryCreationAppendsABanner)
{
    CGlobal::initGlobalLogger(QStringLiteral("zuvservice"));
    ZUV_LOG_INFO(QStringLiteral("pass one"));
    CGlobal::deleteGlobalLogger();
    CGlobal::initGlobalLogger(QStringLiteral("zuvservice"));
    ZUV_LOG_INFO(QStringLiteral("pass two"));
    CGlobal::deleteGlobalLogger();
    // The two log calls stand on different source lines, so their numbers are replaced by N to let
    // one entry string serve both passes.
    const std::string text =
        QString::fromStdString(zuvtest::maskTimestamps(zuvtest::readFile(kLogDir + "/zuvservice_1.log")))
            .replace(QRegularExpression(QStringLiteral("_test.cpp:[0-9]+")), QStringLiteral("_test.cpp:N"))
            .toStdString();
    const std::string entry = "[INFO] :: <TS> :: [globallogger_test.cpp:N] :: pass ";
    EXPECT_EQ(text, banner() + entry + "one\n\n" + banner() + entry + "two\n\n");
}

TEST_F(GlobalLogger, FullFileMovesToTheNextNumberAndOlderOnesGo)
{
    for (const char *name : {"zuv_1.log", "zuv_2.log", "zuv_3.log", "zuv_old.log", "zuvservice_5.log"})
        zuvtest::writeFile(kLogDir + "/" + name, "old\n");
    truncateTo("zuv_3.log", 10000000); // sparse: one byte over the limit
    CGlobal::initGlobalLogger(QStringLiteral("zuv"));
    EXPECT_EQ(g_globalLogFile, QStringLiteral("/opt/zuv/tmp/zuv_4.log"));
    ZUV_LOG_INFO(QStringLiteral("fresh file"));
    CGlobal::deleteGlobalLogger();
    // Numbers 1 and 2 go, while the full number 3 stays beside the new 4. zuv_old.log has no
    // number and zuvservice_5.log belongs to another role, so neither is touched.
    EXPECT_EQ(logFiles(), QStringList({QStringLiteral("zuv_3.log"), QStringLiteral("zuv_4.log"),
                                       QStringLiteral("zuv_old.log"), QStringLiteral("zuvservice_5.log")}));
    EXPECT_EQ(QFileInfo(QStringLiteral("/opt/zuv/tmp/zuv_3.log")).size(), 10000000);
    const std::string fresh = zuvtest::maskTimestamps(zuvtest::readFile(kLogDir + "/zuv_4.log"));
    EXPECT_EQ(fresh.substr(0, banner().size()), banner());
    EXPECT_NE(fresh.find(":: fresh file\n\n"), std::string::npos);
}

TEST_F(GlobalLogger, FileOfExactly9999999BytesStaysInUse)
{
    zuvtest::writeFile(kLogDir + "/zuv_1.log", "");
    truncateTo("zuv_1.log", 9999999);
    CGlobal::initGlobalLogger(QStringLiteral("zuv"));
    EXPECT_EQ(g_globalLogFile, QStringLiteral("/opt/zuv/tmp/zuv_1.log"));
    CGlobal::deleteGlobalLogger();
    // The size is judged when the logger is created, before the banner is added. The banner's five
    // rows of 124 bytes then take the file to 10000619 bytes, past the limit, without a move.
    EXPECT_EQ(QFileInfo(QStringLiteral("/opt/zuv/tmp/zuv_1.log")).size(), 9999999 + 5 * 124);
}

TEST_F(GlobalLogger, MissingLogDirectoryLeavesASilentLogger)
{
    ASSERT_EQ(zuvtest::runShell("rm -rf " + kLogDir), 0);
    CGlobal::initGlobalLogger(QStringLiteral("zuv"));
    // The logger object and the file name are set although nothing can be opened, so callers can
    // go on logging. Neither step may create the directory.
    ASSERT_NE(g_globalLogger, nullptr);
    EXPECT_EQ(g_globalLogFile, QStringLiteral("/opt/zuv/tmp/zuv_1.log"));
    ZUV_LOG_INFO(QStringLiteral("goes nowhere"));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/opt/zuv/tmp")));
}

} // namespace
