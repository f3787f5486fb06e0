// labels: sim
// Firmware facts, security state and the pass string from the processor's
// status commands.
#include "dwosrv/firmware.h"

#include "support/blobtestkit.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>
#include <string>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

class Firmware : public zuvtest::BlobChannelTest
{
protected:
    void SetUp() override { openChannel(false); }
    void facts(const std::vector<std::string> &args) { ASSERT_TRUE(m_sim.ctl(args)) << args[0]; }
};

TEST_F(Firmware, VersionStringCarriesTheBuildDate)
{
    facts({"firmware", "5", "1.40", "03/05/2019"});
    EXPECT_STREQ(Qmx::GetFirmwareVersionString(&m_holder).CStr(), "Qmx 5 version 1.40 (03/05/2019)");
    Qmx::FirmwareVersion version;
    ASSERT_TRUE(Qmx::GetFirmwareVersion(&m_holder, version));
    EXPECT_EQ(version.generation, 5);
    EXPECT_EQ(version.major, 1);
    EXPECT_EQ(version.minor, 40);
    EXPECT_EQ(version.year, 2019);
    EXPECT_EQ(version.month, 3);
    EXPECT_EQ(version.day, 5);
    EXPECT_EQ(Qmx::GetFirmwareVersion(&m_holder), 0x05012800u);
    EXPECT_EQ(Qmx::GetGeneration(&m_holder), 5);
}

TEST_F(Firmware, NoDateWhenTheDateHalfIsZero)
{
    // A build number without a date must not print 00/00/1990.
    facts({"firmware", "5", "2.07", "none", "1234"});
    EXPECT_STREQ(Qmx::GetFirmwareVersionString(&m_holder).CStr(), "Qmx 5 version 2.07");
    uint32_t build = 0;
    ASSERT_TRUE(Qmx::GetFirmwareVersion(&m_holder, nullptr, nullptr, nullptr, &build));
    EXPECT_EQ(build, 1234u);
}

TEST_F(Firmware, SecurityStateComesFromGenerationFiveOn)
{
    facts({"firmware", "5", "1.40", "03/05/2019"});
    facts({"set", "security", "4"});
    EXPECT_EQ(Qmx::GetSecurityState(&m_holder), 4);
    facts({"firmware", "4", "2.70", "01/02/2018"});
    EXPECT_EQ(Qmx::GetSecurityState(&m_holder), 3);
}

TEST_F(Firmware, FailuresGiveTheEmptyValues)
{
    closeChannel();
    m_sim.stop();
    EXPECT_STREQ(Qmx::GetFirmwareVersionString(nullptr).CStr(), "");
    EXPECT_EQ(Qmx::GetSecurityState(nullptr), 0);
    EXPECT_EQ(Qmx::GetFirmwareVersion(nullptr), 0u);
    EXPECT_STREQ(Qmx::GetPassString(nullptr).CStr(), "");
}

TEST_F(Firmware, PassStringIsTheProcessorsText)
{
    facts({"repo", "passstring", "Zuv-Pass-01"});
    EXPECT_STREQ(Qmx::GetPassString(&m_holder).CStr(), "Zuv-Pass-01");
    facts({"repo", "passstring", std::string(200, 'p')});
    EXPECT_EQ(Qmx::GetPassString(&m_holder).Length(), 122u); // cut at the end of the answer
}

} // namespace
