// labels: sim
// redfish::Client over HTTPS against the simulator's Redfish service on a
// loopback port with a certificate from a test CA: by URL and by "vnic:"
// (the scenario's SMBIOS host interface pointing at that port).
#include "dwosrv/crypto.h"
#include "dwosrv/networktransport.h"
#include "dwosrv/redfishclient.h"
#include "dwosrv/smbios.h"
#include "dwosrv/vnic.h"
#include "support/qmxsim.h"
#include "support/sandbox.h"
#include "support/tempdir.h"
#include "support/tlspeer.h"

#include <cstdlib>
#include <gtest/gtest.h>

ZUV_TEST_NEEDS_SANDBOX();

using zuvtest::QmxSim;

namespace {

class RedfishNetwork : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, dwosrv::crypto::Initialize());
        tlstest::TestPki &pki = tlstest::TestPki::instance();
        setenv("SSL_CERT_FILE", pki.ca().c_str(), 1);
        setenv("SSL_CERT_DIR", "/nonexistent", 1);
        m_port = tlstest::freePort();
        ASSERT_EQ("", m_sim.start({"--https-port", std::to_string(m_port), "--https-cert", pki.path("server.pem"),
                                   "--https-key", pki.path("server.key")}))
            << QmxSim::output();
        ASSERT_TRUE(m_sim.ctl({"redfish-reset"}));
        ASSERT_TRUE(m_sim.ctl({"redfish-user", "admin", "pw"}));
    }
    void TearDown() override { unsetenv("SSL_CERT_FILE"); }

    // Login, one GET, logout; what the service logged.
    void session(redfish::Client &client)
    {
        ASSERT_EQ(0, client.Login("admin", "pw"));
        EXPECT_FALSE(client.AuthToken().IsEmpty());
        dwosrv::HttpResponse response;
        ASSERT_EQ(0, client.Request("GET", "/redfish/v1/Systems/1/", nullptr, nullptr, 0, &response));
        EXPECT_EQ(200, response.statusCode);
        EXPECT_NE(nullptr, strstr(response.body.CStr(), "\"@odata.id\"")) << response.body.CStr();
        EXPECT_EQ(0, client.Logout());
        EXPECT_TRUE(client.AuthToken().IsEmpty());
        const std::string log = m_sim.ctlOut({"redfish-log"});
        for (const char *seen : {"\"method\":\"POST\",\"path\":\"/redfish/v1/SessionService/Sessions/\"",
                                 "\"method\":\"GET\",\"path\":\"/redfish/v1/Systems/1/\"",
                                 "\"method\":\"DELETE\",\"path\":\"/redfish/v1/SessionService/Sessions/1/\""})
            EXPECT_NE(std::string::npos, log.find(seen)) << log;
        // The password went in the login body only, over TLS; never as Basic.
        EXPECT_EQ(std::string::npos, log.find("Authorization")) << log;
    }

    QmxSim m_sim;
    int m_port = 0;
};

TEST_F(RedfishNetwork, ClientByUrlLogsInGetsAndLogsOut)
{
    redfish::Client client;
    ASSERT_EQ(0, client.SetServerName(("https://admin:ignored@localhost:" + std::to_string(m_port)).c_str()));
    ASSERT_TRUE(client.GetTransport()->Probe());
    session(client);
}

TEST_F(RedfishNetwork, ClientByVnicLogsInGetsAndLogsOut)
{
    ASSERT_TRUE(m_sim.ctl({"smbios", "set", "vnic.address", "127.0.0.1", "vnic.port", std::to_string(m_port)}));
    dwosrv::g_SMBIOS.Reset();
    Qmx::VNIC::ResetCache();
    redfish::Client client;
    ASSERT_EQ(0, client.SetServerName("vnic:"));
    session(client);
}

TEST_F(RedfishNetwork, UntrustedServiceIsRefused)
{
    setenv("SSL_CERT_FILE", "/nonexistent", 1);
    redfish::Client client;
    ASSERT_EQ(0, client.SetServerName(("https://localhost:" + std::to_string(m_port)).c_str()));
    EXPECT_EQ(-7, client.Login("admin", "pw"));
}

} // namespace
