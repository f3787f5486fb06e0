// labels: unit
// The HTTP client against real peers on loopback: openssl s_server -HTTP
// serving crafted response files over TLS, and a scripted plain TCP server
// for what the request looked like, keep-alive and silent peers.
#include "dwosrv/credentials.h"
#include "dwosrv/crypto.h"
#include "dwosrv/debuglog.h"
#include "dwosrv/httpclient.h"
#include "dwosrv/url.h"
#include "support/tempdir.h"
#include "support/tlspeer.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

using dwosrv::HttpClient;
using dwosrv::HttpHeaders;
using dwosrv::HttpRequest;
using dwosrv::HttpResponse;
using dwosrv::String;
using tlstest::ScriptedServer;
using tlstest::TestPki;

namespace {

std::string str(const String &text)
{
    return std::string(text.CStr(), text.Length());
}

dwosrv::Url url(const std::string &text)
{
    dwosrv::Url parsed;
    EXPECT_TRUE(parsed.Parse(String(text.c_str())));
    return parsed;
}

HttpRequest get(const char *path)
{
    HttpRequest request;
    request.method = "get";
    request.path = path;
    return request;
}

struct ResponseCase
{
    const char *name;
    const char *file;
    int result;
    int status;
    const char *body;
};

void PrintTo(const ResponseCase &c, std::ostream *os)
{
    *os << c.name;
}

class HttpClientTlsTest : public ::testing::TestWithParam<ResponseCase>
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, dwosrv::crypto::Initialize());
        TestPki &pki = TestPki::instance();
        setenv("SSL_CERT_FILE", pki.ca().c_str(), 1);
        setenv("SSL_CERT_DIR", "/nonexistent", 1);
    }
    void TearDown() override { unsetenv("SSL_CERT_FILE"); }

    std::string serve(const std::string &file)
    {
        zuvtest::writeFile(m_pages.file("answer"), file);
        TestPki &pki = TestPki::instance();
        return m_server.start({"-cert", pki.path("server.pem"), "-key", pki.path("server.key"), "-HTTP"},
                              m_pages.path());
    }

    tlstest::SServer m_server;
    zuvtest::TempDir m_pages;
};

TEST_P(HttpClientTlsTest, ReadsCraftedResponse)
{
    ASSERT_EQ("", serve(GetParam().file));
    HttpClient client;
    ASSERT_EQ(0, client.Open(url("https://localhost:" + std::to_string(m_server.port()) + "/")));
    ASSERT_EQ(0, client.SendRequest(get("/answer")));
    HttpResponse response;
    EXPECT_EQ(GetParam().result, client.ReceiveResponse(response));
    EXPECT_EQ(GetParam().result, client.LastResult());
    EXPECT_EQ(GetParam().status, response.statusCode);
    if (GetParam().body) {
        EXPECT_EQ(GetParam().body, str(response.body));
    }
    // Every answer here ends its connection (none says Keep-Alive) or failed.
    HttpResponse again;
    EXPECT_EQ(-20, client.ReceiveResponse(again));
}

