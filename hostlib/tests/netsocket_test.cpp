// labels: unit
// The TLS socket against openssl s_server on loopback with a test CA made
// here: verification of chain and host name, SNI, client certificates,
// buffered reads, and the time-outs against peers that never answer.
#include "dwosrv/credentials.h"
#include "dwosrv/crypto.h"
#include "dwosrv/netsocket.h"
#include "dwosrv/publickeycontext.h"
#include "support/sandbox.h"
#include "support/tempdir.h"
#include "support/tlspeer.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// One test trusts the CA through /etc/qmx-ca.pem, written under an overlay
// of /etc that only this process sees.
ZUV_TEST_NEEDS_SANDBOX();

using dwosrv::NetSocket;
using dwosrv::String;
using tlstest::SServer;
using tlstest::TestPki;

namespace {

// Connects a NetSocket to a local s_server and checks both ends: the client's result codes and the
// page it fetched, and what the server printed. SetUp makes the test CA the trusted one and writes
// the page. A test then calls serve() before it connects, because the port is known only once the
// server runs. The line-reading and time-out tests at the end do without this fixture and use a
// memory stream and hand-made peers.
class NetSocketTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, dwosrv::crypto::Initialize());
        setenv("SSL_CERT_FILE", pki().ca().c_str(), 1);
        // OpenSSL also looks in a certificate directory; pointing it nowhere keeps the machine's
        // own CAs from deciding a test.
        setenv("SSL_CERT_DIR", "/nonexistent", 1);
        // With -HTTP the server sends the file as it is and adds no header, so the page holds the
        // complete response.
        zuvtest::writeFile(m_pages.file("page"), "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    }
    void TearDown() override { unsetenv("SSL_CERT_FILE"); }

    static TestPki &pki() { return TestPki::instance(); }

    // Gives back the result of start(), which is empty on success. The leaf name picks both the
    // certificate and its key. -tlsextdebug makes the server print the client's extensions, which
    // sniCount() relies on.
    std::string serve(const std::string &leaf, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"-cert", pki().path(leaf + ".pem"), "-key", pki().path(leaf + ".key"),
                                         "-HTTP", "-tlsextdebug"};
        args.insert(args.end(), extra.begin(), extra.end());
        return m_server.start(args, m_pages.path());
    }

    // GET /page over an open socket; the whole answer.
    static std::string fetch(NetSocket &socket)
    {
        EXPECT_EQ(0, socket.WriteString("GET /page HTTP/1.0\r\n"));
        EXPECT_EQ(0, socket.WriteString("\r\n"));
        // Whatever is still buffered must leave before the first read, or client and server would
        // wait for each other.
        EXPECT_EQ(0, socket.Flush());
        std::string answer;
        // An HTTP/1.0 answer ends when the server closes, so the loop reads to the end of the
        // stream. A read error ends it too and is not reported: the caller just gets what came
        // before it, possibly nothing.
        for (;;) {
            char buffer[256];
            size_t count = 0;
            if (socket.Read(buffer, sizeof buffer, &count) != 0 || count == 0)
                break;
            answer.append(buffer, count);
        }
        return answer;
    }

    size_t sniCount() const
    {
        const std::string log = m_server.output();
        size_t count = 0;
        // Counts the extension name as s_server prints it, in quotes, for a ClientHello that
        // carries it.
        for (size_t at = log.find("\"server name\""); at != std::string::npos; at = log.find("\"server name\"", at + 1))
            ++count;
        return count;
    }

    SServer m_server;
    zuvtest::TempDir m_pages;
};

struct HostCase
{
    const char *host;
    // Whether the client is expected to send the host in the SNI extension.
    bool sni;
};
void PrintTo(const HostCase &c, std::ostream *os) { *os << c.host; }

class NetSocketHostTest : public NetSocketTest, public ::testing::WithParamInterface<HostCase>
{
};

TEST_P(NetSocketHostTest, VerifiedConnectSendsSniOnlyForNames)
{
    ASSERT_EQ("", serve("server"));
    NetSocket socket;
    ASSERT_EQ(0, socket.Connect(GetParam().host, m_server.port(), true)) << m_server.output();
    EXPECT_TRUE(socket.IsOpen());
    EXPECT_EQ("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", fetch(socket));
    socket.Close();
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_EQ(GetParam().sni ? 1u : 0u, sniCount()) << m_server.output();
}

INSTANTIATE_TEST_SUITE_P(Hosts, NetSocketHostTest,
                         ::testing::Values(HostCase{"localhost", true}, HostCase{"127.0.0.1", false}));

struct RefusedCase
{
    const char *leaf;
    const char *host;
};
void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.leaf << " at " << c.host; }

class NetSocketRefusedTest : public NetSocketTest, public ::testing::WithParamInterface<RefusedCase>
{
};

