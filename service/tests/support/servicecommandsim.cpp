/*
 * Sets up and takes down the surroundings the service executors run in, and turns two raw logs
 * back into plain texts. The suite setup installs the log capture once; each SetUp then empties
 * the recorded waits and the captured records, so a test sees only its own. The blackbox channel
 * is opened only by a test that asks for it, and m_kvar tells TearDown whether there is one to
 * end.
 */
#include "support/servicecommandsim.h"

#include "auditlog.h"
#include "dwosrv/kvar.h"
#include "dwosrv/kvarsecurity.h"
#include "dwotoolsapplication.h"
#include "logger.h"

#include "support/syslogcapture.h"

#include <gtest/gtest.h>

#include <QByteArray>

namespace zuvtest {

std::vector<int> ServiceCommandSim::s_appWaits;

namespace {
void recordAppWait(int milliseconds) { ServiceCommandSim::s_appWaits.push_back(milliseconds); }
} // namespace

void ServiceCommandSim::SetUpTestSuite()
{
    ZuvMetadataSim::SetUpTestSuite();
    ASSERT_EQ(SyslogCapture::install(), "");
}

void ServiceCommandSim::SetUp()
{
    ZuvMetadataSim::SetUp();
    s_appWaits.clear();
    CDWOTOOLSApplication::setWaitFunction(recordAppWait);
    CAuditLog::registerFactory();
    setAccessible(true);
    // Comes last, so that nothing logged by the setup itself counts as the test's.
    SyslogCapture::clear();
}

void ServiceCommandSim::TearDown()
{
    if (m_kvar)
        KvarTerminate();
    m_kvar = false;
    CDWOTOOLSApplication::setWaitFunction(nullptr);
    CLogger::setAuditLogFactory(nullptr);
    ZuvMetadataSim::TearDown();
}

void ServiceCommandSim::setAccessible(bool accessible)
{
    ASSERT_TRUE(accessible ? s_sim.ctl({"firmware", "5", "2.10"}) : s_sim.ctl({"firmware", "4", "1.05"}));
}

std::vector<std::string> ServiceCommandSim::auditTexts()
{
    std::vector<std::string> texts;
    for (const std::string &message : SyslogCapture::take(500)) {
        // A message such as "zuv[12]: text" gives "text"; one without "]: " is kept whole.
        const size_t start = message.find("]: ");
        texts.push_back(start == std::string::npos ? message : message.substr(start + 3));
    }
    return texts;
}

void ServiceCommandSim::openBlackbox()
{
    ASSERT_EQ(KvarInitialize(nullptr), 0);
    KvarDisableSecurity();
    // Set before the log is cleared, so TearDown still ends the channel when that last step fails.
    m_kvar = true;
    ASSERT_TRUE(s_sim.ctl({"blackbox", "log", "clear"}));
}

std::vector<std::string> ServiceCommandSim::blackboxTexts()
{
    std::vector<std::string> texts;
    const std::string log = s_sim.ctlOut({"blackbox", "log"});
    size_t start = 0;
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = log.substr(start, end - start);
        const size_t code = line.find(" data fn=6 code=");
        if (code == std::string::npos)
            continue;
        const size_t size = line.find(" size=");
        const size_t bytes = line.find(' ', size + 1);
        const std::string data =
            QByteArray::fromHex(QByteArray::fromStdString(line.substr(bytes + 1, line.rfind(" -> ") - bytes - 1)))
                .toStdString();
        // An event record: the identifier, then the text, each ended by a zero.
        const size_t identifierEnd = data.find('\0');
        // Both closing zeros must be there: "A\0B\0" has identifierEnd 1 and size 4, which leaves
        // 4 - 1 - 2 = 1 byte of text, "B".
        if (identifierEnd == std::string::npos || data.size() < identifierEnd + 2) {
            texts.push_back("malformed: " + line);
            continue;
        }
        const std::string text = data.substr(identifierEnd + 1, data.size() - identifierEnd - 2);
        // 16 is the length of " data fn=6 code=", and stoi stops at the first character after the
        // number.
        texts.push_back(std::stoi(line.substr(code + 16)) == 2 ? text : "wrong code: " + text);
    }
    return texts;
}

} // namespace zuvtest
