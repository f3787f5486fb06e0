// labels: sim
// The Redfish client over the host channel against the simulated processor's
// Redfish service: login, GET, PATCH with ETags, logout, large bodies through
// volatile BLOBs, redirects and malformed answers, with and without the
// session token at the end of protected answers.
#include "dwosrv/credentials.h"
#include "dwosrv/kvarsecurity.h"
#include "dwosrv/localtransport.h"
#include "dwosrv/redfishclient.h"

#include "support/blobtestkit.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using dwosrv::HttpHeaders;
using dwosrv::HttpResponse;
using redfish::Client;
using zuvtest::QmxSim;

// Quote and backslash travel escaped in the login body.
constexpr char kPassword[] = "S3cr\"et\\Pw";

std::string str(const dwosrv::String &text)
{
    return std::string(text.CStr(), text.Length());
}

// true: a secured channel whose session token authorises the requests.
class RedfishLocal : public zuvtest::BlobChannelTest, public zuvtest::InBothForms<bool>
{
protected:
    void SetUp() override
    {
        m_tokenForm = form();
        openChannel(false);
        if (HasFatalFailure())
            return;
        // Secured: the channel logs in with the same user and its session
        // token authorises the requests. Plain: no channel security at all,
        // so the client logs in with a session of its own.
        if (param())
            ASSERT_TRUE(m_sim.ctl({"security", "user", "admin", kPassword, "4294967295"}));
        else
            KvarDisableSecurity();
        ASSERT_TRUE(m_sim.ctl({"redfish-reset"}));
        ASSERT_TRUE(m_sim.ctl({"redfish-user", "admin", kPassword}));
        ASSERT_TRUE(m_sim.ctl({"redfish-log", "clear"}));
        // After the simulator is up: the Kvar module looks for nodes when it starts.
        m_client = std::make_unique<Client>("kvar:");
    }

    void TearDown() override { m_client.reset(); }

    // The simulator's log of requests, one JSON object a line.
    std::string requests() { return m_sim.ctlOut({"redfish-log"}); }

    void seed(const std::string &json)
    {
        zuvtest::writeFile(m_files.file("seed.json"), json);
        ASSERT_TRUE(m_sim.ctl({"redfish-seed", m_files.file("seed.json")}));
    }

    std::unique_ptr<Client> m_client;
};

