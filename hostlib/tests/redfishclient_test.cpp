// labels: unit
// The Redfish client over a recording transport: login forms, sessions,
// headers, the body rule, redirects and argument errors.
#include "dwosrv/credentialtext.h"
#include "dwosrv/debuglog.h"
#include "dwosrv/localtransport.h"
#include "dwosrv/redfishclient.h"
#include "dwosrv/redfishtransport.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// "vnic:" reads the SMBIOS table from its fixed path.
ZUV_TEST_NEEDS_SANDBOX();

using dwosrv::HttpHeaders;
using dwosrv::HttpRequest;
using dwosrv::HttpResponse;
using redfish::Client;

namespace {

constexpr char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";

// What the transport saw and will answer; outlives the client.
struct Wire
{
    std::vector<std::string> sent;
    std::deque<std::string> answers;
    int32_t failWith = 0;
};

class RecordingTransport : public redfish::Transport
{
public:
    RecordingTransport(Client &owner, Wire &wire) : Transport(owner), m_wire(wire) {}

    int32_t Send(HttpRequest &request, HttpResponse &response) override
    {
        dwosrv::String text;
        redfish::LocalTransport::BuildHttpRequest(request, text);
        m_wire.sent.emplace_back(text.CStr(), text.Length());
        if (m_wire.failWith != 0)
            return m_wire.failWith;
        std::string answer = kOk;
        if (!m_wire.answers.empty()) {
            answer = m_wire.answers.front();
            m_wire.answers.pop_front();
        }
        return redfish::LocalTransport::ParseHttpResponse(answer.data(), answer.size(), response);
    }

private:
    Wire &m_wire;
};

bool hasLine(const std::string &text, const std::string &line)
{
    return text.find("\r\n" + line + "\r\n") != std::string::npos;
}

std::string body(const std::string &text)
{
    const size_t end = text.find("\r\n\r\n");
    return end == std::string::npos ? "" : text.substr(end + 4);
}

class RedfishClient : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(0, client->UseTransport(new RecordingTransport(*client, wire))); }

    Wire wire;
    std::unique_ptr<Client> client = std::make_unique<Client>();
};

TEST_F(RedfishClient, PasswordLoginEscapesTheBodyTakesTheSessionAndLogsOut)
{
    zuvtest::TempDir dir;
    DebugLogEnable(nullptr, dir.file("debug.log").c_str(), nullptr);
    wire.answers.push_back("HTTP/1.1 201 Created\r\nX-Auth-Token: tok-1\r\n"
                           "Location: https://10.0.0.2:443/redfish/v1/SessionService/Sessions/7/\r\n\r\n{}");
    ASSERT_EQ(0, client->Login("a\"b\\c\x01", "Pw\"\n\t-s3cret"));
    ASSERT_EQ(1u, wire.sent.size());
    const std::string login = wire.sent[0];
    EXPECT_EQ(0u, login.find("POST /redfish/v1/SessionService/Sessions/ HTTP/1.1\r\n"));
    EXPECT_EQ("{\"UserName\":\"a\\\"b\\\\c\\u0001\",\"Password\":\"Pw\\\"\\n\\t-s3cret\"}", body(login));
    EXPECT_TRUE(hasLine(login, "Content-Type: application/json"));
    EXPECT_TRUE(hasLine(login, "Content-Length: " + std::to_string(body(login).size())));
    EXPECT_STREQ("tok-1", client->AuthToken().CStr());
    EXPECT_STREQ("/redfish/v1/SessionService/Sessions/7/", client->SessionLocation().CStr());
    EXPECT_EQ(-4, client->Login("other", "pw"));

    HttpResponse response;
    EXPECT_EQ(0, client->Request("GET", "/redfish/v1/", nullptr, nullptr, 0, &response));
    EXPECT_TRUE(hasLine(wire.sent[1], "X-Auth-Token: tok-1"));
    EXPECT_TRUE(hasLine(wire.sent[1], "OData-Version: 4.0"));
    EXPECT_STREQ("{}", response.body.CStr());

    EXPECT_EQ(0, client->Logout());
    EXPECT_EQ(0u, wire.sent[2].find("DELETE /redfish/v1/SessionService/Sessions/7/ HTTP/1.1\r\n"));
    EXPECT_TRUE(client->AuthToken().IsEmpty());
    DebugLogReset();
    const std::string log = zuvtest::readFile(dir.file("debug.log"));
    EXPECT_NE(std::string::npos, log.find("redfish::Client::Transaction: POST /redfish/v1/SessionService/Sessions/"));
    EXPECT_EQ(std::string::npos, log.find("s3cret"));
    EXPECT_EQ(std::string::npos, log.find("tok-1"));
}

