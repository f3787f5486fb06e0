// labels: sim
// The schedule executor over the real metadata interface and the simulated
// store, with the processor's clock set in the simulator and stand-in stage
// and deploy collaborators: the time window against that clock, the request
// checks, the frame (mode, the resumed deploy, the end states, the gate), the
// passes of every schedule state as one table, and an unparsable scheduled
// time refused in every state that waits.
#include "schedulecommandexecutor.h"

#include "zuvmetadatainterface.h"

#include "support/capture.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/servicecommandsim.h"

#include <QDateTime>

#include <algorithm>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::anyLineHas;
using zuvtest::hasLine;

const char kScheduled[] = "2024-05-01T10:00:00Z";
const char kSecret[] = "s3cr3tPass";

// A stage or deploy executor that answers its result and counts its runs; on
// request its run moves the request state or the processor's clock, as a real
// stage does that finds nothing to apply or takes long.
class StandIn : public CCommandExecutor
{
public:
    StandIn(CZUVMetadataInterface *metadata, int result)
        : CCommandExecutor(true, true, metadata), m_meta(metadata), m_result(result)
    {
    }
    int execute() override
    {
        ++runs;
        if (!requestStatusAfter.isEmpty())
            m_meta->setString(QStringLiteral("Settings"), QStringLiteral("RequestStatus"), requestStatusAfter);
        if (!clockAfter.empty())
            zuvtest::StoreSimTest::s_sim.ctl(clockAfter);
        return m_result;
    }
    bool isCommandAllowed() override { return true; }

    int runs = 0;
    QString requestStatusAfter;
    // A control command of the simulator's clock.
    std::vector<std::string> clockAfter;

private:
    CZUVMetadataInterface *m_meta;
    int m_result;
};

// The processor's clock this many seconds from the scheduled time.
std::string clockAt(qint64 seconds)
{
    return QDateTime::fromString(QLatin1String(kScheduled), Qt::ISODate)
        .addSecs(seconds)
        .toUTC()
        .toString(Qt::ISODate)
        .toStdString();
}

class Schedule : public zuvtest::ServiceCommandSim
{
protected:
    void SetUp() override
    {
        ServiceCommandSim::SetUp();
        m_meta->setString("DWOZUV", "Mode", "autodeploy");
        m_meta->setString("DWOZUV", "OperationRequestor", "DWOTarvel");
        m_meta->setString("DWOZUV", "SelfUpdateStatus", "None");
        m_meta->setBool("DWOZUV", "IsSelfUpdate", false);
        m_meta->setString("Settings", "RequestStatus", "Scheduled");
        m_meta->setString("Settings", "MessageID", "Success");
        setUris("https://depot.example/b.iso", "https://depot.example/b.iso");
        setTarvelState("Scheduled");
        setSchedule(kScheduled, "StageImmediately");
        setClock(clockAt(0));
        m_stage = QSharedPointer<StandIn>::create(m_meta.get(), 33);
        m_deploy = QSharedPointer<StandIn>::create(m_meta.get(), 33);
    }

    void setSchedule(const QString &dateTime, const QString &options)
    {
        HSharedPtr schedule(new CHIntent(QStringLiteral("CZUVSchedule")));
        schedule->setString(QStringLiteral("DateTime"), dateTime);
        schedule->setString(QStringLiteral("ScheduleOptions"), options);
        ASSERT_EQ(0, m_meta->setHIntent("Settings", "Schedule", schedule));
    }
    void setClock(const std::string &text)
    {
        ASSERT_TRUE(text.empty() ? s_sim.ctl({"redfish-clock", "empty"}) : s_sim.ctl({"redfish-clock", "text", text}));
    }
    void setUris(const QString &own, const QString &tarvel)
    {
        m_meta->setString("Settings", "UriBaseline", own);
        m_meta->setString("DwoServerSettings", "BaselineUri", tarvel);
    }
    // Tarvel's mirrored request state; null leaves no InstallState at all.
    void setTarvelState(const char *state)
    {
        if (!state) {
            writeKelbWithoutInstallState();
            return;
        }
        HSharedPtr installState(new CHIntent(QStringLiteral("CKELBInstallState")));
        installState->setString(QStringLiteral("State"), QString::fromLatin1(state));
        m_meta->setHIntent("DwoServerSettings", "InstallState", installState);
    }
    void writeKelbWithoutInstallState()
    {
        const QString uri = m_meta->getString("DwoServerSettings", "BaselineUri");
        const int state = m_meta->getScheduleState();
        zuvtest::writeVital("CKELBData", "{\"BaselineUri\":\"" + uri.toStdString() + "\"}");
        makeMetadata();
        m_meta->setScheduleState(state);
    }

