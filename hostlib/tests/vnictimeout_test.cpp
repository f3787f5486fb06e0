// labels: slow
// A service address that never answers the connection is reported not ready
// once the connect wait runs out.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dwosrv/smbios.h"
#include "dwosrv/vnic.h"
#include "support/sandbox.h"
#include "support/smbiostable.h"
#include "support/tempdir.h"

ZUV_TEST_NEEDS_SANDBOX();
// Loopback ports, 443 among them, of a network namespace of its own.
ZUV_TEST_NEEDS_PRIVATE_NETWORK();

namespace {

int connectTo(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    return fd;
}

TEST(VnicTimeout, SilentAddressIsNotReady)
{
    // A listener whose accept queue is full drops further SYNs, so the next
    // connect neither succeeds nor fails.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&address), size));
    ASSERT_EQ(0, listen(listener, 0));
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size));
    const uint16_t port = ntohs(address.sin_port);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i)
        fillers.push_back(connectTo(port));
    usleep(200 * 1000);

    ASSERT_EQ(0, zuvtest::runShell("mkdir -p /vmfs/devices/char/mem"));
    zuvtest::RedfishProtocol p;
    p.port = port;
    zuvtest::SmbiosTable t;
    t.add(42, zuvtest::hostInterfaceFields({p}));
    t.writeFile(dwosrv::kSmbiosTablePath);
    dwosrv::g_SMBIOS.Reset();
    Qmx::VNIC::ResetCache();
    EXPECT_FALSE(Qmx::VNIC::ReadyToUse());
    EXPECT_EQ(-4, Qmx::VNIC::Status());
    for (int fd : fillers)
        close(fd);
    close(listener);
}

} // namespace
