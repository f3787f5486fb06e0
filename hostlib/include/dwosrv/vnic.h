#pragma once
// The management processor's Redfish service offered to the host over a
// virtual network interface, as described by the SMBIOS host-interface record
// (type 42).

#include <cstdint>

#include "dwosrv/string.h"

namespace Qmx {
namespace VNIC {

// A usable record (network interface, Redfish over IPv4) is known.
bool Exists();
// Whether the service address accepts a TCP connection; tested once per
// process unless recheck is asked for.
bool ReadyToUse(bool recheck = false);
// -33 without a record, -4 when it is not ready, 0 when ready.
int32_t Status();
// The stored port (0 means 443), or 443 without a record.
uint16_t Port();
dwosrv::String ServiceAddress();
dwosrv::String HostAddress();
dwosrv::String ServiceHostname();
// Not published by the record; empty.
dwosrv::String InterfaceName();
// Forgets the cached record and readiness (after the SMBIOS table was reloaded).
void ResetCache();

// Data offsets of the Redfish-over-IP protocol record.
constexpr unsigned kHostAddressFormat = 17;
constexpr unsigned kHostAddress = 18;
constexpr unsigned kServiceAddressFormat = 51;
constexpr unsigned kServiceAddress = 52;
constexpr unsigned kServicePort = 84;
constexpr unsigned kServiceHostnameLength = 90;
constexpr unsigned kServiceHostname = 91;
constexpr unsigned kConnectTimeoutSeconds = 10;

} // namespace VNIC
} // namespace Qmx