    QSharedPointer<CScheduleCommandExecutor> executor()
    {
        return QSharedPointer<CScheduleCommandExecutor>::create(true, false, m_meta.get(), m_stage, m_deploy, false);
    }
    // The keys of the stored additional messages, in order.
    std::vector<std::string> additionalKeys()
    {
        std::vector<std::string> keys;
        for (const QString &id : m_meta->getMessageIDList(m_meta->getHIntentList("Settings", "AdditionalMessageIDs")))
            keys.push_back(id.section(QLatin1Char('.'), -1).toStdString());
        return keys;
    }
    QStringList firstMessageArgs()
    {
        const HIntentList records = m_meta->getHIntentList("Settings", "AdditionalMessageIDs");
        return records.isEmpty() || !records.first() ? QStringList()
                                                     : records.first()->getStringList(QStringLiteral("MessageArgs"));
    }

    QSharedPointer<StandIn> m_stage;
    QSharedPointer<StandIn> m_deploy;
};

// ---- The time window against the processor's clock ----

struct TimeCase
{
    const char *name;
    const char *scheduled;
    const char *clock; // null: the processor's clock cannot be read
    bool valid;
    int minutes;
    bool reached;
    bool missed;
    const char *line;
};

void PrintTo(const TimeCase &c, std::ostream *os) { *os << c.name; }

const TimeCase kTimeCases[] = {
    {"OneSecondLessThanAMinuteAhead", kScheduled, "2024-05-01T09:59:01Z", true, 0, true, false,
     "INFO Schedule time arrived with 0 minutes difference in scheduled time."},
    {"OneMinuteAhead", kScheduled, "2024-05-01T09:58:59Z", true, 1, false, false,
     "INFO Waiting .... 1 minutes left for schedule time."},
    {"FifteenMinutesPast", kScheduled, "2024-05-01T10:15:59Z", true, -15, true, false,
     "INFO Schedule time arrived with -15 minutes difference in scheduled time."},
    {"SixteenMinutesPast", kScheduled, "2024-05-01T10:16:00Z", true, -16, false, true,
     "INFO Scheduled time passed by 16 minutes."},
    {"OffsetAgainstUtc", "2024-05-01T12:00:00+02:00", "2024-05-01T10:00:30Z", true, 0, true, false,
     "INFO Schedule time arrived with 0 minutes difference in scheduled time."},
    {"FractionOfASecond", kScheduled, "2024-05-01T09:30:00.250Z", true, 29, false, false,
     "INFO Waiting .... 29 minutes left for schedule time."},
    {"EmptyClock", kScheduled, "", false, 0, false, false, "INFO Qmx DateTime [] is not valid at this moment."},
    {"ClockNotATime", kScheduled, "not a time", false, 0, false, false,
     "INFO Qmx DateTime [not a time] is not valid at this moment."},
    {"ClockDateOnly", kScheduled, "2024-05-01", false, 0, false, false,
     "INFO Qmx DateTime [2024-05-01] is not valid at this moment."},
    {"UnreadableClock", kScheduled, nullptr, false, 0, false, false,
     "INFO Qmx DateTime [] is not valid at this moment."},
};

class ScheduleTime : public Schedule, public testing::WithParamInterface<TimeCase>
{
};

TEST_P(ScheduleTime, MinutesWindowAndMiss)
{
    const TimeCase &c = GetParam();
    setSchedule(c.scheduled, "StageImmediately");
    if (c.clock)
        setClock(c.clock);
    else
        ASSERT_TRUE(s_sim.ctl({"redfish-clock", "fail", "404", "0"}));
    const QSharedPointer<CScheduleCommandExecutor> schedule = executor();
    schedule->readQmxDateTime();
    m_log.clear();

    int minutes = 12345;
    EXPECT_EQ(c.valid, schedule->getMinutesToSchedule(&minutes));
    EXPECT_EQ(c.valid ? c.minutes : 12345, minutes);
    EXPECT_EQ(c.reached, schedule->isScheduleTimeReached());
    EXPECT_EQ(c.missed, schedule->isScheduleMissed());
    const std::vector<std::string> lines = m_log.lines();
    EXPECT_TRUE(hasLine(lines, c.line)) << testing::PrintToString(lines);
    if (!c.valid) {
        EXPECT_EQ(3, std::count(lines.begin(), lines.end(), std::string(c.line))) << "one line per check";
    } else if (c.minutes == -16) {
        EXPECT_FALSE(anyLineHas(lines, "Schedule time arrived")) << "the window says nothing once missed";
    }
}

