// labels: sim
// One pass over the simulator's task queue as one table: each row is a queue
// fixture of fixtures/queuewalk (the queue, the agent's state and what the
// pass must leave) run through execute with the real clear-staging and
// reboot executors, the fake esxcli and a fixed processor clock. Checked per
// row: every PATCH body per item in order, the items never read, the
// cumulative flags, InstallOrStageOccurredViaMode written once or not at all,
// the final MessageID, a reboot or none, the waits and sleeps, the result.
// Beside it, the schedule window at the processor's clock as one table (in
// one program run: its cases differ only in the clock and the two times).
//
// A fixture: {"agent": the state before the pass (requestor, requestStatus,
// rebootAction, lastBoot as "BOOT-7" for seven seconds before the host's
// boot, deployAndReboot, selfUpdate, serviceMode, returnCode, uriBaseline,
// Tarvel's page, clockFails, rebootStatus, stopRequested, the fake esxcli's
// installAnswers), "queue": the items as the processor holds them
// ("Component" names a repository package made for it;
// "@steps" are [change, read] of the processor, "@gone" and "@patchFails"
// that many failing reads or PATCHes), "expect": [item, body] per PATCH in
// order ("ResultLog": "*" for any install log), unread items, the flags,
// messageId, viaMode, rebooted and reboots (the host's reboot commands),
// result, sleptMs, polls, lastBootUptime, settings and root page members,
// console and log lines, stagingEmptied}.
#include "qmxqueuedupdateexecutor.h"

#include "clearstagingdirectorycommandexecutor.h"
#include "constants.h"
#include "dwotoolsapplication.h"
#include "dwotools.h"
#include "global.h"
#include "rebootcommandexecutor.h"
#include "vsqadapter.h"

#include "support/capture.h"
#include "support/componentpackages.h"
#include "support/fakeclock.h"
#include "support/fakeesxihost.h"
#include "support/queuedupdateprobe.h"
#include "support/sandbox.h"
#include "support/tempdir.h"
#include "support/zuvmetadatasim.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

ZUV_TEST_NEEDS_SANDBOX();
// The gate looks for the update manager by name: only this program's own count.
ZUV_TEST_NEEDS_PRIVATE_PROCESSES();

namespace {

using zuvtest::compactJson;
using zuvtest::parseJson;

// The processor's clock and the host's: booted two hours before the wall clock.
const char *const kQmxNow = "2026-03-14T09:30:00Z";
const QDateTime kWall(QDate(2026, 3, 14), QTime(9, 30, 0));
const char *const kUptime = "7200000000";
const char *const kStaging = "/opt/zuv/tmp/stagingdirectory";

QString q(const std::string &text) { return QString::fromStdString(text); }

std::string fixtureDirectory() { return zuvtest::sourceDir() + "/service/tests/fixtures/queuewalk"; }

std::vector<std::string> fixtureNames()
{
    std::vector<std::string> names;
    const QStringList files =
        QDir(QString::fromStdString(fixtureDirectory())).entryList({QStringLiteral("*.json")}, QDir::Files);
    for (const QString &file : files)
        names.push_back(file.left(file.size() - 5).toStdString());
    return names;
}

// The text of "BOOT", "BOOT-7", "BOOT+60": the host's boot time moved by seconds.
std::string bootText(const std::string &spec)
{
    if (spec.compare(0, 4, "BOOT") != 0)
        return spec;
    const QDateTime boot = kWall.addSecs(-7200);
    return boot.addSecs(spec.size() > 4 ? std::stoi(spec.substr(4)) : 0).toString("yyyyMMddhhmmss").toStdString();
}

struct Waits
{
    static zuvtest::FakeClock *clock;
    static std::vector<int> polls;
    static void wait(int milliseconds)
    {
        polls.push_back(milliseconds);
        if (clock)
            clock->advance(milliseconds);
    }
};
zuvtest::FakeClock *Waits::clock = nullptr;
std::vector<int> Waits::polls;

class QueueWalkBase : public zuvtest::ZuvMetadataSim
{
protected:
    void SetUp() override
    {
        ZuvMetadataSim::SetUp();
        ASSERT_TRUE(CGlobal::initLogAndTempDirectories());
        Waits::polls.clear();
        Waits::clock = &m_clock;
        CDWOTOOLSApplication::setWaitFunction(Waits::wait);
        m_host.setScenario("uptime-us", kUptime);
        ASSERT_TRUE(s_sim.ctl({"redfish-task", "clear"}));
        ASSERT_TRUE(s_sim.ctl({"redfish-clock", "text", kQmxNow}));
        ASSERT_TRUE(s_sim.ctl({"repo", "dir", m_repository.path()}));
        ASSERT_TRUE(s_sim.ctl({"repo", "endless", "off"}));
    }
    void TearDown() override
    {
        CDWOTOOLSApplication::setWaitFunction(nullptr);
        Waits::clock = nullptr;
        ZuvMetadataSim::TearDown();
    }

