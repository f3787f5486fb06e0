#include "support/servicecommandsim.h"

#include "auditlog.h"
#include "dwotoolsapplication.h"
#include "logger.h"

#include "support/syslogcapture.h"

#include <gtest/gtest.h>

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
    SyslogCapture::clear();
}

void ServiceCommandSim::TearDown()
{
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
        const size_t start = message.find("]: ");
        texts.push_back(start == std::string::npos ? message : message.substr(start + 3));
    }
    return texts;
}

} // namespace zuvtest
