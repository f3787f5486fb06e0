// labels: sim slow
// cost: 13
// A BLOB command that never gets an answer: the channel is reset, the command
// sent once more, and the second silence ends it as a transaction failure.
// Each wait is the command's own 30 s time-out, on the channel's clock run
// fast: it is reached after one wait on the device.
#include "dwosrv/blob.h"

#include "support/blobtestkit.h"
#include "support/fastkvarclock.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

class BlobTimeOut : public zuvtest::BlobChannelTest
{
protected:
    void SetUp() override { openChannel(false); }

    zuvtest::FastKvarClock m_clock{20};
};

TEST_F(BlobTimeOut, IsATransactionFailureAfterOneRetry)
{
    ASSERT_TRUE(m_sim.ctl({"blob", "silent", "2"}));
    uint32_t length = 0;
    EXPECT_EQ(Qmx::BLOB::GetInfo(&m_holder, "zuv", "any", nullptr, &length), 0xFFFFu);
    const int channel = m_holder.LastStatus();
    EXPECT_TRUE(channel == 110 || channel == 11) << channel;
    // The channel itself is sound again.
    EXPECT_EQ(Qmx::BLOB::GetInfo(&m_holder, "zuv", "any", nullptr, &length), 3u);
}

} // namespace