// A chain to an unknown CA, or a certificate for another name or address.
TEST_P(NetSocketRefusedTest, ServerThatDoesNotVerifyIsRefused)
{
    ASSERT_EQ("", serve(GetParam().leaf));
    NetSocket socket;
    EXPECT_EQ(-7, socket.Connect(GetParam().host, m_server.port(), true));
    EXPECT_FALSE(socket.IsOpen());
    // s_server prints this when it serves the page, so its absence shows that no request got
    // through.
    EXPECT_EQ(std::string::npos, m_server.output().find("FILE:page"));
}

// Each bad certificate is tried by name and by address, since the two are matched against
// different entries of a certificate.
INSTANTIATE_TEST_SUITE_P(Servers, NetSocketRefusedTest,
                         ::testing::Values(RefusedCase{"untrusted", "localhost"},
                                           RefusedCase{"untrusted", "127.0.0.1"},
                                           RefusedCase{"wrongname", "localhost"},
                                           RefusedCase{"wrongname", "127.0.0.1"}));

TEST_F(NetSocketTest, HostCaFileIsTrusted)
{
    ASSERT_EQ("", serve("server"));
    // Takes the test CA away first. The refusal below proves that the later success comes from the
    // file in /etc and not from the environment.
    setenv("SSL_CERT_FILE", "/nonexistent", 1);
    {
        NetSocket socket;
        EXPECT_EQ(-7, socket.Connect("localhost", m_server.port(), true));
    }
    mkdir("/tmp/etc-upper", 0755);
    mkdir("/tmp/etc-work", 0755);
    // An overlay needs its upper and work directories on one file system, hence both under /tmp.
    // The CA file written next lands in the upper directory and leaves the real /etc unchanged.
    ASSERT_EQ(0, mount("overlay", "/etc", "overlay", 0, "lowerdir=/etc,upperdir=/tmp/etc-upper,workdir=/tmp/etc-work"));
    zuvtest::writeFile("/etc/qmx-ca.pem", zuvtest::readFile(pki().ca()));
    NetSocket socket;
    EXPECT_EQ(0, socket.Connect("localhost", m_server.port(), true));
    // Detaching works even if something still holds a file under /etc open.
    EXPECT_EQ(0, umount2("/etc", MNT_DETACH));
}

TEST_F(NetSocketTest, ClientCertificateIsPresentedWhenRequired)
{
    // Capital -Verify makes the client certificate mandatory, where -verify would only ask for it.
    ASSERT_EQ("", serve("server", {"-Verify", "1", "-CAfile", pki().path("clientca.pem")}));
    dwosrv::crypto::PublicKeyContext key;
    const std::string certificate = zuvtest::readFile(pki().path("client.pem"));
    const std::string privateKey = zuvtest::readFile(pki().path("client.key"));
    ASSERT_EQ(0, key.ImportCertificate(certificate.data(), certificate.size()));
    ASSERT_EQ(0, key.ImportPrivateKey(privateKey.data(), privateKey.size(), nullptr));
    dwosrv::ProcessedCredentials credentials{};
    credentials.type = dwosrv::kCredentialPublicKey;
    // Points at the local key, which is declared before the sockets and so outlives them.
    credentials.publicKey.context = &key;
    credentials.publicKey.notOwned = 1;

    NetSocket with;
    ASSERT_EQ(0, with.Connect("localhost", m_server.port(), true, &credentials)) << m_server.output();
    EXPECT_EQ("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", fetch(with));
    with.Close();

    // Without it the server ends the handshake (under TLS 1.3 the client
    // learns so on its first read).
    NetSocket without;
    without.SetTimeouts(5000, 5000);
    if (without.Connect("localhost", m_server.port(), true) == 0) {
        EXPECT_EQ("", fetch(without));
    }
    // The socket's result may differ with the TLS version, so the server's own message is what
    // shows that the missing certificate was the reason.
    EXPECT_NE(std::string::npos, m_server.output().find("peer did not return a certificate")) << m_server.output();
}

TEST_F(NetSocketTest, MisuseAndBadArguments)
{
    ASSERT_EQ("", serve("server"));
    NetSocket socket;
    EXPECT_EQ(-2, socket.Connect("", 443, true));
    EXPECT_EQ(-2, socket.Connect(nullptr, 443, true));
    // Ports run from 1 to 65535, so 0 and 70000 fall just outside and well outside. None of these
    // refusals spoils the object: the same socket connects further down.
    EXPECT_EQ(-2, socket.Connect("localhost", 0, true));
    EXPECT_EQ(-2, socket.Connect("localhost", 70000, true));
    // Starts at 1 so that the 0 checked below must have been stored by the failing Read.
    size_t count = 1;
    char buffer[8];
    EXPECT_EQ(-11, socket.Read(buffer, sizeof buffer, &count));
    EXPECT_EQ(0u, count);
    ASSERT_EQ(0, socket.Connect("localhost", m_server.port(), true));
    // A second Connect is refused without harm to the connection already open, and LastResult()
    // keeps the code.
    EXPECT_EQ(-20, socket.Connect("localhost", m_server.port(), true));
    EXPECT_EQ(-20, socket.LastResult());
    EXPECT_TRUE(socket.IsOpen());
}

