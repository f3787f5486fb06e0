// labels: sim
// The simulator's SMBIOS table as set through its control socket, read by the
// host library and by dmidecode.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dwosrv/smbios.h"
#include "dwosrv/vnic.h"
#include "support/qmxsim.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

ZUV_TEST_NEEDS_SANDBOX();

using dwosrv::g_SMBIOS;
using zuvtest::QmxSim;

namespace {

// The explicit length keeps bytes after an embedded NUL, which a plain C-string copy would drop.
std::string str(const dwosrv::String &s)
{
    return std::string(s.Data(), s.Length());
}

// Runs dmidecode over the dump at kSmbiosTablePath and returns what it printed, with stderr mixed
// in so a failure message shows the cause. A non-zero exit is a non-fatal failure, so the output
// still reaches the caller. A type such as "42" becomes " -t 42" and limits the output to that
// structure type.
std::string dmidecode(const char *type = nullptr)
{
    std::string out;
    std::string command = std::string("dmidecode --from-dump ") + dwosrv::kSmbiosTablePath;
    if (type)
        command += std::string(" -t ") + type;
    EXPECT_EQ(0, zuvtest::runShell(command + " 2>&1", &out)) << out;
    return out;
}

class SmbiosSim : public ::testing::Test
{
protected:
    // g_SMBIOS and the VNIC cache outlive a single test, so they are cleared on both sides:
    // nothing leaks in from an earlier test or out to a later one.
    void SetUp() override { reload(); }
    void TearDown() override { reload(); }
    void start()
    {
        ASSERT_EQ("", m_sim.start()) << QmxSim::output();
        reload();
    }
    // Takes names and values alternately and sends them as one ctl command. The reload afterwards
    // matters: without it a getter could still answer from the table read before the change.
    void set(const std::vector<std::string> &facts)
    {
        std::vector<std::string> args = {"smbios", "set"};
        args.insert(args.end(), facts.begin(), facts.end());
        std::string out;
        ASSERT_TRUE(m_sim.ctl(args, &out)) << out;
        reload();
    }
    // Both resets belong together, because the VNIC answers are expected to follow the table's
    // vnic facts.
    static void reload()
    {
        g_SMBIOS.Reset();
        Qmx::VNIC::ResetCache();
    }

