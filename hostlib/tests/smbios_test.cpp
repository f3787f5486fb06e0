// labels: unit
// The SMBIOS reader and host facts over tables built here, read back from the
// table file and cross-checked with dmidecode.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "dwosrv/smbios.h"
#include "support/sandbox.h"
#include "support/smbiostable.h"
#include "support/tempdir.h"

ZUV_TEST_NEEDS_SANDBOX();

using dwosrv::g_SMBIOS;
using dwosrv::SMBIOS;
using dwosrv::SmbiosStructure;
using zuvtest::Bytes;
using zuvtest::SmbiosTable;

namespace {

const uint8_t kUuid[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                           0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10};

std::string str(const dwosrv::String &s)
{
    return std::string(s.Data(), s.Length());
}

void writeBytes(const std::string &path, const Bytes &bytes)
{
    zuvtest::writeFile(path, std::string(bytes.begin(), bytes.end()));
}

// The fields from byte 4 on of a structure of the given length, zero where
// unset; values past the length are left out (short structures).
Bytes fields(size_t size, std::initializer_list<std::pair<size_t, uint8_t>> values)
{
    Bytes f(size - 4, 0);
    for (const auto &v : values) {
        if (v.first < size)
            f.at(v.first - 4) = v.second;
    }
    return f;
}

Bytes biosFields(uint8_t length = 24)
{
    return fields(length, {{4, 1}, {5, 2}, {8, 3}, {20, 2}, {21, 7}, {22, 1}, {23, 45}});
}

Bytes systemFields()
{
    Bytes f = fields(27, {{4, 1}, {5, 2}, {6, 3}, {7, 4}, {25, 5}, {26, 6}});
    std::memcpy(f.data() + 4, kUuid, 16);
    return f;
}

// A table with one structure of every type the host facts read.
SmbiosTable fullTable()
{
    SmbiosTable t;
    t.add(0, biosFields(), {"Maker BIOS", "U30", "11/22/2024"});
    t.add(1, systemFields(), {"Maker", "Server DL9", "Rev B", "SER0042", "SKU-7", "Rack"});
    t.add(2, fields(15, {{4, 1}, {5, 2}, {6, 3}, {7, 4}}), {"Board Co", "MB-1", "1.0", "BRD99"});
    t.add(3, fields(21, {{4, 1}, {7, 2}, {8, 3}}), {"Chassis Co", "CH-5", "ASSET-1"});
    Bytes t193 = fields(28, {{6, 1}, {7, 2}, {8, 3}, {9, 4}, {22, 5}, {23, 6}});
    t193[10 - 4] = 0x34; // value 0 little-endian 0x1234
    t193[11 - 4] = 0x12;
    t.add(193, t193, {"k3-193", "s7", "s8", "k4-193", "fw0-193", "fw1-193"});
    t.add(195, fields(7, {{4, 1}, {5, 0xcd}, {6, 0xab}}), {"oem-195"});
    t.add(216, fields(17, {{4, 8}, {6, 1}, {10, 0x02}, {11, 0x10}}), {"fw-a"});
    t.add(216, fields(17, {{4, 8}, {6, 1}, {10, 0x03}, {11, 0x01}}), {"fw-b"});
    t.add(216, fields(17, {{4, 4}, {7, 1}}), {"key4"});
    t.add(216, fields(17, {{4, 3}, {7, 1}}), {"key3"});
    t.add(216, fields(17, {{4, 1}, {7, 1}}), {"v2.10 12/01/2024"});
    t.add(216, fields(17, {{4, 9}, {9, 0x00}, {10, 0x01}, {11, 0x00}, {12, 0x02}, {13, 0x0a}, {14, 0x0b},
                          {15, 0xff}, {16, 0xfe}}));
    t.add(224, fields(7, {{4, 0x05}, {6, 0xf3}}));
    Bytes t229 = fields(36, {});
    const uint8_t e0[4] = {0x24, 0x53, 0x4d, 0x42}, e1[4] = {0x11, 0x22, 0x33, 0x44};
    std::memcpy(t229.data(), e0, 4);
    std::memcpy(t229.data() + 16, e1, 4);
    t.add(229, t229);
    t.add(127, {});
    return t;
}

class SmbiosTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, zuvtest::runShell("mkdir -p /vmfs/devices/char/mem && rm -f " +
                                       std::string(dwosrv::kSmbiosTablePath)));
        g_SMBIOS.Reset();
    }
    void TearDown() override { g_SMBIOS.Reset(); }

    void install(const SmbiosTable &table)
    {
        table.writeFile(dwosrv::kSmbiosTablePath);
        g_SMBIOS.Reset();
    }
    void installTable(const Bytes &table)
    {
        Bytes file(31, 0);
        file.insert(file.end(), table.begin(), table.end());
        writeBytes(dwosrv::kSmbiosTablePath, file);
        g_SMBIOS.Reset();
    }
};

