// labels: unit
// The offline high-security deploy in the test's own namespace (its /mnt,
// /var/tmp and /media private, the USB medium an image loop-mounted there): the
// install-set reader as one table of files, a file above 1 MiB, the copy's
// limit measured from the executor's own start of the stage timer, and the
// waits of the install set reaching the application's wait in full.
#include "highsecurityofflinedeploycommandexecutor.h"

#include "dwotoolsapplication.h"
#include "global.h"

#include "support/host.h"
#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <cstdlib>
#include <fstream>
#include <sys/mount.h>

// Runs the executor in-process against real directories and mounts and judges it mostly by its
// log, because execute() is expected to return 1 in every test here, even where components are
// deployed. The reader tests write JSON to a file, call the static readers and compare the entries
// as one flat string. The deploy tests put packages on a boot medium and an install set on a
// mounted USB image, then run execute() and look at the log lines, the staging directory and the
// recorded waits. Wait function, clock and environment are process-wide, so the fixture sets them
// up and takes them out around each test.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::hasLine;

typedef CHighSecurityOfflineDeployCommandExecutor Executor;

// Flattens the entries in list order, so one comparison covers count, order and all three fields.
// An item a.zip with "-s" and no wait becomes "[a.zip|-s|0]"; an empty list becomes an empty
// string.
std::string described(const QList<CInstallSetEntry> &entries)
{
    std::string text;
    for (const CInstallSetEntry &e : entries)
        text += "[" + e.m_filename.toStdString() + "|" + e.m_executionparameters.toStdString() + "|" +
                std::to_string(e.m_waittimeseconds) + "]";
    return text;
}

std::string sequence(const std::string &items) { return "{\"Sequence\": [" + items + "]}"; }

// Both updaters and command go in as raw JSON, so the caller brings the quotes and brackets. That
// lets a case pass a value of the wrong type, such as a bare string where an array belongs.
std::string item(const std::string &updaters, const std::string &command, const std::string &rest)
{
    // rest closes the object.
    return "{\"UpdatableBy\": " + updaters + ", \"Command\": " + command + rest;
}

const std::string kAgent = R"(["RuntimeAgent"])";
const std::string kApply = R"("ApplyUpdate")";

struct ReaderCase
{
    // Also serves as the generated test name, so it must be unique and made of letters, digits and
    // underscores.
    const char *label;
    std::string text;
    std::string entries;
};

// Found by GoogleTest through argument-dependent lookup; without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const ReaderCase &c, std::ostream *os) { *os << c.label; }

class InstallSetReader : public testing::TestWithParam<ReaderCase>
{
};

TEST_P(InstallSetReader, TakesTheItemsThatPassInOrder)
{
    zuvtest::TempDir dir;
    const std::string path = dir.path() + "/installset.json";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // reader opens the file.
    std::ofstream(path) << GetParam().text;
    QList<CInstallSetEntry> entries;
    Executor::readInstallSet(QString::fromStdString(path), entries);
    EXPECT_EQ(described(entries), GetParam().entries);
    // The text reader agrees with the file reader.
    QList<CInstallSetEntry> fromText;
    Executor::readInstallSetText(QString::fromStdString(GetParam().text), fromText);
    EXPECT_EQ(described(fromText), GetParam().entries);
}

