// labels: sim
// The service manager's read of the store's "ServiceState" against the
// simulated store: the root page read once into the store interface's cache,
// and a read that fails or throws (the page unreadable, the field missing or
// of another type) only logged, the state still from the init script and the
// pid file.
#include "dwotoolslinuxservicemanager.h"

#include "constants.h"
#include "global.h"
#include "zuvdata.h"

#include "support/capture.h"
#include "support/sandbox.h"
#include "support/tempdir.h"
#include "support/vsqinterfacesim.h"

#include <QDir>

#include <string>

ZUV_TEST_NEEDS_SANDBOX();
ZUV_TEST_NEEDS_PRIVATE_PROCESSES();

namespace {

using zuvtest::anyLineHas;
using zuvtest::parseJson;
using zuvtest::runShell;

const std::string kScript = "/opt/zuv/bin/zuvd.sh";
const std::string kPidFile = CGlobal::kServicePidFile;

class ServiceStateRead : public zuvtest::VsqInterfaceSim
{
protected:
    void SetUp() override
    {
        zuvtest::VsqInterfaceSim::SetUp();
        ASSERT_EQ(runShell("mkdir -p /opt/zuv/bin /var/run/vmware && rm -f " + kPidFile + " && touch " + kScript),
                  0);
    }
    void TearDown() override
    {
        runShell("rm -f " + kPidFile + " " + kScript);
        zuvtest::VsqInterfaceSim::TearDown();
    }
    // The root page as the store holds it, with ServiceState as given (JSON
    // text), or without it for null.
    void rootPage(const char *serviceState)
    {
        Json::Value page = parseJson(CZUVData().toJSONString().toStdString());
        if (serviceState)
            page["ServiceState"] = parseJson(serviceState);
        else
            page.removeMember("ServiceState");
        putPage(kRoot, zuvtest::compactJson(page));
    }
};

TEST_F(ServiceStateRead, RootPageIsReadOnceIntoTheCache)
{
    rootPage("\"Stopped\"");
    CDWOToolsLinuxServiceManager manager(m_vsq.get());
    EXPECT_EQ(manager.getServiceState(), CDWOToolsServiceManager::kServiceStopped);
    EXPECT_EQ(requests("GET", kRoot), 1u);
    EXPECT_EQ(m_vsq->copyCachedNamespace(NS_ZUV).getString(QStringLiteral("ServiceState")), "Stopped");
    // The store's word does not decide: the pid file does.
    runShell("touch " + kPidFile);
    EXPECT_EQ(manager.getServiceState(), CDWOToolsServiceManager::kServiceRunning);
    EXPECT_EQ(requests("GET", kRoot), 1u) << "answered from the cache";
    EXPECT_FALSE(anyLineHas(m_log.lines(), "Unable to read the service state"));
}

struct FailedReadCase
{
    const char *name;
    const char *serviceState; // JSON text, null for a page without the field
    bool unreadable;
};

void PrintTo(const FailedReadCase &c, std::ostream *os) { *os << c.name; }

class ServiceStateFailedRead : public ServiceStateRead, public testing::WithParamInterface<FailedReadCase>
{
};

TEST_P(ServiceStateFailedRead, IsLoggedAndNeverChangesTheAnswer)
{
    const FailedReadCase &c = GetParam();
    rootPage(c.serviceState);
    if (c.unreadable)
        fault("GET", "/redfish/v1/systems/1/dwozuv", "500", "0");
    CDWOToolsLinuxServiceManager manager(m_vsq.get());
    zuvtest::OutputCapture console(1);
    int stopped = 0;
    int running = 0;
    EXPECT_NO_THROW(stopped = manager.getServiceState());
    runShell("touch " + kPidFile);
    EXPECT_NO_THROW(running = manager.getServiceState());
    console.finish();
    EXPECT_EQ(stopped, CDWOToolsServiceManager::kServiceStopped);
    EXPECT_EQ(running, CDWOToolsServiceManager::kServiceRunning);
    EXPECT_TRUE(anyLineHas(m_log.lines(), "ERROR Unable to read the service state from the store"));
}

INSTANTIATE_TEST_SUITE_P(Reads, ServiceStateFailedRead,
                         testing::Values(FailedReadCase{"FieldMissing", nullptr, false},
                                         FailedReadCase{"FieldOfAnotherType", "8", false},
                                         FailedReadCase{"PageUnreadable", "\"Running\"", true}),
                         [](const testing::TestParamInfo<FailedReadCase> &info) { return info.param.name; });

TEST_F(ServiceStateRead, WithoutAStoreInterfaceTheFilesAlone)
{
    CDWOToolsLinuxServiceManager manager(nullptr);
    EXPECT_EQ(manager.getServiceState(), CDWOToolsServiceManager::kServiceStopped);
    EXPECT_EQ(requests("*", kRoot), 0u);
}

} // namespace
