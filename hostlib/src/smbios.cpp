/*
 * Loads the SMBIOS table into one owned block and answers queries by walking its structures. The
 * first query loads the table, and an index keeps the first structure of each type so that a walk
 * can start there and go on with Next. StructureEnd is the bounds check on which the walk and the
 * string lookup rest. Results are pointers into the block, not copies, so they last only until
 * Reset or a new load.
 */
#include "dwosrv/smbios.h"

#include "dwosrv/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace dwosrv {

// Queries fill this shared instance on first use, unless LoadTable has already supplied a table.
SMBIOS g_SMBIOS;

namespace {

constexpr unsigned kTypeCount = 256;
constexpr unsigned kHeaderSize = 4;
constexpr unsigned kEntry229Size = 16;

// The BIOS-area search needs physical memory, which this platform does not
// give to a user process.
bool ReadPhysicalMemory(uint64_t, void *, uint32_t)
{
    return false;
}

uint32_t ReadLe32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t ByteSwap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

// Stores the address itself, not the bytes it points to. memcpy is used because the list is raw
// bytes with no promise of pointer alignment.
void AppendPointer(Buffer &list, const void *pointer)
{
    const uint64_t at = list.Length();
    list.Resize(at + sizeof pointer, false);
    std::memcpy(list.Data() + at, &pointer, sizeof pointer);
}

// Looks for the 2.x entry point in the BIOS area and reads the table it names.
bool ReadTableFromBiosArea(uint8_t *&table, uint32_t &length)
{
    const uint32_t areaSize = 0x10000;
    uint8_t *area = static_cast<uint8_t *>(MallocOrThrow(areaSize));
    bool found = false;
    if (ReadPhysicalMemory(0xF0000, area, areaSize)) {
        // An entry point needs 28 bytes here, since the 32-bit table address occupies bytes 24 to
        // 27; the bound keeps that read inside the area.
        for (uint32_t at = 0; at + 28 <= areaSize && at < 65532 && !found; ++at) {
            if (std::memcmp(area + at, "_SM_", 4) != 0 || std::memcmp(area + at + 16, "_DMI_", 5) != 0)
                continue;
            const uint32_t size = uint32_t(area[at + 22]) | uint32_t(area[at + 23]) << 8;
            const uint32_t address = ReadLe32(area + at + 24);
            uint8_t *block = static_cast<uint8_t *>(MallocOrThrow(size ? size : 1));
            if (size != 0 && ReadPhysicalMemory(address, block, size)) {
                // Ownership of the block passes to the caller only on success; a failed read frees
                // it and the search goes on.
                table = block;
                length = size;
                found = true;
            } else {
                FreeMemory(block);
            }
        }
    }
    FreeMemory(area);
    return found;
}

} // namespace

SMBIOS::SMBIOS() = default;

SMBIOS::~SMBIOS()
{
    Reset();
}

// Every structure or entry pointer handed out earlier dangles after this. With the count back at
// zero, the next query loads the platform's table again.
void SMBIOS::Reset()
{
    FreeMemory(m_table);
    FreeMemory(m_index);
    m_table = nullptr;
    m_index = nullptr;
    m_tableLength = 0;
    m_count = 0;
}

// A count of zero means not loaded, so a failed load is tried again at the next query.
bool SMBIOS::Load()
{
    if (m_count == 0) {
        ReadTable();
        BuildIndex();
    }
    return m_count > 0;
}

bool SMBIOS::EnsureLoaded()
{
    return m_count > 0 || Load();
}

bool SMBIOS::ReadTable()
{
    // The old table goes first, so a failure below leaves the object empty rather than holding
    // stale data.
    Reset();
    // The BIOS area is tried only when the file can't be opened; a file with a bad size or a short
    // read simply fails.
    FILE *file = std::fopen(kSmbiosTablePath, "rb");
    if (!file) {
        uint8_t *table = nullptr;
        uint32_t length = 0;
        if (ReadTableFromBiosArea(table, length)) {
            m_table = table;
            m_tableLength = length;
        }
        return m_table != nullptr;
    }
    struct stat info;
    // The size is checked before it is narrowed to 32 bits and before the entry point size is
    // subtracted from it.
    bool ok = fstat(fileno(file), &info) == 0 && info.st_size >= kMinFileSize &&
              info.st_size <= kMaxFileSize;
    if (ok) {
        const uint32_t length = uint32_t(info.st_size) - kEntryPointSize;
        uint8_t *table = static_cast<uint8_t *>(MallocOrThrow(length));
        ok = std::fseek(file, kEntryPointSize, SEEK_SET) == 0 && std::fread(table, 1, length, file) == length;
        if (ok) {
            m_table = table;
            m_tableLength = length;
        } else {
            FreeMemory(table);
        }
    }
    std::fclose(file);
    return ok;
}