TEST_F(RedfishClient, LoginFormsAndTheirArgumentErrors)
{
    EXPECT_EQ(-2, client->Login(static_cast<const char *>(nullptr)));
    EXPECT_EQ(-2, client->Login("no colon here"));
    EXPECT_EQ(-2, client->Login("", "pw"));
    EXPECT_EQ(-2, client->Login("user", nullptr));
    EXPECT_EQ(-2, client->Login(static_cast<const dwosrv::Credentials *>(nullptr)));
    EXPECT_TRUE(wire.sent.empty());
    // Split at the first colon; an empty password is a password.
    EXPECT_EQ(0, client->Login("admin:pa:ss"));
    EXPECT_EQ("{\"UserName\":\"admin\",\"Password\":\"pa:ss\"}", body(wire.sent.back()));
    client->ClearSession();
    EXPECT_EQ(0, client->Login("admin", ""));
    EXPECT_EQ("{\"UserName\":\"admin\",\"Password\":\"\"}", body(wire.sent.back()));
    // A record encoded already keeps the empty password as an empty text.
    client->ClearSession();
    char *user = dwosrv::EncodeCredentialText("admin");
    dwosrv::Credentials encoded{};
    encoded.type = dwosrv::kCredentialEncodedUserPassword;
    encoded.user.userName = user;
    encoded.user.password = "";
    EXPECT_EQ(0, client->Login(&encoded));
    EXPECT_EQ("{\"UserName\":\"admin\",\"Password\":\"\"}", body(wire.sent.back()));
    dwosrv::FreeCredentialText(user);
}

TEST_F(RedfishClient, FailedLoginReportsTheStatusAndKeepsNoSession)
{
    wire.answers.push_back("HTTP/1.1 401 Unauthorized\r\nX-Auth-Token: nope\r\n\r\n{}");
    EXPECT_EQ(-12, client->Login("admin", "wrong"));
    EXPECT_EQ(-12, client->LastResult());
    EXPECT_TRUE(client->AuthToken().IsEmpty());
}

TEST_F(RedfishClient, SessionTokenCredentialIsAdoptedWithoutARequest)
{
    dwosrv::Credentials credentials{};
    credentials.type = dwosrv::kCredentialSessionToken;
    std::strcpy(credentials.tokenText, "abc123");
    credentials.tokenLength = 6;
    EXPECT_EQ(0, client->Login(&credentials));
    EXPECT_STREQ("abc123", client->AuthToken().CStr());
    EXPECT_FALSE(client->EndSessionOnDestruction());
    EXPECT_TRUE(wire.sent.empty());
    // No location: ending the session is refused and sends nothing.
    EXPECT_EQ(-4, client->Logout());
    EXPECT_TRUE(wire.sent.empty());
    EXPECT_TRUE(client->AuthToken().IsEmpty());
}

TEST_F(RedfishClient, UseSessionAndTheDestructorEndsOnlyOwnSessions)
{
    EXPECT_EQ(-2, client->UseSession("", nullptr));
    EXPECT_EQ(-2, client->UseSession("t", ""));
    EXPECT_EQ(0, client->UseSession("t", "/redfish/v1/SessionService/Sessions/1"));
    client.reset();
    EXPECT_TRUE(wire.sent.empty());

    Client own;
    ASSERT_EQ(0, own.UseTransport(new RecordingTransport(own, wire)));
    wire.answers.push_back("HTTP/1.1 201 Created\r\nX-Auth-Token: t2\r\nLocation: /s/2\r\n\r\n");
    ASSERT_EQ(0, own.Login("u", "p"));
    own.Reset();
    EXPECT_EQ(-1, own.LastResult());
    ASSERT_EQ(2u, wire.sent.size());
    EXPECT_EQ(0u, wire.sent[1].find("DELETE /s/2 HTTP/1.1\r\n"));
    EXPECT_EQ(-11, own.Request("GET", "/", nullptr, nullptr, 0, nullptr));
}

TEST_F(RedfishClient, TokenThatCannotBeAHeaderValueIsNeverSent)
{
    const char token[] = "ab\r\nX-Evil: 1";
    client->SetAuthToken(token, sizeof token - 1);
    HttpResponse response;
    EXPECT_EQ(-16, client->Request("GET", "/redfish/v1/", nullptr, nullptr, 0, &response));
    client->SetAuthToken("a\0b", 3);
    EXPECT_EQ(-16, client->Request("GET", "/redfish/v1/", nullptr, nullptr, 0, &response));
    EXPECT_TRUE(wire.sent.empty());
}