TEST_F(SmbiosTest, WithoutTableFileEveryFactIsEmpty)
{
    EXPECT_FALSE(g_SMBIOS.Load());
    EXPECT_FALSE(IsSmbiosType224Bit0Set());
    EXPECT_FALSE(IsSmbiosType224Bit0Or1Set());
    EXPECT_EQ("", str(GetSmbiosSystemProductName()));
    EXPECT_EQ("", str(GetSmbiosBiosVersion()));
    EXPECT_EQ("", str(GetSmbiosKey1Version()));
    EXPECT_EQ("", str(GetSmbiosFirmwareVersionString(0)));
    EXPECT_EQ(0, GetSmbiosFirmwareVersionValue(0));
    uint8_t uuid[16];
    std::memset(uuid, 0x55, sizeof uuid);
    GetSmbiosSystemUUID(uuid);
    EXPECT_EQ(Bytes(16, 0), Bytes(uuid, uuid + 16));
    EXPECT_EQ(nullptr, g_SMBIOS.Find(1, 0));
    EXPECT_EQ(0u, g_SMBIOS.StructureCount());
}

TEST_F(SmbiosTest, LoadsLaterWhenTheFileAppears)
{
    EXPECT_EQ("", str(GetSmbiosSystemProductName()));
    fullTable().writeFile(dwosrv::kSmbiosTablePath);
    EXPECT_EQ("Server DL9", str(GetSmbiosSystemProductName()));
}

TEST_F(SmbiosTest, HostFactsReadBackFieldByField)
{
    install(fullTable());
    EXPECT_EQ("Maker BIOS", str(GetSmbiosBiosVendor()));
    EXPECT_EQ("U30", str(GetSmbiosBiosVersion()));
    EXPECT_EQ("11/22/2024", str(GetSmbiosBiosReleaseDate()));
    EXPECT_EQ(2, GetSmbiosBiosMajorRelease());
    EXPECT_EQ(7, GetSmbiosBiosMinorRelease());
    EXPECT_EQ(1, GetSmbiosControllerMajorRelease());
    EXPECT_EQ(45, GetSmbiosControllerMinorRelease());

    EXPECT_EQ("Maker", str(GetSmbiosSystemManufacturer()));
    EXPECT_EQ("Server DL9", str(GetSmbiosSystemProductName()));
    EXPECT_EQ("Rev B", str(GetSmbiosSystemVersion()));
    EXPECT_EQ("SER0042", str(GetSmbiosSystemSerialNumber()));
    EXPECT_EQ("SKU-7", str(GetSmbiosSystemSKUNumber()));
    EXPECT_EQ("Rack", str(GetSmbiosSystemFamily()));
    uint8_t uuid[16];
    GetSmbiosSystemUUID(uuid);
    EXPECT_EQ(0, std::memcmp(uuid, kUuid, 16));

    EXPECT_EQ("Board Co", str(GetSmbiosBoardManufacturer()));
    EXPECT_EQ("MB-1", str(GetSmbiosBoardProduct()));
    EXPECT_EQ("1.0", str(GetSmbiosBoardVersion()));
    EXPECT_EQ("BRD99", str(GetSmbiosBoardSerialNumber()));
    EXPECT_EQ("Chassis Co", str(GetSmbiosChassisManufacturer()));
    EXPECT_EQ("CH-5", str(GetSmbiosChassisSerialNumber()));
    EXPECT_EQ("ASSET-1", str(GetSmbiosChassisAssetTag()));

    EXPECT_EQ("s7", str(GetSmbiosType193String7()));
    EXPECT_EQ("s8", str(GetSmbiosType193String8()));
    EXPECT_EQ("oem-195", str(GetSmbiosType195String()));
    EXPECT_EQ(0xabcd, GetSmbiosType195Identifier());
    EXPECT_EQ("!ABCD", str(GetSmbiosType195IdentifierText()));

    EXPECT_EQ(0x05, GetSmbiosType224Flags());
    EXPECT_TRUE(IsSmbiosType224Bit0Set());
    EXPECT_FALSE(IsSmbiosType224Bit1Set());
    EXPECT_TRUE(IsSmbiosType224Bit2Set());
    EXPECT_FALSE(IsSmbiosType224Bit3Set());
    EXPECT_EQ(3, GetSmbiosType224Kind());
    EXPECT_TRUE(IsSmbiosType224Kind3());

    EXPECT_EQ("", str(GetSmbiosEmptyFact()));
    EXPECT_EQ(".", str(GetSmbiosDotFact()));
}