    zuvtest::FakeClock m_clock{kWall};
    zuvtest::FakeEsxiHost m_host;
    zuvtest::TempDir m_repository;
};

// ---- The walk ----

class QueueWalk : public QueueWalkBase, public testing::WithParamInterface<std::string>
{
protected:
    void SetUp() override
    {
        QueueWalkBase::SetUp();
        std::ifstream in(fixtureDirectory() + "/" + GetParam() + ".json");
        std::stringstream text;
        text << in.rdbuf();
        m_case = parseJson(text.str());
        ASSERT_TRUE(m_case.isObject()) << GetParam();
    }

    void seedAgent(const Json::Value &agent)
    {
        m_meta->setString(NS_SETTINGS, "OperationMode", "Online");
        m_meta->setBool(NS_SETTINGS, "EnableQmxQueuedUpdates", true);
        m_meta->setString(NS_SETTINGS, "UriBaseline", q(agent.get("uriBaseline", "None").asString()));
        m_meta->setString(NS_SETTINGS, "MessageID", "None");
        m_meta->setString(NS_SETTINGS, "InstallOrStageOccurredViaMode", "");
        m_meta->setString(NS_ZUV, "OperationRequestor", q(agent.get("requestor", "OS Administrator").asString()));
        m_meta->setString(NS_SETTINGS, "RequestStatus", q(agent.get("requestStatus", "Pending").asString()));
        m_meta->setString(NS_ZUV, "LastBootUptime", q(bootText(agent.get("lastBoot", "").asString())));
        m_meta->setBool(NS_ZUV, "IsSelfUpdate", agent.get("selfUpdate", false).asBool());
        m_meta->setString(NS_ZUV, "StagingDirectory", kStaging);
        if (agent.isMember("rebootAction")) {
            HSharedPtr options(new CHIntent());
            options->setString("Action", q(agent["rebootAction"].asString()));
            m_meta->setHIntent(NS_SETTINGS, "RebootOptions", options);
        }
        if (agent.isMember("tarvel"))
            tarvelPut("baseline", compactJson(agent["tarvel"]));
        if (agent.isMember("rebootStatus"))
            m_host.setScenario("reboot-status", agent["rebootStatus"].asString());
        if (agent.isMember("installAnswers"))
            m_host.setScenario("install-answers", agent["installAnswers"].asString());
        if (agent.isMember("clockFails")) {
            ASSERT_TRUE(s_sim.ctl({"redfish-clock", "fail", "500", agent["clockFails"].asString()}));
        }
        ASSERT_EQ(0, zuvtest::runShell(std::string("mkdir -p ") + kStaging + " && touch " + kStaging + "/.zuv-staging"));
        zuvtest::writeFile(std::string(kStaging) + "/left-over", "from an earlier pass");
    }