// Takes a private copy, so the caller keeps its buffer. The bytes must not lie in the current
// table, which Reset frees before the copy. A rejected table still discards the old one.
bool SMBIOS::LoadTable(const uint8_t *table, uint32_t length)
{
    Reset();
    if (!table || length == 0 || length > kMaxFileSize)
        return false;
    m_table = static_cast<uint8_t *>(MallocOrThrow(length));
    std::memcpy(m_table, table, length);
    m_tableLength = length;
    BuildIndex();
    return m_count > 0;
}

// The end of the structure at offset (past its string set), or 0 when its
// header, formatted area or string set does not fit in the table.
uint32_t SMBIOS::StructureEnd(uint32_t offset) const
{
    if (!m_table || offset >= m_tableLength || m_tableLength - offset < kHeaderSize)
        return 0;
    const uint32_t length = m_table[offset + 1];
    if (length < kHeaderSize || length > m_tableLength - offset)
        return 0;
    // A structure without strings also ends in two zero bytes. With length 4 at offset 0 and the
    // strings "A" and "B", the zeros are at 7 and 8 and the end is 9.
    for (uint32_t at = offset + length; at + 1 < m_tableLength; ++at) {
        if (m_table[at] == 0 && m_table[at + 1] == 0)
            return at + 2;
    }
    return 0;
}

SmbiosStructure SMBIOS::StructureAt(uint32_t offset) const
{
    return StructureEnd(offset) ? m_table + offset : nullptr;
}

bool SMBIOS::Contains(SmbiosStructure structure) const
{
    return structure && m_table && structure >= m_table && structure < m_table + m_tableLength;
}

void SMBIOS::BuildIndex()
{
    FreeMemory(m_index);
    // The type is one byte, so 256 zeroed slots cover all its values and a null slot means the
    // type is absent.
    m_index = static_cast<SmbiosStructure *>(CallocOrThrow(kTypeCount, sizeof(SmbiosStructure)));
    m_count = 0;
    // The walk stops at the first structure that doesn't fit, and whatever lies behind it is not
    // indexed or counted.
    for (SmbiosStructure s = StructureAt(0); s; s = Next(s)) {
        if (!m_index[s[0]])
            m_index[s[0]] = s;
        ++m_count;
    }
}

// Without an index this returns the first structure of whatever type, and Next doesn't filter
// either, so callers must test the type themselves.
SmbiosStructure SMBIOS::FirstOfType(unsigned type) const
{
    if (type >= kTypeCount)
        return nullptr;
    if (!m_index)
        return StructureAt(0);
    return m_index[type];
}

SmbiosStructure SMBIOS::Next(SmbiosStructure structure) const
{
    if (!Contains(structure))
        return nullptr;
    const uint32_t end = StructureEnd(uint32_t(structure - m_table));
    return end ? StructureAt(end) : nullptr;
}

// Strings are numbered from 1, and 0 means that the field has none. A number past the last string
// gives an empty String.
String SMBIOS::GetString(SmbiosStructure structure, unsigned number) const
{
    if (number == 0 || !Contains(structure))
        return String();
    const uint32_t offset = uint32_t(structure - m_table);
    const uint32_t end = StructureEnd(offset);
    if (end == 0)
        return String();
    // The string set lies in [offset + length, end) and ends in two zero bytes.
    const char *text = reinterpret_cast<const char *>(m_table + offset + structure[1]);
    // This is the second of the closing zeros. strlen can't run past it, because the zero before
    // it ends the last string.
    const char *limit = reinterpret_cast<const char *>(m_table + end - 1);
    for (unsigned n = 1; text < limit && *text; ++n) {
        const size_t size = std::strlen(text);
        if (n == number)
            return String(text, uint32_t(size));
        text += size + 1;
    }
    return String();
}

// The structure's own length bounds the read, so a field that an older, shorter structure lacks
// reads as 0.
uint8_t SMBIOS::Byte(SmbiosStructure structure, unsigned offset)
{
    return structure && offset < structure[1] ? structure[offset] : 0;
}