TEST_F(NetSocketTest, RefusedConnectionFails)
{
    NetSocket socket;
    // The result is the same -7 as for a certificate that does not verify, so callers cannot tell
    // the two apart by the code alone.
    EXPECT_EQ(-7, socket.Connect("127.0.0.1", uint32_t(tlstest::freePort()), false));
    EXPECT_EQ(-7, socket.Connect("localhost", uint32_t(tlstest::freePort()), true));
    EXPECT_FALSE(socket.IsOpen());
}

TEST(NetSocketLines, LongLineComesInPiecesAndEndOfStreamIsEmpty)
{
    const std::string text = std::string(5000, 'x') + "\nshort\r\nlast";
    NetSocket socket;
    ASSERT_EQ(0, socket.OpenMemory(text.data(), text.size()));
    String line;
    ASSERT_EQ(0, socket.ReadLineString(line));
    // Of the 5000 x a piece takes at most 4095, which leaves 905 and the line break for the next
    // call. Line breaks stay in the result.
    EXPECT_EQ(4095u, line.Length());
    ASSERT_EQ(0, socket.ReadLineString(line));
    EXPECT_EQ(std::string(905, 'x') + "\n", std::string(line.CStr(), line.Length()));
    ASSERT_EQ(0, socket.ReadLineString(line));
    EXPECT_TRUE(line == "short\r\n");
    char small[4];
    size_t count = 0;
    // Four bytes hold three characters and the terminating null, so "last" comes as "las" and then
    // "t".
    ASSERT_EQ(0, socket.ReadLine(small, sizeof small, &count));
    EXPECT_EQ(3u, count);
    EXPECT_STREQ("las", small);
    ASSERT_EQ(0, socket.ReadLineString(line));
    EXPECT_TRUE(line == "t");
    // The end of the stream is a success with an empty line. A blank line in the text would still
    // carry its line break, so the two cannot be confused.
    ASSERT_EQ(0, socket.ReadLineString(line));
    EXPECT_TRUE(line.IsEmpty());
    socket.Write("x", 1);
    // A memory stream takes no output, and the failure shows at Flush at the latest.
    EXPECT_EQ(-13, socket.Flush());
}

// A listener whose accept queue is full drops further SYNs: the connect
// neither succeeds nor fails until our time-out.
TEST(NetSocketTimeouts, SilentPeersTimeOut)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&address), size));
    ASSERT_EQ(0, listen(listener, 0));
    // The bind used port 0, so the kernel chose the port and it has to be read back.
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size));
    std::vector<int> fillers;
    // On Linux a backlog of 0 still admits one connection, so four attempts are more than enough
    // to fill the queue. They are non-blocking because those that find it full would otherwise
    // hang here.
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        connect(fillers.back(), reinterpret_cast<sockaddr *>(&address), size);
    }
    // Gives the fillers time to occupy the queue before the connect under test.
    usleep(200 * 1000);
    NetSocket full;
    full.SetTimeouts(300, 300);
    EXPECT_EQ(-30, full.Connect("127.0.0.1", ntohs(address.sin_port), false));
    EXPECT_FALSE(full.IsOpen());
    for (int fd : fillers)
        close(fd);
    close(listener);

    // Accepts, but never speaks TLS, then never answers a request.
    tlstest::ScriptedServer silent({{"", false, true}});
    NetSocket handshake;
    handshake.SetTimeouts(300, 300);
    // TCP connects at once here, so the time-out has to cover the TLS handshake as well.
    EXPECT_EQ(-30, handshake.Connect("127.0.0.1", uint32_t(silent.port()), true));
    EXPECT_FALSE(handshake.IsOpen());

    NetSocket plain;
    plain.SetTimeouts(300, 300);
    // Without TLS there is no handshake to wait for, so the same peer lets Connect succeed and the
    // time-out comes only with the read.
    ASSERT_EQ(0, plain.Connect("127.0.0.1", uint32_t(silent.port()), false));
    ASSERT_EQ(0, plain.WriteString("GET / HTTP/1.1\r\n\r\n"));
    ASSERT_EQ(0, plain.Flush());
    String line;
    EXPECT_EQ(-30, plain.ReadLineString(line));
    silent.stop();
}

} // namespace