INSTANTIATE_TEST_SUITE_P(Clock, ScheduleTime, testing::ValuesIn(kTimeCases),
                         [](const testing::TestParamInfo<TimeCase> &info) { return std::string(info.param.name); });

// ---- The request checks ----

struct RequestCase
{
    const char *name;
    const char *tarvelState; // null: no InstallState
    const char *own;
    const char *tarvel;
    bool changed;
    bool superseded;
};

void PrintTo(const RequestCase &c, std::ostream *os) { *os << c.name; }

const char kOwnUri[] = "https://admin:s3cr3tPass@depot.example/base.iso";

const RequestCase kRequestCases[] = {
    {"PendingBeforeAnyUri", "Pending", kOwnUri, "https://depot.example/other.iso", true, false},
    {"PendingInLowerCase", "pending", kOwnUri, kOwnUri, false, true},
    {"Installing", "Installing", kOwnUri, kOwnUri, false, true},
    {"NoInstallState", nullptr, kOwnUri, kOwnUri, false, true},
    {"StagedSameUriButCase", "Staged", "https://Depot.Example/Base.ISO", "https://depot.example/base.iso", false,
     false},
    {"NoneAgainstUri", "Staged", "None", "https://depot.example/base.iso", false, false},
    {"UriAgainstNull", "StageFailed", kOwnUri, "null", false, false},
    {"UriAgainstEmpty", "Staging", kOwnUri, "", false, false},
    {"TwoDifferentUris", "Scheduled", kOwnUri, "https://tarvel:other@depot.example/new.iso", true, true},
};

class ScheduleRequest : public Schedule, public testing::WithParamInterface<RequestCase>
{
};

TEST_P(ScheduleRequest, BaselineChangeAndSupersededRequest)
{
    const RequestCase &c = GetParam();
    setUris(c.own, c.tarvel);
    setTarvelState(c.tarvelState);
    const QSharedPointer<CScheduleCommandExecutor> schedule = executor();
    m_log.clear();

    EXPECT_EQ(c.changed, schedule->isBaselineUriChanged());
    EXPECT_EQ(c.superseded, schedule->isRequestSuperseded());
    const std::vector<std::string> lines = m_log.lines();
    EXPECT_EQ(c.changed, anyLineHas(lines, "Baseline URI has been changed from"));
    EXPECT_FALSE(anyLineHas(lines, kSecret)) << testing::PrintToString(lines);
    if (std::string(c.name) == "TwoDifferentUris") {
        EXPECT_TRUE(hasLine(lines, "INFO Baseline URI has been changed from https://<********>depot.example/new.iso "
                                   "to https://<********>depot.example/base.iso in onDemand command/mode."))
            << testing::PrintToString(lines);
    }
}

INSTANTIATE_TEST_SUITE_P(Checks, ScheduleRequest, testing::ValuesIn(kRequestCases),
                         [](const testing::TestParamInfo<RequestCase> &info) { return std::string(info.param.name); });

TEST_F(Schedule, AutoDeployModesInAnyCase)
{
    const QSharedPointer<CScheduleCommandExecutor> schedule = executor();
    for (const char *mode : {"autodeploy", "AutoDeployReboot"}) {
        m_meta->setString("DWOZUV", "Mode", mode);
        EXPECT_TRUE(schedule->isAutoDeployMode()) << mode;
    }
    for (const char *mode : {"ondemand", "autostage", "autodeployrebootx"}) {
        m_meta->setString("DWOZUV", "Mode", mode);
        EXPECT_FALSE(schedule->isAutoDeployMode()) << mode;
    }
}

// ---- The frame: mode, resumed deploy, end states ----

struct FrameCase
{
    const char *name;
    const char *mode;
    int state;
    qint64 clockFromSchedule; // seconds
    const char *requestStatus;
    const char *selfUpdateStatus;
    int result;
    int stateAfter;
    const char *requestAfter;
    const char *messageAfter;
    std::vector<std::string> additional;
    int deployRuns;
    const char *line;
};

void PrintTo(const FrameCase &c, std::ostream *os) { *os << c.name; }

