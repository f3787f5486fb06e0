// labels: sim slow
// cost: 6
// Answers the simulated processor never gives: a dropped request and a lost
// answer, seen through the host library's Redfish client over the host
// channel, which waits out its time-out (on the channel's clock run fast: one
// wait on the device) and sends the request once more.
#include "dwosrv/kvar.h"
#include "dwosrv/kvarchannel.h"
#include "dwosrv/kvarsecurity.h"
#include "dwosrv/redfishclient.h"

#include "support/fastkvarclock.h"
#include "support/qmxsim.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::QmxSim;

class RedfishStoreDrop : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_sim.start(), "") << QmxSim::output();
        ASSERT_TRUE(m_sim.ctl({"redfish-reset"}));
        KvarInitialize(nullptr);
        KvarDisableSecurity();
        m_holder.Open(0);
        ASSERT_EQ(m_holder.LastStatus(), 0);
        ASSERT_EQ(0, m_client.UseLocalServer(&m_holder));
    }

    void TearDown() override
    {
        m_client.Reset();
        m_holder.Close();
        KvarTerminate();
        KvarEnableSecurity();
    }

    int post(const std::string &path, const std::string &body)
    {
        dwosrv::HttpResponse response;
        m_client.Request("POST", path.c_str(), nullptr, body.data(), body.size(), &response);
        return response.statusCode;
    }

    // "status" of each logged request to path, in order.
    std::vector<std::string> statuses(const std::string &method)
    {
        std::vector<std::string> out;
        std::istringstream log(m_sim.ctlOut({"redfish-log"}));
        for (std::string line; std::getline(log, line);) {
            if (line.find("\"method\":\"" + method + "\"") == std::string::npos)
                continue;
            const size_t at = line.find("\"status\":");
            const size_t lost = line.find("\"lost\":true");
            out.push_back(line.substr(at + 9, line.find_first_of(",}", at) - at - 9) + (lost != std::string::npos ? " lost" : ""));
        }
        return out;
    }

    std::string count()
    {
        const std::string dump = m_sim.ctlOut({"redfish-dump", "/redfish/v1/Systems"});
        const size_t at = dump.find("\"Members@odata.count\":");
        return dump.substr(at + 22, 1);
    }

    zuvtest::FastKvarClock m_clock{20};
    QmxSim m_sim;
    dwosrv::KvarChannel m_holder;
    redfish::Client m_client;
};

TEST_F(RedfishStoreDrop, ADroppedRequestIsSentAgainAndDoneOnce)
{
    ASSERT_TRUE(m_sim.ctl({"redfish-fault", "POST", "/redfish/v1/systems", "drop", "1"}));
    EXPECT_EQ(201, post("/redfish/v1/Systems/", R"({"Name": "Second"})"));
    EXPECT_EQ((std::vector<std::string>{"\"dropped\"", "201"}), statuses("POST"));
    EXPECT_EQ("2", count());
}

TEST_F(RedfishStoreDrop, ALostAnswerMakesTheRetryDoItTwice)
{
    ASSERT_TRUE(m_sim.ctl({"redfish-fault", "POST", "/redfish/v1/systems", "lose", "1"}));
    EXPECT_EQ(201, post("/redfish/v1/Systems/", R"({"Name": "Second"})"));
    EXPECT_EQ((std::vector<std::string>{"201 lost", "201"}), statuses("POST"));
    EXPECT_EQ("3", count()) << "the processor cannot tell a retry from a new request";
}

} // namespace