    // The queue's items with their repository components; their paths.
    std::vector<std::string> seedQueue(const Json::Value &queue)
    {
        std::vector<std::string> paths;
        for (Json::Value item : queue) {
            const Json::Value steps = item["@steps"];
            const int gone = item.get("@gone", 0).asInt();
            const int patchFails = item.get("@patchFails", 0).asInt();
            item.removeMember("@steps");
            item.removeMember("@gone");
            item.removeMember("@patchFails");
            if (item["Component"].isString())
                item["Component"] = addComponent(item["Component"].asString());
            // An item without its times was queued half an hour ago, for a week.
            if (!item.isMember("StartAfter"))
                item["StartAfter"] = "2026-03-14T09:00:00Z";
            if (!item.isMember("Expire"))
                item["Expire"] = "2026-03-21T09:00:00Z";
            std::string out;
            EXPECT_TRUE(s_sim.ctl({"redfish-task", "add", compactJson(item)}, &out)) << out;
            const std::string path = out.substr(0, out.find('\n'));
            paths.push_back(path);
            const std::string id = path.substr(path.rfind('/', path.size() - 2) + 1);
            for (const Json::Value &step : steps) {
                EXPECT_TRUE(s_sim.ctl({"redfish-task", "step", id.substr(0, id.size() - 1), compactJson(step[0]),
                                       std::to_string(step[1].asInt())}));
            }
            if (gone > 0)
                fault("GET", pattern(path), "404", std::to_string(gone));
            if (patchFails > 0)
                fault("PATCH", pattern(path), "500", std::to_string(patchFails));
        }
        return paths;
    }

    std::string addComponent(const std::string &fileName)
    {
        const std::string package = m_packages.file(fileName);
        zuvtest::writeFile(package, zuvtest::packageWithBundle());
        std::string out;
        EXPECT_TRUE(s_sim.ctl({"redfish-component", "add", package}, &out)) << out;
        const std::string path = out.substr(0, out.find('\n'));
        return path.substr(0, path.size() - 1);
    }

