// Host facts read from the first SMBIOS structure of each type.
#include "dwosrv/smbios.h"

#include <cstring>

using dwosrv::g_SMBIOS;
using dwosrv::SMBIOS;
using dwosrv::SmbiosStructure;
using dwosrv::String;

namespace {

// Null when the table has no structure of this type, so code that reads bytes directly has to test
// the result.
SmbiosStructure First(unsigned type)
{
    return g_SMBIOS.Find(type, 0);
}

// The offset is that of the field holding the string's number; the text itself is stored after the
// structure's fixed part.
String FirstString(unsigned type, unsigned offset)
{
    return g_SMBIOS.StringField(First(type), offset);
}

uint8_t FirstByte(unsigned type, unsigned offset)
{
    return SMBIOS::Byte(First(type), offset);
}

// Type 193 carries older firmware version fields when the maker has no 216s.
SmbiosStructure Type193WithLengthAbove(unsigned length)
{
    // The length must be greater than the last offset a caller will read: above 27 makes bytes 0
    // to 27 present.
    SmbiosStructure s = First(193);
    return s && SMBIOS::Length(s) > length ? s : nullptr;
}

// Accepts text shaped like "v1.60 " followed by anything. The length test comes first so that p[5]
// is inside the text.
bool IsKey1VersionText(const String &text)
{
    const char *p = text.Data();
    return text.Length() >= 6 && p[0] == 'v' && p[2] == '.' && p[5] == ' ';
}

} // namespace

// A missing structure cannot be told from one with no flags set if the byte reads as zero, so the
// bit tests below only confirm what is present.
uint8_t GetSmbiosType224Flags()
{
    return FirstByte(224, 4);
}

bool IsSmbiosType224Bit0Set()
{
    return GetSmbiosType224Flags() & 0x01;
}

bool IsSmbiosType224Bit0Or1Set()
{
    // Either bit is enough; both need not be set.
    return GetSmbiosType224Flags() & 0x03;
}

bool IsSmbiosType224Bit1Set()
{
    return GetSmbiosType224Flags() & 0x02;
}

bool IsSmbiosType224Bit2Set()
{
    return GetSmbiosType224Flags() & 0x04;
}

bool IsSmbiosType224Bit3Set()
{
    return GetSmbiosType224Flags() & 0x08;
}

// The kind is the low half of byte 6, so 0x53 gives 3. Zero also stands for a structure that is
// missing or too short.
uint8_t GetSmbiosType224Kind()
{
    SmbiosStructure s = First(224);
    return s && SMBIOS::Length(s) > 6 ? s[6] & 0x0f : 0;
}

bool IsSmbiosType224Kind3()
{
    return GetSmbiosType224Kind() == 3;
}

String GetSmbiosBiosVendor() { return FirstString(0, 4); }
String GetSmbiosBiosVersion() { return FirstString(0, 5); }
String GetSmbiosBiosReleaseDate() { return FirstString(0, 8); }
uint8_t GetSmbiosBiosMajorRelease() { return FirstByte(0, 20); }
uint8_t GetSmbiosBiosMinorRelease() { return FirstByte(0, 21); }
uint8_t GetSmbiosControllerMajorRelease() { return FirstByte(0, 22); }
uint8_t GetSmbiosControllerMinorRelease() { return FirstByte(0, 23); }

String GetSmbiosSystemManufacturer() { return FirstString(1, 4); }
String GetSmbiosSystemProductName() { return FirstString(1, 5); }
String GetSmbiosSystemVersion() { return FirstString(1, 6); }
String GetSmbiosSystemSerialNumber() { return FirstString(1, 7); }
String GetSmbiosSystemSKUNumber() { return FirstString(1, 25); }
String GetSmbiosSystemFamily() { return FirstString(1, 26); }

void GetSmbiosSystemUUID(uint8_t uuid[16])
{
    SmbiosStructure s = First(1);
    // The identifier fills bytes 8 to 23, hence the minimum length of 24. It is copied in stored
    // order, without swapping bytes, and a missing one gives sixteen zeros.
    if (s && SMBIOS::Length(s) >= 24)
        std::memcpy(uuid, s + 8, 16);
    else
        std::memset(uuid, 0, 16);
}

String GetSmbiosBoardManufacturer() { return FirstString(2, 4); }
String GetSmbiosBoardProduct() { return FirstString(2, 5); }
String GetSmbiosBoardVersion() { return FirstString(2, 6); }
String GetSmbiosBoardSerialNumber() { return FirstString(2, 7); }

