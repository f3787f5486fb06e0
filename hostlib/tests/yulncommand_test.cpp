// labels: sim
// YULN command execution: sequence numbers, argument and channel checks, the
// one reset-and-retry, and the command status read from the response.
#include "dwosrv/yulncommand.h"

#include "support/blobtestkit.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>
#include <set>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

TEST(YulnSequence, SkipsZeroAndAllOnes)
{
    // One full turn of the 16-bit counter and a bit more.
    std::set<uint16_t> seen;
    uint16_t previous = YULN::COMMAND::NextSequence();
    for (int i = 0; i < 70000; ++i) {
        const uint16_t next = YULN::COMMAND::NextSequence();
        ASSERT_NE(next, 0);
        ASSERT_NE(next, 0xFFFF);
        if (previous == 0xFFFE)
            EXPECT_EQ(next, 1);
        else
            EXPECT_EQ(next, uint16_t(previous + 1));
        seen.insert(next);
        previous = next;
    }
    EXPECT_EQ(seen.size(), 65534u);
}

TEST(YulnExecute, RefusesMissingHolderAndNegativeTimeOut)
{
    YULN::CMD::GetStatus command;
    EXPECT_FALSE(command.Execute());
    EXPECT_EQ(command.TransactionStatus(), 22);
    dwosrv::KvarChannel holder;
    EXPECT_FALSE(command.Execute(&holder, -1));
    EXPECT_EQ(command.TransactionStatus(), 22);
}

TEST(YulnExecute, HolderWithoutChannelGives84)
{
    // Not initialised: the channel cannot be created. The command then sends
    // nothing: no sequence number is taken, no reset is tried, and the
    // holder keeps the status of its failed open.
    dwosrv::KvarChannel holder;
    holder.Open(0);
    const int openStatus = holder.LastStatus();
    ASSERT_NE(openStatus, 0);
    YULN::CMD::GetStatus command(&holder);
    const uint16_t before = dwosrv::KvarChannel::NextSequence();
    EXPECT_FALSE(command.Execute());
    EXPECT_EQ(command.TransactionStatus(), 84);
    EXPECT_EQ(reinterpret_cast<const KVARHDR *>(command.Request())->Sequence, 0);
    EXPECT_EQ(dwosrv::KvarChannel::NextSequence(), uint16_t(before % 0xFFFE + 1));
    EXPECT_EQ(holder.LastStatus(), openStatus);
}

TEST(YulnLayout, RequestHeadersAndCapacities)
{
    YULN::CMD::BLOB blob;
    const KVARHDR *header = reinterpret_cast<const KVARHDR *>(blob.Request());
    EXPECT_EQ(header->Length, 4016);
    EXPECT_EQ(header->Command, 284);
    EXPECT_EQ(header->Service, 0);
    EXPECT_EQ(YULN::CMD::LegacyBLOB::kRequestBytes, 80);
    EXPECT_EQ(YULN::CMD::GetOEM::kResponseCapacity, 2088);
    EXPECT_EQ(YULN::CMD::LegacyFlash::kResponseCapacity, 189);
    EXPECT_EQ(YULN::CMD::GetFenloxInfo::kCommand, 292);
    EXPECT_EQ(YULN::CMD::GetStatus::kRequestBytes, 8);
}

class YulnChannel : public zuvtest::BlobChannelTest
{
protected:
    void SetUp() override { openChannel(false); }
};

TEST_F(YulnChannel, TimeOutIsResetAndSentOnceMore)
{
    YULN::CMD::BLOB command(&m_holder);
    command.PutRequest32(8, 3); // GetInfo
    command.PutRequestText(12, 16, "zuv");
    command.PutRequestText(28, 32, "missing");
    ASSERT_TRUE(m_sim.ctl({"blob", "silent", "1"}));
    m_sim.ctl({"log", "clear"});
    EXPECT_FALSE(command.Execute(1000));
    // The repeat got through: the processor's own refusal, not a time-out.
    EXPECT_EQ(command.TransactionStatus(), 0);
    EXPECT_EQ(command.CommandStatus(), 203u);
    EXPECT_EQ(blobOperations().size(), 1u); // the silent one is not logged
}

TEST_F(YulnChannel, RepositoryCommandIsNeverRetried)
{
    YULN::CMD::GetOEM command(&m_holder);
    command.PutRequest32(8, 7);
    ASSERT_TRUE(m_sim.ctl({"repo", "silent", "1"}));
    const long before = std::stol(m_sim.ctlOut({"repo", "stats"}).substr(9));
    EXPECT_FALSE(command.Execute(1000));
    EXPECT_TRUE(command.TransactionStatus() == 110 || command.TransactionStatus() == 11)
        << command.TransactionStatus();
    EXPECT_EQ(std::stol(m_sim.ctlOut({"repo", "stats"}).substr(9)) - before, 1);
}

TEST_F(YulnChannel, CommandStatusFromTheResponse)
{
    ASSERT_TRUE(m_sim.ctl({"blob", "status", "217", "1"}));
    YULN::CMD::BLOB command(&m_holder);
    command.PutRequest32(8, 3);
    EXPECT_FALSE(command.Execute());
    EXPECT_EQ(command.TransactionStatus(), 0);
    EXPECT_EQ(command.CommandStatus(), 217u);
    // The next execution starts from a clean response.
    command.PutRequestText(12, 16, "zuv");
    command.PutRequestText(28, 32, "k");
    EXPECT_FALSE(command.Execute());
    EXPECT_EQ(command.CommandStatus(), 203u);
}

} // namespace
