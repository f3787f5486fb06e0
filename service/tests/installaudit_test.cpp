// labels: sim
// The audit record of a component install against the simulated processor's
// blackbox and a system log socket of the test's own: the bundle's name with
// the outcome of its return code in both, the install log text in the
// blackbox's installation records, the attempts line in the buffered service
// text, for each of the three routes.
#include "auditlog.h"
#include "constants.h"
#include "dwosrv/kvar.h"
#include "dwosrv/kvarsecurity.h"
#include "global.h"
#include "install.h"
#include "logger.h"

#include "support/componentpackages.h"
#include "support/fakeesxihost.h"
#include "support/qmxsim.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/syslogcapture.h"
#include "support/tempdir.h"

#include <QDir>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

// Runs CInstall::deploy once per table row on a package built for that row, then compares three
// accounts of the same install: the captured system log message, the simulated processor's
// blackbox and the log text that deploy hands back. SetUp brings up the simulator, the Kvar layer
// and the global logger in that order, and the logger is flushed before the records are read.
// blackboxRecords turns the simulator's text dump back into records, whose form and code decide
// which account each belongs to.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::QmxSim;
using zuvtest::SyslogCapture;
using zuvtest::TempDir;

QString q(const std::string &text) { return QString::fromStdString(text); }

// One data record of the blackbox: its code and its text field.
struct BlackboxRecord
{
    int code;
    bool installationForm;
    std::string text;
};

std::vector<BlackboxRecord> blackboxRecords(const QmxSim &sim)
{
    std::vector<BlackboxRecord> found;
    const std::string log = sim.ctlOut({"blackbox", "log"});
    size_t start = 0;
    // Text counts as a line when a newline ends it, so an unfinished last line is left out.
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = log.substr(start, end - start);
        const size_t code = line.find(" data fn=6 code=");
        if (code == std::string::npos)
            continue;
        const size_t size = line.find(" size=");
        // The search starts one past the match because " size=" itself begins with a space. The
        // space found is the one after the size's value, and the hex bytes run from there to the
        // last " -> ".
        const size_t bytes = line.find(' ', size + 1);
        const std::string data =
            QByteArray::fromHex(QByteArray::fromStdString(line.substr(bytes + 1, line.rfind(" -> ") - bytes - 1)))
                .toStdString();
        // The installation form starts with its flags (position in the second byte).
        const bool installation = !data.empty() && data[0] == '\0';
        // An installation record begins with two flag bytes, the first of them zero, so a search
        // from 0 would stop at once. Starting at 2 finds the zero that ends the GUID.
        const size_t guidEnd = data.find('\0', installation ? 2 : 0);
        // The text lies between that zero and the record's last byte, which is dropped: with 20
        // bytes and the zero at 5, it is the 13 bytes from 6 to 18.
        const std::string text = data.substr(guidEnd + 1, data.size() - guidEnd - 2);
        // The searched text " data fn=6 code=" is 16 characters long, and stoi stops at the first
        // character after the number.
        found.push_back({std::stoi(line.substr(code + 16)), installation, text});
    }
    return found;
}

struct AuditCase
{
    const char *name;
    // Gets the installer script and returns the package's content. The software route ignores the
    // script, since install-answers decides its outcome.
    std::string (*build)(const std::string &installer);
    std::string bundle;
    std::string answers;  // install-answers
    int installerExit;
    int returnCode;
    std::string outcome;  // the syslog and event text after the bundle name
    int attempts;
    std::string logHolds;  // a piece of the install log
};

void PrintTo(const AuditCase &c, std::ostream *os) { *os << c.name; }

std::string firmwarePackage(const std::string &installer)
{
    return zuvtest::packageWithFirmwarePayload("Fyx-fw_VMw.zip", installer);
}
std::string softwarePackage(const std::string &) { return zuvtest::packageWithSoftwareBundle("bundle.zip"); }
std::string executablePackage(const std::string &installer)
{
    return zuvtest::packageWithExecutable("fyx.vmexe64", installer);
}