TEST_P(RedfishLocal, LoginGetPatchWithETagAndLogout)
{
    seed(R"({"/redfish/v1": {"@odata.id": "/redfish/v1/", "Name": "Seeded Root", "RedfishVersion": "1.6.0"}})");
    DebugLogEnable(nullptr, m_files.file("debug.log").c_str(), nullptr);
    ASSERT_EQ(0, m_client->Login("admin", kPassword)) << QmxSim::output();
    EXPECT_FALSE(m_client->AuthToken().IsEmpty());
    const bool channelToken = param();
    // A secured channel's session token authorises without a session resource.
    EXPECT_STREQ(channelToken ? "" : "/redfish/v1/SessionService/Sessions/1/", m_client->SessionLocation().CStr());

    HttpResponse root;
    ASSERT_EQ(0, m_client->Request("GET", "/redfish/v1/", nullptr, nullptr, 0, &root));
    EXPECT_EQ(200, root.statusCode);
    EXPECT_EQ(R"({"@odata.id":"/redfish/v1/","Name":"Seeded Root","RedfishVersion":"1.6.0"})", str(root.body));

    HttpResponse before;
    ASSERT_EQ(0, m_client->Request("GET", "/redfish/v1/Systems/1/", nullptr, nullptr, 0, &before));
    const std::string etag = str(before.headers.Get("ETag"));
    ASSERT_FALSE(etag.empty());
    HttpHeaders condition;
    condition.Add("If-Match", etag.c_str());
    const std::string patch = "{\"Status\":{\"Health\":\"Critical\"}}";
    HttpResponse patched;
    ASSERT_EQ(0, m_client->Request("PATCH", "/redfish/v1/Systems/1/", &condition, patch.data(), patch.size(), &patched));
    HttpResponse after;
    ASSERT_EQ(0, m_client->Request("GET", "/redfish/v1/systems/1", nullptr, nullptr, 0, &after));
    EXPECT_NE(etag, str(after.headers.Get("ETag")));
    EXPECT_NE(std::string::npos, str(after.body).find("\"Status\":{\"Health\":\"Critical\",\"State\":\"Enabled\"}"));
    // The old ETag no longer matches.
    HttpResponse stale;
    EXPECT_EQ(-12, m_client->Request("PATCH", "/redfish/v1/Systems/1/", &condition, patch.data(), patch.size(), &stale));
    EXPECT_EQ(412, stale.statusCode);
    EXPECT_NE(std::string::npos, str(stale.body).find("\"MessageId\":\"Base.1.0.PreconditionFailed\""));

    const std::string token = str(m_client->AuthToken());
    EXPECT_EQ(channelToken ? -4 : 0, m_client->Logout());
    DebugLogReset();
    const std::string debug = zuvtest::readFile(m_files.file("debug.log"));
    EXPECT_NE(std::string::npos, debug.find("redfish::Client::Transaction: GET /redfish/v1/"));
    EXPECT_EQ(std::string::npos, debug.find("S3cr"));
    EXPECT_EQ(std::string::npos, debug.find(token));
    EXPECT_TRUE(m_client->AuthToken().IsEmpty());
    if (channelToken)
        return;
    const std::string log = requests();
    EXPECT_NE(std::string::npos, log.find("\"method\":\"DELETE\",\"path\":\"/redfish/v1/SessionService/Sessions/1/\""));
    EXPECT_NE(std::string::npos, log.find("\"method\":\"POST\",\"path\":\"/redfish/v1/SessionService/Sessions/\""));
    EXPECT_NE(std::string::npos, log.find("[\"User-Agent\",\"libdwosrv/1.7.0.0 (VMware)\"]"));
    EXPECT_NE(std::string::npos, log.find("[\"OData-Version\",\"4.0\"]"));
    EXPECT_NE(std::string::npos, m_sim.ctlOut({"redfish-dump", "/redfish/v1/SessionService/Sessions"}).find("\"Members@odata.count\":0"));
}

TEST_P(RedfishLocal, LargeBodiesTravelInVolatileBlobsThatAreRemoved)
{
    const std::string big(20000, 'z');
    seed("{\"/redfish/v1/Oem/Big\": {\"Data\": \"" + big + "\"}}");
    ASSERT_EQ(0, m_client->Login("admin", kPassword));
    HttpResponse response;
    ASSERT_EQ(0, m_client->Request("GET", "/redfish/v1/Oem/Big", nullptr, nullptr, 0, &response));
    EXPECT_EQ("{\"Data\":\"" + big + "\"}", str(response.body));
    const std::string body = "{\"Data\":\"" + std::string(9000, 'y') + "\"}";
    ASSERT_EQ(0, m_client->Request("PATCH", "/redfish/v1/Oem/Big", nullptr, body.data(), body.size(), &response));
    EXPECT_EQ(body, str(response.body));
    EXPECT_EQ("", m_sim.ctlOut({"blob", "volatile"}));
}

TEST_P(RedfishLocal, OnlyOneAbsoluteRedirectIsFollowed)
{
    ASSERT_EQ(0, m_client->Login("admin", kPassword));
    ASSERT_TRUE(m_sim.ctl({"redfish-script", "redirect", "/redfish/v1/old", "https://127.0.0.1/redfish/v1/Systems/1/", "1"}));
    HttpResponse response;
    ASSERT_EQ(0, m_client->Request("GET", "/redfish/v1/old/", nullptr, nullptr, 0, &response));
    EXPECT_NE(std::string::npos, str(response.body).find("\"Id\":\"1\""));

    ASSERT_TRUE(m_sim.ctl({"redfish-script", "redirect", "/redfish/v1/a", "https://127.0.0.1/redfish/v1/b/", "1"}));
    ASSERT_TRUE(m_sim.ctl({"redfish-script", "redirect", "/redfish/v1/b", "https://127.0.0.1/redfish/v1/", "1"}));
    EXPECT_EQ(-12, m_client->Request("GET", "/redfish/v1/a/", nullptr, nullptr, 0, &response));
    EXPECT_EQ(308, response.statusCode);

    ASSERT_TRUE(m_sim.ctl({"redfish-script", "redirect", "/redfish/v1/rel", "/redfish/v1/", "1"}));
    EXPECT_EQ(-12, m_client->Request("GET", "/redfish/v1/rel", nullptr, nullptr, 0, &response));
    EXPECT_EQ(308, response.statusCode);
    const std::string log = requests();
    EXPECT_EQ(std::string::npos, log.find("\"path\":\"/redfish/v1/\"")) << "neither the second nor the relative one";
}

