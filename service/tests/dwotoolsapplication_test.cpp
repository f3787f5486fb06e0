// labels: unit
// The application object's own operations: the self-update question, the
// service state with the credential document's flag, the system details box,
// the server generation from dmidecode, schema defaults, the wait, the
// argument list and the version helpers, and the exit status of a result.
// This file has its own main: the application object is the process's one
// QCoreApplication.
#include "dwotoolsapplication.h"

#include "global.h"
#include "hintent.h"
#include "logger.h"
#include "support/fakeapplicationstate.h"
#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"
#include "support/testapplication.h"

#include <QElapsedTimer>
#include <QMap>
#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

// The tests below create, overwrite and delete files at fixed paths under /opt/zuv and /var/vqz,
// not in a directory of their own.
ZUV_TEST_NEEDS_SANDBOX();
ZUV_TEST_NEEDS_PRIVATE_PROCESSES();

namespace {

using zuvtest::LogLines;
using zuvtest::runShell;
using zuvtest::writeFile;

// Borrowed from the unique_ptr in main, which sets it before RUN_ALL_TESTS. The tests share this
// one object, so whatever a test changes on it carries over into the next unless it is put back.
CDWOTOOLSApplication *g_application = nullptr;

using FakeState = zuvtest::FakeApplicationState;

// GoogleTest builds a new fixture object for each test, so the fake state starts fresh each time
// while the application object lives on.
class Application : public testing::Test
{
protected:
    void SetUp() override
    {
        // The application gets a pointer to a member of this fixture, which is valid no longer
        // than the fixture itself.
        g_application->setMetadataAccess(&state);
        // Scenario files outlive a test, so the version is written again here. Without that, the
        // test that empties it would take the OS rows away from later tests.
        setScenario("esxi-version", "7.0.3");
    }
    // Detaches the fake before the fixture is destroyed; otherwise the shared application would
    // keep a pointer to a dead object.
    void TearDown() override { g_application->setMetadataAccess(nullptr); }
    static void setScenario(const std::string &name, const std::string &value)
    {
        // A failing ASSERT leaves just this helper, not the calling test, which runs on with the
        // failure recorded.
        ASSERT_EQ(runShell("mkdir -p /var/vqz/scenario"), 0);
        writeFile("/var/vqz/scenario/" + name, value);
    }
    FakeState state;
};

// ---- isSelfUpdateInProgress ----

struct SelfUpdateCase
{
    const char *name;
    const char *status;
    bool isSelfUpdate;
    bool vyr10;
    qint64 queueCount;
    const char *requestor;
    const char *requestStatus;
    bool dravAlive;
    bool expected;
};
void PrintTo(const SelfUpdateCase &c, std::ostream *os) { *os << c.name; }

// Application already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class SelfUpdate : public Application, public testing::WithParamInterface<SelfUpdateCase>
{
};

// Loads one table row into the fake's keys and asks once. The process check gets a real pid, so
// the answer depends on the process table as well as on the fake.
TEST_P(SelfUpdate, FromStatusFlagQueueRequestorAndDravProcess)
{
    const SelfUpdateCase &c = GetParam();
    state.strings["DWOZUV/SelfUpdateStatus"] = c.status;
    state.bools["DWOZUV/IsSelfUpdate"] = c.isSelfUpdate;
    state.vyr10 = c.vyr10;
    state.ints["updatetaskqueue/Members@odata.count"] = c.queueCount;
    state.strings["DWOZUV/OperationRequestor"] = c.requestor;
    state.strings["Settings/RequestStatus"] = c.requestStatus;
    // A live process (this one) or a pid nobody has.
    state.ints["DWOZUV/DWODRAVPID"] = c.dravAlive ? getpid() : 999999999;
    EXPECT_EQ(g_application->isSelfUpdateInProgress(), c.expected);
}

// The rows show which input outweighs which. "inPROGRESS" gives true with the flag off, an empty
// queue and a dead pid. A status of "Completed", or "None" with the flag off, gives false though
// three tasks are queued and the pid is alive. With "None" and the flag on, a queued or installing
// request counts while the pid is alive: one task by "os administrator" gives true, and the same
// count with a pid nobody has gives false.
const SelfUpdateCase kSelfUpdateCases[] = {
    {"InProgressAnyCase", "inPROGRESS", false, false, 0, "", "", false, true},
    {"OtherStatusIsFalseWhateverDrav", "Completed", true, true, 3, "OS Administrator", "Installing", true, false},
    {"NoneAndNotSelfUpdate", "None", false, true, 3, "OS Administrator", "Installing", true, false},
    {"QueuedByAdministratorDravAlive", "none", true, true, 1, "os administrator", "", true, true},
    {"QueuedByAdministratorDravGone", "None", true, true, 1, "OS Administrator", "Installing", false, false},
    {"InstallingDravAlive", "None", true, false, 1, "OS Administrator", "installing", true, true},
    {"InstallingByTarvelDravAlive", "None", true, true, 1, "DWOTarvel", "Installing", true, true},
    {"EmptyQueueNotInstalling", "None", true, true, 0, "OS Administrator", "Idle", true, false},
    {"ZeroPidIsNoProcess", "None", true, true, 1, "OS Administrator", "Installing", false, false},
};

// The row names become part of the test names, so they must be unique and hold nothing but
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, SelfUpdate, testing::ValuesIn(kSelfUpdateCases),
                         [](const testing::TestParamInfo<SelfUpdateCase> &info) { return info.param.name; });

