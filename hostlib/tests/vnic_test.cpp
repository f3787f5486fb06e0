// labels: unit
// The virtual NIC's host-interface record read from the SMBIOS table file and
// its readiness tested against real loopback sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <vector>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include "dwosrv/debuglog.h"
#include "dwosrv/smbios.h"
#include "dwosrv/vnic.h"
#include "support/sandbox.h"
#include "support/smbiostable.h"
#include "support/tempdir.h"

// Checks that Qmx::VNIC picks a usable Redfish service out of the type 42 structure of an SMBIOS
// table and can tell whether a TCP connection to it succeeds. A test describes protocol records,
// install() writes them to the path the library reads and drops the cached state, and the next
// query works from the new file. Sockets opened by the test itself decide the outcome of the
// connection. The table file, g_SMBIOS and the VNIC result outlive a single test, so the fixture
// clears them.
ZUV_TEST_NEEDS_SANDBOX();
// Loopback ports, 443 among them, of a network namespace of its own.
ZUV_TEST_NEEDS_PRIVATE_NETWORK();

using zuvtest::Bytes;
using zuvtest::RedfishProtocol;
using zuvtest::SmbiosTable;

namespace {

std::string str(const dwosrv::String &s)
{
    return std::string(s.Data(), s.Length());
}

// A loopback TCP listener on a free port; closed with the object.
class Listener
{
public:
    // The kernel completes handshakes for a listening socket and queues them, so a client's
    // connect succeeds although nothing here calls accept.
    explicit Listener(int backlog = 8)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The port in address is still 0, so bind lets the kernel choose one and getsockname
        // writes the choice back into address.
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
            listen(m_fd, backlog) != 0 || getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            throw std::runtime_error("cannot listen on loopback");
        m_port = ntohs(address.sin_port);
    }
    ~Listener() { close(m_fd); }
    uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// A port on loopback that nothing listens on.
uint16_t closedPort()
{
    // The port number is copied out before the listener's destructor closes the socket, so the
    // caller gets a port that now refuses connections.
    Listener listener;
    return listener.port();
}

class VnicTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, zuvtest::runShell("mkdir -p /vmfs/devices/char/mem && rm -f " +
                                       std::string(dwosrv::kSmbiosTablePath)));
        reset();
        DebugLogEnable(nullptr, m_log.file("debug.log").c_str(), nullptr);
    }
    void TearDown() override
    {
        DebugLogReset();
        reset();
    }
    // Drops both the table state in g_SMBIOS and the readiness result VNIC keeps between calls, so
    // the next query starts from the file.
    void reset()
    {
        dwosrv::g_SMBIOS.Reset();
        Qmx::VNIC::ResetCache();
    }
    // A given raw replaces the type 42 fields entirely and protocols is ignored, which lets a test
    // write a damaged record. The reset follows the write so that the next query sees the new
    // file.
    void install(const std::vector<RedfishProtocol> &protocols, const Bytes *raw = nullptr)
    {
        SmbiosTable t;
        t.add(1, {0, 0, 0, 0});
        t.add(42, raw ? *raw : zuvtest::hostInterfaceFields(protocols));
        t.writeFile(dwosrv::kSmbiosTablePath);
        reset();
    }
    // Resets logging before reading the file, so a test calls it after the library calls whose
    // messages it looks for.
    std::string log()
    {
        DebugLogReset();
        try {
            return zuvtest::readFile(m_log.file("debug.log"));
        } catch (const std::exception &) {
            return "";
        }
    }

    zuvtest::TempDir m_log;
};

TEST_F(VnicTest, ReadyAgainstAListenerAtTheRecordAddress)
{
    Listener listener;
    RedfishProtocol p;
    p.port = listener.port();
    p.hostname = "qmx-vnic.local";
    install({p});
    EXPECT_TRUE(Qmx::VNIC::Exists());
    EXPECT_EQ("127.0.0.1", str(Qmx::VNIC::ServiceAddress()));
    EXPECT_EQ("192.168.1.5", str(Qmx::VNIC::HostAddress()));
    EXPECT_EQ(listener.port(), Qmx::VNIC::Port());
    EXPECT_EQ("qmx-vnic.local", str(Qmx::VNIC::ServiceHostname()));
    EXPECT_EQ("", str(Qmx::VNIC::InterfaceName()));
    EXPECT_TRUE(Qmx::VNIC::ReadyToUse());
    EXPECT_EQ(0, Qmx::VNIC::Status());
    const std::string text = log();
    EXPECT_NE(std::string::npos, text.find("Qmx::VNIC::ReadyToUse: Checking VNIC\n"));
    EXPECT_NE(std::string::npos, text.find("Qmx::VNIC::ReadyToUse: VNIC is ready\n"));
}