TEST_P(RedfishLocal, ErrorStatusesAndMalformedAnswers)
{
    ASSERT_EQ(0, m_client->Login("admin", kPassword));
    HttpResponse response;
    EXPECT_EQ(-12, m_client->Request("GET", "/redfish/v1/Nothing", nullptr, nullptr, 0, &response));
    EXPECT_EQ(404, response.statusCode);
    EXPECT_NE(std::string::npos, str(response.body).find("\"@Message.ExtendedInfo\""));
    ASSERT_TRUE(m_sim.ctl({"redfish-script", "status", "503", "1"}));
    EXPECT_EQ(-12, m_client->Request("GET", "/redfish/v1/", nullptr, nullptr, 0, &response));
    EXPECT_EQ(503, response.statusCode);
    for (const char *kind : {"http10", "noheaders", "nocolon", "badstatus", "garbage"}) {
        ASSERT_TRUE(m_sim.ctl({"redfish-script", "reply", kind, "1"}));
        EXPECT_EQ(-3, m_client->Request("GET", "/redfish/v1/", nullptr, nullptr, 0, &response)) << kind;
    }
    EXPECT_EQ(0, m_client->Request("GET", "/redfish/v1/", nullptr, nullptr, 0, &response));
}

// A line break in the path or a header would let the text start a header or
// a request of its own: such a request never reaches the processor.
TEST_P(RedfishLocal, HeadThatWouldNotStayOnItsLinesIsNeverSent)
{
    ASSERT_EQ(0, m_client->Login("admin", kPassword));
    ASSERT_TRUE(m_sim.ctl({"redfish-log", "clear"}));
    HttpResponse response;
    EXPECT_EQ(-2, m_client->Request("GET", "/redfish/v1/\r\nX-Injected: 1", nullptr, nullptr, 0, &response));
    HttpHeaders extra;
    extra.Add("X-Note", "a\r\nX-Injected: 2");
    EXPECT_EQ(-2, m_client->Request("GET", "/redfish/v1/", &extra, nullptr, 0, &response));
    EXPECT_EQ(std::string::npos, requests().find("X-Injected"));
    EXPECT_EQ(std::string::npos, requests().find("\"path\""));
    EXPECT_EQ(0, m_client->Request("GET", "/redfish/v1/", nullptr, nullptr, 0, &response));
}

TEST_P(RedfishLocal, CallersChannelIsUsedAndLeftOpen)
{
    Client own;
    ASSERT_EQ(0, own.UseLocalServer(&m_holder));
    EXPECT_TRUE(own.GetTransport()->Probe());
    ASSERT_EQ(0, own.Login("admin", kPassword));
    HttpHeaders extra;
    extra.Add("Connection", "close");
    HttpResponse response;
    ASSERT_EQ(0, own.Request("GET", "/redfish/v1/", &extra, nullptr, 0, &response));
    const std::string log = requests();
    const size_t close = log.rfind("[\"Connection\",\"close\"]");
    ASSERT_NE(std::string::npos, close);
    EXPECT_NE(std::string::npos, log.find("[\"Connection\",\"Keep-Alive\"]", close)) << "two Connection lines";
    // The caller's channel was opened without credentials: a session of its own.
    EXPECT_EQ(0, own.Logout());
    EXPECT_NE(nullptr, m_holder.Handle());
    EXPECT_EQ(0, KvarPing(m_holder.Handle()));
    if (!param()) {
        EXPECT_EQ(-12, m_client->Login("admin", "wrong"));
    }
}

