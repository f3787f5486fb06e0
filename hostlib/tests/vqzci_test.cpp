// labels: sim
// The channel device layer against the simulated driver: node discovery,
// exclusive open, packet bounds, receive time-outs and handle checks.
#include "dwosrv/vqzci.h"
#include "support/qmxsim.h"
#include "support/sandbox.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>
#include <unistd.h>
#include <vector>

// Drives the VqzCi calls against a simulated driver and checks both what each call returns and
// which operations the simulator logged. A typical test starts the simulator with the nodes and
// responder it needs, initializes the layer so that it discovers them, creates a handle and then
// sends or receives on it. Nodes open exclusively and the layer picks its start node with rand(),
// so tests sort their results or seed the generator. The fixture records handles, held descriptors
// and initialize calls, and TearDown gives them back in that order.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::QmxSim;

class VqzCi : public testing::Test
{
protected:
    void startSim(const std::vector<std::string> &args)
    {
        ASSERT_EQ(m_sim.start(args), "");
    }

    void TearDown() override
    {
        for (VQZCI_HANDLE h : m_handles)
            VqzCiClose(h);
        for (int fd : m_held)
            close(fd);
        while (m_initialized-- > 0)
            VqzCiTerminate();
    }

    CiStatus initialize()
    {
        // Counted whatever the result, as a terminate too many is refused by the layer.
        ++m_initialized;
        return VqzCiInitialize(nullptr);
    }

    CiStatus create(VQZCI_HANDLE *handle)
    {
        const CiStatus status = VqzCiCreate(nullptr, handle, 2, 4096, 2, 4096, 0);
        if (status == CI_SUCCESS)
            m_handles.push_back(*handle);
        return status;
    }

    void closeHandle(VQZCI_HANDLE handle)
    {
        // Taken off the list first so that TearDown does not close it again. The handle must have
        // come from create(), since erasing an end iterator is undefined.
        m_handles.erase(std::find(m_handles.begin(), m_handles.end(), handle));
        EXPECT_EQ(VqzCiClose(handle), CI_SUCCESS);
    }

    // Holds a node open from outside the layer, as another channel would.
    void hold(int index)
    {
        const int fd = open(QmxSim::nodePath(index).c_str(), O_RDWR);
        ASSERT_GE(fd, 0) << index;
        m_held.push_back(fd);
    }

    // Seeds rand() so that the layer's next pick of a start node is `index`.
    static void pickStartNode(int index, int count)
    {
        for (unsigned seed = 1;; ++seed) {
            std::srand(seed);
            // 2147483648 is 2 to the power 31, one above the largest rand() value in glibc, so the
            // result runs from 0 to count - 1; for an index outside that range the search would
            // never end. For index 1 of 4 the first draw must lie between 536870912 and
            // 1073741823.
            if (int(double(std::rand()) / 2147483648.0 * count) == index) {
                // The trial used up the first number of the sequence; seeding again hands that
                // same number to the layer, provided nothing else calls rand() before it.
                std::srand(seed);
                return;
            }
        }
    }

    std::vector<std::string> log(const std::string &prefix)
    {
        return m_sim.logLines(prefix);
    }

    QmxSim m_sim;
    std::vector<VQZCI_HANDLE> m_handles;
    std::vector<int> m_held;
    // A test that calls VqzCiTerminate to match an initialize has to lower this too, or TearDown
    // terminates once too often.
    int m_initialized = 0;
};

TEST_F(VqzCi, DiscoveryStopsAtTheFirstGap)
{
    startSim({"--nodes", "0,1,3"});
    ASSERT_EQ(initialize(), CI_SUCCESS);
    EXPECT_EQ(VqzCiNodeCount(), 2);
    VQZCI_HANDLE a = nullptr, b = nullptr, c = nullptr;
    ASSERT_EQ(create(&a), CI_SUCCESS);
    ASSERT_EQ(create(&b), CI_SUCCESS);
    EXPECT_EQ(create(&c), CI_NO_CHANNEL); // node 3 is never used
    EXPECT_EQ(c, nullptr);
    // The start node is random, so either handle may hold channel 0; sorting removes the order.
    std::vector<int> channels{VqzCiGetChannelNumber(a, nullptr), VqzCiGetChannelNumber(b, nullptr)};
    std::sort(channels.begin(), channels.end());
    EXPECT_EQ(channels, (std::vector<int>{0, 1}));
}