TEST_F(SmbiosTest, FirmwareVersionsFromVersionRecordsThenType193)
{
    install(fullTable());
    EXPECT_EQ("fw-a", str(GetSmbiosFirmwareVersionString(0)));
    EXPECT_EQ("fw-b", str(GetSmbiosFirmwareVersionString(1)));
    EXPECT_EQ(0x0210, GetSmbiosFirmwareVersionValue(0));
    EXPECT_EQ(0x0301, GetSmbiosFirmwareVersionValue(1));
    // Past the key-8 records the type-193 fields answer, up to position 5.
    EXPECT_EQ("", str(GetSmbiosFirmwareVersionString(2)));
    EXPECT_EQ(0, GetSmbiosFirmwareVersionValue(2));
    EXPECT_EQ("key4", str(GetSmbiosKey4VersionString()));
    EXPECT_EQ("key3", str(GetSmbiosKey3VersionString()));
    EXPECT_EQ("2.10", str(GetSmbiosKey1Version()));
    EXPECT_EQ("0001.0002.0a0b.fffe", str(GetSmbiosKey9Version()));
    EXPECT_EQ(2u, g_SMBIOS.CountVersionRecords(8));
    EXPECT_EQ(1u, g_SMBIOS.CountVersionRecords(9));
    EXPECT_EQ(0u, g_SMBIOS.CountVersionRecords(7));
}

TEST_F(SmbiosTest, Type193FallbackWithoutVersionRecords)
{
    SmbiosTable t;
    t.add(0, biosFields(), {"B", "V", "D"});
    Bytes t193 = fields(28, {{6, 1}, {9, 2}, {22, 3}, {23, 4}, {27, 5}});
    t193[10 - 4] = 0x34;
    t193[11 - 4] = 0x12;
    t193[20 - 4] = 0x78; // position 5
    t193[21 - 4] = 0x56;
    t.add(193, t193, {"k3", "k4", "p0", "p1", "p5"});
    install(t);
    EXPECT_EQ("p0", str(GetSmbiosFirmwareVersionString(0)));
    EXPECT_EQ("p1", str(GetSmbiosFirmwareVersionString(1)));
    EXPECT_EQ("p5", str(GetSmbiosFirmwareVersionString(5)));
    EXPECT_EQ("", str(GetSmbiosFirmwareVersionString(6)));
    EXPECT_EQ(0x1234, GetSmbiosFirmwareVersionValue(0));
    EXPECT_EQ(0x5678, GetSmbiosFirmwareVersionValue(5));
    EXPECT_EQ(0, GetSmbiosFirmwareVersionValue(6));
    EXPECT_EQ("k4", str(GetSmbiosKey4VersionString()));
    EXPECT_EQ("k3", str(GetSmbiosKey3VersionString()));
    // No key-1 record: the BIOS release numbers.
    EXPECT_EQ("2.07", str(GetSmbiosKey1Version()));
    EXPECT_EQ("", str(GetSmbiosKey9Version()));
}

