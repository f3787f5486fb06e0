// labels: unit
// redfish::Client over the network transport against openssl s_server:
// certificate login on a connection that presents the client certificate,
// and the server texts the transport is made from.
#include "dwosrv/credentials.h"
#include "dwosrv/crypto.h"
#include "dwosrv/networktransport.h"
#include "dwosrv/publickeycontext.h"
#include "dwosrv/redfishclient.h"
#include "support/tempdir.h"
#include "support/tlspeer.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

using tlstest::TestPki;

namespace {

// Each test starts with the test CA as OpenSSL's only default trust: SSL_CERT_FILE names it, and
// SSL_CERT_DIR points at a missing directory so the system's own certificates cannot make a
// handshake succeed.
class NetworkTransportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, dwosrv::crypto::Initialize());
        setenv("SSL_CERT_FILE", TestPki::instance().ca().c_str(), 1);
        setenv("SSL_CERT_DIR", "/nonexistent", 1);
    }
    void TearDown() override { unsetenv("SSL_CERT_FILE"); }
};

TEST_F(NetworkTransportTest, CertificateLoginUsesTheClientCertificateAndTakesTheSession)
{
    TestPki &pki = TestPki::instance();
    zuvtest::TempDir pages;
    // With -HTTP, s_server sends the file as it stands, so the page must hold the whole response,
    // status line and headers included. The login gets its token and session path from these
    // headers.
    mkdir(pages.file("html").c_str(), 0755);
    zuvtest::writeFile(pages.file("html/login_cert.html"),
                       "HTTP/1.1 200 OK\r\nX-Auth-Token: tok-from-cert\r\n"
                       "Location: https://localhost/redfish/v1/SessionService/Sessions/AbC9/\r\n"
                       "Content-Length: 0\r\n\r\n");
    tlstest::SServer server;
    // -Verify, unlike -verify, makes the handshake fail when the client presents no certificate,
    // so a successful login already needs one.
    ASSERT_EQ("", server.start({"-cert", pki.path("server.pem"), "-key", pki.path("server.key"), "-HTTP", "-Verify",
                                "1", "-CAfile", pki.path("clientca.pem")},
                               pages.path()));
    dwosrv::crypto::PublicKeyContext key;
    const std::string certificate = zuvtest::readFile(pki.path("client.pem"));
    const std::string privateKey = zuvtest::readFile(pki.path("client.key"));
    ASSERT_EQ(0, key.ImportCertificate(certificate.data(), certificate.size()));
    ASSERT_EQ(0, key.ImportPrivateKey(privateKey.data(), privateKey.size(), nullptr));
    dwosrv::Credentials credentials{};
    credentials.type = dwosrv::kCredentialPublicKey;
    // The credentials hold a bare pointer, so key has to outlive the login that uses it.
    credentials.publicKey.context = &key;

    redfish::Client client;
    ASSERT_EQ(0, client.SetServerName(("https://localhost:" + std::to_string(server.port())).c_str()));
    ASSERT_EQ(0, client.Login(&credentials)) << server.output();
    EXPECT_STREQ("tok-from-cert", client.AuthToken().CStr());
    // The page gives an absolute URL ending in AbC9; the client keeps only its path, in lower
    // case.
    EXPECT_STREQ("/redfish/v1/SessionService/Sessions/abc9/", client.SessionLocation().CStr());
    EXPECT_NE(std::string::npos, server.output().find("CN = zuv-client")) << server.output();
    EXPECT_NE(std::string::npos, server.output().find("FILE:html/login_cert.html")) << server.output();
    // The session exists only as text in the page, so there is nothing on the server for the
    // client to end.
    client.SetEndSessionOnDestruction(false);
}

TEST_F(NetworkTransportTest, ServerWithoutHostIsKeptButDoesNotProbe)
{
    redfish::Client client;
    // An empty host is not refused here: the name is accepted and a transport is made. The missing
    // host shows up later, as a false Probe() and as -11 from the request.
    EXPECT_EQ(0, client.SetServerName("https:///redfish/v1/"));
    ASSERT_NE(nullptr, client.GetTransport());
    EXPECT_FALSE(client.GetTransport()->Probe());
    dwosrv::HttpResponse response;
    EXPECT_EQ(-11, client.Request("GET", "/redfish/v1/", nullptr, nullptr, 0, &response));
}

// A bracketed IPv6 host ("vnic:" gives one for an IPv6 host interface)
// opens; nothing listens on port 1, so the request fails to connect.
TEST_F(NetworkTransportTest, BracketedIpv6HostOpens)
{
    redfish::Client client;
    ASSERT_EQ(0, client.SetServerName("https://[::1]:1/"));
    EXPECT_TRUE(client.GetTransport()->Probe());
    dwosrv::HttpResponse response;
    // -7 means a usable address that did not connect, as opposed to -11 for a name with no host.
    EXPECT_EQ(-7, client.Request("GET", "/redfish/v1/", nullptr, nullptr, 0, &response));
}

} // namespace