// ---- setServiceState ----

TEST_F(Application, ServiceStateWrittenOnlyWhenItDiffersIgnoringCase)
{
    state.strings["DWOZUV/ServiceState"] = "Running";
    // A nonzero write result tells the two paths apart: the first call returns 0 because it writes
    // nothing, the second returns the 16 that its write gave.
    state.writeResult = 16;
    EXPECT_EQ(g_application->setServiceState(QStringLiteral("RUNNING")), 0);
    EXPECT_TRUE(state.writes.isEmpty());
    EXPECT_EQ(g_application->setServiceState(QStringLiteral("Stopping")), 16);
    EXPECT_EQ(state.writes, QStringList{QStringLiteral("DWOZUV/ServiceState=Stopping")});
    // The two calls make two reloads in total, although there was just one write.
    EXPECT_EQ(state.reloads, 2);
}

TEST_F(Application, StoppedClearsTheCredentialDocumentsReadFlag)
{
    ASSERT_EQ(runShell("mkdir -p /opt/zuv/vital"), 0);
    // The second member is there to show that clearing the flag keeps the rest of the document.
    writeFile("/opt/zuv/vital/CZUVQmxDetails.json", R"({"isread":true,"qmxuser":"abc"})");
    LogLines log;
    state.strings["DWOZUV/ServiceState"] = "Running";
    EXPECT_EQ(g_application->setServiceState(QStringLiteral("Stopped")), 0);
    bool ok = false;
    const HSharedPtr details = CHIntent::loadJSONDocument(QStringLiteral("CZUVQmxDetails"), &ok);
    // Must be an ASSERT, as the next lines dereference the pointer.
    ASSERT_TRUE(details);
    EXPECT_FALSE(details->getBool(QStringLiteral("isread"), &ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(details->getString(QStringLiteral("qmxuser")), QStringLiteral("abc"));
    EXPECT_EQ(log.lines().back(), "INFO Successfully set the isread flag to false");
}

TEST_F(Application, StoppedInOtherLettersLeavesTheFlag)
{
    ASSERT_EQ(runShell("mkdir -p /opt/zuv/vital"), 0);
    writeFile("/opt/zuv/vital/CZUVQmxDetails.json", R"({"isread":true})");
    // "Stopped" and "stopped" are equal when case is ignored, so this is no change of state:
    // nothing is written and isread stays true.
    state.strings["DWOZUV/ServiceState"] = "Stopped";
    EXPECT_EQ(g_application->setServiceState(QStringLiteral("stopped")), 0);
    EXPECT_TRUE(state.writes.isEmpty());
    bool ok = false;
    EXPECT_TRUE(CHIntent::loadJSONDocument(QStringLiteral("CZUVQmxDetails"), &ok)->getBool(QStringLiteral("isread")));
}

TEST_F(Application, StoppedWithoutTheDocumentWritesNone)
{
    // Earlier tests in this process may have left the document behind; -f lets the command succeed
    // when there is none.
    runShell("rm -f /opt/zuv/vital/CZUVQmxDetails.json");
    EXPECT_EQ(g_application->setServiceState(QStringLiteral("Stopped")), 0);
    EXPECT_NE(access("/opt/zuv/vital/CZUVQmxDetails.json", F_OK), 0);
}

TEST_F(Application, WithoutAStateInterfaceTheStateIsNotSet)
{
    // Undoes what SetUp attached. Setting the state then reports 1, and the self-update question
    // is answered with false.
    g_application->setMetadataAccess(nullptr);
    EXPECT_EQ(g_application->setServiceState(QStringLiteral("Running")), 1);
    EXPECT_FALSE(g_application->isSelfUpdateInProgress());
}

// ---- printSystemDetails ----

std::string row(const std::string &text) { return text + std::string(99 - text.size(), ' ') + "|"; }

// The log gives the box back as one line: its line breaks are the logger's
// own wrapping, joined again.

TEST_F(Application, SystemDetailsBoxWithProcessorAndOs)
{
    // This setting brings in the two processor rows; the next test leaves it out and gets the OS
    // rows alone.
    state.qmxAnswer = 0;
    LogLines log;
    g_application->printSystemDetails();
    // As wide as a row: row() pads the text to 99 characters and adds a bar, which makes 100. A
    // text longer than 99 would make the padding length wrap around.
    const std::string rule(100, '-');
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO OS and Qmx details:" + rule +
                                                    row("|          QMX Type: Qmx6") +
                                                    row("|          Firmware Version: 3.10") +
                                                    row("|          OS Name: VMware ESXi") +
                                                    row("|          OS Version: 7.0.3") + rule});
}