String GetSmbiosChassisManufacturer() { return FirstString(3, 4); }
String GetSmbiosChassisSerialNumber() { return FirstString(3, 7); }
String GetSmbiosChassisAssetTag() { return FirstString(3, 8); }

String GetSmbiosType193String7() { return FirstString(193, 7); }
String GetSmbiosType193String8() { return FirstString(193, 8); }
String GetSmbiosType195String() { return FirstString(195, 4); }

uint16_t GetSmbiosType195Identifier()
{
    SmbiosStructure s = First(195);
    // The word covers bytes 5 and 6, so the length has to be above 6.
    return s && SMBIOS::Length(s) > 6 ? SMBIOS::Word(s, 5) : 0;
}

// Gives a "!" and four uppercase hex digits: 0x12AB becomes "!12AB". Zero means there is no
// identifier and gives an empty string.
String GetSmbiosType195IdentifierText()
{
    const uint16_t id = GetSmbiosType195Identifier();
    return id ? String::FromFormat("!%04X", id) : String();
}

// Prefers the version record for this position. The older type 193 holds six string fields, at
// offsets 22 to 27, so position 2 reads offset 24 and anything above 5 has no fallback.
String GetSmbiosFirmwareVersionString(unsigned position)
{
    if (SmbiosStructure record = g_SMBIOS.FindVersionRecord(8, position))
        return g_SMBIOS.StringField(record, 6);
    if (position > 5)
        return String();
    return g_SMBIOS.StringField(Type193WithLengthAbove(27), 22 + position);
}

uint16_t GetSmbiosFirmwareVersionValue(unsigned position)
{
    // The record stores the high byte first: bytes 01 26 give 0x0126.
    if (SmbiosStructure record = g_SMBIOS.FindVersionRecord(8, position))
        return uint16_t(SMBIOS::Byte(record, 10) << 8 | SMBIOS::Byte(record, 11));
    if (position > 5)
        return 0;
    // The six older values are two bytes each, at offsets 10 to 20, and lie within the length
    // already required for the strings.
    return SMBIOS::Word(Type193WithLengthAbove(27), 10 + 2 * position);
}

String GetSmbiosKey4VersionString()
{
    if (SmbiosStructure record = g_SMBIOS.FindVersionRecord(4, 0))
        return g_SMBIOS.StringField(record, 7);
    // Offset 9 is the field needed here, so a structure longer than 9 bytes is enough.
    return g_SMBIOS.StringField(Type193WithLengthAbove(9), 9);
}

String GetSmbiosKey3VersionString()
{
    if (SmbiosStructure record = g_SMBIOS.FindVersionRecord(3, 0))
        return g_SMBIOS.StringField(record, 7);
    return FirstString(193, 6);
}

// Takes the version from the key 1 record's text if it has the expected form, and otherwise builds
// it from the BIOS release numbers in type 0.
String GetSmbiosKey1Version()
{
    const String text = g_SMBIOS.StringField(g_SMBIOS.FindVersionRecord(1, 0), 7);
    // Skips the "v" and keeps four characters: "v1.60 " gives "1.60".
    if (IsKey1VersionText(text))
        return String(text.Data() + 1, 4);
    SmbiosStructure bios = First(0);
    // Bytes 20 and 21 are read directly below, so the structure must be at least 22 bytes long.
    if (!bios || SMBIOS::Length(bios) <= 21)
        return String();
    const unsigned major = bios[20];
    // Major numbers 0 and 255 are treated as no version. Otherwise major 2 and minor 5 give
    // "2.05".
    if (major < 1 || major > 254)
        return String();
    return String::FromFormat("%d.%02d", int(major), int(bios[21]));
}

String GetSmbiosKey9Version()
{
    SmbiosStructure record = g_SMBIOS.FindVersionRecord(9, 0);
    // The last word takes bytes 15 and 16, so the record must be longer than 16 bytes.
    if (!record || SMBIOS::Length(record) <= 16)
        return String();
    // Joins two bytes with the high one first: 01 0A prints as "010a" in the dotted text.
    auto word = [record](unsigned at) { return unsigned(record[at] << 8 | record[at + 1]); };
    return String::FromFormat("%04x.%04x.%04x.%04x", word(9), word(11), word(13), word(15));
}

String GetSmbiosEmptyFact() { return String(); }
String GetSmbiosDotFact() { return String("."); }
