// labels: sim
// VERIFY over the real metadata interface, the simulated store, the fake
// esxcli's uptime and the stand-in update manager in a staging directory of
// its own, at a fixed wall clock: the gate as one table (the markers, a
// "verifying" left by a run that died or held by a live one, the request
// states) and the forced path; the removal of the auto-verification service;
// the reboot detection as one table of boot times and uptimes; the activation
// check as one table (what is missing, Drav's verdict, the layouts, a
// completed self-update, the boot time written); the saved logs.
#include "commandexecutorfactory.h"
#include "dwodravadapter.h"
#include "dwotoolssysteminventoryns.h"
#include "constants.h"
#include "global.h"
#include "rebootcommandexecutor.h"
#include "verifycommandexecutor.h"

#include "support/capture.h"
#include "support/dravchecks.h"
#include "support/fakedrav.h"
#include "support/fakeesxihost.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/scriptedservicemanager.h"
#include "support/servicecommandsim.h"
#include "support/tempdir.h"

#include <QDir>

#include <fcntl.h>
#include <memory>
#include <filesystem>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the VERIFY executor on seeded documents and checks its result code, its console text and
// what it leaves in the documents. The Verify fixture seeds a deployment that waits for its
// reboot, and its verify() helper builds and runs one executor. The skip flag leaves out the
// reboot detection and the force flag the checks of the components, so each table can aim at one
// stage: the gate, the detection or the activation check. The stages share the verify marker, the
// request status and the recorded boot time, and a test changes these after SetUp and before
// verify().
ZUV_TEST_NEEDS_SANDBOX();
ZUV_TEST_NEEDS_PRIVATE_PROCESSES();

namespace {

namespace fs = std::filesystem;
using zuvtest::hasLine;
using zuvtest::jqDocument;
using zuvtest::runShell;
using zuvtest::ScriptedServiceManager;

// Expected when no reboot is found (result 1), and also with result 80 as long as the host's boot
// time itself could be read.
const char kHint[] = "Requires reboot to activate some of the components. Use -activate command to reboot\n";

const char kNothingPending[] =
    "<report><updatetobeappliedreport><system>"
    "<has_failed_dependencies>false</has_failed_dependencies>"
    "<has_omitted_components>false</has_omitted_components>"
    "</system></updatetobeappliedreport></report>";
// The file names match the two components SetUp puts into the inventory, which lets the failing
// row expect them as "a.vnpak,b.vnpak" in the message arguments.
const char kTwoPending[] =
    "<report><updatetobeappliedreport><system><needs_install>"
    "<component><filename>a.vnpak</filename><name>NIC firmware</name><version>2.1</version></component>"
    "<component><filename>b.vnpak</filename><name>BIOS</name><version>3.0</version></component>"
    "</needs_install></system></updatetobeappliedreport></report>";
// A driver package that a verify may keep listing: nothing relevant is left.
const char kDriverPending[] =
    "<report><updatetobeappliedreport><system><needs_install>"
    "<component><filename>cp041233.exe</filename><name>SATA driver</name></component>"
    "</needs_install></system></updatetobeappliedreport></report>";

// Counts its runs; answers what it is set to.
class CCountingExecutor : public CCommandExecutor
{
public:
    // Takes no metadata interface, which is enough because execute() touches nothing but its own
    // counter.
    CCountingExecutor() : CCommandExecutor(false, true, nullptr) {}
    int execute() override
    {
        ++runs;
        return result;
    }
    int runs = 0;
    // Returned by each run unless a test changes it. The service rows that run this executor still
    // expect 33 from VERIFY, so its result does not decide theirs.
    int result = 1;
};

// Another live process holding the verification's run lock.
class LockHolder
{
public:
    // Forks because record locks belong to a process: a lock taken by the test itself would not
    // conflict with the executor running in the same process. The constructor returns once the
    // child has reported, so the lock is in place before the test goes on.
    explicit LockHolder(const std::string &path)
    {
        // Carries a single byte from the child. When the pipe cannot be made, no child exists,
        // locked() stays false and the destructor has nothing to do.
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
            // Zeroed, so start and length are 0, which for a record lock means the whole file,
            // however long it grows.
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            // 'y' needs both the open and the lock to succeed. The descriptor is left open on
            // purpose: closing it would drop the lock, so the child keeps it and sleeps.
            const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        // Stays 'n' when the child dies without writing. The parent has closed its own writing end
        // by then, so the read ends at once instead of waiting for ever.
        char ok = 'n';
        m_locked = m_pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
        ::close(ready[0]);
    }
    ~LockHolder()
    {
        // The guard matters: after a failed fork the value is -1, and kill() with -1 would signal
        // every process it may reach. Waiting for the child makes sure that it, and the lock with
        // it, is gone before the next test.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool locked() const { return m_locked; }

private:
    pid_t m_pid = -1;
    bool m_locked = false;
};

// One inventory record with the two fields the tests look at. inventoryResults() later shows it as
// "file=result".
HSharedPtr component(const char *file, const char *result)
{
    HSharedPtr record(new CHIntent(QStringLiteral("CComponentInventory")));
    record->setString(QStringLiteral("ComponentFileName"), QString::fromLatin1(file));
    record->setString(QStringLiteral("DeploymentResult"), QString::fromLatin1(result));
    return record;
}

// A deployment that has installed two components and waits for a reboot. Each test begins from
// this state and changes the one thing it is about.
class Verify : public zuvtest::ServiceCommandSim
{
protected:
    static void SetUpTestSuite()
    {
        ServiceCommandSim::SetUpTestSuite();
        ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0);
    }