    QmxSim m_sim;
};

TEST_F(SmbiosSim, DefaultTableAgreesWithDmidecode)
{
    start();
    ASSERT_TRUE(g_SMBIOS.Load());
    const std::string out = dmidecode();
    EXPECT_NE(std::string::npos, out.find("SMBIOS 3.2 present")) << out;
    // An empty getter result would reduce the searched text to the bare label, which dmidecode
    // prints anyway. The fixed product name checked below rules that out for the product.
    EXPECT_NE(std::string::npos, out.find("Product Name: " + str(GetSmbiosSystemProductName())));
    EXPECT_NE(std::string::npos, out.find("Serial Number: " + str(GetSmbiosSystemSerialNumber())));
    EXPECT_NE(std::string::npos, out.find("Vendor: " + str(GetSmbiosBiosVendor())));
    EXPECT_NE(std::string::npos, out.find("BIOS Revision: 2.10"));
    EXPECT_EQ("Sim Server Gen1", str(GetSmbiosSystemProductName()));
    EXPECT_FALSE(Qmx::VNIC::Exists());
    EXPECT_FALSE(IsSmbiosType224Bit0Set());
}

TEST_F(SmbiosSim, FactsSetThroughCtlReadBack)
{
    start();
    set({"system.product", "Rack Server 9", "system.serial", "CZ12345", "system.uuid",
         "00112233-4455-6677-8899-aabbccddeeff", "board.product", "MB-77", "chassis.asset", "A-1",
         "bios.release", "3.04", "t224.flags", "2", "t224.kind", "3", "t195.string", "oem", "t195.id", "0x1a2b",
         "t193.key3", "k3-text", "t193.fw0", "legacy-fw", "t193.value0", "0x0102", "t216.0.key", "1",
         "t216.0.string", "v1.52 03/04/2026", "t216.1.key", "8", "t216.1.string", "2.44",
         "t216.1.value", "0x0244", "t216.2.key", "9", "t216.2.parts", "1.2.a.ffff", "t229.entries",
         "0x424d5324,0x11223344"});
    EXPECT_EQ("Rack Server 9", str(GetSmbiosSystemProductName()));
    EXPECT_EQ("CZ12345", str(GetSmbiosSystemSerialNumber()));
    EXPECT_EQ("MB-77", str(GetSmbiosBoardProduct()));
    EXPECT_EQ("A-1", str(GetSmbiosChassisAssetTag()));
    // The release "3.04" is split at the dot and each half read as a number, so the minor part is
    // 4.
    EXPECT_EQ(3, GetSmbiosBiosMajorRelease());
    EXPECT_EQ(4, GetSmbiosBiosMinorRelease());
    // The flags value 2 is binary 10: bit 0 is clear and bit 1 is set. The first check must
    // therefore fail while the either-bit check succeeds.
    EXPECT_FALSE(IsSmbiosType224Bit0Set());
    EXPECT_TRUE(IsSmbiosType224Bit0Or1Set());
    EXPECT_TRUE(IsSmbiosType224Kind3());
    EXPECT_EQ("oem", str(GetSmbiosType195String()));
    // The identifier 0x1a2b comes back as upper-case hex behind an exclamation mark.
    EXPECT_EQ("!1A2B", str(GetSmbiosType195IdentifierText()));
    // Only the number survives from "v1.52 03/04/2026"; the leading v and the date are cut off.
    EXPECT_EQ("1.52", str(GetSmbiosKey1Version()));
    // Index 0 is not the record number in the fact name: it reaches the record set as t216.1,
    // whose key is 8.
    EXPECT_EQ("2.44", str(GetSmbiosFirmwareVersionString(0)));
    EXPECT_EQ(0x0244, GetSmbiosFirmwareVersionValue(0));
    // The parts are hexadecimal and padded to four digits each, so "a" reads back as 000a.
    EXPECT_EQ("0001.0002.000a.ffff", str(GetSmbiosKey9Version()));
    // No key-3 record: the type-193 field.
    EXPECT_EQ("k3-text", str(GetSmbiosKey3VersionString()));
    // The lookup takes the identifier with its bytes reversed: 0x11223344 as set is found as
    // 0x44332211.
    EXPECT_NE(nullptr, g_SMBIOS.FindEntry229(0x44332211));
    uint8_t uuid[16];
    GetSmbiosSystemUUID(uuid);
    // SMBIOS stores the first three UUID groups little-endian, so 00112233 becomes 33 22 11 00,
    // while the last two groups keep their text order. dmidecode undoes the swap, which is why it
    // prints the UUID as it was set.
    const uint8_t stored[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(0, std::memcmp(stored, uuid, 16));
    const std::string out = dmidecode("1");
    EXPECT_NE(std::string::npos, out.find("UUID: 00112233-4455-6677-8899-aabbccddeeff")) << out;
    EXPECT_NE(std::string::npos, out.find("Product Name: Rack Server 9"));
}

TEST_F(SmbiosSim, VirtualNicReadyAtTheAddressSet)
{
    start();
    // A real listener on loopback stands in for the service. The port is left at zero in the bind,
    // so the kernel picks a free one and getsockname can report it only afterwards. Connections
    // complete in the listen backlog, so no accept is needed.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&address), size));
    ASSERT_EQ(0, listen(fd, 4));
    ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size));
    const uint16_t port = ntohs(address.sin_port);
    set({"vnic.address", "127.0.0.1", "vnic.port", std::to_string(port), "vnic.hostname", "qmx-sim.local"});
    EXPECT_TRUE(Qmx::VNIC::ReadyToUse());
    EXPECT_EQ("127.0.0.1", str(Qmx::VNIC::ServiceAddress()));
    EXPECT_EQ(port, Qmx::VNIC::Port());
    EXPECT_EQ("qmx-sim.local", str(Qmx::VNIC::ServiceHostname()));
    const std::string out = dmidecode("42");
    EXPECT_NE(std::string::npos, out.find("IPv4 Redfish Service Address: 127.0.0.1")) << out;
    EXPECT_NE(std::string::npos, out.find("Redfish Service Port: " + std::to_string(port)));
    EXPECT_NE(std::string::npos, out.find("Redfish Service Hostname: qmx-sim.local"));
    close(fd);