class InstallAudit : public testing::TestWithParam<AuditCase>
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(SyslogCapture::install(), ""); }

    void SetUp() override
    {
        m_host.setScenario("esxi-version", "7.0.3");
        ASSERT_EQ(m_sim.start({"--nodes", "1"}), "") << QmxSim::output();
        ASSERT_EQ(KvarInitialize(nullptr), 0);
        KvarDisableSecurity();
        // Set only once Kvar is up: gtest runs TearDown even after a failed ASSERT in SetUp, and
        // KvarTerminate must not follow a failed start.
        m_kvar = true;
        CAuditLog::registerFactory();
        CGlobal::createGlobalLogger(QStringLiteral("zuv"));
        ASSERT_NE(g_globalLogger, nullptr);
        // Drops what was logged while the fixture came up, as the test expects exactly one
        // message.
        SyslogCapture::clear();
    }
    void TearDown() override
    {
        CGlobal::deleteGlobalLoggerIfPresent();
        CLogger::setAuditLogFactory(nullptr);
        if (m_kvar)
            KvarTerminate();
        m_sim.stop();
        zuvtest::runShell("rm -rf /opt/Vantic_Component /var/vqz/Component.log");
    }

    zuvtest::FakeEsxiHost m_host;
    QmxSim m_sim;
    TempDir m_staging;
    TempDir m_runs;
    bool m_kvar = false;
};

TEST_P(InstallAudit, ReachesTheBlackboxAndTheSystemLog)
{
    const AuditCase &c = GetParam();
    if (!c.answers.empty())
        m_host.setScenario("install-answers", c.answers);
    zuvtest::Installer installer{m_runs.path()};
    installer.exitCode = c.installerExit;
    zuvtest::writeFile(m_staging.file("pkg.zip"), c.build(zuvtest::installerScript(installer)));
    QString installLog;
    QString messageId;
    CInstall install;
    install.deploy(q(m_staging.path()), QStringLiteral("pkg.zip"), {}, installLog, messageId);
    g_globalLogger->flushAuditLog();

    const std::string summary = c.bundle + c.outcome;
    const std::vector<std::string> messages = SyslogCapture::take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].substr(messages[0].find("]: ") + 3), summary) << messages[0];
    EXPECT_NE(messages[0].find("auditLog[" + std::to_string(getpid()) + "]: "), std::string::npos) << messages[0];

    std::vector<std::string> events;
    std::string installationText;
    std::string serviceText;
    // Event records are kept apart so that their number can be checked. Installation records are
    // joined by code, because a long text may be spread over several of them: code 1 holds the
    // install log, the other codes the service text.
    for (const BlackboxRecord &record : blackboxRecords(m_sim)) {
        if (!record.installationForm)
            events.push_back(record.text);
        else if (record.code == 1)
            installationText += record.text;
        else
            serviceText += record.text;
    }
    EXPECT_EQ(events, std::vector<std::string>{summary});
    EXPECT_EQ(installationText, installLog.toStdString());
    EXPECT_NE(installLog.toStdString().find(c.logHolds), std::string::npos) << installLog.toStdString();
    EXPECT_NE(serviceText.find("Component " + c.bundle + " had been attempted to install " +
                               std::to_string(c.attempts) + " time(s)"),
              std::string::npos)
        << serviceText;
}

// The outcome text follows the return code: 0 is a success, 1 needs a reboot, 2 was not needed and
// -1 failed. The refused software bundle is the one row that expects two attempts.
INSTANTIATE_TEST_SUITE_P(
    Routes, InstallAudit,
    testing::Values(
        AuditCase{"Firmware", firmwarePackage, "Fyx-fw_VMw.zip", "", 0, 0, " Installation Success", 1,
                  "installer: done\n"},
        AuditCase{"FirmwareRebootRequired", firmwarePackage, "Fyx-fw_VMw.zip", "", 1, 1,
                  " Installation Success, Reboot Required", 1, "installer: done\n"},
        AuditCase{"SoftwareRefused", softwarePackage, "bundle.zip", "*\t*\tdependency-error-acceptance-level\n", 0,
                  -1, " Installation Failed", 2, "Return Code : -1"},
        AuditCase{"SoftwareUpToDate", softwarePackage, "bundle.zip", "*\t*\tvib-host-not-changed\n", 0, 2,
                  " Installation not needed, Upto Date", 1, "Return Code : 2"},
        AuditCase{"Executable", executablePackage, "fyx.vmexe64", "", 0, 0, " Installation Success", 1,
                  "installer: done\n"}),
    [](const testing::TestParamInfo<AuditCase> &info) { return std::string(info.param.name); });

} // namespace