// An item passes when UpdatableBy is an array holding just RuntimeAgent, Command is ApplyUpdate in
// any letter case, and both Filename and ExecutionParameters are present, the latter possibly
// empty. In the first case two updaters, an empty array and a bare string are dropped, leaving
// only a.zip. A wait of 30 or "30" gives 30, while 1.5, "x" or no value gives 0 and keeps the
// item.
INSTANTIATE_TEST_SUITE_P(
    Files, InstallSetReader,
    testing::Values(
        ReaderCase{"ExactlyOneRuntimeAgent",
                   sequence(item(kAgent, kApply, R"(, "Filename": "a.zip", "ExecutionParameters": "-s"})") + "," +
                            item(R"(["RuntimeAgent", "Uefi"])", kApply,
                                 R"(, "Filename": "b.zip", "ExecutionParameters": ""})") +
                            "," + item(R"([])", kApply, R"(, "Filename": "c.zip", "ExecutionParameters": ""})") + "," +
                            item(R"("RuntimeAgent")", kApply, R"(, "Filename": "d.zip", "ExecutionParameters": ""})")),
                   "[a.zip|-s|0]"},
        ReaderCase{"LowerCaseWords",
                   sequence(item(R"(["runtimeagent"])", R"("applyupdate")",
                                 R"(, "Filename": "a.zip", "ExecutionParameters": "x"})") +
                            "," + item(kAgent, R"("ResetServer")", R"(, "Filename": "r", "ExecutionParameters": ""})")),
                   "[a.zip|x|0]"},
        ReaderCase{"WaitAsNumberTextFractionWordOrMissing",
                   sequence(item(kAgent, kApply, R"(, "Filename": "n", "ExecutionParameters": "", "WaitTimeSeconds": 30})") +
                            "," +
                            item(kAgent, kApply,
                                 R"(, "Filename": "t", "ExecutionParameters": "", "WaitTimeSeconds": "30"})") +
                            "," +
                            item(kAgent, kApply,
                                 R"(, "Filename": "f", "ExecutionParameters": "", "WaitTimeSeconds": 1.5})") +
                            "," +
                            item(kAgent, kApply,
                                 R"(, "Filename": "x", "ExecutionParameters": "", "WaitTimeSeconds": "x"})") +
                            "," + item(kAgent, kApply, R"(, "Filename": "m", "ExecutionParameters": ""})")),
                   "[n||30][t||30][f||0][x||0][m||0]"},
        ReaderCase{"NoParametersSkippedEmptyKept",
                   sequence(item(kAgent, kApply, R"(, "Filename": "gone"})") + "," +
                            item(kAgent, kApply, R"(, "Filename": "kept", "ExecutionParameters": ""})") + "," +
                            item(kAgent, kApply, R"(, "ExecutionParameters": "-s"})")),
                   "[kept||0]"},
        ReaderCase{"NumbersAndTruthValuesAsText",
                   sequence(item(kAgent, kApply, R"(, "Filename": 42, "ExecutionParameters": true})")), "[42|true|0]"},
        ReaderCase{"NotJson", "{\"Sequence\": [", ""},
        ReaderCase{"NoSequence", R"({"Items": [{"Filename": "a"}]})", ""},
        ReaderCase{"SequenceOfAnotherType", R"({"Sequence": "a.zip"})", ""},
        ReaderCase{"ArrayOfNumbersInside", sequence(item("[1, 2]", kApply, R"(, "Filename": "a", "ExecutionParameters": ""})")),
                   ""},
        ReaderCase{"AllSkipped",
                   sequence(item(R"(["Bmc"])", kApply, R"(, "Filename": "a", "ExecutionParameters": ""})") + "," +
                            item(kAgent, R"("Wait")", R"(, "Filename": "b", "ExecutionParameters": ""})")),
                   ""}),
    [](const testing::TestParamInfo<ReaderCase> &info) { return std::string(info.param.label); });

TEST(InstallSetReaderLimit, AFileAboveOneMebibyteGivesNoEntry)
{
    zuvtest::TempDir dir;
    const std::string good = sequence(item(kAgent, kApply, R"(, "Filename": "a.zip", "ExecutionParameters": ""})"));
    const std::string path = dir.path() + "/installset.json";
    // The two sizes sit on either side of the limit: 1048576 bytes are still read, 1048577 are
    // not.
    for (const size_t size : {size_t(1024 * 1024), size_t(1024 * 1024 + 1)}) {
        // Trailing spaces are valid JSON whitespace, so the two rounds differ in size alone.
        // Opening the stream truncates the file, so the second round starts afresh.
        std::ofstream(path) << good << std::string(size - good.size(), ' ');
        QList<CInstallSetEntry> entries;
        Executor::readInstallSet(QString::fromStdString(path), entries);
        EXPECT_EQ(described(entries), size <= 1024 * 1024 ? "[a.zip||0]" : "") << size;
    }
}

// ---- The executor on a USB medium and a boot medium of the test's own ----

std::vector<int> s_waits;
// Stands in for the real wait and returns at once, so a test may ask for weeks of waiting. It is a
// plain function writing to a file-level vector, since the hook has no object to carry state.
void recordWait(int milliseconds) { s_waits.push_back(milliseconds); }

// Must be zeroed before jumpingClock is installed, or the first reading would already be the late
// one. The readings are 1000 and then 7201001, a difference of 7200001 ms against a limit of
// 7200000.
int s_clockReads = 0;
// The stage timer's start is the first reading; every later one is past the limit.
qint64 jumpingClock() { return ++s_clockReads == 1 ? 1000 : 1000 + 7200001; }

