// labels: sim
// Virtual media, the connection test, the certificate-login state and the
// store-access diagnostics through the store adapter against the simulated
// processor; request bodies are read back from its request log. The
// diagnostics run in child processes, since they print once per process.
#include "vsqadapter.h"

#include "global.h"
#include "logger.h"

#include "support/loglines.h"
#include "support/qmxsim.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/simjson.h"
#include "support/tempdir.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Each test steers the simulated processor through its control commands, calls one adapter method,
// and compares three views of the outcome: the return code, the requests the processor logged and
// the adapter's own log lines. The Media fixture holds one static simulator, which is started and
// stopped for each suite and put back to a known state before each test. The parameterised
// fixtures and Download build on it. The pause hook, the lock limit and the recorded download
// waits are process-wide state, so the fixtures set them up and put them back around each test.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::parseJson;
using zuvtest::hasLine;
using zuvtest::QmxSim;

constexpr char kMedia1[] = "/redfish/v1/Managers/1/VirtualMedia/1/";
constexpr char kMedia2[] = "/redfish/v1/Managers/1/VirtualMedia/2/";
constexpr char kCertificateAuthentication[] = "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/";
constexpr char kImage[] = "http://depot.example/images/baseline.iso";

// Takes the place of the adapter's pauses, so that tests with lasting faults run through repeated
// attempts without spending real time.
void noWait(int) {}

// Base of every fixture here. Google Test runs the two static suite functions again for each
// derived suite, so they all start and stop the same simulator object in turn.
class Media : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(s_sim.start(), "") << QmxSim::output(); }
    static void TearDownTestSuite() { s_sim.stop(); }

    // The simulator outlives a single test, and some tests change its security state or firmware.
    // Without these resets a later test would start from what the one before it left behind.
    void SetUp() override
    {
        ASSERT_TRUE(s_sim.ctl({"redfish-reset"}));
        ASSERT_TRUE(s_sim.ctl({"set", "security", "3"}));
        ASSERT_TRUE(s_sim.ctl({"firmware", "5", "2.10"}));
        QDir().mkpath("/opt/zuv/tmp");
        CGlobal::initTempDirectory();
        // The hook is a static setting of the adapter class, so it also covers adapters that a
        // test creates later on.
        CVSQAdapter::setSleepFunction(noWait);
    }

    // Clears the static hook, which would otherwise outlive the test that set it.
    void TearDown() override { CVSQAdapter::setSleepFunction(nullptr); }

    // Keeps the order of the log, so index 0 is the first request of that method since the log was
    // last cleared.
    std::vector<Json::Value> requests(const std::string &method) const
    {
        std::vector<Json::Value> entries;
        for (const Json::Value &entry : zuvtest::requestLog(s_sim)) {
            if (entry["method"].asString() == method)
                entries.push_back(entry);
        }
        return entries;
    }

    // Asks the simulator directly instead of the adapter, so a fault in the adapter's own reading
    // cannot hide a wrong device state. The page comes in an envelope that holds the ETag beside
    // the body.
    Json::Value device(const char *path) const { return parseJson(s_sim.ctlOut({"redfish-page", path}))["body"]; }
    // A fatal assertion ends only the function it stands in, so a failure here is recorded but the
    // calling test goes on.
    void clearLog() { ASSERT_TRUE(s_sim.ctl({"redfish-log", "clear"})); }

    static QmxSim s_sim;
    zuvtest::LogLines m_log;
};

QmxSim Media::s_sim;

// ---- Insert and eject ----

struct InsertCase
{
    const char *name;
    const char *mediaType;
    // Selects the vendor section's name in the body: "Fyx" when true, "Dwo" when false.
    bool vyr10;
    // The page that the PATCH must reach: DVD and CD belong to device 2, floppy to device 1.
    const char *device;
    const char *body; // the PATCH's JSON, exactly
};

// Google Test finds this by the parameter's type and prints the case name instead of the raw bytes
// of the struct.
void PrintTo(const InsertCase &c, std::ostream *os) { *os << c.name; }

class Insert : public Media, public testing::WithParamInterface<InsertCase> {};