const FrameCase kFrameCases[] = {
    {"OnDemandAhead", "ondemand", 2, -600, "Scheduled", "None", 0, 2, "Scheduled", "Success",
     {"UnsupportedModeForSchedule"}, 0,
     "INFO Cannot process schedule request at this moment as the current mode is not supported for schedule."},
    {"OnDemandMissed", "ondemand", 6, 1200, "Staged", "None", 0, 3, "ScheduleFailed", "ScheduleMissed",
     {"ScheduleMissed"}, 0,
     "ERROR Unable to honor the schedule request, it can happen if service is not running or the mode is not "
     "AutoDeploy/AutoDeployReboot at the schedule time."},
    {"AutoStageMissed", "autostage", 4, 1200, "Scheduled", "None", 0, 3, "ScheduleFailed", "ScheduleMissed",
     {"ScheduleMissed"}, 0, "INFO Scheduled time passed by 20 minutes."},
    {"ResumedAfterSelfUpdate", "autodeploy", 7, 0, "staged", "COMPLETED", 47, 8, "staged", "Success", {}, 1,
     "INFO Self update completed."},
    {"InProgressSelfUpdateRunning", "autodeploy", 7, 0, "Staged", "InProgress", 0, 7, "Staged", "Success", {}, 0,
     "INFO Scheduled deploy in progress."},
    {"InProgressRequestInstalling", "autodeployreboot", 7, 0, "Installing", "Completed", 0, 7, "Installing",
     "Success", {}, 0, "INFO Scheduled deploy in progress."},
    {"CouldNotHonor", "autodeploy", 3, 0, "Scheduled", "None", 0, 3, "Scheduled", "Success", {}, 0,
     "INFO Nothing to do... Schedule request completed or discarded."},
    {"Completed", "autodeploy", 8, 0, "Scheduled", "None", 0, 8, "Scheduled", "Success", {}, 0,
     "INFO Nothing to do... Schedule request completed or discarded."},
    {"Idle", "autodeploy", 1, 0, "Scheduled", "None", 0, 1, "Scheduled", "Success", {}, 0,
     "INFO Nothing to do... Schedule request completed or discarded."},
};

class ScheduleFrame : public Schedule, public testing::WithParamInterface<FrameCase>
{
};

TEST_P(ScheduleFrame, ModeAndStateDispatch)
{
    const FrameCase &c = GetParam();
    m_meta->setString("DWOZUV", "Mode", c.mode);
    m_meta->setString("DWOZUV", "SelfUpdateStatus", c.selfUpdateStatus);
    m_meta->setString("Settings", "RequestStatus", c.requestStatus);
    m_meta->setScheduleState(c.state);
    setClock(clockAt(c.clockFromSchedule));
    m_deploy = QSharedPointer<StandIn>::create(m_meta.get(), 47);
    m_log.clear();

    zuvtest::OutputCapture console(1);
    EXPECT_EQ(c.result, executor()->execute());
    EXPECT_EQ("", console.finish());
    EXPECT_EQ(c.stateAfter, m_meta->getScheduleState());
    EXPECT_EQ(QString(c.requestAfter), m_meta->getString("Settings", "RequestStatus"));
    EXPECT_EQ(QString(c.messageAfter), m_meta->getString("Settings", "MessageID"));
    EXPECT_EQ(c.additional, additionalKeys());
    EXPECT_EQ(c.deployRuns, m_deploy->runs);
    EXPECT_EQ(0, m_stage->runs);
    const std::vector<std::string> lines = m_log.lines();
    EXPECT_TRUE(hasLine(lines, c.line)) << testing::PrintToString(lines);
    EXPECT_TRUE(hasLine(lines, "INFO Schedule current State = " +
                                   CZUVMetadataInterface::scheduleStateToString(c.state).toStdString() + "."));
}

INSTANTIATE_TEST_SUITE_P(Frame, ScheduleFrame, testing::ValuesIn(kFrameCases),
                         [](const testing::TestParamInfo<FrameCase> &info) { return std::string(info.param.name); });

TEST_F(Schedule, StateSevenResumedShowsCompletedInTheSettings)
{
    m_meta->setString("DWOZUV", "SelfUpdateStatus", "Completed");
    m_meta->setString("Settings", "RequestStatus", "Staged");
    m_meta->setScheduleState(7);
    ASSERT_EQ("\"In Progress\"", zuvtest::jqDocument("CZUVSettingsData", ".Schedule.ScheduleStatus"));

    EXPECT_EQ(33, executor()->execute());
    EXPECT_EQ(1, m_deploy->runs);
    EXPECT_EQ(8, m_meta->getScheduleState());
    EXPECT_EQ("\"Completed\"", zuvtest::jqDocument("CZUVSettingsData", ".Schedule.ScheduleStatus"));
}

// ---- The gate ----