TEST_F(VqzCi, NoNodesGivesNoDevices)
{
    EXPECT_EQ(initialize(), CI_NO_DEVICES);
    EXPECT_EQ(initialize(), CI_NO_DEVICES); // every call without nodes says so
    // A non-null start value shows that a failed create really clears the handle.
    VQZCI_HANDLE h = reinterpret_cast<VQZCI_HANDLE>(this);
    EXPECT_EQ(create(&h), CI_NO_DEVICES);
    EXPECT_EQ(h, nullptr);
}

TEST_F(VqzCi, AllBusyTriesEachNodeOnce)
{
    startSim({"--nodes", "4"});
    ASSERT_EQ(initialize(), CI_SUCCESS);
    for (int i = 0; i < 4; ++i)
        hold(i);
    // hold() opened the nodes through the driver too, and its log lines must not mix with those of
    // create.
    ASSERT_EQ(m_sim.ctlOut({"log", "clear"}), "");
    VQZCI_HANDLE h = nullptr;
    EXPECT_EQ(create(&h), CI_NO_CHANNEL);
    auto opens = log("open");
    std::sort(opens.begin(), opens.end());
    EXPECT_EQ(opens, (std::vector<std::string>{"open 0 EBUSY", "open 1 EBUSY", "open 2 EBUSY",
                                               "open 3 EBUSY"}));
}

TEST_F(VqzCi, AccessDeniedEndsAtOnceWhileOtherNodesAreFree)
{
    startSim({"--nodes", "4"});
    // Denied before initialize, node 2 is still counted by discovery: the second create below
    // reaches it.
    ASSERT_TRUE(m_sim.ctl({"node", "2", "deny"}));
    ASSERT_EQ(initialize(), CI_SUCCESS);
    m_sim.ctlOut({"log", "clear"});
    pickStartNode(1, 4);
    VQZCI_HANDLE h = nullptr;
    ASSERT_EQ(create(&h), CI_SUCCESS); // node 1 is free
    EXPECT_EQ(VqzCiGetChannelNumber(h, nullptr), 1);
    m_sim.ctlOut({"log", "clear"});
    // The first create drew from rand(), so the start has to be set again. From node 1 the search
    // goes upwards: 1 is held by h, 2 is denied, and the denial ends it.
    pickStartNode(1, 4);
    VQZCI_HANDLE denied = nullptr;
    EXPECT_EQ(create(&denied), CI_ACCESS_DENIED); // 1 busy, 2 denied; 3 and 0 are never tried
    EXPECT_EQ(denied, nullptr);
    EXPECT_EQ(log("open"), (std::vector<std::string>{"open 1 EBUSY", "open 2 EACCES"}));
}

TEST_F(VqzCi, PacketsOutsideBoundsAreNotWritten)
{
    startSim({"--nodes", "1"});
    ASSERT_EQ(initialize(), CI_SUCCESS);
    VQZCI_HANDLE h = nullptr;
    ASSERT_EQ(create(&h), CI_SUCCESS);
    std::vector<uint8_t> packet(4097, 0);
    for (uint32_t size : {0u, 7u, 4097u}) {
        // Preset to the opposite of what is expected, here and below, so that a status left
        // untouched fails the check.
        CiStatus status = CI_SUCCESS;
        EXPECT_EQ(VqzCiSend(h, packet.data(), size, &status), 0u);
        EXPECT_EQ(status, CI_INVALID) << size;
    }
    EXPECT_TRUE(log("write").empty());
    // 8 and 4096 are the smallest and largest sizes accepted; 7 and 4097 above lie just outside.
    for (uint32_t size : {8u, 4096u}) {
        CiStatus status = CI_INVALID;
        EXPECT_EQ(VqzCiSend(h, packet.data(), size, &status), size);
        EXPECT_EQ(status, CI_SUCCESS);
    }
    EXPECT_EQ(log("write").size(), 2u);
}

TEST_F(VqzCi, EchoRoundTripKeepsPacketBoundaries)
{
    startSim({"--nodes", "1", "--responder", "echo"});
    ASSERT_EQ(initialize(), CI_SUCCESS);
    VQZCI_HANDLE h = nullptr;
    ASSERT_EQ(create(&h), CI_SUCCESS);
    const uint8_t first[8] = {8, 0, 1, 0, 2, 0, 0, 0};
    std::vector<uint8_t> second(300, 0xAB);
    CiStatus status;
    ASSERT_EQ(VqzCiSend(h, first, 8, &status), 8u);
    ASSERT_EQ(VqzCiSend(h, second.data(), 300, &status), 300u);
    uint8_t buffer[4096];
    const int32_t timeout = 1000;
    // Two packets were sent and the buffer has room for all 308 bytes, yet each receive returns a
    // single packet.
    EXPECT_EQ(VqzCiRecv(h, buffer, sizeof buffer, &status, &timeout), 8u);
    EXPECT_EQ(status, CI_SUCCESS);
    EXPECT_EQ(std::memcmp(buffer, first, 8), 0);
    EXPECT_EQ(VqzCiRecv(h, buffer, sizeof buffer, &status, &timeout), 300u);
    EXPECT_EQ(std::memcmp(buffer, second.data(), 300), 0);
}

