// labels: sim
// The schedule executor with the real stage executor as the factory builds
// it, in-process against the simulated processor, a baseline image on its
// virtual DVD and the stand-in update manager: a request scheduled three
// hours ahead with "StageImmediately" is staged at once and waits for its
// deploy ("Scheduled", schedule state WaitingForDeploy); once the processor's
// clock is inside the window the deploy runs and the schedule is completed.
#include "commandexecutorfactory.h"
#include "global.h"
#include "schedulecommandexecutor.h"
#include "stagecommandexecutor.h"

#include "support/baseline.h"
#include "support/fakedrav.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/stagesim.h"
#include "support/tempdir.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/mount.h>

ZUV_TEST_NEEDS_SANDBOX();
ZUV_TEST_NEEDS_PRIVATE_PROCESSES();

namespace {

using zuvtest::BuiltBaseline;
using zuvtest::runShell;
using zuvtest::StageSim;

QDateTime s_wall;

QDateTime wallClock() { return s_wall; }

// A deploy that answers its result and counts its runs.
class StandInDeploy : public CCommandExecutor
{
public:
    explicit StandInDeploy(int result) : CCommandExecutor(true, true, nullptr), m_result(result) {}
    int execute() override
    {
        ++runs;
        return m_result;
    }
    bool isCommandAllowed() override { return true; }
    int runs = 0;

private:
    int m_result;
};

const std::string kNewLayout = R"({"layout": "new", "components": [{"file": "a.rpm"},
    {"file": "b.rpm", "conf": true}, {"file": "c.vnpak"}], "answers": {"stage": {"needs": [{"filename": "b.rpm",
    "name": "NIC firmware", "version": "2.0", "type": "Firmware", "reboot": "No"}]}}})";

class ScheduleRoad : public StageSim
{
protected:
    void SetUp() override
    {
        StageSim::SetUp();
        ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0);
        zuvtest::installAnchor("/opt/zuv/data");
        zuvtest::acceptMakerKey();
        g_applicationDirectory = QDir(QStringLiteral("/opt/zuv/bin"));
        ASSERT_TRUE(s_sim.ctl({"firmware", "5", "2.30"}));
        ASSERT_EQ(0, runShell("mkdir -p " + kStaging));
        const std::string path = zuvtest::sourceDir() + "/sim/bin:" + std::getenv("PATH");
        ::setenv("PATH", path.c_str(), 1);
        s_wall = QDateTime(QDate(2026, 12, 27), QTime(21, 0, 0));
        CGlobal::setWallClock(wallClock);
    }
    void TearDown() override
    {
        CGlobal::setWallClock(nullptr);
        ::umount2(kStaging.c_str(), MNT_DETACH);
        StageSim::TearDown();
    }

    zuvtest::FakeDrav m_drav;
};

TEST_F(ScheduleRoad, StagedAtOnceThenDeployedInsideTheWindow)
{
    const BuiltBaseline built = zuvtest::buildBaseline(kNewLayout);
    ASSERT_TRUE(built.isValid());
    m_drav.useScenarioFile(built.answer("scenario"));
    const std::string uri = serve(built);
    m_meta->setString("Settings", "UriBaseline", QString::fromStdString(uri));
    // Tarvel's request, as its page holds it and the agent mirrors it.
    tarvelPut("baseline", R"({"ApplianceUri":"https://tarvel.example/","InstallType":"FirmwareOnly",)"
                          R"("BaselineUri":")" + uri + R"(","InstallState":{"State":"Pending"}})");
    ASSERT_EQ(0, m_meta->syncFromVSQ(false, true, false, false));
    m_meta->setString("DWOZUV", "Mode", "autodeploy");
    m_meta->setString("DWOZUV", "OperationRequestor", "DWOTarvel");
    m_meta->setString("Settings", "RequestStatus", "Pending");
    HSharedPtr schedule(new CHIntent(QStringLiteral("CZUVSchedule")));
    schedule->setString(QStringLiteral("DateTime"), QStringLiteral("2026-12-28T00:00:00Z"));
    schedule->setString(QStringLiteral("ScheduleOptions"), QStringLiteral("StageImmediately"));
    ASSERT_EQ(0, m_meta->setHIntent("Settings", "Schedule", schedule));
    m_meta->setScheduleState(CScheduleCommandExecutor::StatePending);
    ASSERT_TRUE(s_sim.ctl({"redfish-clock", "text", "2026-12-27T21:00:00Z"}));

    CCommandExecutorFactory factory(m_meta.get(), m_adapter.get(), m_vsq.get(), true, false, false, false);
    const QSharedPointer<StandInDeploy> deploy = QSharedPointer<StandInDeploy>::create(47);
    CScheduleCommandExecutor executor(true, false, m_meta.get(), factory.createStageExecutor(false, false), deploy,
                                      false);
    EXPECT_EQ(33, executor.execute());
    EXPECT_EQ(CScheduleCommandExecutor::StateWaitingForDeploy, m_meta->getScheduleState());
    const Json::Value staged = settings();
    EXPECT_EQ("Scheduled Success", staged["RequestStatus"].asString() + " " + staged["MessageID"].asString());
    EXPECT_EQ("Waiting", staged["Schedule"]["ScheduleStatus"].asString());
    EXPECT_TRUE(runShell("test -f " + kStaging + "/b.rpm") == 0) << "the baseline's selection is staged";
    EXPECT_EQ("\"Scheduled\"", zuvtest::jqDocument("CKELBData", ".InstallState.State")) << "mirrored to Tarvel";
    EXPECT_EQ(0, deploy->runs);

    // A later run, still ahead: it only waits.
    m_log.clear();
    EXPECT_EQ(1, executor.execute());
    EXPECT_TRUE(zuvtest::hasLine(m_log.lines(), "INFO Waiting .... 180 minutes left for schedule time."));
    EXPECT_EQ(0, deploy->runs);

    ASSERT_TRUE(s_sim.ctl({"redfish-clock", "text", "2026-12-28T00:05:00Z"}));
    EXPECT_EQ(47, executor.execute());
    EXPECT_EQ(1, deploy->runs);
    EXPECT_EQ(CScheduleCommandExecutor::StateCompleted, m_meta->getScheduleState());
    EXPECT_EQ("Completed", settings()["Schedule"]["ScheduleStatus"].asString());
}

} // namespace
