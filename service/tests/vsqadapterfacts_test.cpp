// labels: sim
// The processor's facts through the store adapter against the simulated
// processor: the minimum-version table, the security state, the TPM flag,
// the clock, the lock every fact reader takes, and the virtual-media device
// lookup with its cache per media type, in both store layouts.
#include "vsqadapter.h"

#include "dwosrv/smbios.h"
#include "global.h"
#include "logger.h"

#include "support/loglines.h"
#include "support/qmxsim.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/simjson.h"
#include "support/tempdir.h"

#include <QDir>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The tests create and lock files under the fixed path /opt/zuv/tmp, so they need an environment
// where that path is theirs to change.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::parseJson;
using zuvtest::anyLineHas;
using zuvtest::hasLine;
using zuvtest::QmxSim;

// In the simulator's default state device 1 serves Floppy and USBStick, device 2 serves CD and
// DVD. The closing slash counts, because returned paths are compared as whole strings.
constexpr char kMedia1[] = "/redfish/v1/Managers/1/VirtualMedia/1/";
constexpr char kMedia2[] = "/redfish/v1/Managers/1/VirtualMedia/2/";

void noWait(int) {}

// One simulator serves a whole suite, so SetUp puts it back to a known state before each test. The
// two parameterized fixtures derive from this class and share the same s_sim; gtest runs the suite
// setup and teardown for each suite, so the simulator is started and stopped several times in one
// process.
class Facts : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(s_sim.start(), "") << QmxSim::output(); }
    static void TearDownTestSuite() { s_sim.stop(); }

    void SetUp() override
    {
        ASSERT_TRUE(s_sim.ctl({"redfish-reset"}));
        ASSERT_TRUE(s_sim.ctl({"fault", "clear"}));
        // The baseline is state 3, "Production" in the table below, and generation 5 at 2.10,
        // which passes the version check. Tests that need something else override it before they
        // read.
        ASSERT_TRUE(s_sim.ctl({"set", "security", "3"}));
        ASSERT_TRUE(s_sim.ctl({"firmware", "5", "2.10"}));
        QDir().mkpath("/opt/zuv/tmp");
        CGlobal::initTempDirectory();
        // The sleep function and the lock limit are static, so they act on every adapter in the
        // process, not just on one test's.
        CVSQAdapter::setSleepFunction(noWait);
        CVSQAdapter::setLockWaitLimit(CVSQAdapter::kLockWaitLimitMs);
    }

    // Runs even after a failed ASSERT in the test body, so a shortened lock limit cannot leak into
    // the next test.
    void TearDown() override
    {
        CVSQAdapter::setSleepFunction(nullptr);
        CVSQAdapter::setLockWaitLimit(CVSQAdapter::kLockWaitLimitMs);
    }

    // The GET paths of the request log since the last clear.
    std::vector<std::string> gets() const
    {
        std::vector<std::string> paths;
        for (const Json::Value &entry : zuvtest::requestLog(s_sim)) {
            if (entry["method"].asString() == "GET")
                paths.push_back(entry["path"].asString());
        }
        return paths;
    }

    // A failed ASSERT in here leaves only this helper: the failure is recorded, but the calling
    // test goes on.
    void clearLog() { ASSERT_TRUE(s_sim.ctl({"redfish-log", "clear"})); }

    static QmxSim s_sim;
    zuvtest::LogLines m_log;
};

QmxSim Facts::s_sim;

// ---- Minimum version ----

struct VersionCase
{
    const char *name;
    const char *generation;
    const char *version;
    // 0 means new enough, 24 too old and 1 a failed read. The 2.30 threshold bears on generation 4
    // alone: 2.29 gives 24 there, while generation 5 passes at 1.00. The 10.00 row guards against
    // comparing as text, where "10.00" would sort before "2.30".
    int expected;
};

// gtest finds this by argument type and prints the case name in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const VersionCase &c, std::ostream *os) { *os << c.name; }

class MinimumVersion : public Facts, public testing::WithParamInterface<VersionCase> {};

TEST_P(MinimumVersion, FromTheProcessorsVersionText)
{
    ASSERT_TRUE(s_sim.ctl({"firmware", GetParam().generation, GetParam().version}));
    CVSQAdapter adapter("", false, true);
    EXPECT_EQ(GetParam().expected, adapter.checkQmxMinimumVersion());
}

// Generations the version text does not accept (3, 6) are a failed read,
// never "too old".
INSTANTIATE_TEST_SUITE_P(Table, MinimumVersion,
                         testing::Values(VersionCase{"Gen4At230", "4", "2.30", 0},
                                         VersionCase{"Gen4At229", "4", "2.29", 24},
                                         VersionCase{"Gen4At231", "4", "2.31", 0},
                                         VersionCase{"Gen4At105", "4", "1.05", 24},
                                         VersionCase{"Gen4At1000", "4", "10.00", 0},
                                         VersionCase{"Gen5At100", "5", "1.00", 0},
                                         VersionCase{"Gen5At210", "5", "2.10", 0},
                                         VersionCase{"Gen3At230", "3", "2.30", 1},
                                         VersionCase{"Gen6At230", "6", "2.30", 1}),
                         [](const testing::TestParamInfo<VersionCase> &info) { return std::string(info.param.name); });

