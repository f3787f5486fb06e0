// labels: sim
// The provider registration over the real metadata interface and the
// simulated store: registered again after a deregistration with one log line
// of its own, and 1 when neither the root document nor the defaults can be read.
#include "registerprovidercommandexecutor.h"

#include "vsqadapter.h"

#include "support/capture.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/zuvmetadatasim.h"

#include <QFile>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

class RegisterProvider : public zuvtest::ZuvMetadataSim
{
protected:
    int run(std::string *console)
    {
        CRegisterProviderCommandExecutor executor(false, false, m_meta.get());
        zuvtest::OutputCapture capture(1);
        const int result = executor.execute();
        *console = capture.finish();
        return result;
    }
};

TEST_F(RegisterProvider, RegistersAgainWithOneLineOfItsOwn)
{
    QString reply;
    ASSERT_EQ(0, m_adapter.get()->deleteProvider(&reply));
    ASSERT_FALSE(m_adapter.get()->isProviderPagePresent(&reply));
    m_log.clear();
    std::string console;
    EXPECT_EQ(0, run(&console));
    EXPECT_EQ(console, "");
    EXPECT_TRUE(m_adapter.get()->isProviderPagePresent(&reply));
    const std::vector<std::string> lines = m_log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("INFO Performing provider registration")), 1);
    EXPECT_EQ(lines.front(), "INFO Performing provider registration");
}

TEST_F(RegisterProvider, WithoutRootDocumentOrDefaultsFails)
{
    ASSERT_TRUE(QFile::remove(QStringLiteral("/opt/zuv/vital/CZUVData.json")));
    ASSERT_EQ(0, zuvtest::runShell("chmod 000 /opt/zuv/data/ZUV.json && mv /opt/zuv/data/ZUV.json /opt/zuv/data/ZUV.json.gone"));
    makeMetadata();
    std::string console;
    const int result = run(&console);
    zuvtest::runShell("mv /opt/zuv/data/ZUV.json.gone /opt/zuv/data/ZUV.json && chmod 644 /opt/zuv/data/ZUV.json");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(console, "");
    EXPECT_TRUE(zuvtest::anyLineHas(m_log.lines(), "Failed to read initial values from"));
}

} // namespace