    void SetUp() override
    {
        // The base fixture comes first, because the rest writes through the metadata and store
        // interfaces it provides.
        ServiceCommandSim::SetUp();
        g_supportedQmxPresent = true;
        ASSERT_TRUE(CGlobal::initLogAndTempDirectories());
        fs::create_directories("/var/log/drav");
        // The fake esxcli reads the scenario directory the fake Drav set up last.
        esxcli("uptime-us", "3600000000");
        // The complete newer layout with nothing pending, so that a test which changes nothing
        // passes the activation check.
        layDrav(true);
        m_meta->setString("DWOZUV", "StagingDirectory", m_drav.dravDirectory());
        m_meta->setString("DWOZUV", "Verify", "autoVerify");
        m_meta->setString("DWOZUV", "Mode", "autodeploy");
        // Older than the host's boot time, so the host counts as rebooted. The uptime of
        // 3600000000 microseconds is one hour, which at the fixture's clock gives 09:15:00, 75
        // minutes after this record.
        m_meta->setString("DWOZUV", "LastBootUptime", "20240501080000");
        m_meta->setString("Settings", "RequestStatus", "InstalledPendingReboot");
        // A value VERIFY does not write itself. A test that still finds it knows that no message
        // was recorded.
        m_meta->setString("Settings", "MessageID", "Seeded");
        m_meta->setBool("Settings", "SaveLogs", false);
        setInventory({component("a.vnpak", "SuccessRebootRequired"), component("b.vnpak", "SuccessRebootRequired")});
        tarvelPut("baseline", R"({"InstallState": {"State": "Pending", "MessageID": ""}})");
        // Tarvel asked for the deployment: the state goes on to its page.
        m_meta->setString("DWOZUV", "OperationRequestor", "DWOTarvel");
        QString etag;
        ASSERT_EQ(0, m_vsq->readNamespace(NS_SERVER_SETTINGS, &etag, true));
        // Drops the requests made by the seeding, so that tarvelWriteHolds() sees just the writes
        // of the test itself.
        clearRequestLog();
        m_log.clear();
    }

    // Writes one value for the fake esxcli, replacing the earlier one, so a test can call it again
    // between two verifications. The scenario variable must be set, since it is turned into a
    // string without a check.
    static void esxcli(const std::string &name, const std::string &value)
    {
        zuvtest::writeFile(std::string(std::getenv("ZUV_SCENARIO_DIR")) + "/" + name, value);
    }

    // The staging directory as a deployment leaves it: the update manager of
    // a layout with its files, two staged components.
    void layDrav(bool newLayout)
    {
        const std::string staging = m_drav.dravDirectory().toStdString();
        const std::string x64 = m_drav.programDirectory();
        // Just the newer layout's marker file is removed, so the switch goes from the newer
        // layout, which SetUp lays, to the older one and not back.
        fs::remove(staging + "/drav800_b12.txt");
        zuvtest::writeFile(staging + (newLayout ? "/drav800_b12.txt" : "/drav700_b3.txt"), "");
        for (const char *name : {"dwooncfg", "libdwooncfg64.so"})
            zuvtest::writeFile(x64 + "/" + name, "");
        fs::create_directories(x64 + "/rest");
        zuvtest::writeFile(x64 + "/rest/qmxrest", "");
        zuvtest::writeFile(x64 + "/rest/qmxrest_kvar.so", "");
        zuvtest::writeFile(staging + "/redfish.conf", "");
        for (const char *name : {"a.vnpak", "b.vnpak", "cp041233.exe"})
            zuvtest::writeFile(staging + "/" + name, "component");
        // Resets the report as well. A test that wants another one has to call verifyReport()
        // after layDrav(), as the older layout's case does.
        verifyReport(kNothingPending);
    }

    void verifyReport(const char *report)
    {
        // The report's content and the scenario that names it are written together, so the later
        // call replaces the earlier one whole.
        m_drav.writeScenarioFile("report.xml", report);
        m_drav.setScenario("[verify]\ncombined-report DRAV_Combined_Report_1.xml report.xml\n");
    }

    // The given list takes the place of the former one: the rows that set their own components
    // later find exactly those in the inventory.
    void setInventory(const HIntentList &components)
    {
        CDWOToolsSystemInventoryNS inventory;
        inventory.setHIntentList(QStringLiteral("ComponentInventory"), components, true);
        ASSERT_EQ(0, m_meta->setDWOToolsSystemInventoryNS(inventory));
    }

    // Runs one VERIFY and hands back its result, with its output in console. The service state
    // defaults to 10, a service that is not installed, so the removal stays out of tests that are
    // not about it.
    int verify(std::string *console, bool skip, bool force, int serviceState = 10)
    {
        // Manager and deregistration executor are new for each call, so the run counter speaks of
        // the latest VERIFY alone. The signature checks in m_checks are kept and add up over
        // several calls.
        m_manager.reset(new ScriptedServiceManager({serviceState}));
        m_deregister.reset(new CCountingExecutor());
        CVerifyCommandExecutor executor(false, false, m_meta.get(), m_deregister, m_manager, skip, force, m_checks);
        zuvtest::OutputCapture capture(1);
        const int result = executor.execute();
        *console = capture.finish();
        return result;
    }