// Gives each deploy test an empty boot medium, an empty staging parent and a writable USB medium
// at /media/usb0. Packages and install set are added by the test itself, before it calls
// execute().
class OfflineDeploy : public testing::Test
{
protected:
    void SetUp() override
    {
        m_path = std::getenv("PATH");
        // The simulated programs come first in the search path, so they are picked over system
        // programs of the same name. The old value is kept for TearDown.
        setenv("PATH", (zuvtest::sourceDir() + "/sim/bin:" + m_path).c_str(), 1);
        setenv("ZUV_SCENARIO_DIR", m_scenario.path().c_str(), 1);
        // The unmount comes first so that rm does not reach into a medium that is still mounted.
        // Its status is dropped by the semicolon, as usually nothing is mounted, while a failing
        // rm or mkdir does stop the test.
        ASSERT_EQ(0, zuvtest::runShell("umount /media/usb0 2>/dev/null; rm -rf /mnt/boot /var/tmp/zuv /media/usb0 && "
                                       "mkdir -p /mnt/boot/packages /var/tmp/zuv " + m_scenario.file("stick")));
        ASSERT_EQ(zuvtest::mountDiskMedium(m_scenario.file("stick"), m_scenario.file("stick.img"), "/media/usb0"), "");
        s_waits.clear();
        CDWOTOOLSApplication::setWaitFunction(recordWait);
    }
    void TearDown() override
    {
        // A lazy detach succeeds even while something still holds a file open. The result is not
        // checked, because a test may have detached the medium already.
        umount2("/media/usb0", MNT_DETACH);
        CDWOTOOLSApplication::setWaitFunction(nullptr);
        CGlobal::setMonotonicClock(nullptr);
        setenv("PATH", m_path.c_str(), 1);
        unsetenv("ZUV_SCENARIO_DIR");
    }
    static void package(const std::string &name) { std::ofstream("/mnt/boot/packages/" + name) << name << "\n"; }
    // Writes to the root of the mounted medium, so it needs the mount made in SetUp.
    static void installSet(const std::string &text) { std::ofstream("/media/usb0/installset.json") << text; }

    std::string m_path;
    // Holds the USB image. As a member it is destroyed only after TearDown, so the image outlives
    // its mount.
    zuvtest::TempDir m_scenario;
    zuvtest::LogLines m_log;
};

// Twelve packages are listed because the log shows the elapsed time at a count of 10: the copy
// gets far enough to notice the limit and still has two files left.
TEST_F(OfflineDeploy, CopyPastTheLimitOfItsOwnStageTimerFails)
{
    std::string items;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "c" + std::to_string(i) + ".zip";
        package(name);
        items += std::string(i ? "," : "") +
                 item(kAgent, kApply, ", \"Filename\": \"" + name + "\", \"ExecutionParameters\": \"\"}");
    }
    installSet(sequence(items));
    s_clockReads = 0;
    CGlobal::setMonotonicClock(jumpingClock);
    Executor executor(false, true, nullptr, true);
    EXPECT_EQ(executor.execute(), 1);
    const std::vector<std::string> lines = m_log.lines();
    EXPECT_TRUE(hasLine(lines, "INFO Count  =10 Time elapsed = 7200001, TimeOut = 7200000"))
        << testing::PrintToString(lines);
    EXPECT_TRUE(hasLine(lines, "ERROR Unable to copy folder")) << testing::PrintToString(lines);
    // The ten files copied before the limit stay in the staging directory; the failure does not
    // clear them away.
    EXPECT_EQ(QDir(QStringLiteral("/var/tmp/zuv/stagingdirectory")).entryList(QDir::Files).size(), 10);
}

// A file from the medium too large to read is reported by its size, never by its content.
TEST_F(OfflineDeploy, AnInstallSetAboveOneMebibyteIsReportedByItsSize)
{
    package("a.zip");
    const std::string good = sequence(item(kAgent, kApply, R"(, "Filename": "a.zip", "ExecutionParameters": ""})"));
    // Valid JSON padded to 1048577 bytes, so size is the only reason to turn it down.
    installSet(good + std::string(1024 * 1024 + 1 - good.size(), ' '));
    Executor executor(false, true, nullptr, true);
    EXPECT_EQ(executor.execute(), 1);
    const std::vector<std::string> lines = m_log.lines();
    EXPECT_TRUE(hasLine(lines, "ERROR No component found in installset.json or error while parsing file; file size: "
                               "1048577 bytes"))
        << testing::PrintToString(lines);
    // "file content" is the wording used for a small file that does not parse, where the text
    // itself is logged.
    EXPECT_FALSE(zuvtest::anyLineHas(lines, "file content")) << testing::PrintToString(lines);
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/var/tmp/zuv/stagingdirectory/a.zip")));
}