TEST_F(Facts, UnreachableProcessorIsAReadFailureNotTooOld)
{
    // A version that would give 24 if it were read, so the result below can differ from 24 only
    // because the read itself failed.
    ASSERT_TRUE(s_sim.ctl({"firmware", "4", "1.05"}));
    CVSQAdapter adapter("", false, true);
    ASSERT_TRUE(s_sim.ctl({"node", "all", "deny"}));
    const int result = adapter.checkQmxMinimumVersion();
    // Access comes back before the checks, since SetUp does not issue this command for the tests
    // that follow.
    ASSERT_TRUE(s_sim.ctl({"node", "all", "allow"}));
    EXPECT_NE(0, result);
    EXPECT_NE(24, result);
}

TEST_F(Facts, FirmwareVersionWithAndWithoutTheSession)
{
    ASSERT_TRUE(s_sim.ctl({"firmware", "4", "2.30", "03/05/2024"}));
    CVSQAdapter adapter("", false, true);
    int generation = 0;
    float version = 0;
    // The session-less read has to come first: the captured log keeps growing, so a login line
    // from the other read would spoil the check that none was written.
    EXPECT_EQ(0, adapter.getQmxFirmwareVersion(&generation, &version, nullptr, true));
    EXPECT_EQ(4, generation);
    EXPECT_EQ(2.3f, version) << "2.30 is exactly the single-precision 2.3";
    EXPECT_FALSE(anyLineHas(m_log.lines(), "retCode of login is")) << "no session for the session-less read";
    // Zeroed so that the second call must fill both values itself and cannot pass on what the
    // first one left.
    generation = 0;
    version = 0;
    EXPECT_EQ(0, adapter.getQmxFirmwareVersion(&generation, &version, nullptr, false));
    EXPECT_EQ(4, generation);
    EXPECT_EQ(2.3f, version);
    EXPECT_TRUE(anyLineHas(m_log.lines(), "retCode of login is"));
}

// ---- Security state and TPM ----

struct SecurityCase
{
    const char *value;
    const char *state; // empty: no state
};

void PrintTo(const SecurityCase &c, std::ostream *os) { *os << c.value; }

class SecurityState : public Facts, public testing::WithParamInterface<SecurityCase> {};

TEST_P(SecurityState, FromTheProcessorsStatus)
{
    ASSERT_TRUE(s_sim.ctl({"set", "security", GetParam().value}));
    CVSQAdapter adapter("", false, true);
    // An earlier text of the caller must never pass for the state read now.
    QString state = "Production";
    // An empty expected text stands for a value without a state: the call returns 1 and leaves the
    // caller's string alone. For "7", "Production" is still there afterwards.
    const bool known = GetParam().state[0] != '\0';
    EXPECT_EQ(known ? 0 : 1, adapter.getQmxSecurityState(&state));
    EXPECT_EQ(QString(known ? GetParam().state : "Production"), state);
}

INSTANTIATE_TEST_SUITE_P(Table, SecurityState,
                         testing::Values(SecurityCase{"3", "Production"}, SecurityCase{"4", "High Security"},
                                         SecurityCase{"5", "FIPS"}, SecurityCase{"6", "CNSA"},
                                         SecurityCase{"7", ""}, SecurityCase{"0", ""}),
                         [](const testing::TestParamInfo<SecurityCase> &info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // name is built from the value; a state such as "High Security" has a
                             // space.
                             return std::string("Value") + info.param.value;
                         });

TEST_F(Facts, TpmFlagFromSmbios)
{
    CVSQAdapter adapter("", false, true);
    for (const auto &flags : {std::make_pair("1", 0), std::make_pair("2", 1), std::make_pair("3", 0)}) {
        ASSERT_TRUE(s_sim.ctl({"smbios", "set", "t224.flags", flags.first}));
        ASSERT_TRUE(s_sim.ctl({"smbios", "write"}));
        // The SMBIOS object is global to the process and outlives each round, so it is reset after
        // every rewrite of the tables, before the adapter reads the flag again.
        dwosrv::g_SMBIOS.Reset();
        EXPECT_EQ(flags.second, adapter.getTPMState()) << "flags " << flags.first;
    }
}