TEST_F(Schedule, GateAllowsPendingScheduledStagedInAnyCaseAndOnlyLogsARefusal)
{
    const QSharedPointer<CScheduleCommandExecutor> schedule = executor();
    for (const char *state : {"Pending", "pENDING", "scheduled", "STAGED"}) {
        m_meta->setString("Settings", "RequestStatus", state);
        EXPECT_TRUE(schedule->isCommandAllowed()) << state;
    }
    for (const char *state : {"Staging", "Installing", "InstalledPendingReboot", "ScheduleFailed", ""}) {
        m_meta->setString("Settings", "RequestStatus", state);
        m_log.clear();
        zuvtest::OutputCapture console(1);
        EXPECT_FALSE(schedule->isCommandAllowed()) << state;
        EXPECT_EQ("", console.finish());
        EXPECT_TRUE(hasLine(m_log.lines(), std::string("INFO Command is not allowed when the request status is ") +
                                               state + "."));
    }
}

// ---- The passes by schedule state ----

struct PassCase
{
    const char *name;
    int state;
    const char *option;
    qint64 clockFromSchedule; // seconds; the clock cannot be read when kNoClock
    int stageResult;
    int deployResult;
    // Before the run: the request state (the gate's), Tarvel's mirrored one,
    // the requestor, whether the baseline URI moved, a self-update.
    const char *requestStatus;
    const char *tarvelState;
    const char *requestor;
    bool uriChanged;
    bool selfUpdate;
    // What the stage's run leaves: the request state, the clock (kSame: as it was).
    const char *requestAfterStage;
    qint64 clockAfterStage;
    // After the run.
    int result;
    int stateAfter;
    const char *requestAfter;
    const char *messageAfter;
    std::vector<std::string> additional;
    int stageRuns;
    int deployRuns;
    const char *line;
};

void PrintTo(const PassCase &c, std::ostream *os) { *os << c.name; }

const qint64 kNoClock = 999999;
const qint64 kSame = 888888;