TEST_F(VqzCi, ReceiveWithoutPacketInPollMode)
{
    startSim({"--nodes", "1", "--responder", "silent"});
    ASSERT_EQ(initialize(), CI_SUCCESS);
    VQZCI_HANDLE h = nullptr;
    ASSERT_EQ(create(&h), CI_SUCCESS);
    m_sim.ctlOut({"log", "clear"});
    uint8_t buffer[64];
    CiStatus status = CI_SUCCESS;
    EXPECT_EQ(VqzCiRecv(h, buffer, sizeof buffer, &status, nullptr), 0u);
    EXPECT_EQ(status, CI_NO_DATA);
    const int32_t timeout = 50;
    EXPECT_EQ(VqzCiRecv(h, buffer, sizeof buffer, &status, &timeout), 0u);
    EXPECT_EQ(status, CI_NO_DATA);
    // Each receive reads without blocking, then polls for the time-out.
    EXPECT_EQ(log("read"), (std::vector<std::string>{"read 0 EAGAIN at once", "read 0 EAGAIN at once"}));
    EXPECT_FALSE(log("poll").empty());
}

TEST_F(VqzCi, QueuedAnswerIsReadWithoutAPollInPollMode)
{
    startSim({"--nodes", "1", "--responder", "echo"});
    ASSERT_EQ(initialize(), CI_SUCCESS);
    VQZCI_HANDLE h = nullptr;
    ASSERT_EQ(create(&h), CI_SUCCESS);
    m_sim.ctlOut({"log", "clear"});
    const uint8_t packet[8] = {8, 0, 1, 0, 2, 0, 0, 0};
    CiStatus status;
    ASSERT_EQ(VqzCiSend(h, packet, 8, &status), 8u);
    uint8_t buffer[64];
    const int32_t timeout = 1000;
    EXPECT_EQ(VqzCiRecv(h, buffer, sizeof buffer, &status, &timeout), 8u);
    EXPECT_EQ(status, CI_SUCCESS);
    // Node 0 gave 8 bytes on the first read, so the receive never got as far as polling.
    EXPECT_EQ(log("read"), std::vector<std::string>{"read 0 8"});
    EXPECT_TRUE(log("poll").empty());
}

struct Attempts
{
    // In milliseconds; a negative value makes the test pass a null pointer instead.
    int32_t timeout;
    size_t reads;
};

void PrintTo(const Attempts &a, std::ostream *os)
{
    *os << a.timeout << " ms";
}

class VqzCiWithoutPoll : public VqzCi, public testing::WithParamInterface<Attempts> {};

// With poll turned off in the driver, the number of empty reads shows how the layer spreads its
// attempts over the time-out.
TEST_P(VqzCiWithoutPoll, ReadAttemptsFollowTheTimeout)
{
    startSim({"--nodes", "1", "--responder", "silent", "--no-poll", "--read-wait", "10"});
    ASSERT_EQ(initialize(), CI_SUCCESS);
    VQZCI_HANDLE h = nullptr;
    ASSERT_EQ(create(&h), CI_SUCCESS);
    m_sim.ctlOut({"log", "clear"});
    uint8_t buffer[64];
    CiStatus status = CI_SUCCESS;
    const int32_t timeout = GetParam().timeout;
    EXPECT_EQ(VqzCiRecv(h, buffer, sizeof buffer, &status, timeout < 0 ? nullptr : &timeout), 0u);
    EXPECT_EQ(status, CI_NO_DATA);
    EXPECT_EQ(log("read 0 EAGAIN").size(), GetParam().reads);
}

// The expected counts equal the time-out divided by 2000 in whole numbers, plus one: 1999 gives 0
// + 1 = 1, 2000 gives 1 + 1 = 2, 5000 gives 2 + 1 = 3 and 10000 gives 5 + 1 = 6. The null
// time-out, written as -1, gives a single read.
INSTANTIATE_TEST_SUITE_P(Table, VqzCiWithoutPoll,
                         testing::Values(Attempts{-1, 1}, Attempts{0, 1}, Attempts{1999, 1},
                                         Attempts{2000, 2}, Attempts{5000, 3},
                                         Attempts{10000, 6}));

