/*
 * Finds a network interface to a Redfish service in the SMBIOS data and tells whether the service
 * can be reached through it. Exists looks up the record and keeps pointers to it in g_cache; the
 * calls for addresses, port and host name go through Exists and then read from that record.
 * ReadyToUse adds a TCP connection test and keeps its result until a recheck or ResetCache.
 */
#include "dwosrv/vnic.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dwosrv/debuglog.h"
#include "dwosrv/result.h"
#include "dwosrv/smbios.h"

namespace Qmx {
namespace VNIC {

namespace {

constexpr uint8_t kNetworkHostInterface = 0x40;
constexpr uint8_t kDeviceTypeUsb = 2;
constexpr uint8_t kRedfishOverIp = 4;
constexpr uint8_t kFormatIPv4 = 1;
constexpr uint8_t kFormatIPv6 = 2;
constexpr uint16_t kDefaultPort = 443;

// The pointers lead into the SMBIOS structure and own nothing, so that data must stay in place
// while they are set. record and protocol are set together; a non-null record shows that both can
// be used. checked says that ready holds an answer, be it good or bad.
struct Cache
{
    dwosrv::SmbiosStructure record = nullptr;
    const uint8_t *protocol = nullptr; // the chosen protocol-specific data
    uint8_t protocolLength = 0;
    bool checked = false;
    bool ready = false;
};

Cache g_cache;

// Finds the first Redfish-over-IPv4 protocol record of a type-42 structure;
// every read stays inside the structure's formatted area.
bool FindProtocol(dwosrv::SmbiosStructure s, const uint8_t *&data, uint8_t &dataLength)
{
    const unsigned length = dwosrv::SMBIOS::Length(s);
    // Seven bytes cover the reads of s[4], s[5] and s[6].
    if (length < 7 || s[4] != kNetworkHostInterface)
        return false;
    const unsigned specific = s[5];
    // The interface data starts at byte 6 and the record count follows it: with specific = 8 the
    // count is at 14, and the first record has its type at 15, its size at 16 and its data at 17.
    if (specific < 8 || 6 + specific >= length || s[6] != kDeviceTypeUsb)
        return false;
    unsigned at = 6 + specific;
    const unsigned count = s[at++];
    for (unsigned i = 0; i < count && at + 2 <= length; ++i) {
        const uint8_t type = s[at];
        const uint8_t size = s[at + 1];
        const unsigned start = at + 2;
        // A record that claims to run past the structure ends the search, as there is no next one
        // to locate.
        if (start + size > length)
            return false;
        // The size must exceed the host name's offset, so that ServiceHostname can subtract this
        // offset without wrapping around.
        if (type == kRedfishOverIp && size > kServiceHostname && s[start + kServiceAddressFormat] == kFormatIPv4) {
            data = s + start;
            dataLength = size;
            return true;
        }
        at = start + size;
    }
    return false;
}

// The brackets keep the colons of an IPv6 address apart from a port that may follow. An unknown
// format gives an empty string.
dwosrv::String AddressText(uint8_t format, const uint8_t *address)
{
    if (format == kFormatIPv4)
        return dwosrv::String::FromFormat("%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
    if (format == kFormatIPv6) {
        char text[INET6_ADDRSTRLEN];
        if (!inet_ntop(AF_INET6, address, text, sizeof text))
            return dwosrv::String("[0::0]");
        return dwosrv::String::FromFormat("[%s]", text);
    }
    return dwosrv::String();
}

// The low byte comes first: 0xBB, 0x01 is 443. Call it only after Exists has succeeded, as
// protocol is null before.
uint16_t StoredPort()
{
    return uint16_t(g_cache.protocol[kServicePort] | g_cache.protocol[kServicePort + 1] << 8);
}

// poll, not select: a long-running service may hold descriptors past the
// fixed size of an fd_set.
bool SocketConnected(int fd)
{
    pollfd watched = {fd, POLLOUT, 0};
    int ready;
    // A signal restarts the wait with the full timeout.
    do {
        ready = poll(&watched, 1, kConnectTimeoutSeconds * 1000);
    } while (ready < 0 && errno == EINTR);
    if (ready != 1 || !(watched.revents & POLLOUT))
        return false;
    // The socket can turn writable after a failed connect too; only SO_ERROR tells the outcome.
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

bool ConnectionTest()
{
    sockaddr_storage address;
    std::memset(&address, 0, sizeof address);
    socklen_t addressSize = 0;
    const uint8_t format = g_cache.protocol[kServiceAddressFormat];
    const uint16_t port = htons(StoredPort() ? StoredPort() : kDefaultPort);
    if (format == kFormatIPv4) {
        sockaddr_in *in = reinterpret_cast<sockaddr_in *>(&address);
        in->sin_family = AF_INET;
        in->sin_port = port;
        std::memcpy(&in->sin_addr, g_cache.protocol + kServiceAddress, 4);
        addressSize = sizeof *in;
    } else if (format == kFormatIPv6) {
        sockaddr_in6 *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = port;
        std::memcpy(&in6->sin6_addr, g_cache.protocol + kServiceAddress, 16);
        addressSize = sizeof *in6;
    } else {
        return false;
    }
    const int fd = socket(address.ss_family, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    bool reachable = false;
    const int flags = fcntl(fd, F_GETFL, 0);
    // A blocking connect could take far longer than kConnectTimeoutSeconds. With O_NONBLOCK,
    // EINPROGRESS means that the attempt goes on, and SocketConnected limits the wait.
    if (flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), addressSize) == 0)
            reachable = true;
        else if (errno == EINPROGRESS)
            reachable = SocketConnected(fd);
    }
    close(fd);
    return reachable;
}

} // namespace

// Only success is cached: as long as no record is found, each call searches again.
bool Exists()
{
    if (g_cache.record)
        return true;
    dwosrv::SmbiosStructure s = dwosrv::g_SMBIOS.Find(42, 0);
    if (!s)
        return false;
    const uint8_t *data = nullptr;
    uint8_t dataLength = 0;
    if (!FindProtocol(s, data, dataLength)) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "Qmx::VNIC::Exists: No IPv4 protocol\n");
        return false;
    }
    g_cache.record = s;
    g_cache.protocol = data;
    g_cache.protocolLength = dataLength;
    return true;
}