TEST_P(Insert, SendsTheImageAndTheVendorSectionOnlyForDvd)
{
    CVSQAdapter adapter("", false, GetParam().vyr10);
    // Cleared after the adapter is built, so that only requests made by the insert itself are
    // counted.
    clearLog();
    QString etag;
    ASSERT_EQ(0, adapter.insertVirtualMediaImage(kImage, GetParam().mediaType, &etag));
    const std::vector<Json::Value> patches = requests("PATCH");
    // A second PATCH would mean that a successful insert was repeated.
    ASSERT_EQ(1u, patches.size());
    EXPECT_EQ(GetParam().device, patches[0]["path"].asString());
    // Both sides are parsed before they are compared, so spacing and member order do not matter,
    // while a missing or additional member does.
    EXPECT_EQ(parseJson(GetParam().body), patches[0]["json"]) << patches[0]["body"].asString();
    const Json::Value stored = device(GetParam().device);
    EXPECT_TRUE(stored["Inserted"].asBool());
    EXPECT_EQ(kImage, stored["Image"].asString());
    // The simulator reports the ETag in its header form, the adapter without the weak mark and the
    // quotes: W/"ab" has to arrive as ab.
    EXPECT_EQ(QString::fromStdString(parseJson(s_sim.ctlOut({"redfish-page", GetParam().device}))["etag"].asString())
                  .remove("W/")
                  .remove('"'),
              etag)
        << "the device as read back";
    EXPECT_TRUE(adapter.isVirtualMediaInserted(GetParam().mediaType, &etag));
}