TEST_F(SmbiosTest, ShortType193GivesNoFallback)
{
    SmbiosTable t;
    t.add(193, fields(27, {{6, 1}, {9, 2}, {22, 3}}), {"k3", "k4", "p0"});
    install(t);
    EXPECT_EQ("", str(GetSmbiosFirmwareVersionString(0)));
    EXPECT_EQ(0, GetSmbiosFirmwareVersionValue(0));
    EXPECT_EQ("k4", str(GetSmbiosKey4VersionString()));
    EXPECT_EQ("k3", str(GetSmbiosKey3VersionString()));
}

struct Key1Case
{
    const char *text;
    int biosLength;
    uint8_t major;
    const char *expected;
};
void PrintTo(const Key1Case &c, std::ostream *os) { *os << (c.text ? c.text : "no text") << ", length " << c.biosLength << ", major " << int(c.major); }

class SmbiosKey1Test : public SmbiosTest, public ::testing::WithParamInterface<Key1Case>
{
};

TEST_P(SmbiosKey1Test, VersionFromTextOrBiosRelease)
{
    const Key1Case &c = GetParam();
    SmbiosTable t;
    t.add(0, fields(c.biosLength, {{20, c.major}, {21, 5}}));
    if (c.text)
        t.add(216, fields(8, {{4, 1}, {7, 1}}), {c.text});
    install(t);
    EXPECT_EQ(c.expected, str(GetSmbiosKey1Version()));
}

INSTANTIATE_TEST_SUITE_P(Cases, SmbiosKey1Test,
                         ::testing::Values(Key1Case{"v2.10 12/01/2024", 24, 3, "2.10"},
                                           Key1Case{"v1.02 ", 24, 3, "1.02"},
                                           Key1Case{"2.10 12/01/2024", 24, 3, "3.05"},
                                           Key1Case{"v2.10", 24, 3, "3.05"},
                                           Key1Case{"v2.100 x", 24, 3, "3.05"},
                                           Key1Case{nullptr, 24, 0, ""},
                                           Key1Case{nullptr, 24, 255, ""},
                                           Key1Case{nullptr, 24, 254, "254.05"},
                                           Key1Case{nullptr, 21, 3, ""},
                                           Key1Case{nullptr, 22, 3, "3.05"}));

struct FlagCase
{
    uint8_t flags;
    bool bit0, bit0or1, bit1, bit2, bit3;
};
void PrintTo(const FlagCase &c, std::ostream *os) { *os << "flags 0x" << std::hex << int(c.flags) << std::dec; }

class SmbiosFlagTest : public SmbiosTest, public ::testing::WithParamInterface<FlagCase>
{
};

TEST_P(SmbiosFlagTest, Type224Bits)
{
    const FlagCase &c = GetParam();
    SmbiosTable t;
    t.add(224, fields(6, {{4, c.flags}}));
    install(t);
    EXPECT_EQ(c.bit0, IsSmbiosType224Bit0Set());
    EXPECT_EQ(c.bit0or1, IsSmbiosType224Bit0Or1Set());
    EXPECT_EQ(c.bit1, IsSmbiosType224Bit1Set());
    EXPECT_EQ(c.bit2, IsSmbiosType224Bit2Set());
    EXPECT_EQ(c.bit3, IsSmbiosType224Bit3Set());
    // A 6-byte record has no kind byte.
    EXPECT_EQ(0, GetSmbiosType224Kind());
}

INSTANTIATE_TEST_SUITE_P(Cases, SmbiosFlagTest,
                         ::testing::Values(FlagCase{0x00, false, false, false, false, false},
                                           FlagCase{0x01, true, true, false, false, false},
                                           FlagCase{0x02, false, true, true, false, false},
                                           FlagCase{0x0c, false, false, false, true, true},
                                           FlagCase{0xff, true, true, true, true, true}));