// A long-running service may hold many descriptors: the test's socket comes
// out above 1023, where an fd_set has no bit for it.
TEST_F(VnicTest, ReadyWithADescriptorAboveTheSelectLimit)
{
    rlimit limit {};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    const rlimit saved = limit;
    // The soft limit is raised no further than the hard one: with a hard limit of 1024, min gives
    // 1024, which is below 1100, and the test is skipped.
    if (limit.rlim_cur < 1100) {
        limit.rlim_cur = std::min<rlim_t>(1100, limit.rlim_max);
        if (limit.rlim_cur < 1100 || setrlimit(RLIMIT_NOFILE, &limit) != 0)
            GTEST_SKIP() << "cannot raise the descriptor limit";
    }
    Listener listener;
    RedfishProtocol p;
    p.port = listener.port();
    install({p});
    std::vector<int> held;
    // dup returns the lowest free number, so this fills each gap up to 1050 and the library's next
    // socket lands above 1023. A failed dup ends the loop and is not stored.
    for (int fd = 0; fd < 1050 && (fd = dup(0)) >= 0;)
        held.push_back(fd);
    EXPECT_TRUE(Qmx::VNIC::ReadyToUse(true));
    // The descriptors and the limit are restored before the ASSERT below, which returns from the
    // test when it fails.
    for (int fd : held)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    // Had dup stopped early, the readiness check could have passed with a low descriptor and shown
    // nothing.
    ASSERT_GE(held.size(), 1000u);
}

TEST_F(VnicTest, NotReadyOnAClosedPortAndTheResultIsCached)
{
    RedfishProtocol p;
    p.port = closedPort();
    install({p});
    EXPECT_FALSE(Qmx::VNIC::ReadyToUse());
    EXPECT_EQ(-4, Qmx::VNIC::Status());
    EXPECT_NE(std::string::npos, log().find("Qmx::VNIC::ReadyToUse: Can't connect using VNIC!\n"));

    // Listening there now changes nothing until a recheck is asked for.
    const uint16_t port = p.port;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address));
    ASSERT_EQ(0, listen(fd, 4));
    // The port accepts connections now, but the stored failure is returned; the true argument is
    // what makes the library connect again.
    EXPECT_FALSE(Qmx::VNIC::ReadyToUse());
    EXPECT_TRUE(Qmx::VNIC::ReadyToUse(true));
    EXPECT_EQ(0, Qmx::VNIC::Status());
    close(fd);
    // A stored success is kept in the same way, although the listener is already closed.
    EXPECT_TRUE(Qmx::VNIC::ReadyToUse());
}

TEST_F(VnicTest, PortZeroMeans443ForTheConnection)
{
    RedfishProtocol p;
    p.port = 0;
    install({p});
    // Port() reports the recorded 0 as it is; 443 takes its place only for the connection.
    EXPECT_EQ(0, Qmx::VNIC::Port());
    // Port 443 of this test's own loopback is free, whatever the host runs.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(443);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address)) << strerror(errno);
    ASSERT_EQ(0, listen(fd, 4));
    EXPECT_TRUE(Qmx::VNIC::ReadyToUse());
    close(fd);
    // With the socket closed a forced recheck fails, which shows that the success above came from
    // port 443.
    EXPECT_FALSE(Qmx::VNIC::ReadyToUse(true));
}

// The fixed port above is bound in a network namespace of the test's own,
// never beside the host's services: loopback is its only interface, and up.
TEST(VnicNetwork, TestsRunInAPrivateNetworkNamespace)
{
    std::ifstream dev("/proc/self/net/dev");
    std::vector<std::string> interfaces;
    for (std::string line; std::getline(dev, line);) {
        // The heading lines hold no colon and are passed over. From "  lo: 0" the text between the
        // leading spaces and the colon is taken, which is lo.
        const size_t colon = line.find(':');
        if (colon != std::string::npos)
            interfaces.push_back(line.substr(line.find_first_not_of(' '), colon - line.find_first_not_of(' ')));
    }
    EXPECT_EQ(interfaces, std::vector<std::string>({"lo"}));
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    ASSERT_EQ(0, ioctl(fd, SIOCGIFFLAGS, &request));
    close(fd);
    EXPECT_TRUE(request.ifr_flags & IFF_UP);
}

TEST_F(VnicTest, WithoutRecord)
{
    install({});
    dwosrv::g_SMBIOS.Reset();
    ASSERT_EQ(0, unlink(dwosrv::kSmbiosTablePath));
    EXPECT_FALSE(Qmx::VNIC::Exists());
    EXPECT_FALSE(Qmx::VNIC::ReadyToUse());
    EXPECT_EQ(-33, Qmx::VNIC::Status());
    // Without a record Port() falls back to 443, while a recorded port of 0 is returned as 0.
    EXPECT_EQ(443, Qmx::VNIC::Port());
    EXPECT_EQ("", str(Qmx::VNIC::ServiceAddress()));
    EXPECT_EQ("", str(Qmx::VNIC::HostAddress()));
    EXPECT_EQ("", str(Qmx::VNIC::ServiceHostname()));
}