    // An IPv6 service address is published but not used.
    set({"vnic.address", "fd00::1"});
    EXPECT_FALSE(Qmx::VNIC::Exists());
    EXPECT_EQ(-33, Qmx::VNIC::Status());
}

TEST_F(SmbiosSim, BadFactsAreRefusedAndChangeNothing)
{
    start();
    std::string out;
    EXPECT_FALSE(m_sim.ctl({"smbios", "set", "system.nosuch", "x"}, &out));
    EXPECT_NE(std::string::npos, out.find("unknown SMBIOS fact system.nosuch")) << out;
    // A valid fact comes before the bad one, since 70000 does not fit a 16-bit port. The command
    // must be refused as a whole; the product name check at the end would see "ok" if the first
    // half had been applied.
    EXPECT_FALSE(m_sim.ctl({"smbios", "set", "system.product", "ok", "vnic.port", "70000"}, &out));
    EXPECT_FALSE(m_sim.ctl({"smbios", "set", "system.uuid", "not-a-uuid"}, &out));
    EXPECT_FALSE(m_sim.ctl({"smbios", "set", "system.product"}, &out));
    // These commands bypass set(), so the cached state has to be dropped by hand, or a wrongly
    // applied change would stay hidden.
    reload();
    EXPECT_EQ("Sim Server Gen1", str(GetSmbiosSystemProductName()));
}

TEST_F(SmbiosSim, MalformedRawStructureEndsTheWalk)
{
    start();
    // A type-1 header claiming 200 bytes of formatted area in a short remainder.
    set({"raw.0", "01c80000aabb0000"});
    // Byte 01 is the type and c8 is the length, 200, though only eight bytes were supplied.
    // Loading still succeeds with the structures ahead of the bad one, but the walk never reaches
    // the type-127 end marker.
    ASSERT_TRUE(g_SMBIOS.Load());
    EXPECT_EQ(4u, g_SMBIOS.StructureCount());
    EXPECT_EQ(nullptr, g_SMBIOS.Find(127, 0));
}

// Removing the table makes Load fail and the getters return empty strings, yet the facts behind it
// survive: a stop and start publishes the earlier product name again. Only the reset command
// brings back the default.
TEST_F(SmbiosSim, RemovedTableAndRestart)
{
    start();
    set({"system.product", "Kept Across Restarts"});
    std::string out;
    ASSERT_TRUE(m_sim.ctl({"smbios", "remove"}, &out)) << out;
    reload();
    EXPECT_FALSE(g_SMBIOS.Load());
    EXPECT_EQ("", str(GetSmbiosSystemProductName()));
    m_sim.stop();
    start();
    EXPECT_EQ("Kept Across Restarts", str(GetSmbiosSystemProductName()));
    ASSERT_TRUE(m_sim.ctl({"smbios", "reset"}, &out)) << out;
    reload();
    EXPECT_EQ("Sim Server Gen1", str(GetSmbiosSystemProductName()));
}

TEST_F(SmbiosSim, ScenarioSeedsTheTable)
{
    zuvtest::TempDir scenario;
    zuvtest::writeFile(scenario.file("smbios.facts"), "system.product=From Scenario\nt224.flags=1\n");
    const char *saved = std::getenv("ZUV_SCENARIO_DIR");
    // The value is copied because setenv may invalidate the pointer getenv returned.
    const std::string previous = saved ? saved : "";
    // The variable has to be in place before start(), as the simulator takes its initial facts
    // from that directory.
    setenv("ZUV_SCENARIO_DIR", scenario.path().c_str(), 1);
    start();
    // Restored straight after the start so later tests in this process do not inherit the
    // scenario. A variable that was unset is removed again rather than left empty.
    if (saved)
        setenv("ZUV_SCENARIO_DIR", previous.c_str(), 1);
    else
        unsetenv("ZUV_SCENARIO_DIR");
    EXPECT_EQ("From Scenario", str(GetSmbiosSystemProductName()));
    EXPECT_TRUE(IsSmbiosType224Bit0Set());
    // Facts the scenario leaves out keep their defaults.
    EXPECT_EQ("Sim Firmware", str(GetSmbiosBiosVendor()));
}

} // namespace
