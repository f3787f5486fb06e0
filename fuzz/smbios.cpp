// The SMBIOS table walk, string lookups, searches, host facts and the virtual
// NIC record over arbitrary table bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dwosrv/smbios.h"
#include "dwosrv/vnic.h"

namespace {

// Reads each byte from 0 to Length() - 1 through a volatile sink, so the compiler cannot drop the
// reads and a bad length or pointer shows up under a memory checker; an empty string reads
// nothing.
void Touch(const dwosrv::String &s)
{
    volatile char sink = 0;
    for (uint32_t i = 0; i < s.Length(); ++i)
        sink = sink ^ s.Data()[i];
}

void WalkEverything(dwosrv::SMBIOS &smbios)
{
    // Ends only when Next gives a structure that tests false, so a table that made it return to an
    // earlier one would show as a hang.
    for (dwosrv::SmbiosStructure s = smbios.First(); s; s = smbios.Next(s)) {
        for (unsigned n = 0; n < 8; ++n)
            Touch(smbios.GetString(s, n));
        Touch(smbios.StringField(s, 4));
    }
    for (unsigned type : {0u, 1u, 2u, 3u, 42u, 127u, 193u, 195u, 216u, 224u, 229u}) {
        smbios.Count(type);
        smbios.List(type);
        smbios.Find(type, 1);
    }
    smbios.FindByHandle(0x100);
    for (uint16_t key : {1, 3, 4, 8, 9})
        smbios.ListVersionRecords(key);
    smbios.FindEntry229(0x424d5324);
    smbios.ListEntries229(0);
}

void HostFacts()
{
    IsSmbiosType224Bit0Or1Set();
    GetSmbiosType224Kind();
    Touch(GetSmbiosBiosVendor());
    GetSmbiosBiosMinorRelease();
    GetSmbiosControllerMinorRelease();
    Touch(GetSmbiosSystemFamily());
    uint8_t uuid[16];
    GetSmbiosSystemUUID(uuid);
    Touch(GetSmbiosChassisAssetTag());
    Touch(GetSmbiosType193String8());
    Touch(GetSmbiosType195IdentifierText());
    for (unsigned p = 0; p < 7; ++p) {
        Touch(GetSmbiosFirmwareVersionString(p));
        GetSmbiosFirmwareVersionValue(p);
    }
    Touch(GetSmbiosKey4VersionString());
    Touch(GetSmbiosKey3VersionString());
    Touch(GetSmbiosKey1Version());
    Touch(GetSmbiosKey9Version());
    // Cleared before and after the queries, so that no answer kept from one input's table serves
    // another.
    Qmx::VNIC::ResetCache();
    if (Qmx::VNIC::Exists()) {
        Touch(Qmx::VNIC::ServiceAddress());
        Touch(Qmx::VNIC::HostAddress());
        Touch(Qmx::VNIC::ServiceHostname());
        Qmx::VNIC::Port();
    }
    Qmx::VNIC::ResetCache();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Checked before the casts below narrow size to 32 bits.
    if (size > dwosrv::SMBIOS::kMaxFileSize)
        return 0;
    dwosrv::SMBIOS smbios;
    smbios.LoadTable(data, uint32_t(size));
    WalkEverything(smbios);
    // The host facts take no table argument, so the same bytes also go into the global.
    dwosrv::g_SMBIOS.LoadTable(data, uint32_t(size));
    HostFacts();
    // The global outlives this call, while data belongs to the fuzzer and is valid only during it.
    dwosrv::g_SMBIOS.Reset();
    return 0;
}