const PassCase kPassCases[] = {
    // Pending.
    {"PendingMissed", 2, "StageImmediately", 1200, 33, 33, "Scheduled", "Scheduled", "DWOTarvel", false, false, "",
     kSame, 1, 3, "ScheduleFailed", "ScheduleMissed", {"ScheduleMissed"}, 0, 0,
     "ERROR Unable to honor the schedule request, it can happen if schedule time selected is already passed."},
    {"PendingAlongWithDeployAhead", 2, "StageAlongWithDeploy", -1800, 33, 33, "Scheduled", "Scheduled", "DWOTarvel",
     false, false, "", kSame, 1, 4, "Scheduled", "Success", {}, 0, 0,
     "INFO Waiting .... 30 minutes left for schedule time."},
    {"PendingOtherOptionAhead", 2, "SomethingElse", -1800, 33, 33, "Scheduled", "Scheduled", "DWOTarvel", false,
     false, "", kSame, 1, 4, "Scheduled", "Success", {}, 0, 0, "INFO Waiting .... 30 minutes left for schedule time."},
    {"PendingAlongWithDeployOpen", 2, "stagealongwithdeploy", 60, 33, 47, "Scheduled", "Scheduled", "DWOTarvel",
     false, false, "", kSame, 47, 8, "Scheduled", "Success", {}, 0, 1, "INFO Performing schedule deploy."},
    {"PendingOtherOptionOpenSelfUpdate", 2, "", 0, 33, 33, "Scheduled", "Scheduled", "DWOTarvel", false, true, "",
     kSame, 33, 7, "Scheduled", "Success", {}, 0, 1, "INFO This is self update case, deploy is in progress."},
    {"PendingStageFindsNothing", 2, "StageImmediately", -1800, 33, 33, "Scheduled", "Scheduled", "DWOTarvel", false,
     false, "Activated", kSame, 33, 8, "Activated", "Success", {}, 1, 0,
     "INFO Schedule stage completed with return code : Success."},
    {"PendingStagedAhead", 2, "StageImmediately", -3 * 3600, 33, 33, "Scheduled", "Scheduled", "DWOTarvel", false,
     false, "", kSame, 33, 6, "Scheduled", "Success", {}, 1, 0, "INFO Performing schedule stage."},
    {"PendingStagedClockLost", 2, "StageImmediatelyAndRetryAtDeployTime", -1800, 33, 33, "Scheduled", "Scheduled",
     "DWOTarvel", false, false, "", kNoClock, 33, 6, "Scheduled", "Success", {}, 1, 0,
     "INFO Qmx DateTime [] is not valid at this moment."},
    {"PendingStagedTimeCome", 2, "StageImmediatelyAndRetryAtDeployTime", 0, 33, 47, "Scheduled", "Scheduled",
     "DWOTarvel", false, false, "", kSame, 47, 8, "Scheduled", "Success", {}, 1, 1,
     "INFO Schedule deploy completed with return code DWODRAVDeploymentFailed."},
    {"PendingStageTookLong", 2, "StageImmediately", -600, 33, 33, "Scheduled", "Scheduled", "DWOTarvel", false, false,
     "", 2400, 33, 8, "Scheduled", "Success", {}, 1, 1, "INFO Schedule deploy completed with return code Success."},
    {"PendingStageRefused", 2, "StageImmediately", -1800, 14, 33, "Scheduled", "Scheduled", "DWOTarvel", false, false,
     "", kSame, 14, 2, "Scheduled", "Success", {}, 1, 0, "INFO Deploy not permitted at this moment."},
    {"PendingDravRunning", 2, "StageImmediatelyAndRetryAtDeployTime", -1800, 49, 33, "Scheduled", "Scheduled",
     "DWOTarvel", false, false, "", kSame, 49, 2, "Scheduled", "Success", {}, 1, 0,
     "INFO Deploy not permitted at this moment."},
    {"PendingStageFailed", 2, "stageimmediately", -1800, 47, 33, "Scheduled", "Scheduled", "DWOTarvel", false, false,
     "", kSame, 47, 3, "ScheduleFailed", "DWODRAVDeploymentFailed", {"DWODRAVDeploymentFailed"}, 1, 0,
     "INFO Could not honor the schedule as schedule stage failed."},
    {"PendingStageFailedRetryLater", 2, "StageImmediatelyAndRetryAtDeployTime", -1800, 47, 33, "Scheduled",
     "Scheduled", "DWOTarvel", false, false, "", kSame, 47, 5, "Scheduled", "Success", {}, 1, 0,
     "INFO Schedule stage completed with return code : DWODRAVDeploymentFailed."},
    // Waiting for stage and deploy (4, 5).
    {"WaitingGateRefuses", 4, "StageAlongWithDeploy", 0, 33, 33, "Installing", "Installing", "DWOTarvel", false,
     false, "", kSame, 1, 3, "Installing", "Success", {"ScheduleMissed"}, 0, 0,
     "ERROR Unable to honor the schedule request as deploy not allowed in the state Installing"},
    {"WaitingDeployRefused", 4, "StageAlongWithDeploy", 0, 33, 14, "Scheduled", "Scheduled", "DWOTarvel", false,
     false, "", kSame, 14, 4, "Scheduled", "Success", {}, 0, 1, "INFO Stage/Deploy not permitted at this moment."},
    {"RetryDravRunning", 5, "StageImmediatelyAndRetryAtDeployTime", 0, 33, 49, "Scheduled", "Scheduled", "DWOTarvel",
     false, false, "", kSame, 49, 4, "Scheduled", "Success", {}, 0, 1,
     "INFO Stage/Deploy not permitted at this moment."},
    {"RetryDeployRan", 5, "StageImmediatelyAndRetryAtDeployTime", 900, 33, 47, "pending", "Scheduled", "DWOTarvel",
     false, false, "", kSame, 47, 8, "pending", "Success", {}, 0, 1,
     "INFO Schedule time arrived with -15 minutes difference in scheduled time."},
    {"WaitingDeployRanSelfUpdate", 4, "StageAlongWithDeploy", 0, 33, 33, "Staged", "Staged", "DWOTarvel", false,
     true, "", kSame, 33, 7, "Staged", "Success", {}, 0, 1, "INFO This is self update case, deploy is in progress."},
    {"WaitingSuperseded", 4, "StageAlongWithDeploy", -1800, 33, 33, "Scheduled", "Installing", "DWOTarvel", false,
     false, "", kSame, 1, 3, "Scheduled", "Success", {"ScheduleMissed"}, 0, 0,
     "ERROR Unable to honor the schedule request as onDemand stage/deploy was executed."},
    {"RetrySupersededByUri", 5, "StageImmediatelyAndRetryAtDeployTime", -1800, 33, 33, "Scheduled", "Scheduled",
     "DWOTarvel", true, false, "", kSame, 1, 3, "Scheduled", "Success", {"ScheduleMissed"}, 0, 0,
     "ERROR Unable to honor the schedule request as onDemand stage/deploy was executed."},
    {"WaitingMissed", 4, "StageAlongWithDeploy", 960, 33, 33, "Scheduled", "Scheduled", "DWOTarvel", false, false, "",
     kSame, 1, 3, "ScheduleFailed", "ScheduleMissed", {"ScheduleMissed"}, 0, 0,
     "ERROR Unable to honor the schedule request, it can happen if service is not running or the mode is not "
     "AutoDeploy/AutoDeployReboot at the schedule time."},
    {"WaitingAhead", 4, "StageAlongWithDeploy", -120, 33, 33, "Scheduled", "Pending", "DWOTarvel", false, false, "",
     kSame, 1, 4, "Scheduled", "Success", {}, 0, 0, "INFO Waiting .... 2 minutes left for schedule time."},
    {"RetryClockLost", 5, "StageImmediatelyAndRetryAtDeployTime", kNoClock, 33, 33, "Scheduled", "StageFailed",
     "DWOTarvel", false, false, "", kSame, 1, 5, "Scheduled", "Success", {}, 0, 0,
     "INFO Qmx DateTime [] is not valid at this moment."},
    // Waiting for deploy (6).
    {"StagedGateRefuses", 6, "StageImmediately", 0, 33, 33, "StageFailed", "StageFailed", "DWOTarvel", false, false,
     "", kSame, 1, 3, "StageFailed", "Success", {"ScheduleMissed"}, 0, 0,
     "INFO Command is not allowed when the request status is StageFailed."},
    {"StagedUriChangedOnDemand", 6, "StageImmediately", 0, 33, 33, "Staged", "Staged", "OS Administrator", true, false,
     "", kSame, 1, 3, "ScheduleFailed", "ScheduleMissed", {"ScheduleMissed"}, 0, 0,
     "ERROR Unable to honor the schedule request, baseline URI has been changed."},
    {"StagedUriChangedByTarvel", 6, "StageImmediately", 0, 33, 47, "Staged", "Staged", "dwotarvel", true, false, "",
     kSame, 47, 8, "Staged", "Success", {}, 0, 1, "INFO Performing schedule deploy."},
    {"StagedDravRunning", 6, "StageImmediately", 0, 33, 49, "Staged", "Staged", "OS Administrator", false, false, "",
     kSame, 49, 6, "Staged", "Success", {}, 0, 1, "INFO Deploy not permitted at this moment."},
    {"StagedDeployRan", 6, "StageImmediately", -59, 33, 33, "Staged", "Staged", "OS Administrator", false, false, "",
     kSame, 33, 8, "Staged", "Success", {}, 0, 1,
     "INFO Schedule time arrived with 0 minutes difference in scheduled time."},
    {"StagedDeployRanSelfUpdate", 6, "StageImmediately", 0, 33, 33, "Staged", "Staged", "DWOTarvel", false, true, "",
     kSame, 33, 7, "Staged", "Success", {}, 0, 1, "INFO This is self update case, deploy is in progress."},
    {"StagedSuperseded", 6, "StageImmediately", -1800, 33, 33, "Staged", "InstalledPendingReboot", "DWOTarvel", false,
     false, "", kSame, 1, 3, "Staged", "Success", {"ScheduleMissed"}, 0, 0,
     "ERROR Unable to honor the schedule request as onDemand stage/deploy was executed."},
    {"StagedMissed", 6, "StageImmediately", 1800, 33, 33, "Staged", "Staged", "DWOTarvel", false, false, "", kSame, 1,
     3, "ScheduleFailed", "ScheduleMissed", {"ScheduleMissed"}, 0, 0, "INFO Scheduled time passed by 30 minutes."},
    {"StagedAhead", 6, "StageImmediately", -3 * 3600, 33, 33, "Staged", "Staged", "DWOTarvel", false, false, "",
     kSame, 1, 6, "Staged", "Success", {}, 0, 0, "INFO Waiting .... 180 minutes left for schedule time."},
};