TEST_F(SmbiosTest, ShortStructuresDoNotYieldStringBytesAsValues)
{
    SmbiosTable t;
    // Type 0 of length 21: major release present, minor (byte 21) not; the
    // string set directly behind it must not be read as the minor release.
    t.add(0, fields(21, {{4, 1}, {20, 4}}), {"\x7f\x7f\x7f"});
    // Type 1 of length 6: vendor and product strings only; no UUID.
    t.add(1, fields(6, {{4, 1}, {5, 2}}), {"M", "P", "\x03\x04"});
    // Type 195 of length 6: no identifier.
    t.add(195, fields(6, {{4, 1}, {5, 9}}), {"x"});
    // Type 224 of length 4: no flags.
    t.add(224, {}, {"\x01\x01"});
    install(t);
    EXPECT_EQ(4, GetSmbiosBiosMajorRelease());
    EXPECT_EQ(0, GetSmbiosBiosMinorRelease());
    EXPECT_EQ(0, GetSmbiosControllerMajorRelease());
    EXPECT_EQ("", str(GetSmbiosBiosVersion()));
    EXPECT_EQ("M", str(GetSmbiosSystemManufacturer()));
    EXPECT_EQ("P", str(GetSmbiosSystemProductName()));
    EXPECT_EQ("", str(GetSmbiosSystemVersion()));
    EXPECT_EQ("", str(GetSmbiosSystemSerialNumber()));
    EXPECT_EQ("", str(GetSmbiosSystemFamily()));
    uint8_t uuid[16];
    GetSmbiosSystemUUID(uuid);
    EXPECT_EQ(Bytes(16, 0), Bytes(uuid, uuid + 16));
    EXPECT_EQ(0, GetSmbiosType195Identifier());
    EXPECT_EQ("", str(GetSmbiosType195IdentifierText()));
    EXPECT_FALSE(IsSmbiosType224Bit0Set());
    EXPECT_EQ(0, GetSmbiosType224Flags());
}

TEST_F(SmbiosTest, StringNumbers)
{
    SmbiosTable t;
    t.add(1, fields(8, {{4, 3}, {5, 1}, {6, 0}, {7, 9}}), {"one", "two", "three"});
    t.add(2, fields(8, {{4, 1}}));
    install(t);
    SmbiosStructure s = g_SMBIOS.Find(1, 0);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ("one", str(g_SMBIOS.GetString(s, 1)));
    EXPECT_EQ("three", str(g_SMBIOS.GetString(s, 3)));
    EXPECT_EQ("", str(g_SMBIOS.GetString(s, 0)));
    EXPECT_EQ("", str(g_SMBIOS.GetString(s, 4)));
    EXPECT_EQ("", str(g_SMBIOS.GetString(nullptr, 1)));
    EXPECT_EQ("three", str(GetSmbiosSystemManufacturer()));
    EXPECT_EQ("", str(GetSmbiosSystemVersion()));
    EXPECT_EQ("", str(GetSmbiosSystemSerialNumber()));
    // A structure without strings has none to give.
    EXPECT_EQ("", str(GetSmbiosBoardManufacturer()));
}