struct BodyCase
{
    const char *name;
    std::string body;
    const char *contentType; // the caller's, or null
    std::string sent;
};

std::ostream &operator<<(std::ostream &os, const BodyCase &c)
{
    return os << c.name;
}

class RequestBody : public RedfishClient, public testing::WithParamInterface<BodyCase> {};

TEST_P(RequestBody, LineFeedsBecomeCrLfOnlyForUntypedText)
{
    const BodyCase &c = GetParam();
    HttpHeaders extra;
    if (c.contentType)
        extra.Add("Content-Type", c.contentType);
    HttpResponse response;
    ASSERT_EQ(0, client->Request("PATCH", "/x", &extra, c.body.data(), c.body.size(), &response));
    EXPECT_EQ(c.sent, body(wire.sent[0]));
    EXPECT_TRUE(hasLine(wire.sent[0], "Content-Length: " + std::to_string(c.sent.size())));
    EXPECT_TRUE(hasLine(wire.sent[0], std::string("Content-Type: ") + (c.contentType ? c.contentType : "application/json")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequestBody,
    testing::Values(BodyCase{"Untyped", "a\nb", nullptr, "a\r\nb"},
                    BodyCase{"CallersType", "a\nb", "text/plain", "a\nb"},
                    BodyCase{"AlreadyCrLf", "a\r\nb\nc", nullptr, "a\r\nb\nc"},
                    BodyCase{"NoLineFeed", "{\"a\":1}", nullptr, "{\"a\":1}"}),
    [](const testing::TestParamInfo<BodyCase> &info) { return std::string(info.param.name); });

TEST_F(RedfishClient, RequestArgumentsAreCheckedBeforeAnythingIsSent)
{
    HttpResponse response;
    EXPECT_EQ(-2, client->Request("POST", "/x", nullptr, "a", 0, &response));
    EXPECT_EQ(-2, client->Request("POST", "/x", nullptr, nullptr, 3, &response));
    EXPECT_EQ(-2, client->Request("", "/x", nullptr, nullptr, 0, &response));
    EXPECT_EQ(-2, client->Request("GET", nullptr, nullptr, nullptr, 0, &response));
    EXPECT_EQ(-2, client->Request("GET", "/x", nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(-2, client->LastResult());
    EXPECT_TRUE(wire.sent.empty());
}

TEST_F(RedfishClient, HeadersInOrderAndODataVersionCanBeOmitted)
{
    client->DefaultHeaders().Add("X-Default", "d");
    HttpHeaders extra;
    extra.Add("X-Extra", "e");
    extra.Add("x-default", "e2");
    HttpResponse response;
    ASSERT_EQ(0, client->Request("GET", "/x", &extra, nullptr, 0, &response));
    EXPECT_EQ("GET /x HTTP/1.1\r\nX-Default: e2\r\nX-Extra: e\r\nOData-Version: 4.0\r\n\r\n", wire.sent[0]);
    client->SetOmitODataVersion(true);
    ASSERT_EQ(0, client->Request("GET", "/x", nullptr, nullptr, 0, &response));
    EXPECT_EQ(std::string::npos, wire.sent[1].find("OData-Version"));
}

TEST_F(RedfishClient, TransportFailureAndErrorStatusAreTold)
{
    HttpResponse response;
    wire.answers.push_back("HTTP/1.1 404 Not Found\r\nA: 1\r\n\r\n{\"error\":{}}");
    EXPECT_EQ(-12, client->Request("GET", "/none", nullptr, nullptr, 0, &response));
    EXPECT_EQ(404, response.statusCode);
    EXPECT_STREQ("Not Found", response.statusText.CStr());
    EXPECT_STREQ("{\"error\":{}}", response.body.CStr());
    wire.answers.push_back("HTTP/1.0 200 OK\r\nA: 1\r\n\r\n");
    EXPECT_EQ(-3, client->Request("GET", "/x", nullptr, nullptr, 0, &response));
    wire.failWith = -13;
    EXPECT_EQ(-13, client->Request("GET", "/x", nullptr, nullptr, 0, &response));
    EXPECT_EQ(-13, response.result);
    EXPECT_STREQ(dwosrv::GetErrorText(-13), Client::GetErrorText(-13));
}

struct RedirectCase
{
    const char *name;
    std::vector<std::string> answers;
    int32_t result;
    std::vector<std::string> paths;
};

std::ostream &operator<<(std::ostream &os, const RedirectCase &c)
{
    return os << c.name;
}

class Redirect : public RedfishClient, public testing::WithParamInterface<RedirectCase> {};

TEST_P(Redirect, OnlyOneAbsoluteRedirectIsFollowed)
{
    for (const std::string &answer : GetParam().answers)
        wire.answers.push_back(answer);
    HttpResponse response;
    EXPECT_EQ(GetParam().result, client->Request("GET", "/redfish/v1/old/", nullptr, nullptr, 0, &response));
    std::vector<std::string> paths;
    for (const std::string &text : wire.sent)
        paths.push_back(text.substr(4, text.find(' ', 4) - 4));
    EXPECT_EQ(GetParam().paths, paths);
}

const std::string kAbsolute = "HTTP/1.1 308 Permanent Redirect\r\nLocation: https://10.0.0.2/redfish/v1/x/\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, Redirect,
    testing::Values(
        RedirectCase{"Absolute", {kAbsolute, kOk}, 0, {"/redfish/v1/old/", "/redfish/v1/x/"}},
        RedirectCase{"Twice", {kAbsolute, kAbsolute, kOk}, -12, {"/redfish/v1/old/", "/redfish/v1/x/"}},
        RedirectCase{"Relative",
                     {"HTTP/1.1 308 Permanent Redirect\r\nLocation: /redfish/v1/x/\r\n\r\n", kOk},
                     -12,
                     {"/redfish/v1/old/"}},
        RedirectCase{"HostOnly",
                     {"HTTP/1.1 308 Permanent Redirect\r\nLocation: https://10.0.0.2\r\n\r\n", kOk},
                     -12,
                     {"/redfish/v1/old/"}},
        RedirectCase{"NoLocation", {"HTTP/1.1 308 Permanent Redirect\r\nA: 1\r\n\r\n", kOk}, -12, {"/redfish/v1/old/"}}),
    [](const testing::TestParamInfo<RedirectCase> &info) { return std::string(info.param.name); });

TEST(RedfishClientSetup, ServerNamesAndTransportRules)
{
    Client client;
    EXPECT_EQ(-11, client.Login("a", "b"));
    EXPECT_EQ(-11, client.Logout());
    EXPECT_EQ(-2, client.SetServerName(""));
    EXPECT_EQ(-2, client.SetServerName(nullptr));
    EXPECT_EQ(-2, client.UseLocalServer(nullptr));
    // No SMBIOS host-interface record in the sandbox.
    EXPECT_EQ(-6, client.SetServerName("VNIC:"));
    Wire wire;
    ASSERT_EQ(0, client.UseTransport(new RecordingTransport(client, wire)));
    RecordingTransport spare(client, wire);
    EXPECT_EQ(-4, client.UseTransport(&spare));
    EXPECT_EQ(-4, client.SetServerName("kvar:"));
}

// A server name with user information reaches the debug log masked, also
// where the network client logs the host it connects to.
TEST(RedfishClientSetup, ServerNameCredentialsNeverReachTheDebugLog)
{
    const zuvtest::TempDir dir;
    const std::string log = dir.file("debug.log");
    DebugLogEnable(nullptr, log.c_str(), nullptr);
    for (const char *name : {"https://admin:TopSecret99@127.0.0.1:1/", "https://admin:Top@Secret99@127.0.0.1:1/"}) {
        Client client(name);
        HttpResponse response;
        EXPECT_NE(0, client.Request("GET", "/redfish/v1/", nullptr, nullptr, 0, &response));
    }
    DebugLogReset();
    const std::string text = zuvtest::readFile(log);
    EXPECT_NE(std::string::npos, text.find("redfish::Client::SetServerName: https://<********>127.0.0.1:1/\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("Connecting to <********>127.0.0.1:1\n")) << text;
    for (const char *secret : {"TopSecret99", "Secret99", "admin"})
        EXPECT_EQ(std::string::npos, text.find(secret)) << text;
}

TEST(LocationPath, AbsoluteUrlsAreCutToTheirPath)
{
    EXPECT_STREQ("/a/b", redfish::Transport::LocationPath("https://h:1/a/b").CStr());
    EXPECT_STREQ("/a/b", redfish::Transport::LocationPath("/a/b").CStr());
    EXPECT_STREQ("https://h", redfish::Transport::LocationPath("https://h").CStr());
    EXPECT_STREQ("s/1", redfish::Transport::LocationPath("s/1").CStr());
}

} // namespace