TEST_F(VnicTest, IPv6ServiceAddressIsNotUsed)
{
    RedfishProtocol p;
    p.serviceFormat = 2;
    p.serviceAddress = Bytes(16, 0);
    p.serviceAddress[15] = 1;
    install({p});
    EXPECT_FALSE(Qmx::VNIC::Exists());
    EXPECT_EQ(-33, Qmx::VNIC::Status());
    EXPECT_NE(std::string::npos, log().find("Qmx::VNIC::Exists: No IPv4 protocol\n"));
}

struct SkipCase
{
    const char *name;
    RedfishProtocol skipped;
};
void PrintTo(const SkipCase &c, std::ostream *os) { *os << c.name; }

RedfishProtocol variant(uint8_t type, uint8_t format, const char *hostname)
{
    RedfishProtocol p;
    p.protocolType = type;
    p.serviceFormat = format;
    p.serviceAddress = {10, 0, 0, 9};
    p.hostname = hostname;
    return p;
}

class VnicSkipTest : public VnicTest, public ::testing::WithParamInterface<SkipCase>
{
};

// The first Redfish-over-IPv4 record with a host name is taken.
TEST_P(VnicSkipTest, FirstUsableProtocolRecordIsTaken)
{
    RedfishProtocol good;
    good.serviceAddress = {10, 0, 0, 3};
    // Only the service address must be IPv4: an IPv6 host address is accepted and comes back in
    // brackets.
    good.hostFormat = 2;
    good.hostAddress = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
    good.port = 8443;
    install({GetParam().skipped, good});
    ASSERT_TRUE(Qmx::VNIC::Exists());
    EXPECT_EQ("10.0.0.3", str(Qmx::VNIC::ServiceAddress()));
    EXPECT_EQ("[fe80::5]", str(Qmx::VNIC::HostAddress()));
    EXPECT_EQ(8443, Qmx::VNIC::Port());
}

// Each case puts one unusable record ahead of the good one: protocol type 3 instead of 4, service
// format 2 or 7 instead of 1, or an empty host name.
INSTANTIATE_TEST_SUITE_P(Cases, VnicSkipTest,
                         ::testing::Values(SkipCase{"otherProtocol", variant(3, 1, "x")},
                                           SkipCase{"ipv6Service", variant(4, 2, "x")},
                                           SkipCase{"unknownFormat", variant(4, 7, "x")},
                                           SkipCase{"noHostname", variant(4, 1, "")}),
                         [](const auto &info) { return std::string(info.param.name); });

struct BadRecordCase
{
    const char *name;
    size_t offset;
    uint8_t value;
};
void PrintTo(const BadRecordCase &c, std::ostream *os) { *os << c.name; }

class VnicBadRecordTest : public VnicTest, public ::testing::WithParamInterface<BadRecordCase>
{
};

// Offsets are into the fields after the 4-byte header.
TEST_P(VnicBadRecordTest, RecordRefused)
{
    RedfishProtocol p;
    Bytes fields = zuvtest::hostInterfaceFields({p});
    // One byte of a valid record is changed, so a refusal can be laid to that byte alone.
    fields.at(GetParam().offset) = GetParam().value;
    install({}, &fields);
    EXPECT_FALSE(Qmx::VNIC::Exists());
    EXPECT_EQ(443, Qmx::VNIC::Port());
}

// Offset 1 is the length of the device data that starts at 2. The protocol count sits at 10, so
// that data takes 8 bytes and 7 is one too few. The first protocol record starts at 11, and 12 is
// its length, which 200 carries past the end.
INSTANTIATE_TEST_SUITE_P(Cases, VnicBadRecordTest,
                         ::testing::Values(BadRecordCase{"interfaceType", 0, 0x41},
                                           BadRecordCase{"shortDeviceData", 1, 7},
                                           BadRecordCase{"deviceType", 2, 3},
                                           BadRecordCase{"noProtocols", 10, 0},
                                           BadRecordCase{"protocolPastEnd", 12, 200}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(VnicTest, HostnameLengthBeyondTheDataIsCut)
{
    RedfishProtocol p;
    p.hostname = "abc";
    Bytes fields = zuvtest::hostInterfaceFields({p});
    // The host-name length byte is the 91st data byte of the first protocol.
    fields.at(11 + 2 + 90) = 250;
    install({}, &fields);
    ASSERT_TRUE(Qmx::VNIC::Exists());
    // The length byte claims 250 characters, but only the 3 present are returned, and the record
    // still counts as usable.
    EXPECT_EQ("abc", str(Qmx::VNIC::ServiceHostname()));
}

} // namespace