// Every fact reader takes the store lock, the TPM query too.
TEST_F(Facts, FactReadersWaitForTheLockAndFailWithoutIt)
{
    // With these flags a successful query returns 0, so the 1 expected while the lock is held can
    // only be the refusal.
    ASSERT_TRUE(s_sim.ctl({"smbios", "set", "t224.flags", "1"}));
    ASSERT_TRUE(s_sim.ctl({"smbios", "write"}));
    dwosrv::g_SMBIOS.Reset();
    CVSQAdapter adapter("", false, true);
    // Much shorter than the 2 seconds the child holds the lock. Even four full waits, 1.2 seconds
    // together, end before it is released.
    CVSQAdapter::setLockWaitLimit(300);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    // The child replaces itself with the lock holder at once; if that fails, _exit leaves without
    // running the test program's own cleanup in the copy.
    if (holder == 0) {
        ::execlp("sh", "sh", "-c", "exec flock -x /opt/zuv/tmp/qmxrest.lock sleep 2", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    // The probe succeeds while the lock is still free, so the loop ends as soon as the child holds
    // it. It gives up after 200 rounds of 10 ms pauses, so a holder that never starts cannot hang
    // the test.
    for (int i = 0; i < 200 && std::system("flock -n /opt/zuv/tmp/qmxrest.lock true") == 0; ++i)
        ::usleep(10000);
    int generation = 0;
    float version = 0;
    QString state;
    EXPECT_EQ(1, adapter.getTPMState());
    EXPECT_EQ(1, adapter.getQmxFirmwareVersion(&generation, &version, nullptr, true));
    EXPECT_EQ(1, adapter.getQmxSecurityState(&state));
    EXPECT_EQ(1, adapter.checkQmxMinimumVersion());
    // A refused reader leaves its output arguments as they were.
    EXPECT_EQ(0, generation);
    EXPECT_TRUE(state.isEmpty());
    size_t refusals = 0;
    // Each match adds 1. The total of four means one refusal per reader, so the minimum-version
    // check reports a single one as well, although it depends on reading the version.
    for (const std::string &line : m_log.lines())
        refusals += line == "ERROR Unable to lock qmxrest.lock";
    EXPECT_EQ(4u, refusals);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(0, adapter.getTPMState()) << "free again";
}

// ---- Clock ----

TEST_F(Facts, ClockIsReturnedAsTheProcessorWroteIt)
{
    CVSQAdapter adapter("", false, true);
    ASSERT_TRUE(s_sim.ctl({"redfish-clock", "text", "2026-12-27T01:02:03Z"}));
    QString etag;
    EXPECT_EQ(QString("2026-12-27T01:02:03Z"), adapter.getQmxDateTime(&etag));
    EXPECT_FALSE(etag.isEmpty());
    // The text is passed through without parsing: even a value that is no time comes back
    // unchanged.
    ASSERT_TRUE(s_sim.ctl({"redfish-clock", "text", "not a time"}));
    EXPECT_EQ(QString("not a time"), adapter.getQmxDateTime(&etag));

    m_log.clear();
    ASSERT_TRUE(s_sim.ctl({"redfish-clock", "fail", "404", "3"}));
    // The method returns text, not a code, so an empty string is how the caller learns of the
    // failure.
    EXPECT_TRUE(adapter.getQmxDateTime(&etag).isEmpty());
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Unable to get QMX Time at this moment."));
}

// ---- Virtual-media device ----

TEST_F(Facts, EachMediaTypeFindsItsOwnDeviceOnce)
{
    CVSQAdapter adapter("", false, true);
    clearLog();
    QString path;
    EXPECT_EQ(0, adapter.findVirtualMediaPath(&path, "Floppy"));
    EXPECT_EQ(QString(kMedia1), path);
    // Manager collection, manager, media collection, then the devices in order. The walk stops at
    // the first match, so device 2 is not read for a floppy.
    const std::vector<std::string> walk = {"/redfish/v1/Managers/", "/redfish/v1/Managers/1/",
                                           "/redfish/v1/Managers/1/VirtualMedia/", kMedia1};
    EXPECT_EQ(walk, gets());

    // A DVD never takes the floppy device found before it.
    clearLog();
    QString etag;
    // This variant fills the cache too: the "dvd" query further down is answered without a GET,
    // though only this call has looked for a DVD.
    EXPECT_EQ(0, adapter.lookupVirtualMediaPath(&path, "DVD", &etag));
    EXPECT_EQ(QString(kMedia2), path);
    EXPECT_EQ(5u, gets().size()) << "the walk passes device 1 on its way";

    clearLog();
    path.clear();
    // The letter case differs from the earlier calls on purpose, since the cache has to match
    // types regardless of case.
    EXPECT_EQ(0, adapter.findVirtualMediaPath(&path, "dvd"));
    EXPECT_EQ(QString(kMedia2), path);
    EXPECT_EQ(0, adapter.findVirtualMediaPath(&path, "FLOPPY"));
    EXPECT_EQ(QString(kMedia1), path);
    EXPECT_TRUE(gets().empty()) << "both come from the cache";

    // A second adapter has a cache of its own.
    CVSQAdapter other("", false, true);
    EXPECT_EQ(0, other.findVirtualMediaPath(&path, "CD"));
    EXPECT_EQ(QString(kMedia2), path);
    EXPECT_FALSE(gets().empty());
}

TEST_F(Facts, MediaTypesMatchInAnyLetterCase)
{
    ASSERT_TRUE(s_sim.ctl({"redfish-patch", kMedia2, R"({"MediaTypes": ["cd", "Dvd"]})"}));
    CVSQAdapter adapter("", false, true);
    QString path;
    EXPECT_EQ(0, adapter.findVirtualMediaPath(&path, "DVD"));
    EXPECT_EQ(QString(kMedia2), path);
}

TEST_F(Facts, AFailedBranchIsSkipped)
{
    // Now both devices offer DVD and device 1 comes first in the walk, so device 2 can be the
    // answer only if the failed read of device 1 is passed over.
    ASSERT_TRUE(s_sim.ctl({"redfish-patch", kMedia1, R"({"MediaTypes": ["DVD"]})"}));
    ASSERT_TRUE(s_sim.ctl({"redfish-fault", "GET", "/redfish/v1/managers/1/virtualmedia/1", "status", "500", "3"}));
    CVSQAdapter adapter("", false, true);
    QString path;
    EXPECT_EQ(0, adapter.findVirtualMediaPath(&path, "DVD"));
    EXPECT_EQ(QString(kMedia2), path);
}

TEST_F(Facts, NoDeviceForTheTypeIsNoPath)
{
    ASSERT_TRUE(s_sim.ctl({"redfish-patch", kMedia2, R"({"MediaTypes": ["CD"]})"}));
    CVSQAdapter adapter("", false, true);
    QString path = "untouched";
    EXPECT_EQ(1, adapter.findVirtualMediaPath(&path, "DVD")) << "every read worked, but nothing serves a DVD";
    EXPECT_EQ(QString("untouched"), path);

    // The last read's own failure is kept.
    ASSERT_TRUE(s_sim.ctl({"redfish-fault", "GET", "/redfish/v1/managers/1/virtualmedia/2", "status", "404", "3"}));
    // The same query gave 1 a moment ago. A miss is not cached, so the walk runs again and now
    // ends on the 404 of device 2, reported as 71.
    EXPECT_EQ(71, adapter.findVirtualMediaPath(&path, "DVD"));
    ASSERT_TRUE(s_sim.ctl({"redfish-fault", "GET", "/redfish/v1/managers", "status", "500", "3"}));
    // The walk fails at its first GET, so the floppy device is never reached although it exists;
    // status 500 is reported as 17.
    EXPECT_EQ(17, adapter.findVirtualMediaPath(&path, "Floppy"));
    EXPECT_EQ(QString("untouched"), path);
}

// The legacy layout: collections list "links" / "Member" / "href"; either
// walk reads it.
TEST_F(Facts, LegacyLayoutWalk)
{
    zuvtest::TempDir dir;
    const std::string seed = dir.file("legacy.json");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the simulator is told to load it.
    std::ofstream(seed) << R"({
 "/redfish/v1/Managers": {"links": {"Member": [{"href": "/rest/v1/Managers/1"}]}},
 "/redfish/v1/Managers/1": {"Id": "1", "links": {"VirtualMedia": {"href": "/rest/v1/Managers/1/VirtualMedia"}}},
 "/redfish/v1/Managers/1/VirtualMedia": {"links": {"Member": [{"href": "/rest/v1/Managers/1/VirtualMedia/1"},
                                                              {"href": "/rest/v1/Managers/1/VirtualMedia/2"}]}}
})";
    ASSERT_TRUE(s_sim.ctl({"redfish-seed", seed}));
    CVSQAdapter adapter("", false, false);
    QString path;
    QString etag;
    EXPECT_EQ(0, adapter.lookupVirtualMediaPathLegacy(&path, "DVD", &etag));
    // The path is the href as the collection lists it, with the /rest/v1 prefix and no closing
    // slash.
    EXPECT_EQ(QString("/rest/v1/Managers/1/VirtualMedia/2"), path);
    EXPECT_EQ(0, adapter.lookupVirtualMediaPathLegacy(&path, "Floppy", &etag));
    EXPECT_EQ(QString("/rest/v1/Managers/1/VirtualMedia/1"), path);
    // The standard walk on the same legacy data, with a type not asked for before, so the cache
    // cannot supply the answer.
    EXPECT_EQ(0, adapter.lookupVirtualMediaPath(&path, "USBStick", &etag));
    EXPECT_EQ(QString("/rest/v1/Managers/1/VirtualMedia/1"), path);
}

} // namespace
