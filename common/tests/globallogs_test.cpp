// labels: unit
// The log lines of the helpers that an operator reads when something failed.
#include "global.h"
#include "support/logcapture.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Provokes one failure or report per case in a CGlobal helper and looks for the resulting line in
// the captured global log. A case pairs a function that sets up its own input with a fragment of
// the expected text. The single parameterized test starts the capture, runs the function and
// searches the entries, so a new case needs just a function and a row in the table.
struct LogCase
{
    const char *name;
    std::function<void()> action;
    const char *expected;
};
void PrintTo(const LogCase &c, std::ostream *os) { *os << c.name; }

class HelperLogLine : public testing::TestWithParam<LogCase> {};

TEST_P(HelperLogLine, IsWritten)
{
    // The capture must be in place before the action runs, or its lines would be missed.
    zuvtest::GlobalLogCapture capture;
    GetParam().action();
    const std::string entries = capture.entries();
    EXPECT_NE(entries.find(GetParam().expected), std::string::npos) << entries;
}

void timedOut()
{
    QByteArray output;
    QByteArray error;
    int exitCode = 0;
    // The limit of 200 is far shorter than the sleep, and the same number must turn up in the
    // logged line.
    CGlobal::runProcessWithExitCode(QString(), "/bin/sh", {"-c", "sleep 30"}, output, error, exitCode, 200);
}

void emptyShellOutput()
{
    QByteArray output;
    // The command exits with 0 but prints nothing, and the helper reports that as a failure with
    // return code (0).
    CGlobal::executeShellCommand("true", output);
}

// The log must show the shell's exit status 3, not the raw wait status, which would be 768.
void systemCommand() { CGlobal::runSystemCommand("exit 3", true); }

void missingZip() { CGlobal::extractZipFile("/nonexistent/bundle.zip", "/nonexistent/out"); }

void noComponent()
{
    zuvtest::TempDir dir;
    QString name;
    CGlobal::discoverComponentFiles(QString::fromStdString(dir.path()), name, 1);
}

void newerVersion() { CGlobal::isNewerThanCurrentVersion("3.1.4-1"); }

void blankLines()
{
    zuvtest::TempDir dir;
    // One empty line and one holding a blank: a file with nothing but white space is reported like
    // an empty one.
    zuvtest::writeFile(dir.file("blank"), "\n \n");
    QStringList lines;
    CGlobal::readFileLines(QString::fromStdString(dir.file("blank")), lines);
}

INSTANTIATE_TEST_SUITE_P(
    Helpers, HelperLogLine,
    testing::Values(
        LogCase{"TimeOut", timedOut, "Timeout occurred = 200"},
        LogCase{"EmptyShellOutput", emptyShellOutput, "The command true failed with return code (0)"},
        LogCase{"SystemCommand", systemCommand, "The operation return code is : (3)"},
        LogCase{"MissingZip", missingZip, "Unable to open the zip file /nonexistent/bundle.zip"},
        LogCase{"NoComponent", noComponent, "No Firmware or Software component found"},
        LogCase{"VersionParts", newerVersion, "major = 3 minor=1 submajor=4"},
        LogCase{"BlankFile", blankLines, "or file is empty"}),
    [](const testing::TestParamInfo<LogCase> &info) { return std::string(info.param.name); });

} // namespace