    static std::string pattern(const std::string &path)
    {
        std::string lower = path;
        for (char &c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return lower.substr(0, lower.size() - 1);
    }

    // [item number, body] per PATCH of an item, in order; a result log the
    // row gives as "*" stands for any text that is not the marker.
    Json::Value patches(const std::vector<std::string> &paths, const Json::Value &expected)
    {
        Json::Value list(Json::arrayValue);
        std::istringstream in(s_sim.ctlOut({"redfish-task", "patches"}));
        for (std::string line; std::getline(in, line);) {
            const Json::Value patch = parseJson(line);
            const auto at = std::find(paths.begin(), paths.end(), patch["path"].asString());
            Json::Value entry(Json::arrayValue);
            entry.append(at == paths.end() ? 0 : int(at - paths.begin()) + 1);
            Json::Value body = patch["body"];
            const Json::ArrayIndex i = list.size();
            if (i < expected.size() && expected[i][1]["ResultLog"] == "*" && body["ResultLog"].isString() &&
                !body["ResultLog"].asString().empty() && body["ResultLog"].asString() != "!ZUV!")
                body["ResultLog"] = "*";
            entry.append(body);
            list.append(entry);
        }
        return list;
    }

    // The one-member writes of InstallOrStageOccurredViaMode to the settings page.
    size_t viaModeWrites()
    {
        size_t n = 0;
        for (const Json::Value &entry : requestLog()) {
            const Json::Value body = parseJson(entry["body"].asString().empty() ? "{}" : entry["body"].asString());
            n += entry["method"].asString() == "PATCH" && body.isObject() &&
                 body.isMember("InstallOrStageOccurredViaMode") && body.size() == 1;
        }
        return n;
    }

    size_t inProgressWrites()
    {
        size_t n = 0;
        for (const Json::Value &entry : requestLog())
            n += entry["method"].asString() == "PATCH" &&
                 entry["body"].asString().find("\"QmxQueuedUpdateInProgress\"") != std::string::npos;
        return n;
    }

    // The host's reboot commands the pass gave.
    size_t rebootCalls() const
    {
        size_t n = 0;
        for (const auto &call : m_host.esxcliCalls())
            n += call.size() > 2 && call[0] == "system" && call[1] == "shutdown" && call[2] == "reboot";
        return n;
    }

    bool rebootPending() const
    {
        return QFileInfo::exists(QString::fromStdString(m_host.scenario().file("reboot-pending")));
    }

    Json::Value m_case;
    zuvtest::TempDir m_packages;
};

TEST_P(QueueWalk, PatchesFlagsStatusAndResult)
{
    const Json::Value &agent = m_case["agent"];
    const Json::Value &expect = m_case["expect"];
    seedAgent(agent);
    const std::vector<std::string> paths = seedQueue(m_case["queue"]);
    m_meta->checkQueuedUpdateStatus();
    QSharedPointer<CCommandExecutor> reboot(new CRebootCommandExecutor(false, false, m_meta.get(), false, true));
    QSharedPointer<CCommandExecutor> clear(
        new CClearStagingDirectoryCommandExecutor(false, true, m_meta.get(), true, true));
    zuvtest::CQueuedUpdateProbe executor(m_meta.get(), m_adapter.get(), agent.get("deployAndReboot", false).asBool(),
                                         false, QString::fromStdString(agent.get("returnCode", "").asString()),
                                         reboot, clear, agent.get("serviceMode", false).asBool());
    clearRequestLog();
    m_log.clear();
    zuvtest::OutputCapture capture(1);
    // The service's stop signal, come before the pass.
    g_stopRequested.store(agent.get("stopRequested", false).asBool());
    const int result = executor.execute();
    g_stopRequested.store(false);
    const std::string console = capture.finish();

    EXPECT_EQ(expect["result"].asInt(), result) << console;
    const Json::Value &wanted = expect["patches"];
    EXPECT_EQ(compactJson(wanted), compactJson(patches(paths, wanted))) << console;
    for (const Json::Value &unread : expect["unread"]) {
        EXPECT_EQ(0u, requests("GET", paths.at(unread.asUInt() - 1))) << "item " << unread.asUInt();
    }
    EXPECT_EQ(expect["updateFailed"].asBool(), executor.updateFailed());
    EXPECT_EQ(expect["rebootRequired"].asBool(), executor.rebootRequired());
    const Json::Value settings = pageBody(kSettings);
    EXPECT_EQ(expect["messageId"].asString(), settings["MessageID"].asString());
    EXPECT_EQ("\"" + expect["messageId"].asString() + "\"", zuvtest::jqDocument("CZUVSettingsData", ".MessageID"));
    const std::string viaMode = expect.get("viaMode", "").asString();
    EXPECT_EQ(viaMode, settings["InstallOrStageOccurredViaMode"].asString());
    EXPECT_EQ(viaMode.empty() ? 0u : 1u, viaModeWrites());
    EXPECT_EQ(expect["rebooted"].asBool(), rebootPending()) << console;
    if (expect.isMember("reboots")) {
        EXPECT_EQ(expect["reboots"].asUInt(), rebootCalls()) << console;
    }
    // A wait sleeps in slices of a second at most, each looking at the stop flag.
    qint64 slept = 0;
    size_t longSlices = 0;
    for (int sleep : m_clock.sleeps()) {
        slept += sleep;
        longSlices += sleep > CQMXQueuedUpdateExecutor::kWaitSliceMs;
    }
    EXPECT_EQ(expect["sleptMs"].asInt64(), slept);
    EXPECT_EQ(0u, longSlices);
    EXPECT_EQ(std::vector<int>(expect["polls"].asUInt(), 30000), Waits::polls);
    if (expect.isMember("lastBootUptime")) {
        EXPECT_EQ(bootText(expect["lastBootUptime"].asString()), pageBody(kRoot)["LastBootUptime"].asString());
    }
    for (const std::string &name : expect["settings"].getMemberNames()) {
        EXPECT_EQ(expect["settings"][name], settings[name]) << name;
    }
    const Json::Value root = pageBody(kRoot);
    for (const std::string &name : expect["root"].getMemberNames()) {
        EXPECT_EQ(expect["root"][name], root[name]) << name;
    }
    // The administrator's run says at its first agent item that it works.
    const bool administrator = agent.get("requestor", "OS Administrator").asString() == "OS Administrator";
    EXPECT_EQ(administrator && !viaMode.empty() ? 1u : 0u, inProgressWrites());
    for (const Json::Value &line : expect["console"]) {
        EXPECT_NE(std::string::npos, console.find(line.asString() + "\n")) << line.asString() << "\n" << console;
    }
    for (const Json::Value &line : expect["notShown"]) {
        EXPECT_EQ(std::string::npos, console.find(line.asString())) << line.asString() << "\n" << console;
    }
    for (const Json::Value &line : expect["log"]) {
        EXPECT_TRUE(zuvtest::anyLineHas(m_log.lines(), line.asString())) << line.asString();
    }
    const bool emptied = !QFileInfo::exists(QString(kStaging) + "/left-over");
    EXPECT_EQ(expect.get("stagingEmptied", true).asBool(), emptied);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, QueueWalk, testing::ValuesIn(fixtureNames()),
                         [](const testing::TestParamInfo<std::string> &info) { return info.param; });

// ---- The schedule window ----

struct WindowCase
{
    const char *name;
    const char *clock;      // the processor's DateTime; nullptr: each of its three reads fails
    const char *startAfter; // nullptr: absent
    const char *expire;
    int window;
    const char *log; // a line the check logs, or nullptr
};

const WindowCase kWindowCases[] = {
    WindowCase{"NeitherTime", kQmxNow, nullptr, nullptr, 93, nullptr},
    WindowCase{"BothEmpty", kQmxNow, "", "", 93, nullptr},
    WindowCase{"Inside", kQmxNow, "2026-03-14T09:00:00Z", "2026-03-14T10:00:00Z", 93, nullptr},
    WindowCase{"StartLater", kQmxNow, "2026-03-14T09:45:00Z", "2026-03-14T10:00:00Z", 94, nullptr},
    WindowCase{"ExpiredBeforeTheStart", kQmxNow, "2026-03-14T09:45:00Z", "2026-03-14T09:00:00Z", 92, nullptr},
    WindowCase{"Expired", kQmxNow, nullptr, "2026-03-14T09:29:00Z", 92, nullptr},
    WindowCase{"OffsetStartIsEarlierInUtc", kQmxNow, "2026-03-14T11:15:00+02:00", nullptr, 93, nullptr},
    WindowCase{"OffsetStartIsLaterInUtc", kQmxNow, "2026-03-14T11:45:00+02:00", nullptr, 94, nullptr},
    WindowCase{"OffsetExpireHasPassedInUtc", kQmxNow, nullptr, "2026-03-14T11:29:00+02:00", 92, nullptr},
    WindowCase{"ClockWithAnOffset", "2026-03-14T04:30:00-05:00", "2026-03-14T09:15:00Z", nullptr, 93, nullptr},
    WindowCase{"FractionJustExpired", kQmxNow, nullptr, "2026-03-14T09:29:59.999Z", 92, nullptr},
    WindowCase{"FractionNotYetStarted", kQmxNow, "2026-03-14T09:30:00.001Z", nullptr, 94, nullptr},
    WindowCase{"FractionalClock", "2026-03-14T09:30:00.500Z", "2026-03-14T09:30:00.250Z", nullptr, 93, nullptr},
    WindowCase{"GarbageStart", kQmxNow, "garbage", "2026-03-14T10:00:00Z", 94,
               "Component schedule [garbage] to [2026-03-14T10:00:00Z] cannot be read"},
    WindowCase{"GarbageExpire", kQmxNow, nullptr, "garbage", 94, "Component schedule [] to [garbage]"},
    WindowCase{"GarbageClock", "garbage", nullptr, nullptr, 94, "Qmx time [garbage] cannot be read"},
    WindowCase{"ClockFailingThreeTimes", nullptr, nullptr, nullptr, 94, "Qmx time [] cannot be read"}};

// One simulator for the whole table: each case only sets the clock.
TEST_F(QueueWalkBase, ScheduleWindowByTheProcessorsClockInUtc)
{
    zuvtest::CQueuedUpdateProbe executor(m_meta.get(), m_adapter.get(), false, false);
    for (const WindowCase &c : kWindowCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(s_sim.ctl({"redfish-fault", "clear"}));
        if (c.clock) {
            ASSERT_TRUE(s_sim.ctl({"redfish-clock", "text", c.clock}));
        } else {
            // One read of the clock is the adapter's attempts.
            ASSERT_TRUE(s_sim.ctl({"redfish-clock", "fail", "500", std::to_string(3 * CVSQAdapter::kAttempts)}));
        }
        HSharedPtr item(new CHIntent());
        if (c.startAfter)
            item->setString("StartAfter", c.startAfter);
        if (c.expire)
            item->setString("Expire", c.expire);
        m_log.clear();
        EXPECT_EQ(c.window, executor.checkScheduleWindow(item));
        if (c.log) {
            EXPECT_TRUE(zuvtest::anyLineHas(m_log.lines(), c.log)) << c.log;
        }
    }
}

TEST_F(QueueWalkBase, ClockFailingTwiceIsReadTheThirdTime)
{
    ASSERT_TRUE(s_sim.ctl({"redfish-clock", "fail", "500", std::to_string(2 * CVSQAdapter::kAttempts)}));
    HSharedPtr item(new CHIntent());
    item->setString("StartAfter", "2026-03-14T09:00:00Z");
    zuvtest::CQueuedUpdateProbe executor(m_meta.get(), m_adapter.get(), false, false);
    EXPECT_EQ(93, executor.checkScheduleWindow(item));
}

// ---- The helpers of the walk ----

TEST(QueueWalkHelpers, CommandsInAnyLetterCase)
{
    EXPECT_EQ(0, CQMXQueuedUpdateExecutor::commandFromText("applyupdate"));
    EXPECT_EQ(1, CQMXQueuedUpdateExecutor::commandFromText("RESETSERVER"));
    EXPECT_EQ(2, CQMXQueuedUpdateExecutor::commandFromText("ResetBmc"));
    EXPECT_EQ(3, CQMXQueuedUpdateExecutor::commandFromText("HardPowerCycle"));
    EXPECT_EQ(4, CQMXQueuedUpdateExecutor::commandFromText("wait"));
    for (const char *other : {"", "Wait ", "Reset", "ApplyUpdates"})
        EXPECT_EQ(5, CQMXQueuedUpdateExecutor::commandFromText(other)) << other;
}

TEST(QueueWalkHelpers, UefiOnlyIsTheOneUpdater)
{
    EXPECT_FALSE(CQMXQueuedUpdateExecutor::isUpdatableByUefiOnly(HSharedPtr()));
    const std::vector<std::pair<QStringList, bool>> cases = {
        {{"UEFI"}, true}, {{"Uefi", "Bmc"}, false}, {{"Uefi", "Uefi"}, false}, {{"Bmc"}, false}, {{}, false}};
    for (const auto &c : cases) {
        HSharedPtr item(new CHIntent());
        item->setStringList("updatableby", c.first);
        EXPECT_EQ(c.second, CQMXQueuedUpdateExecutor::isUpdatableByUefiOnly(item)) << c.first.join(",").toStdString();
    }
}

} // namespace
