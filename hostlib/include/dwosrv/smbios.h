#pragma once
// The server's SMBIOS structure table and the host facts the management
// processor publishes in it (Redfish host interface, flag and version records,
// firmware, board and chassis details).

#include <cstdint>

#include "dwosrv/buffer.h"
#include "dwosrv/string.h"

namespace dwosrv {

// Where this platform exposes the table: a 31-byte 2.x entry point followed by
// the structure table.
constexpr const char *kSmbiosTablePath = "/vmfs/devices/char/mem/smbios";

// Structures are handed out as pointers to their first byte (type, length,
// handle little-endian); every structure handed out lies wholly inside the
// table, its formatted area and its string set included.
typedef const uint8_t *SmbiosStructure;

class SMBIOS
{
public:
    static constexpr uint32_t kMinFileSize = 32;
    static constexpr uint32_t kMaxFileSize = 65535;
    static constexpr uint32_t kEntryPointSize = 31;

    SMBIOS();
    ~SMBIOS();
    SMBIOS(const SMBIOS &) = delete;
    SMBIOS &operator=(const SMBIOS &) = delete;

    bool Load();
    bool EnsureLoaded();
    bool ReadTable();
    void BuildIndex();
    // Takes a copy of a structure table (without entry point) and indexes it.
    bool LoadTable(const uint8_t *table, uint32_t length);
    // Forgets the table, so the next query reads the file again.
    void Reset();

    uint32_t TableLength() const { return m_tableLength; }
    uint32_t StructureCount() const { return m_count; }

    // The first structure of the table (none when it holds no whole one).
    SmbiosStructure First() const { return StructureAt(0); }
    SmbiosStructure FirstOfType(unsigned type) const;
    SmbiosStructure Next(SmbiosStructure structure) const;
    String GetString(SmbiosStructure structure, unsigned number) const;

    SmbiosStructure Find(unsigned type, unsigned n);
    SmbiosStructure FindByHandle(uint16_t handle);
    unsigned Count(unsigned type);
    // A buffer of SmbiosStructure entries.
    Buffer List(unsigned type);

    // Type-216 version records, selected by the 16-bit key at byte 4.
    SmbiosStructure FindVersionRecord(uint16_t key, unsigned n);
    unsigned CountVersionRecords(uint16_t key);
    Buffer ListVersionRecords(uint16_t key);

    // 16-byte entries of type-229 structures whose first 32-bit word is the
    // value in either byte order.
    const uint8_t *FindEntry229(uint32_t value);
    Buffer ListEntries229(uint32_t value);

    // Bounded field reads: 0 (or no string) when the structure is too short.
    static uint8_t Byte(SmbiosStructure structure, unsigned offset);
    static uint16_t Word(SmbiosStructure structure, unsigned offset);
    static uint8_t Type(SmbiosStructure structure) { return structure[0]; }
    static uint8_t Length(SmbiosStructure structure) { return structure[1]; }
    static uint16_t Handle(SmbiosStructure structure) { return Word(structure, 2); }
    String StringField(SmbiosStructure structure, unsigned offset) const;

private:
    SmbiosStructure StructureAt(uint32_t offset) const;
    uint32_t StructureEnd(uint32_t offset) const;
    bool Contains(SmbiosStructure structure) const;
    static bool IsVersionRecord(SmbiosStructure structure, uint16_t key);

    uint8_t *m_table = nullptr;
    uint32_t m_tableLength = 0;
    uint32_t m_count = 0;
    SmbiosStructure *m_index = nullptr;
};

extern SMBIOS g_SMBIOS;

} // namespace dwosrv

// Host facts over g_SMBIOS; each loads the table when needed and reads the
// first structure of its type.
bool IsSmbiosType224Bit0Set();
bool IsSmbiosType224Bit0Or1Set();
bool IsSmbiosType224Bit1Set();
bool IsSmbiosType224Bit2Set();
bool IsSmbiosType224Bit3Set();
uint8_t GetSmbiosType224Flags();
uint8_t GetSmbiosType224Kind();
bool IsSmbiosType224Kind3();

dwosrv::String GetSmbiosBiosVendor();
dwosrv::String GetSmbiosBiosVersion();
dwosrv::String GetSmbiosBiosReleaseDate();
uint8_t GetSmbiosBiosMajorRelease();
uint8_t GetSmbiosBiosMinorRelease();
uint8_t GetSmbiosControllerMajorRelease();
uint8_t GetSmbiosControllerMinorRelease();

dwosrv::String GetSmbiosSystemManufacturer();
dwosrv::String GetSmbiosSystemProductName();
dwosrv::String GetSmbiosSystemVersion();
dwosrv::String GetSmbiosSystemSerialNumber();
// The 16 bytes as stored; all zero without a (complete) system record.
void GetSmbiosSystemUUID(uint8_t uuid[16]);
dwosrv::String GetSmbiosSystemSKUNumber();
dwosrv::String GetSmbiosSystemFamily();

dwosrv::String GetSmbiosBoardManufacturer();
dwosrv::String GetSmbiosBoardProduct();
dwosrv::String GetSmbiosBoardVersion();
dwosrv::String GetSmbiosBoardSerialNumber();

dwosrv::String GetSmbiosChassisManufacturer();
dwosrv::String GetSmbiosChassisSerialNumber();
dwosrv::String GetSmbiosChassisAssetTag();

dwosrv::String GetSmbiosType193String7();
dwosrv::String GetSmbiosType193String8();
dwosrv::String GetSmbiosType195String();
uint16_t GetSmbiosType195Identifier();
// "!%04X" of the identifier, empty when it is 0.
dwosrv::String GetSmbiosType195IdentifierText();

// Firmware version texts: type-216 records by key, type 193 as fallback.
dwosrv::String GetSmbiosFirmwareVersionString(unsigned position);
uint16_t GetSmbiosFirmwareVersionValue(unsigned position);
dwosrv::String GetSmbiosKey4VersionString();
dwosrv::String GetSmbiosKey3VersionString();
dwosrv::String GetSmbiosKey1Version();
dwosrv::String GetSmbiosKey9Version();
dwosrv::String GetSmbiosEmptyFact();
dwosrv::String GetSmbiosDotFact();