class SchedulePass : public Schedule, public testing::WithParamInterface<PassCase>
{
};

TEST_P(SchedulePass, Transition)
{
    const PassCase &c = GetParam();
    setSchedule(kScheduled, c.option);
    if (c.clockFromSchedule == kNoClock)
        ASSERT_TRUE(s_sim.ctl({"redfish-clock", "fail", "404", "0"}));
    else
        setClock(clockAt(c.clockFromSchedule));
    m_meta->setString("Settings", "RequestStatus", c.requestStatus);
    m_meta->setString("DWOZUV", "OperationRequestor", c.requestor);
    m_meta->setBool("DWOZUV", "IsSelfUpdate", c.selfUpdate);
    setTarvelState(c.tarvelState);
    if (c.uriChanged)
        setUris("https://depot.example/b.iso", "https://depot.example/newer.iso");
    m_meta->setScheduleState(c.state);
    m_stage = QSharedPointer<StandIn>::create(m_meta.get(), c.stageResult);
    m_stage->requestStatusAfter = c.requestAfterStage;
    if (c.clockAfterStage == kNoClock)
        m_stage->clockAfter = {"redfish-clock", "fail", "404", "0"};
    else if (c.clockAfterStage != kSame)
        m_stage->clockAfter = {"redfish-clock", "text", clockAt(c.clockAfterStage)};
    m_deploy = QSharedPointer<StandIn>::create(m_meta.get(), c.deployResult);
    m_log.clear();

    zuvtest::OutputCapture console(1);
    EXPECT_EQ(c.result, executor()->execute());
    EXPECT_EQ("", console.finish()) << "the passes only log";
    EXPECT_EQ(c.stateAfter, m_meta->getScheduleState());
    EXPECT_EQ(QString(c.requestAfter), m_meta->getString("Settings", "RequestStatus"));
    EXPECT_EQ(QString(c.messageAfter), m_meta->getString("Settings", "MessageID"));
    EXPECT_EQ(c.additional, additionalKeys());
    EXPECT_EQ(c.stageRuns, m_stage->runs);
    EXPECT_EQ(c.deployRuns, m_deploy->runs);
    const std::vector<std::string> lines = m_log.lines();
    EXPECT_TRUE(hasLine(lines, c.line)) << testing::PrintToString(lines);
}