    // The answer is jq's JSON text, so a string arrives with its quotes and is compared as
    // "\"noVerify\"", an empty one as "\"\"".
    std::string root(const char *key) const { return jqDocument("CZUVData", std::string(".") + key); }
    std::string settings(const char *key) const { return jqDocument("CZUVSettingsData", std::string(".") + key); }
    // Gives one compact array such as ["a.vnpak=Success","b.vnpak=Success"], in the order of the
    // inventory, so order and results are checked in one comparison.
    std::string inventoryResults() const
    {
        return jqDocument("CSystemInventory", "[.ComponentInventory[] | .ComponentFileName + \"=\" + .DeploymentResult]");
    }
    // The operations of the fake Drav's runs, in order.
    std::string dravRuns() const
    {
        // Each operation loses its line ends and gains one blank, so a single version check reads
        // "-v " with the blank at the end. An empty string means that nothing was run.
        std::string operations;
        for (const std::string &run : m_drav.runs())
        {
            std::string operation = zuvtest::readFile(run + "/operation");
            while (!operation.empty() && operation.back() == '\n')
                operation.pop_back();
            operations += operation + " ";
        }
        return operations;
    }
    bool tarvelWriteHolds(const std::string &text) const
    {
        // Looks for a request that changes something, goes to the baseline page and has the text
        // in its body. Reads are passed over, since they prove no report to Tarvel.
        for (const Json::Value &entry : requestLog())
            if (entry["method"].asString() != "GET"
                && entry["path"].asString().find("firmwaredriverbaselinesettings") != std::string::npos
                && entry["body"].asString().find(text) != std::string::npos)
                return true;
        return false;
    }