TEST_F(VqzCi, DriverFaultsBecomeStatuses)
{
    startSim({"--nodes", "1", "--responder", "echo"});
    ASSERT_EQ(initialize(), CI_SUCCESS);
    VQZCI_HANDLE h = nullptr;
    ASSERT_EQ(create(&h), CI_SUCCESS);
    const uint8_t packet[8] = {8, 0, 0, 0, 0, 0, 0, 0};
    CiStatus status;
    // The final 1 limits the fault to one operation, so the same handle works again after each
    // failure.
    ASSERT_TRUE(m_sim.ctl({"busy", "0", "1"}));
    EXPECT_EQ(VqzCiSend(h, packet, 8, &status), 0u);
    EXPECT_EQ(status, CI_DEVICE_BUSY);
    ASSERT_TRUE(m_sim.ctl({"eio", "0", "write", "1"}));
    EXPECT_EQ(VqzCiSend(h, packet, 8, &status), 0u);
    EXPECT_EQ(status, CI_IO_ERROR);
    EXPECT_EQ(VqzCiSend(h, packet, 8, &status), 8u);
    ASSERT_TRUE(m_sim.ctl({"eio", "0", "read", "1"}));
    uint8_t buffer[16];
    const int32_t timeout = 1000;
    EXPECT_EQ(VqzCiRecv(h, buffer, sizeof buffer, &status, &timeout), 0u);
    EXPECT_EQ(status, CI_IO_ERROR);
    // The failed read did not consume the echo of the one packet that got through, so a second
    // receive still finds it.
    EXPECT_EQ(VqzCiRecv(h, buffer, sizeof buffer, &status, &timeout), 8u);
    EXPECT_EQ(status, CI_SUCCESS);
}

TEST_F(VqzCi, CloseFreesTheNode)
{
    startSim({"--nodes", "1"});
    ASSERT_EQ(initialize(), CI_SUCCESS);
    VQZCI_HANDLE h = nullptr;
    ASSERT_EQ(create(&h), CI_SUCCESS);
    VQZCI_HANDLE second = nullptr;
    EXPECT_EQ(create(&second), CI_NO_CHANNEL);
    closeHandle(h);
    EXPECT_EQ(create(&second), CI_SUCCESS);
}

TEST_F(VqzCi, BadHandlesAreRefusedEverywhere)
{
    // A block of the right size without the tag, and null.
    alignas(16) unsigned char fake[256] = {};
    // Neither the simulator nor initialize is started here: a bad handle is refused without any
    // node. The casts give both entries one type, which the loop's braced list requires.
    for (VQZCI_HANDLE bad : {static_cast<VQZCI_HANDLE>(nullptr), reinterpret_cast<VQZCI_HANDLE>(fake)}) {
        const uint8_t packet[8] = {8};
        uint8_t buffer[8];
        CiStatus status = CI_SUCCESS;
        EXPECT_EQ(VqzCiClose(bad), CI_INVALID);
        EXPECT_EQ(VqzCiSend(bad, packet, 8, &status), 0u);
        EXPECT_EQ(status, CI_INVALID);
        status = CI_SUCCESS;
        EXPECT_EQ(VqzCiRecv(bad, buffer, 8, &status, nullptr), 0u);
        EXPECT_EQ(status, CI_INVALID);
        status = CI_SUCCESS;
        EXPECT_EQ(VqzCiGetChannelNumber(bad, &status), -1);
        EXPECT_EQ(status, CI_INVALID);
    }
    VQZCI_HANDLE h = reinterpret_cast<VQZCI_HANDLE>(fake);
    EXPECT_EQ(VqzCiOpen(nullptr, &h), CI_NOT_IMPLEMENTED);
    EXPECT_EQ(h, nullptr);
}

TEST_F(VqzCi, InitCountsArePaired)
{
    startSim({"--nodes", "2"});
    ASSERT_EQ(initialize(), CI_SUCCESS);
    ASSERT_EQ(initialize(), CI_SUCCESS);
    VqzCiTerminate();
    --m_initialized;
    EXPECT_EQ(VqzCiNodeCount(), 2);
    VqzCiTerminate();
    --m_initialized;
    EXPECT_EQ(VqzCiNodeCount(), 0);
    // Had this taken the count to -1, the initialize below would only bring it back to 0; the node
    // count of 2 after it shows a normal first initialize.
    VqzCiTerminate(); // below zero: refused, count stays 0
    EXPECT_EQ(initialize(), CI_SUCCESS);
    EXPECT_EQ(VqzCiNodeCount(), 2);
}

} // namespace