TEST_F(Application, SystemDetailsWithOnlyTheOs)
{
    LogLines log;
    g_application->printSystemDetails();
    const std::string rule(100, '-');
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO OS and Qmx details:" + rule +
                                                    row("|          OS Name: VMware ESXi") +
                                                    row("|          OS Version: 7.0.3") + rule});
}

TEST_F(Application, SystemDetailsWithNeitherLogNothing)
{
    // With no OS version and no processor answer even the heading and the rules are left out.
    setScenario("esxi-version", "");
    LogLines log;
    g_application->printSystemDetails();
    EXPECT_TRUE(log.lines().empty());
}

// ---- getServerGeneration ----

struct GenerationCase
{
    const char *product;
    // The expected return value of getServerGeneration, where true means failure.
    bool failed;
    const char *generation;
    bool vyr10OrLater;
};
void PrintTo(const GenerationCase &c, std::ostream *os) { *os << '"' << c.product << '"'; }

class ServerGeneration : public Application, public testing::WithParamInterface<GenerationCase>
{
};

TEST_P(ServerGeneration, FromTheProductName)
{
    setScenario("product-name", GetParam().product);
    // A marker value: the failing rows expect it back, which proves that a failure does not touch
    // the output argument.
    QString generation = QStringLiteral("unchanged");
    EXPECT_EQ(g_application->getServerGeneration(&generation), GetParam().failed);
    EXPECT_EQ(generation, QString::fromLatin1(GetParam().generation));
    EXPECT_EQ(g_application->isVyr10OrLaterServer(), GetParam().vyr10OrLater);
}

// The generation is cut out of the product name as written, so "Vyr 11 Plus" gives "Vyr 11" with
// its space. Vyr9 must come out older than 10, although "9" sorts after "10" as text.
INSTANTIATE_TEST_SUITE_P(Table, ServerGeneration,
                         testing::Values(GenerationCase{"Dwo Node 360 Vyr10", false, "Vyr10", true},
                                         GenerationCase{"Dwo Node 380 Vyr 11 Plus", false, "Vyr 11", true},
                                         GenerationCase{"Dwo Node 360 Vyr9", false, "Vyr9", false},
                                         GenerationCase{"Dwo Node", true, "unchanged", true},
                                         // No product name: the failure counts as a new server.
                                         GenerationCase{"", true, "unchanged", true}));

// ---- readSchemaDefaults ----

TEST_F(Application, SchemaDefaultsReplaceTheTargetsMembers)
{
    zuvtest::TempDir dir;
    writeFile(dir.file("ZUVSettings.json"), R"({"Mode":"ondemand","PollingIntervalInMinutes":30})");
    CHIntent target;
    target.setString(QStringLiteral("Old"), QStringLiteral("gone"));
    // False means success here; the failures in the next test return true.
    EXPECT_FALSE(g_application->readSchemaDefaults(QString::fromStdString(dir.file("ZUVSettings.json")), &target));
    EXPECT_FALSE(target.hasMember(QStringLiteral("Old")));
    EXPECT_EQ(target.getString(QStringLiteral("Mode")), QStringLiteral("ondemand"));
    EXPECT_EQ(target.getInt(QStringLiteral("PollingIntervalInMinutes")), 30);
}

TEST_F(Application, SchemaDefaultsFailuresLeaveTheTarget)
{
    zuvtest::TempDir dir;
    writeFile(dir.file("bad.json"), "{not json");
    // Well-formed JSON can fail too: an array of numbers as a member, or an object with no
    // members, is refused like a missing or broken file.
    writeFile(dir.file("numbers.json"), R"({"a":[1,2]})");
    writeFile(dir.file("empty.json"), "{}");
    for (const char *name : {"missing.json", "bad.json", "numbers.json", "empty.json"}) {
        CHIntent target;
        target.setString(QStringLiteral("Kept"), QStringLiteral("yes"));
        EXPECT_TRUE(g_application->readSchemaDefaults(QString::fromStdString(dir.file(name)), &target)) << name;
        EXPECT_EQ(target.getString(QStringLiteral("Kept")), QStringLiteral("yes")) << name;
    }
}