// The USB medium is a file system on a block device: a tmpfs and a FUSE
// mount at points naming usb, holding a good install set, are none.
TEST_F(OfflineDeploy, MemoryAndFuseMountsAreNoUsbMedium)
{
    package("a.zip");
    ASSERT_EQ(0, zuvtest::runShell("mkdir -p " + m_scenario.file("set")));
    zuvtest::writeFile(m_scenario.file("set/installset.json"),
                       sequence(item(kAgent, kApply, R"(, "Filename": "a.zip", "ExecutionParameters": ""})")));
    // With the disk medium gone, only the two other mounts are left to be found. Both have "usb"
    // in their path and a valid install set, so the kind of file system has to decide.
    umount2("/media/usb0", MNT_DETACH);
    ASSERT_EQ(zuvtest::mountMemoryMedium(m_scenario.file("set"), "/media/usbmemory"), "");
    ASSERT_EQ(zuvtest::mountFuseMedium(m_scenario.file("set"), "/media/usbfuse"), "");
    Executor executor(false, true, nullptr, true);
    EXPECT_EQ(executor.execute(), 1);
    EXPECT_TRUE(hasLine(m_log.lines(), "ERROR Unable to detect floppy mount location"))
        << testing::PrintToString(m_log.lines());
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/var/tmp/zuv/stagingdirectory/a.zip")));
    // TearDown knows only /media/usb0, so these two mounts are released here.
    umount2("/media/usbfuse", MNT_DETACH);
    umount2("/media/usbmemory", MNT_DETACH);
}

// The install set names the file: one starting with ":" is the staging directory's.
TEST_F(OfflineDeploy, AComponentNamedWithAColonIsFoundInTheStagingDirectory)
{
    package(":a.zip");
    // Qt takes a path that begins with ":" as one into its compiled-in resources. The bare name
    // would therefore be looked up there, and the component is found only when the staging
    // directory is put in front.
    installSet(sequence(item(kAgent, kApply,
                             R"(, "Filename": ":a.zip", "ExecutionParameters": "-s", "WaitTimeSeconds": 1})")));
    Executor executor(false, true, nullptr, true);
    EXPECT_EQ(executor.execute(), 1);
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Deploying component (:a.zip) with parameters (-s)"))
        << testing::PrintToString(m_log.lines());
}

class OfflineDeployWait : public OfflineDeploy, public testing::WithParamInterface<int>
{
};

TEST_P(OfflineDeployWait, ReachesTheWaitSeamInFull)
{
    package("a.zip");
    // The two spaces between -s and -f are deliberate: the logged parameters must show them
    // unchanged.
    installSet(sequence(item(kAgent, kApply,
                             R"(, "Filename": "a.zip", "ExecutionParameters": "-s  -f", "WaitTimeSeconds": )" +
                                 std::to_string(GetParam()) + "}")));
    Executor executor(false, true, nullptr, true);
    EXPECT_EQ(executor.execute(), 1);
    long long total = 0;
    // The wait may arrive in several calls, since one int of milliseconds cannot hold the longest
    // case. Checking each piece for being positive catches a product that wrapped around.
    for (int piece : s_waits) {
        EXPECT_GT(piece, 0);
        total += piece;
    }
    // The LL suffix makes the multiplication 64-bit; 3000000 * 1000 would overflow an int.
    EXPECT_EQ(total, GetParam() * 1000LL);
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Deploying component (a.zip) with parameters (-s  -f)"))
        << testing::PrintToString(m_log.lines());
}

// An int holds at most 2147483647 ms. So 2147483 s (2147483000 ms) is the longest whole-second
// wait that fits into one call, and 3000000 s (3000000000 ms) has to be split.
INSTANTIATE_TEST_SUITE_P(Seconds, OfflineDeployWait, testing::Values(1, 2147483, 3000000));

} // namespace