    // The fake host is declared before the fake Drav and so is built first. esxcli() relies on
    // this order, as it writes into the scenario directory set up last.
    zuvtest::FakeEsxiHost m_host;
    zuvtest::FakeDrav m_drav;
    QSharedPointer<ScriptedServiceManager> m_manager;
    QSharedPointer<CCountingExecutor> m_deregister;
    QSharedPointer<zuvtest::DravChecks> m_checks = QSharedPointer<zuvtest::DravChecks>::create();
};

// ---- The gate and the forced path ----

struct GateRow
{
    const char *name;
    // The verify marker before the run. "verifying" alone does not refuse a run; the lock held by
    // a live process does.
    const char *marker;
    bool otherHolder;
    const char *requestStatus;
    int result;
    // Also tells the test whether the row gets through the gate: the expected status and message
    // follow from whether this is the forced text.
    const char *console;
    const char *markerAfter;
};
void PrintTo(const GateRow &row, std::ostream *os) { *os << row.name; }

class VerifyGate : public Verify, public testing::WithParamInterface<GateRow>
{
};

const char kForced[] = "Force Verification successful\n";

// Every row asks for the forced path, so whatever passes the gate ends in 33 at once and the rows
// differ by the gate alone. A refusal gives 14 and must leave marker, status and message as they
// were.
TEST_P(VerifyGate, RefusesOrGoesOnToTheForcedPath)
{
    const GateRow &row = GetParam();
    m_meta->setString("DWOZUV", "Verify", row.marker);
    m_meta->setString("Settings", "RequestStatus", row.requestStatus);
    std::unique_ptr<LockHolder> holder;
    if (row.otherHolder) {
        // Takes the very file VERIFY locks. The assertion after it keeps a row from passing for
        // the wrong reason when the lock could not be taken.
        holder.reset(new LockHolder(CVerifyCommandExecutor::runLockPath().toStdString()));
        ASSERT_TRUE(holder->locked());
    }
    std::string console;
    EXPECT_EQ(row.result, verify(&console, false, true));
    EXPECT_EQ(console, row.console);
    EXPECT_EQ(root("Verify"), std::string("\"") + row.markerAfter + "\"");
    const bool forced = std::string(row.console) == kForced;
    EXPECT_EQ(settings("RequestStatus"), forced ? "\"Activated\"" : "\"" + std::string(row.requestStatus) + "\"");
    EXPECT_EQ(settings("MessageID"), forced ? "\"Success\"" : "\"Seeded\"");
    EXPECT_EQ(dravRuns(), "") << "the forced path checks nothing";
    // The line is expected just for a "verifying" marker that no live process stands behind. With
    // a live holder the run is refused, and with other markers there is nothing to resume.
    EXPECT_EQ(hasLine(m_log.lines(), "INFO Resuming an interrupted verification"),
              std::string(row.marker) == "verifying" && !row.otherHolder);
}

const char kIpr[] = "InstalledPendingReboot";

// The same marker "verifying" gives 14 with a live holder and 33 without one. A holder also
// refuses the run while the marker still says "autoVerify", which covers the moment between taking
// the lock and writing the marker. "NOVERIFY" and "activating" show that neither marker nor status
// depends on case.
INSTANTIATE_TEST_SUITE_P(
    Rows, VerifyGate,
    testing::Values(
        GateRow{"NoVerify", "noVerify", false, kIpr, 14,
                "Verify command is not allowed as verification is already performed\n", "noVerify"},
        GateRow{"NoVerifyInCapitals", "NOVERIFY", false, kIpr, 14,
                "Verify command is not allowed as verification is already performed\n", "NOVERIFY"},
        GateRow{"VerifyingWithALiveHolder", "verifying", true, kIpr, 14,
                "Verify command is not allowed when verification is in progress\n", "verifying"},
        GateRow{"VerifyingLeftByADeadRun", "verifying", false, kIpr, 33, kForced, "noVerify"},
        GateRow{"ALiveHolderBeforeItsMarker", "autoVerify", true, kIpr, 14,
                "Verify command is not allowed when verification is in progress\n", "autoVerify"},
        GateRow{"AutoVerify", "autoVerify", false, kIpr, 33, kForced, "noVerify"},
        GateRow{"NoAutoVerify", "noAutoVerify", false, kIpr, 33, kForced, "noVerify"},
        GateRow{"Activating", "autoVerify", false, "activating", 33, kForced, "noVerify"},
        GateRow{"Installing", "autoVerify", false, "Installing", 14,
                "Current deploy status is Installing. Verify command is not allowed\n", "autoVerify"},
        GateRow{"Idle", "autoVerify", false, "Idle", 14, "Current deploy status is Idle. Verify command is not allowed\n",
                "autoVerify"}),
    [](const testing::TestParamInfo<GateRow> &info) { return std::string(info.param.name); });

// With the status already Activated, VERIFY answers 33 without a word and leaves the marker, the
// recorded component name and Drav alone. Both values are compared to show that it ends before its
// usual clean-up.
TEST_F(Verify, AlreadyActivatedIs33AndTouchesNothing)
{
    m_meta->setString("Settings", "RequestStatus", "Activated");
    m_meta->setString("DWOZUV", "ZUVCompName", "zuv.vnpak");
    std::string console;
    EXPECT_EQ(33, verify(&console, false, false));
    EXPECT_EQ(console, "");
    EXPECT_EQ(root("Verify"), "\"autoVerify\"");
    EXPECT_EQ(root("ZUVCompName"), "\"zuv.vnpak\"");
    EXPECT_EQ(dravRuns(), "");
}

// The first run passes the gate and writes the marker, the boot time and the status. The second
// meets an Activated status, which with "autoVerify" would give 33; the 14 shows that the marker
// is looked at before the status.
TEST_F(Verify, TheForcedPathRecordsTheVerificationAsDone)
{
    std::string console;
    EXPECT_EQ(33, verify(&console, false, true));
    EXPECT_EQ(console, kForced);
    EXPECT_EQ(root("Verify"), "\"noVerify\"");
    // The clock less one hour of uptime. The forced path records the boot time too, so a later
    // deployment compares with the right one.
    EXPECT_EQ(root("LastBootUptime"), "\"20240501091500\"");
    // Read from the store's page, not from the local document, so this proves that the status was
    // passed on.
    EXPECT_EQ(pageBody(kSettings)["RequestStatus"].asString(), "Activated");
    // A second VERIFY is refused as after any verification.
    EXPECT_EQ(14, verify(&console, false, true));
}

// ---- The service that ran only for the verification ----

struct ServiceRow
{
    const char *name;
    const char *mode;
    // What the scripted service manager reports. By the names of the rows, 8 is running, 9
    // stopped, 10 not installed and 13 about to stop.
    int state;
    const char *requestStatus;
    bool removed;
};
void PrintTo(const ServiceRow &row, std::ostream *os) { *os << row.name; }

class VerifyService : public Verify, public testing::WithParamInterface<ServiceRow>
{
};

// The service goes when the mode is on demand, in any case of letters, and its state is running or
// stopped. The result is 33 with or without the removal, so the counter and the console line tell
// the rows apart.
TEST_P(VerifyService, OnDemandRemovesARunningOrStoppedService)
{
    const ServiceRow &row = GetParam();
    m_meta->setString("DWOZUV", "Mode", row.mode);
    m_meta->setString("Settings", "RequestStatus", row.requestStatus);
    std::string console;
    EXPECT_EQ(33, verify(&console, false, true, row.state));
    EXPECT_EQ(m_deregister->runs, row.removed ? 1 : 0);
    EXPECT_EQ(console.find("Stopping and deregistering the service used for autoverification\n") != std::string::npos,
              row.removed)
        << console;
}

// The last row is already Activated, where the verification itself has nothing to do, and still
// expects the service to be removed. In the automatic mode a running service stays.
INSTANTIATE_TEST_SUITE_P(
    Rows, VerifyService,
    testing::Values(ServiceRow{"Running", "ondemand", 8, kIpr, true}, ServiceRow{"Stopped", "OnDemand", 9, kIpr, true},
                    ServiceRow{"NotInstalled", "ondemand", 10, kIpr, false},
                    ServiceRow{"StopPending", "ondemand", 13, kIpr, false},
                    ServiceRow{"AutoMode", "autodeploy", 8, kIpr, false},
                    ServiceRow{"AlreadyActivated", "ondemand", 8, "Activated", true}),
    [](const testing::TestParamInfo<ServiceRow> &info) { return std::string(info.param.name); });

// ---- Reboot detection ----

struct DetectionRow
{
    const char *name;
    const char *lastBootUptime;
    const char *uptime; // the fake's uptime-us at 11:15:00
    // 33 for a reboot found, 1 for none, 80 when the comparison cannot be made or makes no sense.
    int result;
    const char *messageAfter;
    const char *markerAfter;
    const char *console;
    bool reportedToTarvel;
};
void PrintTo(const DetectionRow &row, std::ostream *os) { *os << row.name; }

class RebootDetection : public Verify, public testing::WithParamInterface<DetectionRow>
{
};

// The boot time is the clock less the uptime, and up to five seconds of difference either way
// count as the same boot. At 11:15:00 an uptime of 3594 seconds gives 10:15:06, six seconds after
// the record, so the host has rebooted. 3595 seconds gives 10:15:05 and no reboot. 3606 seconds
// gives 10:14:54, a boot before the recorded one, which is a failure.
TEST_P(RebootDetection, ComparesTheBootTimes)
{
    const DetectionRow &row = GetParam();
    m_clock.setWall(QDateTime(QDate(2024, 5, 1), QTime(11, 15, 0)));
    m_meta->setString("DWOZUV", "LastBootUptime", row.lastBootUptime);
    esxcli("uptime-us", row.uptime);
    std::string console;
    EXPECT_EQ(row.result, verify(&console, false, false));
    EXPECT_EQ(console, row.console);
    EXPECT_EQ(settings("MessageID"), std::string("\"") + row.messageAfter + "\"");
    EXPECT_EQ(root("Verify"), std::string("\"") + row.markerAfter + "\"");
    EXPECT_EQ(tarvelWriteHolds("RebootDetectionFailed"), row.reportedToTarvel);
    if (row.result == 33) {
        EXPECT_EQ(settings("RequestStatus"), "\"Activated\"");
    } else {
        // Without a detected reboot, status and boot record stay as they were and Drav is not
        // started, so VERIFY can simply be run again.
        EXPECT_EQ(settings("RequestStatus"), "\"InstalledPendingReboot\"");
        EXPECT_EQ(root("LastBootUptime"), std::string("\"") + row.lastBootUptime + "\"");
        EXPECT_EQ(dravRuns(), "");
    }
}

// Exactly one hour before the clock of these tests, so an uptime of 3600 seconds would match it to
// the second.
const char kRecord[] = "20240501101500";
const char kDetected[] = "Verification successful\n";
// Without the host's boot time another reboot would not be detected either.
const char kNoBootTime[] = "The boot time of the host cannot be read, so its reboot cannot be detected. Check by hand "
                           "that the host has rebooted, then use -verify force\n";

// An empty or malformed record fails the detection although the uptime is good, and the console
// still gives the usual hint. When the uptime is what fails, is not a number or is zero, the text
// points to the forced path instead. All the failures with 80 are reported to Tarvel, and the
// marker remains "autoVerify".
INSTANTIATE_TEST_SUITE_P(
    Rows, RebootDetection,
    testing::Values(
        DetectionRow{"FourSecondsLater", kRecord, "3596000000", 1, "Seeded", "autoVerify", kHint, false},
        DetectionRow{"FiveSecondsLater", kRecord, "3595000000", 1, "Seeded", "autoVerify", kHint, false},
        DetectionRow{"SixSecondsLater", kRecord, "3594000000", 33, "Success", "noVerify", kDetected, false},
        DetectionRow{"FiveSecondsEarlier", kRecord, "3605000000", 1, "Seeded", "autoVerify", kHint, false},
        DetectionRow{"SixSecondsEarlier", kRecord, "3606000000", 80, "RebootDetectionFailed", "autoVerify", kHint, true},
        DetectionRow{"EmptyRecord", "", "3594000000", 80, "RebootDetectionFailed", "autoVerify", kHint, true},
        DetectionRow{"GarbageRecord", "2024-05-01", "3594000000", 80, "RebootDetectionFailed", "autoVerify", kHint,
                     true},
        DetectionRow{"UptimeFails", kRecord, "error", 80, "RebootDetectionFailed", "autoVerify", kNoBootTime, true},
        DetectionRow{"UptimeGarbage", kRecord, "garbage", 80, "RebootDetectionFailed", "autoVerify", kNoBootTime, true},
        DetectionRow{"UptimeZero", kRecord, "0", 80, "RebootDetectionFailed", "autoVerify", kNoBootTime, true}),
    [](const testing::TestParamInfo<DetectionRow> &info) { return std::string(info.param.name); });

// With no boot time recorded, ACTIVATE records the host's before the reboot
// it asks for, so that the VERIFY after the reboot detects it.
TEST_F(Verify, AnEmptyBootRecordEndsActivatedAfterOneActivateAndOneReboot)
{
    // With the hour of uptime from SetUp the host booted at 10:15:00. This is the value ACTIVATE
    // is expected to record further down.
    m_clock.setWall(QDateTime(QDate(2024, 5, 1), QTime(11, 15, 0)));
    m_meta->setString("DWOZUV", "LastBootUptime", "");
    m_meta->setString("DWOZUV", "Mode", "ondemand");
    m_meta->setString("DWOZUV", "OperationRequestor", "OS Administrator");
    m_meta->setString("Settings", "UpdateSubOperationAllowed", "Ignore");
    // The reboot options have to be in the settings before ACTIVATE runs.
    HSharedPtr options(new CHIntent(QStringLiteral("RebootOptions")));
    options->setString(QStringLiteral("Action"), QStringLiteral("IfNeeded"));
    options->setInt(QStringLiteral("DelaySeconds"), 60);
    options->setString(QStringLiteral("RebootMessage"), QStringLiteral("Rebooting this server"));
    ASSERT_EQ(0, m_meta->setHIntent("Settings", "RebootOptions", options));
    std::string console;
    // An empty record cannot be compared with anything, so the first VERIFY fails the detection
    // although the host's boot time is readable.
    EXPECT_EQ(80, verify(&console, false, false));
    EXPECT_EQ(kHint, console);
    CRebootCommandExecutor activate(false, false, m_meta.get(), false, false);
    zuvtest::OutputCapture capture(1);
    EXPECT_EQ(CRebootCommandExecutor::kRebootAccepted, activate.execute());
    capture.finish();
    // Recorded before the reboot, as 11:15:00 less 3600 seconds. Without this value the VERIFY
    // below would again have nothing to compare and would end in 80.
    EXPECT_EQ(root("LastBootUptime"), "\"20240501101500\"");
    EXPECT_EQ(settings("RequestStatus"), "\"Activating\"");
    // The host comes back from the reboot six seconds after that boot time.
    esxcli("uptime-us", "3594000000");
    EXPECT_EQ(33, verify(&console, false, false));
    EXPECT_EQ(settings("RequestStatus"), "\"Activated\"");
}

TEST_F(Verify, ADetectedRebootRecordsTheNewBootTime)
{
    m_clock.setWall(QDateTime(QDate(2024, 5, 1), QTime(11, 15, 0)));
    m_meta->setString("DWOZUV", "LastBootUptime", kRecord);
    esxcli("uptime-us", "3594000000");
    std::string console;
    EXPECT_EQ(33, verify(&console, false, false));
    // 11:15:00 less 3594 seconds. The new boot time takes the place of the old record, so the next
    // deployment does not count this same reboot again.
    EXPECT_EQ(root("LastBootUptime"), "\"20240501101506\"");
}

// The record equals the host's boot time of 09:15:00, so there is no reboot to find. The marker
// must not stay at "verifying", or the next run would take itself for the continuation of an
// interrupted one.
TEST_F(Verify, AResumedRunThatFindsNoRebootRestoresAutoVerify)
{
    m_meta->setString("DWOZUV", "Verify", "verifying");
    m_meta->setString("DWOZUV", "LastBootUptime", "20240501091500");
    std::string console;
    EXPECT_EQ(1, verify(&console, false, false));
    EXPECT_EQ(root("Verify"), "\"autoVerify\"");
}

// ---- The activation check ----

const char kPendingBothRecheck[] = "[\"a.vnpak=SuccessRebootRequired\",\"b.vnpak=SuccessRebootRequired\"]";

struct CheckRow
{
    const char *name;
    // Chosen by exact text in the test below. An empty or unknown text matches no branch and
    // leaves the staging directory in its passing state, so a mistyped name would run as the plain
    // passing row.
    const char *fault;
    int result;
    const char *statusAfter;
    const char *messageAfter;
    const char *console;
    const char *inventoryAfter;
};
void PrintTo(const CheckRow &row, std::ostream *os) { *os << row.name; }

class ActivationCheck : public Verify, public testing::WithParamInterface<CheckRow>
{
};

// Breaks one thing in the staging directory, then runs VERIFY with the reboot detection skipped.
// Whatever the outcome, the run must end the verification: marker "noVerify", boot time recorded
// and component name emptied.
TEST_P(ActivationCheck, DecidesBetweenActivatedAndActivateFailed)
{
    const CheckRow &row = GetParam();
    const std::string fault = row.fault;
    const std::string staging = m_drav.dravDirectory().toStdString();
    if (fault == "no staging directory")
        m_meta->setString("DWOZUV", "StagingDirectory", "/opt/zuv/tmp/none");
    else if (fault == "empty staging directory" || fault == "relative staging directory") {
        // The update manager as the working directory would hold it: never run.
        fs::create_directories(m_host.work().path() + "/x64");
        // The parent directory itself serves the empty path, staging/x64 the relative one. The
        // program is copied under the names of both layouts, so it would be found and run if
        // either path were resolved from the working directory.
        fs::create_directories(m_host.work().path() + "/staging/x64");
        for (const char *directory : {"/x64/", "/staging/x64/"})
            for (const char *program : {"drav_bin_x64", "dwodrav_bin_x64"})
                fs::copy_file(m_drav.programDirectory() + "/drav_bin_x64", m_host.work().path() + directory + program);
        m_meta->setString("DWOZUV", "StagingDirectory", fault == "empty staging directory" ? "" : "staging");
        // Saved logs give VERIFY a second occasion to run something from the staging directory,
        // and the check at the end wants no such run either.
        m_meta->setBool("Settings", "SaveLogs", true);
    }
    else if (fault == "drav file missing")
        fs::remove(m_drav.programDirectory() + "/dwooncfg");
    else if (fault == "component missing")
        fs::remove(staging + "/b.vnpak");
    else if (fault == "drav does not run")
        fs::permissions(m_drav.programDirectory() + "/drav_bin_x64", fs::perms::owner_read | fs::perms::owner_write);
    else if (fault == "two pending")
        verifyReport(kTwoPending);
    else if (fault == "driver pending") {
        verifyReport(kDriverPending);
        // The driver is in the inventory as well, so the row can show that it becomes "Success"
        // although the report still lists it.
        setInventory({component("a.vnpak", "SuccessRebootRequired"), component("cp041233.exe", "SuccessRebootRequired")});
    } else if (fault == "older layout") {
        // This layout has its programs under other names, hence the renames. The report with two
        // pending components is set on purpose: the row still passes, which shows that the report
        // is not consulted here.
        layDrav(false);
        fs::rename(m_drav.programDirectory() + "/drav_bin_x64", m_drav.programDirectory() + "/dwodrav_bin_x64");
        fs::rename(m_drav.programDirectory() + "/drav_service_x64", m_drav.programDirectory() + "/dwodrav_service_x64");
        verifyReport(kTwoPending);
    } else if (fault == "self-update") {
        // The self-update's own component is in the inventory but not in the staging directory.
        // Without the completed status and the matching component name it would be one more
        // missing file.
        m_meta->setString("DWOZUV", "SelfUpdateStatus", "completed");
        m_meta->setString("DWOZUV", "ZUVCompName", "zuv-2.7.2.vnpak");
        setInventory({component("a.vnpak", "SuccessRebootRequired"), component("zuv-2.7.2.vnpak", "Success")});
    }
    // Always filled, so that the empty value checked after the run is the work of VERIFY and not
    // left from the seeding.
    m_meta->setString("DWOZUV", "ZUVCompName", fault == "self-update" ? "zuv-2.7.2.vnpak" : "left.vnpak");
    std::string console;
    EXPECT_EQ(row.result, verify(&console, true, false));
    EXPECT_EQ(console, row.console);
    EXPECT_EQ(settings("RequestStatus"), std::string("\"") + row.statusAfter + "\"");
    EXPECT_EQ(settings("MessageID"), std::string("\"") + row.messageAfter + "\"");
    EXPECT_EQ(inventoryResults(), row.inventoryAfter);
    EXPECT_EQ(root("Verify"), "\"noVerify\"");
    EXPECT_EQ(root("LastBootUptime"), "\"20240501091500\"") << "the boot time is read on this path too";
    EXPECT_EQ(root("ZUVCompName"), "\"\"");
    // The result of the row is 73, but the additional message is the one built for 74. Its single
    // argument joins the file names of all pending components with commas.
    if (fault == "two pending") {
        const Json::Value messages = pageBody(kSettings)["AdditionalMessageIDs"];
        QString detail;
        CGlobal::buildMessageId(74, &detail);
        EXPECT_EQ(messages[0]["MessageID"].asString(), detail.toStdString()) << zuvtest::compactJson(messages);
        EXPECT_EQ(zuvtest::compactJson(messages[0]["MessageArgs"]), "[\"a.vnpak,b.vnpak\"]");
    }
    if (fault == "empty staging directory" || fault == "relative staging directory") {
        EXPECT_EQ(dravRuns(), "") << "nothing of the working directory runs";
        EXPECT_TRUE(m_drav.gatherlogsRuns().empty());
    }
    // The version check is the one run expected, as it comes before the layout is known.
    if (fault == "older layout") {
        EXPECT_EQ(dravRuns(), "-v ") << "no Drav verification";
    }
}

const char kPendingBoth[] = "[\"a.vnpak=SuccessRebootRequired\",\"b.vnpak=SuccessRebootRequired\"]";
const char kBothActive[] = "[\"a.vnpak=Success\",\"b.vnpak=Success\"]";
// Rows that lack files print nothing on the console; just the status and the message tell of the
// failure.
const char kMissing[] = "";

// Missing or unusable files give 75, components Drav still lists give 73, and in both cases the
// inventory keeps "SuccessRebootRequired". With 33 each waiting component turns to "Success". A
// program that cannot be executed counts as a missing file, not as a failed verification.
INSTANTIATE_TEST_SUITE_P(
    Rows, ActivationCheck,
    testing::Values(
        CheckRow{"NoStagingDirectory", "no staging directory", 75, "ActivateFailed", "ActivationFailedDueToMissingFiles",
                 kMissing, kPendingBoth},
        CheckRow{"EmptyStagingDirectory", "empty staging directory", 75, "ActivateFailed",
                 "ActivationFailedDueToMissingFiles", kMissing, kPendingBoth},
        CheckRow{"RelativeStagingDirectory", "relative staging directory", 75, "ActivateFailed",
                 "ActivationFailedDueToMissingFiles", kMissing, kPendingBoth},
        CheckRow{"DravFileMissing", "drav file missing", 75, "ActivateFailed", "ActivationFailedDueToMissingFiles",
                 kMissing, kPendingBoth},
        CheckRow{"ComponentMissing", "component missing", 75, "ActivateFailed", "ActivationFailedDueToMissingFiles",
                 kMissing, kPendingBoth},
        CheckRow{"DravDoesNotRun", "drav does not run", 75, "ActivateFailed", "ActivationFailedDueToMissingFiles",
                 kMissing, kPendingBoth},
        CheckRow{"TwoStillPending", "two pending", 73, "ActivateFailed", "ActivationFailed", "Verification failed\n",
                 kPendingBoth},
        CheckRow{"Passing", "", 33, "Activated", "Success", "Verification successful\n", kBothActive},
        // A driver a verify may keep listing counts as nothing left to install: active too.
        CheckRow{"PassingWithOnlyAnExcludedDriverListed", "driver pending", 33, "Activated", "Success",
                 "Verification successful\n", "[\"a.vnpak=Success\",\"cp041233.exe=Success\"]"},
        CheckRow{"OlderLayout", "older layout", 33, "Activated", "Success", "Verification successful\n", kBothActive},
        CheckRow{"CompletedSelfUpdate", "self-update", 33, "Activated", "Success", "Verification successful\n",
                 "[\"a.vnpak=Success\",\"zuv-2.7.2.vnpak=Success\"]"}),
    [](const testing::TestParamInfo<CheckRow> &info) { return std::string(info.param.name); });

// The staged update manager is checked right before each of its runs, the
// version check and the verification: when it no longer verifies nothing of
// it runs, 72 is recorded and the request stays where it was, to be verified
// again.
struct RecheckRow
{
    const char *name;
    std::vector<int> checks;  // the answers of the checks in turn
    // The checks VERIFY itself makes up to and including the one that fails. The check before the
    // log gathering is added in the test.
    size_t checked;
    const char *dravRuns;
};
void PrintTo(const RecheckRow &row, std::ostream *os) { *os << row.name; }

class VerifyRecheck : public Verify, public testing::WithParamInterface<RecheckRow>
{
};

// Lets the check fail at the first or the second run of Drav and wants 72 with the deployment left
// open. The same fixture then verifies again with good files and succeeds.
TEST_P(VerifyRecheck, UnverifiedStagedFilesRunNothing)
{
    const RecheckRow &row = GetParam();
    // {1} fails before the version check, so no run is seen. {0, 1} lets the version check pass,
    // which leaves "-v " as the only run, and fails before the verification.
    m_checks->results = row.checks;
    m_meta->setBool("Settings", "SaveLogs", true);
    std::string console;
    EXPECT_EQ(72, verify(&console, true, false));
    EXPECT_EQ(console, "Signature verification of DRAV files failed; Verification not performed\n");
    // Two checks in all for the first row, three for the second. Read before the second
    // verification, because the list goes on growing.
    EXPECT_EQ(row.checked + 1, static_cast<size_t>(m_checks->checked.size())) << "and once by the log gathering";
    EXPECT_EQ(m_drav.dravDirectory(), m_checks->checked.value(0));
    EXPECT_EQ(dravRuns(), row.dravRuns);
    EXPECT_TRUE(m_drav.gatherlogsRuns().empty());
    // Status, inventory and marker together keep the way open: with "noVerify" or a failed status
    // in their place the next VERIFY would not start from the same point.
    EXPECT_EQ(settings("RequestStatus"), "\"InstalledPendingReboot\"");
    EXPECT_EQ(settings("MessageID"), "\"DRAVSecurityVerficationFailed\"");
    EXPECT_EQ(inventoryResults(), kPendingBothRecheck);
    EXPECT_EQ(root("Verify"), "\"autoVerify\"");
    // Sound again: the next verification goes through.
    m_checks->results = {0};
    EXPECT_EQ(33, verify(&console, true, false));
    EXPECT_EQ(settings("RequestStatus"), "\"Activated\"");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VerifyRecheck,
    testing::Values(RecheckRow{"BeforeTheVersionCheck", {1}, 1, ""},
                    RecheckRow{"BeforeTheVerification", {0, 1}, 2, "-v "}),
    [](const testing::TestParamInfo<RecheckRow> &info) { return std::string(info.param.name); });

// When the vital documents cannot be written, VERIFY must not claim success, neither by its result
// nor on the console. Any code but 0 and 33 will do here.
TEST_F(Verify, ActivatedThatCannotBeRecordedIsNoSuccess)
{
    // The documents stay readable from memory; their writes fail.
    ASSERT_EQ(0, ::mount("/opt/zuv/vital", "/opt/zuv/vital", nullptr, MS_BIND, nullptr));
    // Needs a second call, because the kernel ignores the read-only flag while the bind mount is
    // being made; only a remount applies it.
    ASSERT_EQ(0, ::mount(nullptr, "/opt/zuv/vital", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr));
    std::string console;
    // Kept in a variable, so that the directory is writable again before the checks and the
    // tear-down.
    const int result = verify(&console, true, false);
    ::umount("/opt/zuv/vital");
    EXPECT_NE(0, result);
    EXPECT_NE(33, result);
    EXPECT_EQ(console.find("Verification successful"), std::string::npos) << console;
}

// With the detection skipped an unreadable uptime does not hinder the activation, so the result is
// still 33. The old record is emptied, not kept, since it would no longer describe the running
// boot.
TEST_F(Verify, AnUnreadableBootTimeIsWrittenEmpty)
{
    esxcli("uptime-us", "error");
    std::string console;
    EXPECT_EQ(33, verify(&console, true, false));
    EXPECT_EQ(root("LastBootUptime"), "\"\"");
}

TEST_F(Verify, SavedLogsAreGatheredWithTheVerifyPrefix)
{
    m_meta->setBool("Settings", "SaveLogs", true);
    std::string console;
    EXPECT_EQ(33, verify(&console, true, false));
    EXPECT_EQ(m_drav.gatherlogsRuns().size(), 1u);
    bool found = false;
    // The search is tied to position 0, so this asks for names that begin with the prefix. One
    // such entry is enough; other logs may lie beside it.
    for (const std::string &name : zuvtest::directoryEntries(CDWODRAVAdapter::gatherlogsLogDirectory().toStdString()))
        found = found || name.rfind("Verify_", 0) == 0;
    EXPECT_TRUE(found);
}

// Puts the force parameter second and with a capital letter, so the factory must look through all
// parameters and not depend on case.
TEST_F(Verify, TheFactoryBuildsVerifyWithForceFromAnyParameter)
{
    CCommandExecutorFactory factory(m_meta.get(), m_adapter.get(), m_vsq.get(), false, false, true, false);
    HSharedPtr other(new CHIntent());
    other->setString(QStringLiteral("parameter_name"), QStringLiteral("other"));
    HSharedPtr force(new CHIntent());
    force->setString(QStringLiteral("parameter_name"), QStringLiteral("Force"));
    QSharedPointer<CCommandExecutor> executor;
    ASSERT_TRUE(factory.createCommandExecutor(17, {other, force}, &executor, false));
    // The factory hands back the base type; the cast proves that command 17 has given the VERIFY
    // executor and not some other one.
    ASSERT_NE(nullptr, dynamic_cast<CVerifyCommandExecutor *>(executor.data()));
    // This executor is built without the fixture's scripted manager and checks. That it ends in 33
    // with no Drav run shows that the force flag has reached it.
    EXPECT_EQ(33, executor->execute());
    EXPECT_EQ(settings("RequestStatus"), "\"Activated\"");
    EXPECT_EQ(dravRuns(), "") << "forced";
}

} // namespace