// ---- waitMs ----

TEST_F(Application, WaitPumpsEventsAndLastsTheWholeTime)
{
    bool fired = false;
    // A zero timer fires when the event loop next runs, not here, so fired turns true only if
    // waitMs processes events.
    QTimer::singleShot(0, [&] { fired = true; });
    QElapsedTimer timer;
    timer.start();
    CDWOTOOLSApplication::waitMs(300);
    EXPECT_TRUE(fired);
    EXPECT_GE(timer.elapsed(), 300);
}

// ---- small helpers ----

TEST_F(Application, ArgumentListKeepsEveryEntryInOrder)
{
    // The last two entries are the ones main passes to makeTestApplication; the first is not in
    // that list.
    EXPECT_EQ(g_application->getArgumentList(),
              (QStringList{QStringLiteral("zuvapp"), QStringLiteral("-status"), QStringLiteral("mode=autostage")}));
}

TEST_F(Application, VersionBelow250)
{
    // An empty version counts as below.
    for (const char *below : {"2.4.9", "1.9", "2.4.9-12", "", "0.0.1"})
        EXPECT_TRUE(g_application->isVersionBelow250(QString::fromLatin1(below))) << below;
    // Two parts are enough, and the parts compare as numbers: as text, "10.1" would sort before
    // "2.5.0".
    for (const char *notBelow : {"2.5.0", "2.5", "3.0.0", "10.1"})
        EXPECT_FALSE(g_application->isVersionBelow250(QString::fromLatin1(notBelow))) << notBelow;
    // Created after the loops so that it captures the lines of the next call alone. The "-12"
    // suffix does not reach the logged submajor.
    LogLines log;
    g_application->isVersionBelow250(QStringLiteral("2.4.9-12"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO major = 2 minor=4 submajor=9"});
}

TEST_F(Application, PadVersionName)
{
    EXPECT_EQ(CDWOTOOLSApplication::padVersionName(QStringLiteral("2_7_2")), QStringLiteral("2_7_2_0"));
    EXPECT_EQ(CDWOTOOLSApplication::padVersionName(QStringLiteral("2_7_2_5")), QStringLiteral("2_7_2_5"));
    // Empty parts count as parts: "2__" has three, so one "_0" is added, as for "2_7_2".
    EXPECT_EQ(CDWOTOOLSApplication::padVersionName(QStringLiteral("2__")), QStringLiteral("2___0"));
}

TEST_F(Application, TolvenraCommandIsRefused)
{
    EXPECT_EQ(g_application->executeTolvenraOnDemandCommand(), 1);
}

struct ExitCase
{
    int result;
    int exitStatus;
};
void PrintTo(const ExitCase &c, std::ostream *os) { *os << "result " << c.result; }

class ExitStatus : public testing::TestWithParam<ExitCase>
{
};

TEST_P(ExitStatus, ZeroOnlyForResultsZeroAndThirtyThree)
{
    EXPECT_EQ(CDWOTOOLSApplication::exitStatusForResult(GetParam().result), GetParam().exitStatus);
}

// 32 and 34 are the neighbours of 33. 256 matters because a process exit status keeps the low
// eight bits: passed on unmapped, it would read as 0, a success.
INSTANTIATE_TEST_SUITE_P(Table, ExitStatus,
                         testing::Values(ExitCase{0, 0}, ExitCase{33, 0}, ExitCase{1, 1}, ExitCase{7, 1},
                                         ExitCase{16, 1}, ExitCase{27, 1}, ExitCase{32, 1}, ExitCase{34, 1},
                                         ExitCase{-1, 1}, ExitCase{256, 1}));

} // namespace

int main(int argc, char **argv)
{
    if (!zuvtest::initTestProgram(&argc, argv))
        return 1;
    // The PATH of the fake platform commands (dmidecode, vmware).
    const std::string path = zuvtest::sourceDir() + "/sim/bin:" + getenv("PATH");
    // The fake commands come first in PATH and so win over real ones; child processes started from
    // here on inherit it.
    setenv("PATH", path.c_str(), 1);
    // Owns the application for the whole run: RUN_ALL_TESTS finishes before this local is
    // destroyed, so g_application stays valid in every test.
    const std::unique_ptr<CDWOTOOLSApplication> application =
        zuvtest::makeTestApplication({"-status", "mode=autostage"});
    g_application = application.get();
    return RUN_ALL_TESTS();
}