INSTANTIATE_TEST_SUITE_P(
    Files, HttpClientTlsTest,
    ::testing::Values(
        ResponseCase{"Chunked",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n"
                     "Trailer: x\r\n\r\n",
                     0, 200, "hello world"},
        ResponseCase{"ContentLength", "HTTP/1.1 201 Created\r\nContent-Length: 3\r\nLocation: /x\r\n\r\nabc", 0, 201,
                     "abc"},
        // A bare code ends with its line: the header after it stays a header.
        ResponseCase{"CodeOnlyBareLf", "HTTP/1.1 200\nContent-Length: 2\n\nab", 0, 200, "ab"},
        ResponseCase{"Http10NoContent", "HTTP/1.0 204 No Content\r\n\r\n", 0, 204, ""},
        ResponseCase{"ErrorStatusKeepsBody", "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno", 0, 404, "no"},
        ResponseCase{"CapitalChunkedIsNotChunked",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 0, 200, ""},
        ResponseCase{"EndInStatusLine", "HTTP/1.1 200 O", -34, 0, ""},
        ResponseCase{"EndInHeaders", "HTTP/1.1 200 OK\r\nContent-Le", -34, 200, ""},
        ResponseCase{"EndInBody", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", -34, 200, "abc"},
        ResponseCase{"EndInChunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", -34, 200, nullptr},
        ResponseCase{"EndBeforeLastChunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", -34,
                     200, nullptr},
        ResponseCase{"OversizeChunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\nx",
                     -3, 200, ""},
        ResponseCase{"ChunkAboveLimit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4000001\r\nx", -3, 200,
                     ""},
        ResponseCase{"ChunkWithoutSize", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n\r\n", -3, 200, ""},
        ResponseCase{"ChunkLongerThanItsSize",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", -3, 200, nullptr},
        ResponseCase{"OversizeContentLength", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\nx", -3, 200, ""},
        ResponseCase{"NegativeContentLength", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nx", -3, 200, ""},
        ResponseCase{"HeaderStartsWithColon", "HTTP/1.1 200 OK\r\n: x\r\n\r\n", -3, 200, ""},
        ResponseCase{"HeaderWithoutColon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", -3, 200, ""},
        ResponseCase{"NotHttp", "HTP/1.1 200 OK\r\n\r\n", -3, 0, ""},
        ResponseCase{"Http20", "HTTP/2.0 200 OK\r\n\r\n", -3, 0, ""},
        ResponseCase{"StatusNotANumber", "HTTP/1.1 2x0 OK\r\n\r\n", -3, 0, ""},
        ResponseCase{"StatusBelow100", "HTTP/1.1 099 Odd\r\n\r\n", -3, 0, ""}),
    [](const ::testing::TestParamInfo<ResponseCase> &info) { return std::string(info.param.name); });

TEST_F(HttpClientTlsTest, HeaderLineLongerThanALineReadFails)
{
    ASSERT_EQ("", serve("HTTP/1.1 200 OK\r\nX-Long: " + std::string(5000, 'a') + "\r\nContent-Length: 0\r\n\r\n"));
    HttpClient client;
    ASSERT_EQ(0, client.Open(url("https://localhost:" + std::to_string(m_server.port()))));
    ASSERT_EQ(0, client.SendRequest(get("/answer")));
    HttpResponse response;
    EXPECT_EQ(-3, client.ReceiveResponse(response));
}

// s_server without -HTTP prints what it receives: the request as written.
TEST_F(HttpClientTlsTest, BasicCredentialsGoOverTls)
{
    TestPki &pki = TestPki::instance();
    ASSERT_EQ("", m_server.start({"-cert", pki.path("server.pem"), "-key", pki.path("server.key"), "-ign_eof"}));
    const std::string log = m_pages.file("debug.log");
    DebugLogEnable(nullptr, log.c_str(), nullptr);
    HttpClient client;
    ASSERT_EQ(0, client.Open(url("https://user:s3cret@localhost:" + std::to_string(m_server.port()) + "/")));
    HttpRequest request = get("/redfish/v1/");
    request.body = "{}";
    request.headers.Add("Content-Type", "application/json");
    ASSERT_EQ(0, client.SendRequest(request)) << zuvtest::readFile(log) << m_server.output();
    // base64("user:s3cret")
    const char *expected = "Authorization: Basic dXNlcjpzM2NyZXQ=\r\n";
    for (int i = 0; i < 100 && m_server.output().find("\r\n\r\n{}") == std::string::npos; ++i)
        usleep(50000);
    const std::string seen = m_server.output();
    EXPECT_NE(std::string::npos, seen.find("GET /redfish/v1/ HTTP/1.1\r\n")) << seen;
    EXPECT_NE(std::string::npos, seen.find(expected)) << seen;
    EXPECT_NE(std::string::npos, seen.find("Content-Type: application/json\r\n")) << seen;
    EXPECT_EQ(std::string::npos, seen.find("octet-string")) << seen;
    EXPECT_NE(std::string::npos, seen.find("Content-Length: 2\r\n")) << seen;
    EXPECT_NE(std::string::npos, seen.find("\r\n\r\n{}")) << seen;
    DebugLogReset();
    const std::string logged = zuvtest::readFile(log);
    EXPECT_NE(std::string::npos, logged.find("HttpClient::SendRequest: Connecting to localhost:")) << logged;
    EXPECT_EQ(std::string::npos, logged.find("s3cret"));
    EXPECT_EQ(std::string::npos, logged.find("dXNlcjpzM2NyZXQ"));
}

class HttpClientPlainTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(0, dwosrv::crypto::Initialize()); }

    static std::string base(const ScriptedServer &server)
    {
        return "http://127.0.0.1:" + std::to_string(server.port());
    }
};

const char kKeepAlive[] = "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok";
const char kNoKeepAlive[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

TEST_F(HttpClientPlainTest, RequestCarriesFixedHeadersAndToken)
{
    ScriptedServer server({{kKeepAlive, false}});
    HttpClient client;
    ASSERT_EQ(0, client.Open(url(base(server) + "/")));
    dwosrv::Credentials token{};
    token.type = dwosrv::kCredentialSessionToken;
    strcpy(token.tokenText, "tok-123");
    token.tokenLength = 7;
    ASSERT_EQ(0, client.UseCredentials(&token));
    ASSERT_EQ(0, client.AddHeader("X-Extra", "one"));
    HttpRequest request = get("/redfish/v1/Systems/1/");
    request.headers.Add("Accept", "application/json");
    ASSERT_EQ(0, client.SendRequest(request));
    HttpResponse response;
    ASSERT_EQ(0, client.ReceiveResponse(response));
    EXPECT_EQ("ok", str(response.body));
    ASSERT_EQ(1u, server.requests().size());
    EXPECT_EQ("GET /redfish/v1/Systems/1/ HTTP/1.1\r\n"
              "Host: 127.0.0.1\r\n"
              "Accept: application/json\r\n"
              "Accept-Encoding: identity\r\n"
              "Connection: Keep-Alive\r\n"
              "User-Agent: libdwosrv/1.7.0.0 (VMware)\r\n"
              "X-Auth-Token: tok-123\r\n"
              "X-Extra: one\r\n"
              "\r\n",
              server.requests()[0]);
}

TEST_F(HttpClientPlainTest, KeepAliveReusesTheConnectionAndOtherwiseReconnects)
{
    ScriptedServer server({{kKeepAlive, false}, {kNoKeepAlive, false}, {kKeepAlive, false}});
    HttpClient client;
    ASSERT_EQ(0, client.Open(url(base(server))));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0, client.SendRequest(get("/"))) << i;
        HttpResponse response;
        ASSERT_EQ(0, client.ReceiveResponse(response)) << i;
        EXPECT_EQ("ok", str(response.body));
    }
    EXPECT_EQ(2, server.connections());
}

// Without a length the end of the body is unknown: the connection is not
// used again even when the server says Keep-Alive.
TEST_F(HttpClientPlainTest, ResponseWithoutLengthIsNotFollowedOnTheSameConnection)
{
    ScriptedServer server({{"HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\n\r\nstray", false}, {kKeepAlive, false}});
    HttpClient client;
    ASSERT_EQ(0, client.Open(url(base(server))));
    HttpResponse response;
    ASSERT_EQ(0, client.SendRequest(get("/")));
    ASSERT_EQ(0, client.ReceiveResponse(response));
    EXPECT_EQ("", str(response.body));
    ASSERT_EQ(0, client.SendRequest(get("/")));
    ASSERT_EQ(0, client.ReceiveResponse(response));
    EXPECT_EQ("ok", str(response.body));
    EXPECT_EQ(2, server.connections());
}

TEST_F(HttpClientPlainTest, BasicCredentialsAreNeverSentInClear)
{
    ScriptedServer server({{kKeepAlive, false}});
    HttpClient fromUrl;
    ASSERT_EQ(0, fromUrl.Open(url("http://user:pw@127.0.0.1:" + std::to_string(server.port()) + "/")));
    EXPECT_EQ(-8, fromUrl.SendRequest(get("/")));
    HttpClient given;
    ASSERT_EQ(0, given.Open(url(base(server))));
    dwosrv::Credentials user{};
    user.type = dwosrv::kCredentialUserPassword;
    user.user.userName = "user";
    user.user.password = "pw";
    ASSERT_EQ(0, given.UseCredentials(&user));
    EXPECT_EQ(-8, given.SendRequest(get("/")));
    usleep(100000);
    EXPECT_EQ(0, server.connections());
}

TEST_F(HttpClientPlainTest, CallOrderAndArguments)
{
    ScriptedServer server({{kKeepAlive, false}});
    HttpClient client;
    HttpResponse response;
    EXPECT_EQ(-11, client.SendRequest(get("/")));
    EXPECT_EQ(-3, client.Open(url("ftp://127.0.0.1/")));
    dwosrv::Url none;
    EXPECT_EQ(-6, client.Open(none));
    // The host goes into the Host line as it is.
    for (const std::string &host : {std::string("127.0.0.1\r\nX-Injected: 1"), std::string("127.0.0.1\n"),
                                    std::string("127.0.0.1\0evil", 14)}) {
        dwosrv::Url broken = url(base(server));
        broken.m_host.Assign(host.data(), uint32_t(host.size()));
        EXPECT_EQ(-6, client.Open(broken));
    }
    ASSERT_EQ(0, client.Open(url(base(server))));
    EXPECT_EQ(-20, client.ReceiveResponse(response));
    EXPECT_EQ(-2, client.SendRequest(get("/a\r\nX-Injected: 1")));
    EXPECT_EQ(-2, client.SendRequest(get("/a b")));
    HttpRequest smuggled = get("/");
    smuggled.headers.Add("X-Note", "a\r\nX-Injected: 1");
    EXPECT_EQ(-2, client.SendRequest(smuggled));
    ASSERT_EQ(0, client.SendRequest(get("/")));
    EXPECT_EQ(-20, client.SendRequest(get("/")));
    ASSERT_EQ(0, client.ReceiveResponse(response));
    EXPECT_EQ(1u, server.requests().size());
}

TEST_F(HttpClientPlainTest, DefaultPortsFollowTheScheme)
{
    const zuvtest::TempDir dir;
    const std::string log = dir.file("debug.log");
    DebugLogEnable(nullptr, log.c_str(), nullptr);
    HttpClient plain;
    plain.SetTimeouts(200, 200);
    ASSERT_EQ(0, plain.Open(url("http://127.0.0.1/")));
    plain.SendRequest(get("/"));
    HttpClient secure;
    secure.SetTimeouts(200, 200);
    ASSERT_EQ(0, secure.Open(url("https://127.0.0.1/")));
    secure.SendRequest(get("/"));
    DebugLogReset();
    const std::string logged = zuvtest::readFile(log);
    EXPECT_NE(std::string::npos, logged.find("Connecting to 127.0.0.1:80\n")) << logged;
    EXPECT_NE(std::string::npos, logged.find("Connecting to 127.0.0.1:443\n")) << logged;
}

TEST_F(HttpClientPlainTest, SilentServerTimesOut)
{
    ScriptedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, true}});
    HttpClient client;
    client.SetTimeouts(500, 300);
    ASSERT_EQ(0, client.Open(url(base(server))));
    ASSERT_EQ(0, client.SendRequest(get("/")));
    HttpResponse response;
    EXPECT_EQ(-30, client.ReceiveResponse(response));
    EXPECT_EQ("abc", str(response.body));
    server.stop();
}

TEST(HttpHeaders, MultiValuedNamesAddAndOthersReplace)
{
    HttpHeaders headers;
    headers.Set("Connection", "Keep-Alive", true);
    headers.Set("connection", "close", true);
    headers.Set("Accept", "*/*", true);
    headers.Set("ACCEPT", "  text/plain", true);
    headers.Set("Accept", "ignored", false);
    headers.Add("  Via", " proxy");
    ASSERT_EQ(4u, headers.Count());
    EXPECT_EQ("close", str(headers.At(1).value));
    EXPECT_EQ("text/plain", str(headers.Get("accept")));
    EXPECT_EQ("Via", str(headers.At(3).name));
    EXPECT_EQ("proxy", str(headers.At(3).value));
    EXPECT_EQ(nullptr, headers.Find("Missing"));
    EXPECT_EQ(uint64_t(24 + 19 + 20 + 12), headers.TextSize());
    HttpHeaders copy;
    copy.SetAll(headers);
    copy.SetAll(copy);
    EXPECT_EQ(headers.Count() + 3, copy.Count()); // both Connection entries and Via are added again
}

} // namespace