// Little-endian: bytes 34 12 give 0x1234. Both bytes must lie inside the formatted area, otherwise
// the result is 0.
uint16_t SMBIOS::Word(SmbiosStructure structure, unsigned offset)
{
    if (!structure || offset + 1 >= structure[1])
        return 0;
    return uint16_t(structure[offset] | structure[offset + 1] << 8);
}

// A missing field reads as string number 0 and so ends as an empty String.
String SMBIOS::StringField(SmbiosStructure structure, unsigned offset) const
{
    return GetString(structure, Byte(structure, offset));
}

SmbiosStructure SMBIOS::Find(unsigned type, unsigned n)
{
    if (!EnsureLoaded())
        return nullptr;
    for (SmbiosStructure s = FirstOfType(type); s; s = Next(s)) {
        // n counts down only on a matching type, because && skips the decrement otherwise; n = 1
        // returns the second match.
        if (s[0] == type && n-- == 0)
            return s;
    }
    return nullptr;
}

SmbiosStructure SMBIOS::FindByHandle(uint16_t handle)
{
    if (!EnsureLoaded())
        return nullptr;
    // The index knows types only, so a handle needs a walk from the start of the table.
    for (SmbiosStructure s = StructureAt(0); s; s = Next(s)) {
        if (Handle(s) == handle)
            return s;
    }
    return nullptr;
}

unsigned SMBIOS::Count(unsigned type)
{
    unsigned count = 0;
    if (!EnsureLoaded())
        return 0;
    for (SmbiosStructure s = FirstOfType(type); s; s = Next(s))
        count += s[0] == type;
    return count;
}

Buffer SMBIOS::List(unsigned type)
{
    Buffer list;
    if (!EnsureLoaded())
        return list;
    for (SmbiosStructure s = FirstOfType(type); s; s = Next(s)) {
        if (s[0] == type)
            AppendPointer(list, s);
    }
    return list;
}

bool SMBIOS::IsVersionRecord(SmbiosStructure structure, uint16_t key)
{
    // The length test keeps a short record, whose Word would read as 0, from matching key 0.
    return structure[0] == 216 && structure[1] >= 6 && Word(structure, 4) == key;
}

SmbiosStructure SMBIOS::FindVersionRecord(uint16_t key, unsigned n)
{
    if (!EnsureLoaded())
        return nullptr;
    for (SmbiosStructure s = FirstOfType(216); s; s = Next(s)) {
        if (IsVersionRecord(s, key) && n-- == 0)
            return s;
    }
    return nullptr;
}

unsigned SMBIOS::CountVersionRecords(uint16_t key)
{
    unsigned count = 0;
    if (!EnsureLoaded())
        return 0;
    for (SmbiosStructure s = FirstOfType(216); s; s = Next(s))
        count += IsVersionRecord(s, key);
    return count;
}

Buffer SMBIOS::ListVersionRecords(uint16_t key)
{
    Buffer list;
    if (!EnsureLoaded())
        return list;
    for (SmbiosStructure s = FirstOfType(216); s; s = Next(s)) {
        if (IsVersionRecord(s, key))
            AppendPointer(list, s);
    }
    return list;
}

Buffer SMBIOS::ListEntries229(uint32_t value)
{
    Buffer list;
    if (!EnsureLoaded())
        return list;
    // An entry matches in either byte order: 0x11223344 also finds 0x44332211.
    const uint32_t swapped = ByteSwap32(value);
    for (SmbiosStructure s = FirstOfType(229); s; s = Next(s)) {
        if (s[0] != 229 || s[1] < kHeaderSize)
            continue;
        // A partial entry at the end is ignored: length 40 leaves 36 bytes after the header, which
        // makes 2 entries.
        const unsigned entries = (s[1] - kHeaderSize) / kEntry229Size;
        for (unsigned i = 0; i < entries; ++i) {
            const uint8_t *entry = s + kHeaderSize + i * kEntry229Size;
            const uint32_t word = ReadLe32(entry);
            if (word == value || word == swapped)
                AppendPointer(list, entry);
        }
    }
    return list;
}

// The pointer leads into the table, not into the list, so it outlives the list; null means no
// match.
const uint8_t *SMBIOS::FindEntry229(uint32_t value)
{
    Buffer list = ListEntries229(value);
    const uint8_t *entry = nullptr;
    if (list.Length() >= sizeof entry)
        std::memcpy(&entry, list.Data(), sizeof entry);
    return entry;
}

} // namespace dwosrv