TEST_F(SmbiosTest, SearchesByTypeHandleAndEntry)
{
    install(fullTable());
    ASSERT_TRUE(g_SMBIOS.Load());
    EXPECT_EQ(15u, g_SMBIOS.StructureCount());
    EXPECT_EQ(6u, g_SMBIOS.Count(216));
    EXPECT_EQ(0u, g_SMBIOS.Count(42));
    EXPECT_EQ(0u, g_SMBIOS.Count(300));
    EXPECT_EQ(nullptr, g_SMBIOS.FirstOfType(256));
    dwosrv::Buffer list = g_SMBIOS.List(216);
    ASSERT_EQ(6 * sizeof(SmbiosStructure), list.Length());
    SmbiosStructure third;
    std::memcpy(&third, list.Data() + 2 * sizeof third, sizeof third);
    EXPECT_EQ(third, g_SMBIOS.Find(216, 2));
    EXPECT_EQ(nullptr, g_SMBIOS.Find(216, 6));
    EXPECT_EQ(g_SMBIOS.Find(216, 2), g_SMBIOS.FindVersionRecord(4, 0));
    EXPECT_EQ(2 * sizeof(SmbiosStructure), g_SMBIOS.ListVersionRecords(8).Length());

    SmbiosStructure board = g_SMBIOS.Find(2, 0);
    ASSERT_NE(nullptr, board);
    EXPECT_EQ(board, g_SMBIOS.FindByHandle(SMBIOS::Handle(board)));
    EXPECT_EQ(nullptr, g_SMBIOS.FindByHandle(0x7777));

    const uint8_t *entry = g_SMBIOS.FindEntry229(0x424d5324);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(0x24, entry[0]);
    // The byte-swapped word finds the same entry.
    EXPECT_EQ(entry, g_SMBIOS.FindEntry229(0x24534d42));
    EXPECT_EQ(entry + 16, g_SMBIOS.FindEntry229(0x44332211));
    EXPECT_EQ(nullptr, g_SMBIOS.FindEntry229(0x12345678));
    EXPECT_EQ(sizeof(void *), g_SMBIOS.ListEntries229(0x44332211).Length());
}

TEST_F(SmbiosTest, WalkGoesPastEndOfTable)
{
    SmbiosTable t;
    t.add(127, {});
    t.add(1, fields(8, {{5, 1}}), {"after end"});
    install(t);
    EXPECT_EQ("after end", str(GetSmbiosSystemProductName()));
    EXPECT_EQ(2u, g_SMBIOS.StructureCount());
}

struct CutCase
{
    const char *name;
    size_t keep; // bytes kept of the second structure
    unsigned structures;
};
void PrintTo(const CutCase &c, std::ostream *os) { *os << c.name; }

class SmbiosCutTest : public SmbiosTest, public ::testing::WithParamInterface<CutCase>
{
};

// A table cut inside its last structure keeps the complete ones before it.
TEST_P(SmbiosCutTest, TruncatedTableEndsTheWalk)
{
    SmbiosTable first;
    first.add(2, fields(8, {{4, 1}}), {"board"});
    SmbiosTable second;
    second.add(1, fields(27, {{5, 1}}), {"product"});
    Bytes table = first.table();
    const Bytes &tail = second.table();
    table.insert(table.end(), tail.begin(), tail.begin() + std::min(GetParam().keep, tail.size()));
    // The reader's copy is exactly this long, so ASan catches any read past it.
    ASSERT_EQ(GetParam().structures > 0, g_SMBIOS.LoadTable(table.data(), uint32_t(table.size())));
    EXPECT_EQ(GetParam().structures, g_SMBIOS.StructureCount());
    if (GetParam().structures == 2)
        EXPECT_EQ("product", str(g_SMBIOS.StringField(g_SMBIOS.Find(1, 0), 5)));
    else
        EXPECT_EQ(nullptr, g_SMBIOS.Find(1, 0));
}

