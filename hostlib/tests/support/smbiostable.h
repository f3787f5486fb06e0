#pragma once
// Builds SMBIOS structure tables and table files for tests, independently of
// the reader: structures as raw bytes, a 31-byte entry point with valid
// checksums, so the same file can be decoded by dmidecode --from-dump.

#include <cstdint>
#include <string>
#include <vector>

namespace zuvtest {

using Bytes = std::vector<uint8_t>;

class SmbiosTable
{
public:
    // A structure of the type whose formatted area is the 4-byte header
    // followed by fields; the strings form its string set.
    SmbiosTable &add(uint8_t type, const Bytes &fields, const std::vector<std::string> &strings = {});
    // Appends raw bytes (malformed structures, cut tables).
    SmbiosTable &addRaw(const Bytes &bytes);

    const Bytes &table() const { return m_table; }
    // Entry point (version 3.2 so dmidecode decodes type 42) and table.
    Bytes file() const;
    // Writes file() to path.
    void writeFile(const std::string &path) const;

private:
    Bytes m_table;
    uint16_t m_nextHandle = 0x100;
    uint16_t m_count = 0;
};

// Field helpers (little-endian).
void put16(Bytes &bytes, uint16_t value);
void put32(Bytes &bytes, uint32_t value);

// The fields of a type-42 network host interface (device type 2, 8 bytes of
// device data) with one Redfish-over-IP protocol record per entry.
struct RedfishProtocol
{
    uint8_t hostFormat = 1;
    Bytes hostAddress = {192, 168, 1, 5};
    uint8_t serviceFormat = 1;
    Bytes serviceAddress = {127, 0, 0, 1};
    uint16_t port = 443;
    std::string hostname = "qmx.local";
    uint8_t protocolType = 4;
};
Bytes hostInterfaceFields(const std::vector<RedfishProtocol> &protocols);

} // namespace zuvtest