// Requests authorised by a secured channel's session token.
class RedfishChannelToken : public zuvtest::BlobChannelTest, public testing::WithParamInterface<zuvtest::TokenForm>
{
protected:
    void SetUp() override
    {
        m_tokenForm = GetParam();
        openChannel(false);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_sim.ctl({"security", "user", "admin", kPassword, "4294967295"}));
        ASSERT_TRUE(m_sim.ctl({"redfish-reset"}));
        ASSERT_TRUE(m_sim.ctl({"redfish-user", "admin", kPassword}));
    }

    // GET requests the processor saw since the log was cleared.
    size_t gets()
    {
        const std::string log = m_sim.ctlOut({"redfish-log"});
        size_t count = 0;
        for (size_t at = log.find("\"method\":\"GET\""); at != std::string::npos;
             at = log.find("\"method\":\"GET\"", at + 1))
            ++count;
        return count;
    }

    std::string channelToken()
    {
        uint8_t token[32] = {};
        uint32_t length = sizeof token;
        EXPECT_EQ(KvarGetSessionKey(m_holder.Handle(), token, &length), 0);
        return std::string(reinterpret_cast<char *>(token), length);
    }
};

// A channel reset logs in again and the processor ends the old session: the
// transport takes the channel's new token once and repeats the request once.
TEST_P(RedfishChannelToken, ChannelResetGivesANewTokenThatTheTransportTakes)
{
    dwosrv::Credentials credentials{};
    credentials.type = dwosrv::kCredentialUserPassword;
    credentials.user.userName = "admin";
    credentials.user.password = kPassword;
    ASSERT_EQ(KvarUseCredentials(&credentials), 0);
    ASSERT_EQ(KvarReset(m_holder.Handle(), 1), 0);
    Client own;
    ASSERT_EQ(0, own.UseLocalServer(&m_holder));
    ASSERT_EQ(0, own.Login("admin", kPassword));
    const std::string first = str(own.AuthToken());
    EXPECT_EQ(first, channelToken());
    HttpResponse response;
    ASSERT_EQ(0, own.Request("GET", "/redfish/v1/Systems/1/", nullptr, nullptr, 0, &response));
    ASSERT_TRUE(m_sim.ctl({"redfish-log", "clear"}));

    ASSERT_EQ(KvarReset(m_holder.Handle(), 1), 0);
    ASSERT_EQ(0, own.Request("GET", "/redfish/v1/Systems/1/", nullptr, nullptr, 0, &response)) << response.statusCode;
    EXPECT_EQ(200, response.statusCode);
    EXPECT_NE(first, str(own.AuthToken()));
    EXPECT_EQ(channelToken(), str(own.AuthToken()));
    EXPECT_EQ(2u, gets()) << "refused with the old token, then repeated";

    // Refused for another reason, the unchanged token is not tried again.
    ASSERT_TRUE(m_sim.ctl({"redfish-log", "clear"}));
    ASSERT_TRUE(m_sim.ctl({"redfish-channel-token", "remove", str(own.AuthToken())}));
    EXPECT_EQ(-12, own.Request("GET", "/redfish/v1/Systems/1/", nullptr, nullptr, 0, &response));
    EXPECT_EQ(401, response.statusCode);
    EXPECT_EQ(1u, gets());
}

// The channel login takes the empty password as the Redfish login does.
TEST_P(RedfishChannelToken, EmptyPasswordLogsInOverTheSecuredChannel)
{
    ASSERT_TRUE(m_sim.ctl({"security", "user-without-password", "blank", "1"}));
    Client client("kvar:");
    ASSERT_EQ(0, client.Login("blank", "")) << QmxSim::output();
    EXPECT_FALSE(client.AuthToken().IsEmpty());
    HttpResponse response;
    EXPECT_EQ(0, client.Request("GET", "/redfish/v1/Systems/1/", nullptr, nullptr, 0, &response));
    EXPECT_EQ(200, response.statusCode);
}

INSTANTIATE_TEST_SUITE_P(Channel, RedfishLocal, testing::Combine(testing::Values(false, true), zuvtest::tokenForms()),
                         zuvtest::bothFormsName<bool>([](bool secured) { return secured ? "Secured" : "Plain"; }));
INSTANTIATE_TEST_SUITE_P(Forms, RedfishChannelToken, zuvtest::tokenForms(), zuvtest::tokenFormTestName);

} // namespace