INSTANTIATE_TEST_SUITE_P(States, SchedulePass, testing::ValuesIn(kPassCases),
                         [](const testing::TestParamInfo<PassCase> &info) { return std::string(info.param.name); });

// ---- A scheduled time that does not parse ----

struct InvalidTimeCase
{
    const char *name;
    int state;
    const char *dateTime;
};

void PrintTo(const InvalidTimeCase &c, std::ostream *os) { *os << c.name; }

const InvalidTimeCase kInvalidTimeCases[] = {
    {"PendingEmpty", 2, ""},
    {"PendingText", 2, "tomorrow morning"},
    {"WaitingForStageAndDeploy", 4, "2024-13-01T10:00:00Z"},
    {"WaitingForRetry", 5, "2024-05-01"},
    {"WaitingForDeploy", 6, "10:00 on the first of May"},
};

class ScheduleInvalidTime : public Schedule, public testing::WithParamInterface<InvalidTimeCase>
{
};

TEST_P(ScheduleInvalidTime, RefusedBeforeAnyGateStageOrDeploy)
{
    const InvalidTimeCase &c = GetParam();
    setSchedule(c.dateTime, "StageAlongWithDeploy");
    m_meta->setScheduleState(c.state);
    m_log.clear();

    EXPECT_EQ(1, executor()->execute());
    EXPECT_EQ(3, m_meta->getScheduleState());
    EXPECT_EQ(QString("ScheduleFailed"), m_meta->getString("Settings", "RequestStatus"));
    EXPECT_EQ(QString("InvalidScheduleTime"), m_meta->getString("Settings", "MessageID"));
    EXPECT_EQ(std::vector<std::string>{"InvalidScheduleTime"}, additionalKeys());
    EXPECT_EQ(QStringList{QString(c.dateTime)}, firstMessageArgs());
    EXPECT_EQ(0, m_stage->runs);
    EXPECT_EQ(0, m_deploy->runs);
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Schedule time is not valid, can not accept the request."));
}

INSTANTIATE_TEST_SUITE_P(States, ScheduleInvalidTime, testing::ValuesIn(kInvalidTimeCases),
                         [](const testing::TestParamInfo<InvalidTimeCase> &info) {
                             return std::string(info.param.name);
                         });

// A request the store sync took over holds "None" as its baseline: waiting
// and deploying go on as for an unchanged one.
TEST_F(Schedule, NoneAsTheBaselineIsNoChange)
{
    setUris("None", "https://depot.example/b.iso");
    m_meta->setString("DWOZUV", "OperationRequestor", "OS Administrator");
    m_meta->setString("Settings", "RequestStatus", "Staged");
    setTarvelState("Staged");
    m_meta->setScheduleState(6);
    setClock(clockAt(-1800));
    EXPECT_EQ(1, executor()->execute());
    EXPECT_EQ(6, m_meta->getScheduleState()) << "still waiting";

    setClock(clockAt(0));
    EXPECT_EQ(33, executor()->execute());
    EXPECT_EQ(1, m_deploy->runs);
    EXPECT_EQ(8, m_meta->getScheduleState());
}

} // namespace
