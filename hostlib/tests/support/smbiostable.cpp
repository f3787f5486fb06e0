#include "support/smbiostable.h"

#include <fstream>
#include <stdexcept>

namespace zuvtest {

void put16(Bytes &bytes, uint16_t value)
{
    bytes.push_back(uint8_t(value));
    bytes.push_back(uint8_t(value >> 8));
}

void put32(Bytes &bytes, uint32_t value)
{
    put16(bytes, uint16_t(value));
    put16(bytes, uint16_t(value >> 16));
}

SmbiosTable &SmbiosTable::add(uint8_t type, const Bytes &fields, const std::vector<std::string> &strings)
{
    if (fields.size() + 4 > 255)
        throw std::length_error("formatted area too long");
    m_table.push_back(type);
    m_table.push_back(uint8_t(fields.size() + 4));
    put16(m_table, m_nextHandle++);
    m_table.insert(m_table.end(), fields.begin(), fields.end());
    for (const std::string &s : strings) {
        m_table.insert(m_table.end(), s.begin(), s.end());
        m_table.push_back(0);
    }
    if (strings.empty())
        m_table.push_back(0);
    m_table.push_back(0);
    ++m_count;
    return *this;
}

SmbiosTable &SmbiosTable::addRaw(const Bytes &bytes)
{
    m_table.insert(m_table.end(), bytes.begin(), bytes.end());
    return *this;
}

Bytes SmbiosTable::file() const
{
    Bytes eps(31, 0);
    const char anchor[] = "_SM_", dmi[] = "_DMI_";
    std::copy(anchor, anchor + 4, eps.begin());
    eps[5] = 31;
    eps[6] = 3;
    eps[7] = 2;
    eps[8] = 255;
    std::copy(dmi, dmi + 5, eps.begin() + 16);
    eps[22] = uint8_t(m_table.size());
    eps[23] = uint8_t(m_table.size() >> 8);
    eps[24] = 31; // the table follows at once
    eps[28] = uint8_t(m_count);
    eps[29] = uint8_t(m_count >> 8);
    eps[30] = 0x32;
    uint8_t sum = 0;
    for (int i = 16; i < 31; ++i)
        sum += eps[i];
    eps[21] = uint8_t(-sum);
    sum = 0;
    for (int i = 0; i < 31; ++i)
        sum += eps[i];
    eps[4] = uint8_t(-sum);
    eps.insert(eps.end(), m_table.begin(), m_table.end());
    return eps;
}

void SmbiosTable::writeFile(const std::string &path) const
{
    const Bytes bytes = file();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

Bytes hostInterfaceFields(const std::vector<RedfishProtocol> &protocols)
{
    Bytes f = {0x40, 8, 2, 0x34, 0x12, 0x78, 0x56, 0, 0, 0};
    f.push_back(uint8_t(protocols.size()));
    for (const RedfishProtocol &p : protocols) {
        Bytes d(16, 0xab); // service UUID
        d.push_back(1);
        d.push_back(p.hostFormat);
        Bytes address = p.hostAddress;
        address.resize(16, 0);
        d.insert(d.end(), address.begin(), address.end());
        d.insert(d.end(), 16, 0); // host mask
        d.push_back(1);
        d.push_back(p.serviceFormat);
        address = p.serviceAddress;
        address.resize(16, 0);
        d.insert(d.end(), address.begin(), address.end());
        d.insert(d.end(), 16, 0); // service mask
        put16(d, p.port);
        put32(d, 0); // VLAN
        d.push_back(uint8_t(p.hostname.size()));
        d.insert(d.end(), p.hostname.begin(), p.hostname.end());
        f.push_back(p.protocolType);
        f.push_back(uint8_t(d.size()));
        f.insert(f.end(), d.begin(), d.end());
    }
    return f;
}

} // namespace zuvtest