// The first three rows differ in letter case and in the section name. The CD row goes to the same
// device as a DVD but must carry no Oem section, so the section depends on the media type asked
// for and not on the device.
INSTANTIATE_TEST_SUITE_P(
    Table, Insert,
    testing::Values(
        InsertCase{"Dvd", "DVD", true, kMedia2,
                   R"({"Image": "http://depot.example/images/baseline.iso", "Oem": {"Fyx": {"BootOnNextServerReset": false}}})"},
        InsertCase{"DvdLowerCase", "dvd", true, kMedia2,
                   R"({"Image": "http://depot.example/images/baseline.iso", "Oem": {"Fyx": {"BootOnNextServerReset": false}}})"},
        InsertCase{"DvdLegacy", "Dvd", false, kMedia2,
                   R"({"Image": "http://depot.example/images/baseline.iso", "Oem": {"Dwo": {"BootOnNextServerReset": false}}})"},
        InsertCase{"Cd", "CD", true, kMedia2, R"({"Image": "http://depot.example/images/baseline.iso"})"},
        InsertCase{"Floppy", "Floppy", true, kMedia1, R"({"Image": "http://depot.example/images/baseline.iso"})"}),
    [](const testing::TestParamInfo<InsertCase> &info) { return std::string(info.param.name); });

TEST_F(Media, EjectSendsImageNullAndTheDeviceIsEmptyAgain)
{
    CVSQAdapter adapter("", false, true);
    QString etag;
    ASSERT_EQ(0, adapter.insertVirtualMediaImage(kImage, "DVD", &etag));
    // Drops the PATCH of the insert above, which would otherwise be counted with that of the
    // eject.
    clearLog();
    EXPECT_EQ(0, adapter.ejectVirtualMedia("DVD"));
    const std::vector<Json::Value> patches = requests("PATCH");
    ASSERT_EQ(1u, patches.size());
    EXPECT_EQ(kMedia2, patches[0]["path"].asString());
    Json::Value expected(Json::objectValue);
    // A default Json::Value is JSON null, so the expected body is {"Image": null}. An empty object
    // would not compare equal to it.
    expected["Image"] = Json::Value();
    EXPECT_EQ(expected, patches[0]["json"]) << patches[0]["body"].asString();
    EXPECT_FALSE(device(kMedia2)["Inserted"].asBool());
    EXPECT_FALSE(adapter.isVirtualMediaInserted("DVD", &etag));
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Qmx Virtual media is mounted :NO"));
}

// The processor's own user inserted media: the agent sees it.
TEST_F(Media, InsertedStateIsTheDevicesOwn)
{
    CVSQAdapter adapter("", false, true);
    // Inserted through the simulator, so the adapter has no memory of its own to answer from and
    // must read the device.
    ASSERT_TRUE(s_sim.ctl({"redfish-vmedia", "insert", "1", "http://elsewhere/floppy.img"}));
    QString etag;
    EXPECT_TRUE(adapter.isVirtualMediaInserted("Floppy", &etag));
    EXPECT_FALSE(adapter.isVirtualMediaInserted("DVD", &etag)) << "the DVD device is another one";
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Qmx Virtual media is mounted :YES"));

    // The adapter asks for this page with capitals and a closing slash, as the log line below
    // shows; the fault's pattern is written in lower case without the slash.
    ASSERT_TRUE(s_sim.ctl({"redfish-fault", "GET", "/redfish/v1/managers/1/virtualmedia/1", "status", "500", "3"}));
    // Removes the lines of the successful reads, so that the search below sees only those of the
    // failed one.
    m_log.clear();
    EXPECT_FALSE(adapter.isVirtualMediaInserted("Floppy", &etag)) << "an unreadable device is not inserted";
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO GET REST call error code = 17 for /redfish/v1/Managers/1/VirtualMedia/1/"));
}

struct BusyCase
{
    const char *name;
    const char *status;
    const char *body; // empty: the processor's own busy answer
    // The adapter's return code, which is 28 only when the connection limit is recognised.
    int expected;
};

void PrintTo(const BusyCase &c, std::ostream *os) { *os << c.name; }

class Busy : public Media, public testing::WithParamInterface<BusyCase> {};

TEST_P(Busy, ConnectionLimitIsTwentyEight)
{
    CVSQAdapter adapter("", false, true);
    if (GetParam().body[0] == '\0') {
        ASSERT_TRUE(s_sim.ctl({"redfish-vmedia", "busy", "on"}));
    } else {
        // Status and body are two separate faults on the same request; together they form the one
        // refusal that the adapter gets.
        ASSERT_TRUE(s_sim.ctl({"redfish-fault", "PATCH", "/redfish/v1/managers/1/virtualmedia/2", "status",
                               GetParam().status, "0"}));
        ASSERT_TRUE(
            s_sim.ctl({"redfish-fault", "PATCH", "/redfish/v1/managers/1/virtualmedia/2", "body", GetParam().body, "0"}));
    }
    QString etag;
    EXPECT_EQ(GetParam().expected, adapter.insertVirtualMediaImage(kImage, "DVD", &etag));
    EXPECT_FALSE(device(kMedia2)["Inserted"].asBool());
}

// Code 28 needs both the status 400 and the limit's text, in any letter case. Status 400 with
// another text gives 20, and the limit's text with status 500 gives 17.
INSTANTIATE_TEST_SUITE_P(
    Table, Busy,
    testing::Values(
        BusyCase{"ProcessorBusy", "400", "", 28},
        BusyCase{"OtherLetterCase", "400",
                 R"({"error": {"message": "MAXIMUM NUMBER OF CONNECTIONS ARE ALREADY ESTABLISHED."}})", 28},
        BusyCase{"OtherBadRequest", "400", R"({"error": {"message": "The property Image is not valid."}})", 20},
        BusyCase{"LimitTextWithServerError", "500",
                 R"({"error": {"message": "Maximum number of connections are already established."}})", 17}),
    [](const testing::TestParamInfo<BusyCase> &info) { return std::string(info.param.name); });

TEST_F(Media, NoDevicePathSendsNothing)
{
    // No device serves a DVD.
    ASSERT_TRUE(s_sim.ctl({"redfish-patch", kMedia2, R"({"MediaTypes": ["CD"]})"}));
    CVSQAdapter adapter("", false, true);
    clearLog();
    QString etag;
    // Writing calls report the missing device as 1, while the query below can only answer false.
    EXPECT_EQ(1, adapter.insertVirtualMediaImage(kImage, "DVD", &etag));
    EXPECT_EQ(1, adapter.ejectVirtualMedia("DVD"));
    EXPECT_FALSE(adapter.isVirtualMediaInserted("DVD", &etag));
    EXPECT_TRUE(requests("PATCH").empty());
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Not able to retreive the virtual media path"));
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Unable to get Virtual Media path"));
}

// ---- Connection test and certificate login ----

TEST_F(Media, ConnectionTestUsesTheCredentialsJustApplied)
{
    // The account is entered in two places, for the Redfish service and for the security state,
    // before authentication is switched on and the security state is raised.
    ASSERT_TRUE(s_sim.ctl({"redfish-user", "admin", "pw"}));
    ASSERT_TRUE(s_sim.ctl({"security", "user", "admin", "pw", "255"}));
    ASSERT_TRUE(s_sim.ctl({"redfish-auth", "on"}));
    ASSERT_TRUE(s_sim.ctl({"set", "security", "4"}));
    QString etag;
    {
        // The adapter with the wrong password lives in its own block, so it is gone before the one
        // with the right password is created.
        CVSQAdapter adapter("", false, true);
        adapter.setQmxCredentials("admin", "wrong");
        EXPECT_FALSE(adapter.testQmxConnection(&etag));
    }
    CVSQAdapter adapter("", false, true);
    adapter.setQmxCredentials("admin", "pw");
    EXPECT_TRUE(adapter.testQmxConnection(&etag));
    // The credentials are still right here: a failing managers page alone is enough to make the
    // test answer false.
    ASSERT_TRUE(s_sim.ctl({"redfish-fault", "GET", "/redfish/v1/managers", "status", "404", "3"}));
    EXPECT_FALSE(adapter.testQmxConnection(&etag));
}

TEST_F(Media, CertificateLoginState)
{
    CVSQAdapter adapter("", false, false); // the same path on every system
    for (const auto &flags : {std::make_pair(true, false), std::make_pair(false, true), std::make_pair(true, true)}) {
        Json::Value patch(Json::objectValue);
        patch["CertificateLoginEnabled"] = flags.first;
        patch["StrictCACModeEnabled"] = flags.second;
        ASSERT_TRUE(s_sim.ctl({"redfish-patch", kCertificateAuthentication, Json::FastWriter().write(patch)}));
        // Each flag starts as the opposite of what is expected. For the pair (true, false) login
        // starts false and strict starts true, so a call that wrote nothing would fail both
        // checks.
        bool login = !flags.first;
        bool strict = !flags.second;
        EXPECT_EQ(0, adapter.getCertificateAuthenticationState(&login, &strict));
        EXPECT_EQ(flags.first, login);
        EXPECT_EQ(flags.second, strict);
    }
    // Only the last pair, (true, true), can produce this line.
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO isCertificateLoginEnabled is - 1 and isStrictCACModeEnabled is - 1"));
}

struct UnreadableCase
{
    const char *name;
    // Kind and argument go straight into the simulator's fault command: a status to answer with,
    // or a body to send.
    const char *kind;
    const char *argument;
    int expected;
};

void PrintTo(const UnreadableCase &c, std::ostream *os) { *os << c.name; }

class CertificateLoginUnreadable : public Media, public testing::WithParamInterface<UnreadableCase> {};

TEST_P(CertificateLoginUnreadable, LeavesTheFlags)
{
    CVSQAdapter adapter("", false, true);
    const std::string pattern = "/redfish/v1/managers/1/securityservice/certificateauthentication";
    ASSERT_TRUE(s_sim.ctl({"redfish-fault", "GET", pattern, GetParam().kind, GetParam().argument, "0"}));
    // Both flags start true, so a read that failed but still cleared one of them would show.
    bool login = true;
    bool strict = true;
    EXPECT_EQ(GetParam().expected, adapter.getCertificateAuthenticationState(&login, &strict));
    EXPECT_TRUE(login && strict);
}

// The codes tell the failures apart: a missing page gives 71 and text that is no JSON gives 22.
// JSON that breaks off and an object without the members both give 1.
INSTANTIATE_TEST_SUITE_P(Table, CertificateLoginUnreadable,
                         testing::Values(UnreadableCase{"Missing", "status", "404", 71},
                                         UnreadableCase{"NoJson", "body", "certificate login is off", 22},
                                         UnreadableCase{"BrokenJson", "body", "{\"CertificateLoginEnabled\": tru", 1},
                                         UnreadableCase{"EmptyObject", "body", "{}", 1}),
                         [](const testing::TestParamInfo<UnreadableCase> &info) { return std::string(info.param.name); });

// ---- Access diagnostics ----

constexpr char kConfigurationLine[] = "The configuration changes for the command will be saved once the details are provided\n";

struct DiagnosticsCase
{
    const char *name;
    const char *generation;
    const char *version;
    // Written as "present" or "absent" into the scenario directory of the child process.
    bool driver;
    bool vyr10;
    // Whether the service's PID file exists while the child runs.
    bool service;
    const char *security;
    const char *message;
};

void PrintTo(const DiagnosticsCase &c, std::ostream *os) { *os << c.name; }

class Diagnostics : public Media, public testing::WithParamInterface<DiagnosticsCase>
{
protected:
    // What a fresh process prints when its store accesses fail twice, through
    // two adapters.
    std::string printedByAProcess()
    {
        zuvtest::TempDir dir;
        const std::string out = dir.file("stdout");
        std::ofstream(dir.file("qmx-driver")) << (GetParam().driver ? "present" : "absent");
        // The child gets a copy of the stdio buffer. Text still waiting in it would be flushed
        // into the child's output file and spoil the exact comparison.
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // Descriptor 1 itself is replaced, so what the adapter prints through stdio ends up in
            // the file.
            if (fd < 0 || ::dup2(fd, 1) < 0)
                ::_exit(2);
            // The simulator's commands come first in PATH and so are found before the system's
            // own. The setting is made in the child only and does not reach the tests that follow.
            const std::string path = zuvtest::sourceDir() + "/sim/bin:" + std::getenv("PATH");
            ::setenv("PATH", path.c_str(), 1);
            ::setenv("ZUV_SCENARIO_DIR", dir.path().c_str(), 1);
            // Three calls on two adapters must print one message, so the "already printed" state
            // has to belong to the process and not to the object.
            CVSQAdapter first("", false, GetParam().vyr10);
            first.showQmxAccessDiagnostics();
            first.showQmxAccessDiagnostics();
            CVSQAdapter second("", false, GetParam().vyr10);
            second.showQmxAccessDiagnostics();
            // _exit does not flush stdio buffers, so without this the file could stay empty.
            std::fflush(stdout);
            ::_exit(0);
        }
        int status = -1;
        ::waitpid(child, &status, 0);
        // Exit code 2 means that the output could not be redirected; a signal or any other code
        // fails here as well.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::ifstream in(out);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_P(Diagnostics, OneMessageOncePerProcess)
{
    ASSERT_TRUE(s_sim.ctl({"firmware", GetParam().generation, GetParam().version}));
    ASSERT_TRUE(s_sim.ctl({"set", "security", GetParam().security}));
    QDir().mkpath("/var/run/vmware");
    // Removed first, so that a file left by an earlier run cannot pass for a running service.
    QFile::remove(CGlobal::kServicePidFile);
    if (GetParam().service)
        std::ofstream(CGlobal::kServicePidFile) << "4242\n";
    // The whole output is compared, so a repeated message fails just as a wrong one does.
    EXPECT_EQ(std::string(GetParam().message) + "\n" + kConfigurationLine, printedByAProcess());
    QFile::remove(CGlobal::kServicePidFile);
}

// The first row fails on version, driver, service and security at once, and the version message
// wins. Version 2.29 is refused and 2.30 passes for generation 4, yet the generation 5 rows with
// 2.10 get past that check, so the minimum depends on the generation.
INSTANTIATE_TEST_SUITE_P(
    Table, Diagnostics,
    testing::Values(
        // Too old comes before every other check.
        DiagnosticsCase{"TooOld", "4", "2.29", false, true, false, "4",
                        "Current Qmx version is less than v2.30. Upgrade Qmx firmware to v2.30 or higher"},
        DiagnosticsCase{"NoDriver", "4", "2.30", false, true, true, "3",
                        "Qmx Channel Interface Driver is not installed; ZUV cannot function with out Qmx Channel "
                        "Interface Driver"},
        DiagnosticsCase{"Legacy", "5", "2.10", true, false, true, "4",
                        "Unable to read Qmx version details. Ensure that Qmx version is v2.30 or higher"},
        DiagnosticsCase{"ServiceNotRunning", "5", "2.10", true, true, false, "4",
                        "ZUV service is not running. Execute '/etc/init.d/zuv restart' and retry the command."},
        DiagnosticsCase{"Production", "5", "2.10", true, true, true, "3",
                        "Communication to Qmx failed. If Qmx is configured in any of the higher security modes, then "
                        "use zuv -set qmxusername=<username> qmxpassword=<password> to set the Qmx credentials. If "
                        "Qmx is in CAC mode, then use zuv -addcertificate <path_to_certificate_file> to set the "
                        "certificate details"},
        DiagnosticsCase{"UnknownSecurityState", "5", "2.10", true, true, true, "7",
                        "Communication to Qmx failed. If Qmx is configured in any of the higher security modes, then "
                        "use zuv -set qmxusername=<username> qmxpassword=<password> to set the Qmx credentials. If "
                        "Qmx is in CAC mode, then use zuv -addcertificate <path_to_certificate_file> to set the "
                        "certificate details"},
        DiagnosticsCase{"HighSecurity", "5", "2.10", true, true, true, "4",
                        "Qmx is in a higher security mode. ZUV needs credentials to communicate with Qmx. Use zuv "
                        "-set qmxusername=<username> qmxpassword=<password> to set the Qmx credentials. If Qmx is in "
                        "CAC mode, then use zuv -addcertificate <path_to_certificate_file> to set the certificate "
                        "details"}),
    [](const testing::TestParamInfo<DiagnosticsCase> &info) { return std::string(info.param.name); });

// ---- Component download ----

std::vector<int> g_downloadWaits;
// The hook is handed nothing but the milliseconds, so the waits are collected in a global instead
// of the fixture.
void recordDownloadWait(int milliseconds)
{
    g_downloadWaits.push_back(milliseconds);
}

class Download : public Media
{
protected:
    void SetUp() override
    {
        // Has to come first: the base set-up installs noWait, which would replace the recorder set
        // below.
        Media::SetUp();
        ASSERT_TRUE(s_sim.ctl({"repo", "dir", m_repo.path()}));
        // Switches off a broken transfer that an earlier test may have asked for.
        ASSERT_TRUE(s_sim.ctl({"repo", "failafter", "-1"}));
        zuvtest::writeFile(m_repo.file("cp050001.zip"), zuvtest::bytePattern(30000, 7));
        g_downloadWaits.clear();
        CVSQAdapter::setSleepFunction(recordDownloadWait);
    }

    void TearDown() override
    {
        // The limit is static too, and one of the tests below shortens it.
        CVSQAdapter::setLockWaitLimit(CVSQAdapter::kLockWaitLimitMs);
        Media::TearDown();
    }

    zuvtest::TempDir m_repo;
    zuvtest::TempDir m_target;
};

TEST_F(Download, ComponentArrivesWholeAndNothingIsReadBack)
{
    CVSQAdapter adapter("", false, true);
    clearLog();
    const std::string destination = m_target.file("cp050001.zip");
    EXPECT_EQ(0, adapter.downloadComponent("cp050001.zip", QString::fromStdString(destination)));
    EXPECT_EQ(0, zuvtest::runShell("cmp " + m_repo.file("cp050001.zip") + " " + destination));
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Performing component download from cp050001.zip to path " + destination));
    EXPECT_TRUE(zuvtest::requestLog(s_sim).empty()) << "no store page is read after it";
    EXPECT_TRUE(g_downloadWaits.empty());
}

// Another of the agent's processes (an idle service) holding every other
// device node: the download goes through the session's own channel and needs
// none of them.
TEST_F(Download, OtherProcessesHoldingEveryOtherNodeDoNotStopIt)
{
    CVSQAdapter adapter("", false, true);
    QByteArray response;
    QString etag;
    // Makes the adapter open its channel first. The loop below would otherwise be able to take the
    // node that the session needs.
    ASSERT_EQ(0, adapter.executeRestCall("rawget", "/redfish/v1/", &response, QString(), &etag));
    std::vector<int> held;
    for (int node = 0; node < 24; ++node) {
        const std::string path = "/vmfs/devices/char/vmkdriver/dwoqmx-d0ccb" + std::to_string(node);
        // A node that cannot be opened is passed over, among them the one that the session has in
        // use.
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0)
            held.push_back(fd);
    }
    ASSERT_FALSE(held.empty()) << "the session's channel was the only node";
    const std::string destination = m_target.file("cp050001.zip");
    const int result = adapter.downloadComponent("cp050001.zip", QString::fromStdString(destination));
    // Closed before the results are checked, so the nodes are free again for the tests that
    // follow.
    for (int fd : held)
        ::close(fd);
    EXPECT_EQ(0, result);
    EXPECT_EQ(0, zuvtest::runShell("cmp " + m_repo.file("cp050001.zip") + " " + destination));
    EXPECT_TRUE(g_downloadWaits.empty());
}

TEST_F(Download, BrokenDownloadIsTriedAgainAfterTwoSeconds)
{
    // The repository breaks off the next transfer once.
    ASSERT_TRUE(s_sim.ctl({"repo", "failafter", "0"}));
    CVSQAdapter adapter("", false, true);
    const std::string destination = m_target.file("cp050001.zip");
    EXPECT_EQ(0, adapter.downloadComponent("cp050001.zip", QString::fromStdString(destination)));
    // One wait of 2000 ms stands for one failed attempt followed by a good one.
    EXPECT_EQ(std::vector<int>{2000}, g_downloadWaits);
    EXPECT_EQ(0, zuvtest::runShell("cmp " + m_repo.file("cp050001.zip") + " " + destination));
}

TEST_F(Download, MissingComponentIsTriedThreeTimesAndLeavesNoFile)
{
    CVSQAdapter adapter("", false, true);
    EXPECT_EQ(1, adapter.downloadComponent("cp099999.zip", QString::fromStdString(m_target.file("cp099999.zip"))));
    // Three waits for three attempts: the pause follows the last failure as well.
    EXPECT_EQ((std::vector<int>{2000, 2000, 2000}), g_downloadWaits);
    const std::vector<std::string> lines = m_log.lines();
    EXPECT_EQ(3, std::count(lines.begin(), lines.end(),
                            "ERROR Error while downloading component cp099999.zip from repository"));
    EXPECT_EQ(std::vector<std::string>{}, zuvtest::directoryEntries(m_target.path()));
}

TEST_F(Download, WithoutTheLockNothingIsFetched)
{
    CVSQAdapter adapter("", false, true);
    // At 300 ms the adapter gives up long before the holder below ends its sleep of two seconds.
    CVSQAdapter::setLockWaitLimit(300);
    const std::string before = s_sim.ctlOut({"repo", "stats"});
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::execlp("sh", "sh", "-c", "exec flock -x /opt/zuv/tmp/qmxrest.lock sleep 2", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    // While the probe succeeds the lock is still free, so the loop goes on for up to 200 rounds of
    // 10 ms. Without it the download could start before the holder has the lock.
    for (int i = 0; i < 200 && std::system("flock -n /opt/zuv/tmp/qmxrest.lock true") == 0; ++i)
        ::usleep(10000);
    EXPECT_EQ(1, adapter.downloadComponent("cp050001.zip", QString::fromStdString(m_target.file("cp050001.zip"))));
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(hasLine(m_log.lines(), "ERROR Unable to lock qmxrest.lock"));
    EXPECT_EQ(before, s_sim.ctlOut({"repo", "stats"})) << "the repository was not asked";
    EXPECT_EQ(std::vector<std::string>{}, zuvtest::directoryEntries(m_target.path()));
}

} // namespace

namespace {

// The text "null" would go out as JSON null, an eject.
TEST_F(Media, ImageUrlNullInAnyCaseIsRefusedBeforeAnyRequest)
{
    CVSQAdapter adapter("", false, true);
    QString etag;
    // Puts a real image in place first, so that an eject sent by mistake would be seen at the end.
    ASSERT_EQ(0, adapter.insertVirtualMediaImage(kImage, "DVD", &etag));
    for (const char *url : {"null", "NULL", "Null"}) {
        clearLog();
        EXPECT_EQ(1, adapter.insertVirtualMediaImage(url, "DVD", &etag)) << url;
        EXPECT_TRUE(requests("PATCH").empty()) << url;
        // Not even the device is looked up, so the refusal comes before the search for its path.
        EXPECT_TRUE(requests("GET").empty()) << url;
    }
    EXPECT_TRUE(device(kMedia2)["Inserted"].asBool()) << "the image stays inserted";
}

} // namespace