// A false result is kept as well, so a service that comes up later is noticed only with recheck or
// after ResetCache. recheck repeats the connection test but keeps a record that Exists has already
// found.
bool ReadyToUse(bool recheck)
{
    if (recheck)
        g_cache.checked = false;
    if (g_cache.checked)
        return g_cache.ready;
    g_cache.checked = true;
    g_cache.ready = false;
    if (Exists()) {
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "Qmx::VNIC::ReadyToUse: Checking VNIC\n");
        g_cache.ready = ConnectionTest();
        if (g_cache.ready)
            DWOSRV_DEBUG(DEBUGLOG_INFO, "Qmx::VNIC::ReadyToUse: VNIC is ready\n");
        else
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "Qmx::VNIC::ReadyToUse: Can't connect using VNIC!\n");
    }
    return g_cache.ready;
}

// kResultNotFound means no usable record, kResultNotSupported a record whose service did not
// accept the connection.
int32_t Status()
{
    if (!Exists())
        return dwosrv::kResultNotFound;
    return ReadyToUse() ? dwosrv::kResultOk : dwosrv::kResultNotSupported;
}

uint16_t Port()
{
    return Exists() ? StoredPort() : kDefaultPort;
}

dwosrv::String ServiceAddress()
{
    if (!Exists())
        return dwosrv::String();
    return AddressText(g_cache.protocol[kServiceAddressFormat], g_cache.protocol + kServiceAddress);
}

// The host address has its own format byte, which FindProtocol does not check, so it can differ
// from the service's format.
dwosrv::String HostAddress()
{
    if (!Exists())
        return dwosrv::String();
    return AddressText(g_cache.protocol[kHostAddressFormat], g_cache.protocol + kHostAddress);
}

dwosrv::String ServiceHostname()
{
    if (!Exists())
        return dwosrv::String();
    // The name may not run past the protocol data.
    unsigned size = g_cache.protocol[kServiceHostnameLength];
    // The difference is at least 1, because FindProtocol accepts only longer records.
    if (size > unsigned(g_cache.protocolLength) - kServiceHostname)
        size = unsigned(g_cache.protocolLength) - kServiceHostname;
    return dwosrv::String(reinterpret_cast<const char *>(g_cache.protocol + kServiceHostname), size);
}

dwosrv::String InterfaceName()
{
    Exists();
    return dwosrv::String();
}

// Drops the record pointers along with the test result, so the next call searches the SMBIOS data
// again.
void ResetCache()
{
    g_cache = Cache();
}

} // namespace VNIC
} // namespace Qmx