INSTANTIATE_TEST_SUITE_P(Cases, SmbiosCutTest,
                         ::testing::Values(CutCase{"nothing", 0, 1}, CutCase{"halfHeader", 2, 1},
                                           CutCase{"header", 4, 1}, CutCase{"halfFormatted", 20, 1},
                                           CutCase{"formatted", 27, 1}, CutCase{"halfString", 31, 1},
                                           CutCase{"oneZero", 35, 1}, CutCase{"whole", 36, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SmbiosTest, MalformedLengthsEndTheWalk)
{
    SmbiosTable t;
    t.add(2, fields(8, {{4, 1}}), {"board"});
    // A formatted area shorter than the header.
    t.addRaw({1, 3, 0, 0, 0, 0});
    t.add(3, fields(9, {{4, 1}}), {"unreached"});
    install(t);
    ASSERT_TRUE(g_SMBIOS.Load());
    EXPECT_EQ(1u, g_SMBIOS.StructureCount());
    EXPECT_EQ("", str(GetSmbiosChassisManufacturer()));

    // A formatted area longer than what is left of the table.
    const Bytes tooLong = {1, 200, 0, 0, 1, 2, 0, 0};
    EXPECT_FALSE(g_SMBIOS.LoadTable(tooLong.data(), uint32_t(tooLong.size())));
    // No string-set terminator at all.
    const Bytes unterminated = {1, 4, 0, 0, 'a', 'b', 0};
    EXPECT_FALSE(g_SMBIOS.LoadTable(unterminated.data(), uint32_t(unterminated.size())));
}

struct SizeCase
{
    size_t fileSize;
    bool loads;
    uint32_t tableLength;
};
void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.fileSize << " bytes"; }

class SmbiosFileSizeTest : public SmbiosTest, public ::testing::WithParamInterface<SizeCase>
{
};

TEST_P(SmbiosFileSizeTest, TableIsEverythingAfterTheEntryPoint)
{
    const size_t size = GetParam().fileSize;
    // A table of one structure whose string runs to the end of the file.
    Bytes file(31, 0);
    if (size >= 31 + 6) {
        Bytes s = {1, 6, 0, 0, 0, 1};
        s.resize(size - 31 - 2, 'x');
        s.push_back(0);
        s.push_back(0);
        file.insert(file.end(), s.begin(), s.end());
    }
    file.resize(size, 0);
    writeBytes(dwosrv::kSmbiosTablePath, file);
    EXPECT_EQ(GetParam().loads, g_SMBIOS.Load());
    EXPECT_EQ(GetParam().tableLength, g_SMBIOS.TableLength());
}

INSTANTIATE_TEST_SUITE_P(Cases, SmbiosFileSizeTest,
                         ::testing::Values(SizeCase{31, false, 0}, SizeCase{32, false, 1}, SizeCase{40, true, 9},
                                           SizeCase{65535, true, 65504}, SizeCase{65536, false, 0},
                                           SizeCase{70000, false, 0}));

// The same file read by dmidecode: both agree on the fields both decode.
TEST_F(SmbiosTest, AgreesWithDmidecode)
{
    SmbiosTable t = fullTable();
    zuvtest::RedfishProtocol p;
    p.serviceAddress = {10, 1, 2, 3};
    p.port = 8443;
    p.hostname = "bmc.example";
    t.add(42, zuvtest::hostInterfaceFields({p}));
    install(t);
    std::string out;
    ASSERT_EQ(0, zuvtest::runShell(std::string("dmidecode --from-dump ") + dwosrv::kSmbiosTablePath, &out));
    EXPECT_NE(std::string::npos, out.find("Product Name: " + str(GetSmbiosSystemProductName()))) << out;
    EXPECT_NE(std::string::npos, out.find("Serial Number: " + str(GetSmbiosSystemSerialNumber())));
    EXPECT_NE(std::string::npos, out.find("Manufacturer: " + str(GetSmbiosSystemManufacturer())));
    EXPECT_NE(std::string::npos, out.find("Vendor: " + str(GetSmbiosBiosVendor())));
    EXPECT_NE(std::string::npos, out.find("Asset Tag: " + str(GetSmbiosChassisAssetTag())));
    EXPECT_NE(std::string::npos, out.find("SKU Number: " + str(GetSmbiosSystemSKUNumber())));
    // From 2.6 on the first three UUID fields are shown little-endian.
    uint8_t u[16];
    GetSmbiosSystemUUID(u);
    char uuidText[40];
    std::snprintf(uuidText, sizeof uuidText,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[3], u[2], u[1], u[0],
                  u[5], u[4], u[7], u[6], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
    EXPECT_NE(std::string::npos, out.find(std::string("UUID: ") + uuidText)) << out;
    EXPECT_NE(std::string::npos, out.find("IPv4 Redfish Service Address: 10.1.2.3")) << out;
    EXPECT_NE(std::string::npos, out.find("Redfish Service Port: 8443"));
    EXPECT_NE(std::string::npos, out.find("Redfish Service Hostname: bmc.example"));
    EXPECT_EQ(16u, g_SMBIOS.StructureCount());
}

} // namespace
