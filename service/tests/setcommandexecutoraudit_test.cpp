// labels: sim
// The mode change's audit event, in both places it goes (the system log
// socket of the test's own and the simulated processor's blackbox, the same
// text in each), and the service-role flag it switches for the rest of the
// process; a change between two automatic modes, an unchanged mode and a
// refused change send nothing and leave the flag.
#include "dwosrv/kvar.h"
#include "dwosrv/kvarsecurity.h"
#include "global.h"

#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/setcommandsim.h"

#include <QByteArray>

#include <ostream>
#include <string>
#include <vector>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

struct AuditRow
{
    const char *name;
    const char *mode;
    const char *requestStatus;
    bool serviceRoleBefore;
    std::string piece;
    std::string audit; // "" for none
    bool serviceRoleAfter;
};

void PrintTo(const AuditRow &row, std::ostream *os) { *os << row.name; }

class SetModeAudit : public zuvtest::SetCommandSim, public testing::WithParamInterface<AuditRow>
{
protected:
    void SetUp() override
    {
        SetCommandSim::SetUp();
        ASSERT_EQ(KvarInitialize(nullptr), 0);
        // Plain packets: the session security has its own tests.
        KvarDisableSecurity();
        m_kvar = true;
        ASSERT_TRUE(s_sim.ctl({"blackbox", "log", "clear"}));
    }
    void TearDown() override
    {
        if (m_kvar)
            KvarTerminate();
        g_serviceMode = false;
        SetCommandSim::TearDown();
    }

    // The texts of the blackbox's information event records, in order.
    std::vector<std::string> blackboxEvents() const
    {
        std::vector<std::string> texts;
        const std::string log = s_sim.ctlOut({"blackbox", "log"});
        size_t start = 0;
        for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = log.substr(start, end - start);
            const size_t code = line.find(" data fn=6 code=");
            if (code == std::string::npos || std::stoi(line.substr(code + 16)) != 2)
                continue;
            const size_t size = line.find(" size=");
            const size_t bytes = line.find(' ', size + 1);
            const std::string data =
                QByteArray::fromHex(QByteArray::fromStdString(line.substr(bytes + 1, line.rfind(" -> ") - bytes - 1)))
                    .toStdString();
            // The identifier, then the text, each ended by a zero.
            const size_t identifierEnd = data.find('\0');
            if (identifierEnd == std::string::npos || data.size() < identifierEnd + 2)
                texts.push_back("malformed: " + line);
            else
                texts.push_back(data.substr(identifierEnd + 1, data.size() - identifierEnd - 2));
        }
        return texts;
    }

    bool m_kvar = false;
};

TEST_P(SetModeAudit, EventInSyslogAndBlackboxAndTheRoleFlag)
{
    const AuditRow &row = GetParam();
    zuvtest::SetState state;
    state.mode = row.mode;
    state.requestStatus = row.requestStatus;
    seed(state);
    g_serviceMode = row.serviceRoleBefore;
    std::string console;
    runSet({row.piece}, &console);
    const std::vector<std::string> expected =
        row.audit.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.audit};
    EXPECT_EQ(auditTexts(), expected) << console;
    EXPECT_EQ(blackboxEvents(), expected) << s_sim.ctlOut({"blackbox", "log"});
    EXPECT_EQ(row.serviceRoleAfter, g_serviceMode);
    EXPECT_EQ(row.serviceRoleAfter, CGlobal::isServiceMode());
}

const char *const kToAutomatic = "ZUV's mode of operation is changing from OnDemand to Automatic";
const char *const kToOnDemand = "ZUV's mode of operation is changing from Automatic to OnDemand";

INSTANTIATE_TEST_SUITE_P(
    Changes, SetModeAudit,
    testing::Values(AuditRow{"OnDemandToAutoStage", "ondemand", "Idle", false, "MODE=autostage", kToAutomatic, true},
                    AuditRow{"OnDemandToAutoDeployRebootInOtherLetters", "OnDemand", "Pending", false,
                             "MODE=AutoDeployReboot", kToAutomatic, true},
                    AuditRow{"AutoDeployToOnDemand", "autodeploy", "Idle", true, "MODE=ondemand", kToOnDemand, false},
                    AuditRow{"BetweenAutomaticModes", "autostage", "Staging", false, "MODE=autodeploy", "", false},
                    AuditRow{"BetweenAutomaticModesInTheService", "autodeploy", "Idle", true, "MODE=autostage", "",
                             true},
                    AuditRow{"Unchanged", "ondemand", "Idle", false, "MODE=ondemand", "", false},
                    AuditRow{"Refused", "ondemand", "Installing", false, "MODE=autostage", "", false},
                    AuditRow{"FromAnUnknownStoredMode", "manual", "Idle", false, "MODE=autostage", "", false}),
    [](const testing::TestParamInfo<AuditRow> &info) { return std::string(info.param.name); });

} // namespace
