// labels: sim
// The Kvar channel against the simulated processor: scripted exchanges,
// resets, reset-and-verify with a shortened clock, a simulator that dies and
// comes back, and concurrent use.
#include "dwosrv/debuglog.h"
#include "dwosrv/kvar.h"
#include "dwosrv/kvarchannel.h"
#include "dwosrv/kvarclock.h"
#include "dwosrv/kvarsecurity.h"
#include "support/qmxsim.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Drives the Kvar C interface and the KvarChannel holder against simulated device nodes, judging
// them by return codes and by the simulator's log of device calls. The fixture installs a fast
// clock before a test body runs, and the body starts the simulator, initializes the module and
// creates channels. Faults are armed through the simulator's control commands, and the exchange
// that follows has to end in the expected code. Tear-down gives back the outstanding
// initializations while the clock is still installed, because the module may use it until then.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::QmxSim;

// Runs the module's waits `factor` times faster, its wall clock likewise.
class FastClock : public dwosrv::KvarClock
{
public:
    // With a factor of 20, a wait of 2000 ms really takes 100 ms, and 50 ms of real time count as
    // one second in NowSeconds(). Both use the same factor, so deadlines and waits keep their
    // proportions.
    explicit FastClock(int factor) : m_factor(factor) {}
    void SleepMs(uint32_t ms) override
    {
        // Counts the milliseconds asked for, not the shortened real ones, so tests can compare
        // slept() with the module's nominal waits.
        m_slept += ms;
        std::this_thread::sleep_for(std::chrono::microseconds(uint64_t(ms) * 1000 / m_factor));
    }
    int64_t NowSeconds() override
    {
        const auto real = std::chrono::steady_clock::now() - m_start;
        return std::chrono::duration_cast<std::chrono::milliseconds>(real).count() * m_factor / 1000;
    }
    uint64_t slept() const { return m_slept; }

private:
    const int m_factor;
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    // Atomic because the module may wait on a thread other than the test's own, as in the tests
    // that start threads.
    std::atomic<uint64_t> m_slept{0};
};

// Builds a request with the header in front and zeros behind it. The length must be at least the
// header's size, since the header is copied in whole; the shortest packet asked for here is 8
// bytes.
std::vector<uint8_t> packet(uint16_t length, uint16_t sequence, uint16_t command)
{
    std::vector<uint8_t> bytes(length, 0);
    const KVARHDR header{length, sequence, command, KVAR_SERVICE_YULN, 0};
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

KVARHDR headerOf(const std::vector<uint8_t> &bytes)
{
    // Copied out rather than cast, so the byte buffer needs no particular alignment. The buffer
    // must hold at least a whole header.
    KVARHDR header;
    std::memcpy(&header, bytes.data(), sizeof header);
    return header;
}

// m_initialized counts the initializations a test still owes a KvarTerminate(), so a test that
// terminates by itself has to lower it.
class Kvar : public testing::Test
{
protected:
    void SetUp() override { dwosrv::SetKvarClock(&m_clock); }
    void TearDown() override
    {
        // Terminating comes before the clock is taken away: channels left open by a test are
        // closed here, with m_clock still installed. The clock is a member of the fixture and must
        // not stay installed after it is gone.
        while (m_initialized-- > 0)
            KvarTerminate();
        dwosrv::SetKvarClock(nullptr);
    }

    void startSim(const std::vector<std::string> &args = {"--nodes", "2"})
    {
        // start() returns an empty string on success and otherwise text that the assertion prints
        // along with the simulator's output. A failed assertion leaves only this helper, so the
        // calling test runs on.
        ASSERT_EQ(m_sim.start(args), "") << QmxSim::output();
    }

    void initialize()
    {
        ASSERT_EQ(KvarInitialize(nullptr), 0);
        // Counted only once the call has succeeded, so tear-down never terminates more often than
        // the module was initialized.
        ++m_initialized;
        // The channel core alone: counted device writes and opens leave out
        // the security exchanges (kvarsecuritysim_test covers those).
        KvarDisableSecurity();
    }

    HCHANNEL create(int type = KVAR_CHANNEL_COMMANDS)
    {
        HCHANNEL channel = nullptr;
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. Callers see a null handle if creation fails.
        EXPECT_EQ(KvarCreate(&channel, type), 0);
        return channel;
    }

    // Holds a node open from outside, as another program's channel would.
    int hold(int index)
    {
        const int fd = open(QmxSim::nodePath(index).c_str(), O_RDWR);
        EXPECT_GE(fd, 0);
        // The descriptor stays open until the fixture's destructor, so the node is taken for the
        // whole test, tear-down included.
        m_held.push_back(fd);
        return fd;
    }

    ~Kvar() override
    {
        for (int fd : m_held)
            close(fd);
    }

    FastClock m_clock{20};
    QmxSim m_sim;
    int m_initialized = 0;
    std::vector<int> m_held;
};

TEST_F(Kvar, CreateBeforeInitializeIsRefused)
{
    HCHANNEL channel = nullptr;
    EXPECT_EQ(KvarCreate(&channel, 0), EILSEQ);
    EXPECT_EQ(channel, nullptr);
    // The handle is null as well, yet the answer is EILSEQ: the missing initialization is what
    // gets reported.
    EXPECT_EQ(KvarPing(channel), EILSEQ);
}

TEST_F(Kvar, CreateDoesNotTouchTheDeviceAndPingAnswers)
{
    startSim();
    initialize();
    // Empties the log after initialization, so what it shows from here on comes from the channel
    // alone.
    m_sim.ctlOut({"log", "clear"});
    HCHANNEL channel = create();
    ASSERT_NE(channel, nullptr);
    EXPECT_TRUE(m_sim.logLines().empty());
    EXPECT_EQ(KvarNeedsReset(channel), 1); // no device handle yet
    // A new channel opens its device on first use even though it reports needing a reset. That
    // differs from a channel that has failed, where a ping without auto-reset returns EPIPE.
    EXPECT_EQ(KvarPing(channel), 0);
    EXPECT_EQ(KvarNeedsReset(channel), 0);
    EXPECT_GE(KvarGetChannelIndex(channel), 0);
    const auto writes = m_sim.logLines("write");
    ASSERT_EQ(writes.size(), 1u);
    // Fields are little-endian: 1000 is length 16, eeff is sequence 0xFFEE and ff0f is command
    // 0x0FFF; the rest is zero. The single write also shows that opening the node sent nothing of
    // its own.
    EXPECT_EQ(writes[0], "write " + std::to_string(KvarGetChannelIndex(channel)) +
                             " 16 1000eeffff0f00000000000000000000");
}

struct Script
{
    const char *name;
    std::vector<std::string> ctl; // a control command run before the exchange
    uint16_t command;             // 0x0FFF ping (16 bytes), 2 GetStatus (100), other: unknown
    // Used both as the size of the response vector and as the size told to the exchange.
    uint32_t buffer;
    int32_t timeout;
    int expected;
};

void PrintTo(const Script &s, std::ostream *os)
{
    *os << s.name;
}

class KvarScripted : public Kvar, public testing::WithParamInterface<Script> {};

TEST_P(KvarScripted, Exchange)
{
    startSim({"--nodes", "2"});
    initialize();
    HCHANNEL channel = create();
    // The reset opens the device before the fault is armed, so a fault that lasts for a limited
    // count is used up by the exchange under test and not by the opening.
    ASSERT_EQ(KvarReset(channel, 0), 0);
    if (!GetParam().ctl.empty()) {
        ASSERT_TRUE(m_sim.ctl(GetParam().ctl));
    }
    // The status query is a bare 8-byte header; the ping and the unknown command are sent as 16
    // bytes.
    const uint16_t length = GetParam().command == 2 ? 8 : 16;
    const auto request = packet(length, 0x1234, GetParam().command);
    std::vector<uint8_t> response(GetParam().buffer, 0);
    EXPECT_EQ(KvarPacketExchange(channel, request.data(), response.data(), GetParam().buffer,
                                 GetParam().timeout),
              GetParam().expected);
    // After a failure the response buffer has no agreed content, so only a successful answer is
    // checked for echoing the request's sequence and command.
    if (GetParam().expected == 0) {
        EXPECT_EQ(headerOf(response).Sequence, 0x1234);
        EXPECT_EQ(headerOf(response).Command, GetParam().command);
    }
}

// Neighbouring rows pin the retry limits: two answers with a wrong sequence are tolerated and a
// third gives EPROTO; ten busy results are ridden out and an eleventh gives EBUSY. Error packets
// map to EACCES for status 0xFFFF0004 and to ENOEXEC for status 7, and short ones of 8 or 11 bytes
// also give ENOEXEC. An answer of 64 bytes for a 16-byte buffer is ERANGE.
INSTANTIATE_TEST_SUITE_P(
    Table, KvarScripted,
    testing::Values(
        Script{"Plain", {}, 0x0FFF, 16, 1000, 0},
        Script{"GetStatus", {}, 2, 100, 1000, 0},
        Script{"WrongSequenceOnce", {"fault", "wrong-sequence", "1"}, 0x0FFF, 16, 1000, 0},
        Script{"WrongSequenceTwice", {"fault", "wrong-sequence", "2"}, 0x0FFF, 16, 1000, 0},
        Script{"WrongSequenceThreeTimes", {"fault", "wrong-sequence", "3"}, 0x0FFF, 16, 1000, EPROTO},
        Script{"AccessDenied", {"fault", "error", "0xFFFF0004"}, 0x0FFF, 16, 1000, EACCES},
        Script{"CommandFailed", {"fault", "error", "0x00000007"}, 0x0FFF, 16, 1000, ENOEXEC},
        Script{"ShortErrorPacket8", {"fault", "short-error", "8"}, 0x0FFF, 16, 1000, ENOEXEC},
        Script{"ShortErrorPacket11", {"fault", "short-error", "11"}, 0x0FFF, 16, 1000, ENOEXEC},
        Script{"UnknownCommand", {}, 0x0123, 16, 1000, ENOEXEC},
        Script{"Runt", {"fault", "runt", "5"}, 0x0FFF, 16, 1000, EPROTO},
        Script{"Incomplete", {"fault", "incomplete"}, 0x0FFF, 64, 1000, EPROTO},
        Script{"BufferTooSmall", {"fault", "oversize", "64"}, 0x0FFF, 16, 1000, ERANGE},
        Script{"Silence", {"fault", "silence", "1"}, 0x0FFF, 16, 1000, EAGAIN},
        Script{"BusyTenTimes", {"busy", "all", "10"}, 0x0FFF, 16, 1000, 0},
        Script{"BusyElevenTimes", {"busy", "all", "11"}, 0x0FFF, 16, 1000, EBUSY},
        Script{"WriteError", {"eio", "all", "write", "1"}, 0x0FFF, 16, 1000, EPIPE}),
    [](const testing::TestParamInfo<Script> &info) { return std::string(info.param.name); });

// Every failure after the send, the time-out included, ends with the same
// two lines naming the channel and the code.
TEST_F(Kvar, FailedExchangesLogTheTwoFailureLines)
{
    zuvtest::TempDir dir;
    DebugLogEnable(nullptr, dir.file("debug.log").c_str(), nullptr);
    startSim();
    initialize();
    HCHANNEL channel = create();
    ASSERT_EQ(KvarReset(channel, 0), 0);
    const auto request = packet(16, 0x1234, 0x0FFF);
    std::vector<uint8_t> response(16, 0);
    ASSERT_TRUE(m_sim.ctl({"fault", "silence", "1"}));
    // Kept in a variable because a time-out may come back as EAGAIN or ETIMEDOUT; the log has to
    // name whichever code the caller got.
    const int timedOut = KvarPacketExchange(channel, request.data(), response.data(), 16, 1000);
    ASSERT_TRUE(m_sim.ctl({"fault", "error", "0xFFFF0004"}));
    EXPECT_EQ(KvarPacketExchange(channel, request.data(), response.data(), 16, 1000), EACCES);
    DebugLogReset();
    const std::string log = zuvtest::readFile(dir.file("debug.log"));
    for (const int code : {timedOut, EACCES}) {
        // The closing bracket and line break are part of the search, so the code must be the last
        // thing on its line.
        const std::string tail = "(" + std::to_string(code) + ")\n";
        EXPECT_NE(log.find("KvarPacketExchange: Exchange failed " + tail), std::string::npos) << code;
        char self[64];
        std::snprintf(self, sizeof self, "%p", static_cast<void *>(channel));
        EXPECT_NE(log.find(std::string("KvarPacketExchange: Error on CHANNEL ") + self + " " + tail), std::string::npos)
            << code;
    }
    EXPECT_NE(log.find("KvarPacketExchange: Receive timeout"), std::string::npos);
    EXPECT_TRUE(timedOut == EAGAIN || timedOut == ETIMEDOUT) << timedOut;
}

TEST_F(Kvar, ParameterChecks)
{
    startSim();
    initialize();
    HCHANNEL channel = create();
    const auto request = packet(16, 1, 0x0FFF);
    uint8_t response[16];
    EXPECT_EQ(KvarPacketExchange(channel, nullptr, response, 16, 0), EINVAL);
    EXPECT_EQ(KvarPacketExchange(channel, request.data(), nullptr, 16, 0), EINVAL);
    // One byte less than a header, so no answer of any kind could fit.
    EXPECT_EQ(KvarPacketExchange(channel, request.data(), response, 7, 0), EINVAL);
    EXPECT_EQ(KvarPacketExchange(channel, request.data(), response, 16, -1), EINVAL);
    EXPECT_EQ(KvarPacketExchange(nullptr, request.data(), response, 16, 0), EINVAL);
    const auto tooLong = packet(16, 1, 0x0FFF);
    auto bad = tooLong;
    // Overwrites the low byte of the little-endian length field. The high byte is already zero, so
    // the length reads as 7 while the vector keeps its 16 bytes.
    bad[0] = 7; // length field under the header size
    EXPECT_EQ(KvarPacketExchange(channel, bad.data(), response, 16, 0), EINVAL);
    // A zeroed block that was never handed out as a channel. It has to be refused as an unknown
    // handle, with EINVAL, rather than used.
    alignas(16) unsigned char fake[512] = {};
    EXPECT_EQ(KvarClose(reinterpret_cast<HCHANNEL>(fake)), EINVAL);
    EXPECT_EQ(KvarPing(reinterpret_cast<HCHANNEL>(fake)), EINVAL);
}

TEST_F(Kvar, ResetClearsTheNeedsResetFlag)
{
    startSim();
    initialize();
    HCHANNEL channel = create();
    ASSERT_EQ(KvarPing(channel), 0);
    // Eleven busy results are one more than an exchange rides out, so the next ping fails with
    // EBUSY and uses all of them up. The ping after the reset then finds the node free.
    ASSERT_TRUE(m_sim.ctl({"busy", std::to_string(KvarGetChannelIndex(channel)), "11"}));
    EXPECT_EQ(KvarPing(channel), EBUSY);
    EXPECT_EQ(KvarNeedsReset(channel), 1);
    EXPECT_EQ(KvarPing(channel), EPIPE); // auto-reset is off
    EXPECT_EQ(KvarReset(channel, 0), 0);
    EXPECT_EQ(KvarNeedsReset(channel), 0);
    EXPECT_EQ(KvarPing(channel), 0);
}

TEST_F(Kvar, AutoResetRepeatsTheExchangeOnce)
{
    startSim();
    initialize();
    HCHANNEL channel = create();
    ASSERT_EQ(KvarSetAutoReset(channel, 1), 0);
    ASSERT_EQ(KvarPing(channel), 0);
    const int before = KvarGetChannelIndex(channel);
    // Just one write fails, so the repeated exchange succeeds. With more failures in a row the
    // single repetition would fail too.
    ASSERT_TRUE(m_sim.ctl({"eio", std::to_string(before), "write", "1"}));
    EXPECT_EQ(KvarPing(channel), 0);
    // The re-opened handle took the other node: the old one closed only afterwards.
    EXPECT_NE(KvarGetChannelIndex(channel), before);
}

TEST_F(Kvar, PreparationDrainsStalePackets)
{
    // A single node makes the index certain: the stale packets queued for node 0 are met by the
    // only handle the channel can open.
    startSim({"--nodes", "1"});
    ASSERT_TRUE(m_sim.ctl({"stale", "0", "3"}));
    initialize();
    HCHANNEL channel = create();
    EXPECT_EQ(KvarPing(channel), 0);
    // The filter picks out the 8-byte reads on node 0, one for each stale packet; the ping's own
    // answer is 16 bytes long and does not match.
    EXPECT_EQ(m_sim.logLines("read 0 8").size(), 3u);
}

TEST_F(Kvar, ResetAndVerifyEndsAtOnceWithoutDevices)
{
    initialize(); // no simulator: no nodes
    HCHANNEL channel = create();
    EXPECT_EQ(KvarResetAndVerify(channel, 5), ENODEV);
    // Zero shows that a missing device ends the call on the first try, with no waiting for it to
    // appear.
    EXPECT_EQ(m_clock.slept(), 0u);
}

TEST_F(Kvar, ResetAndVerifyEndsAtOnceWhenAccessIsDenied)
{
    startSim();
    ASSERT_TRUE(m_sim.ctl({"node", "all", "deny"}));
    initialize();
    HCHANNEL channel = create();
    EXPECT_EQ(KvarResetAndVerify(channel, 5), EACCES);
    EXPECT_EQ(m_clock.slept(), 0u);
}

TEST_F(Kvar, ResetAndVerifyGivesUpAfterItsSeconds)
{
    startSim();
    // With both nodes held, no open can succeed, and nothing but the time limit can end the call.
    hold(0);
    hold(1);
    initialize();
    HCHANNEL channel = create();
    const int64_t start = m_clock.NowSeconds();
    EXPECT_EQ(KvarResetAndVerify(channel, 3), ETIMEDOUT);
    EXPECT_GT(m_clock.NowSeconds() - start, 3);
    // The waits add up to 8 s although the limit is 3 s: a reset that has begun goes through its
    // waits, and the limit does not cut it short. At factor 20 they take about 400 ms of real
    // time.
    EXPECT_GE(m_clock.slept(), 8000u); // four 2 s waits between the opens of one reset
}

TEST_F(Kvar, ResetAndVerifyBringsTheChannelBackAfterTheSimulatorRestarts)
{
    // The clock has const members and cannot be assigned, so it is rebuilt in place. Its address
    // stays the same, which keeps the pointer installed by SetUp() valid. Factor 10 stretches the
    // 60 s limit below to 6 real seconds, leaving the simulator more time to come back than factor
    // 20 would.
    m_clock.~FastClock();
    new (&m_clock) FastClock(10);
    startSim();
    initialize();
    HCHANNEL channel = create();
    ASSERT_EQ(KvarPing(channel), 0);
    m_sim.crash();
    EXPECT_NE(KvarPing(channel), 0);
    int result = -1;
    // Runs on its own thread because the call has to be trying already while the simulator starts
    // again. The plain int is read only after join().
    std::thread verify([&] { result = KvarResetAndVerify(channel, 60); });
    // If the start fails, the assertion inside the helper returns here and not out of the test, so
    // the thread is still joined.
    startSim();
    verify.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(KvarPing(channel), 0);
}

// A wall clock that moves one second each time it is read.
class SteppingClock : public dwosrv::KvarClock
{
public:
    // Returns at once and leaves the time alone; only reading the clock moves it, which ties the
    // number of reads before the limit to whole seconds and not to machine speed.
    void SleepMs(uint32_t) override {}
    int64_t NowSeconds() override { return m_now++; }

private:
    std::atomic<int64_t> m_now{0};
};

struct RoundUp
{
    int32_t timeout;
    // How many device reads fit into the rounded limit: 1001 ms becomes 2 s and allows two.
    size_t reads;
};

void PrintTo(const RoundUp &r, std::ostream *os)
{
    *os << r.timeout << " ms";
}

class KvarReceiveLimit : public Kvar, public testing::WithParamInterface<RoundUp> {};

TEST_P(KvarReceiveLimit, RoundsTheTimeoutUpToWholeSeconds)
{
    // A silent responder leaves nothing to receive, so each driver read ends in EAGAIN and can be
    // counted in the log.
    startSim({"--nodes", "1", "--no-poll", "--read-wait", "5", "--responder", "silent"});
    initialize();
    HCHANNEL channel = create();
    ASSERT_EQ(KvarReset(channel, 0), 0);
    m_sim.ctlOut({"log", "clear"});
    SteppingClock clock;
    // Swapped in only after the reset, so that KvarRecv alone moves it. It is a local object and
    // has to be replaced by the fixture's clock before the test returns.
    dwosrv::SetKvarClock(&clock);
    uint8_t buffer[64];
    EXPECT_EQ(KvarRecv(channel, buffer, sizeof buffer, GetParam().timeout), EAGAIN);
    dwosrv::SetKvarClock(&m_clock);
    // Below 2000 ms each device read is one driver read.
    EXPECT_EQ(m_sim.logLines("read 0 EAGAIN").size(), GetParam().reads);
}

// 1000 and 1001 sit on either side of a whole second, and 1 shows that a fraction counts as a full
// one.
INSTANTIATE_TEST_SUITE_P(Table, KvarReceiveLimit,
                         testing::Values(RoundUp{1, 1}, RoundUp{1000, 1}, RoundUp{1001, 2},
                                         RoundUp{1500, 2}, RoundUp{1999, 2}));

TEST_F(Kvar, CloseAfterTheLastTerminateIsRefused)
{
    startSim();
    initialize();
    HCHANNEL channel = create();
    ASSERT_EQ(KvarPing(channel), 0);
    KvarTerminate();
    // The test has done tear-down's share, so the count goes down to keep TearDown() from
    // terminating a second time.
    --m_initialized;
    EXPECT_EQ(KvarClose(channel), EINVAL); // freed by the terminate, never read
    EXPECT_EQ(m_sim.logLines("close").size(), 1u); // the terminate closed the device
}

TEST_F(Kvar, TypeTwoIsNeverSecured)
{
    startSim({"--nodes", "3"}); // the status query takes a node of its own
    ASSERT_TRUE(m_sim.ctl({"set", "generation", "6"}));
    ASSERT_TRUE(m_sim.ctl({"set", "security", "5"}));
    initialize();
    // Needed because the fixture's initialize() has just switched security off.
    KvarEnableSecurity();
    HCHANNEL commands = create(0);
    HCHANNEL plain = create(2);
    EXPECT_EQ(KvarIsChannelSecured(commands), 1); // support not known yet
    EXPECT_EQ(KvarIsChannelSecured(plain), 0);
    EXPECT_EQ(m_sim.logLines("write").size(), 0u); // nothing was asked to decide that
    EXPECT_EQ(KvarPing(plain), 0);
    EXPECT_EQ(KvarIsChannelSecured(plain), 0);
    EXPECT_EQ(KvarSec_Generation(), 0); // the type-2 channel asked nothing either
    EXPECT_EQ(KvarPing(commands), 0);
    EXPECT_EQ(KvarSec_Generation(), 6); // preparing the type-0 channel did
    KvarDisableSecurity();
}

TEST_F(Kvar, HolderOwnershipAndSequence)
{
    startSim();
    initialize();
    dwosrv::KvarChannel holder;
    // Closing a holder that never opened anything succeeds.
    EXPECT_EQ(holder.Close(), 0);
    ASSERT_EQ(holder.Open(), 0);
    EXPECT_TRUE(holder.IsOwned());
    // Not const, because Exchange() replaces the zero sequence in the request's own header; the
    // answer is then compared with the number written there.
    auto request = packet(8, 0, 2);
    std::vector<uint8_t> response(100);
    EXPECT_EQ(holder.Exchange(request.data(), response.data(), 100, 0), 0);
    EXPECT_NE(headerOf(request).Sequence, 0);
    EXPECT_EQ(headerOf(response).Sequence, headerOf(request).Sequence);
    EXPECT_EQ(response[71], 5); // the simulated processor is a "Qmx 5"

    // A holder built from an existing handle does not own it. Its Close() is refused with
    // EOPNOTSUPP, LastStatus() keeps that code, and the channel goes on working for its owner.
    dwosrv::KvarChannel borrowed(holder.Handle());
    EXPECT_EQ(borrowed.Close(), EOPNOTSUPP);
    EXPECT_EQ(borrowed.LastStatus(), EOPNOTSUPP);
    EXPECT_EQ(KvarPing(holder.Handle()), 0);
    EXPECT_EQ(holder.Close(), 0);
    EXPECT_EQ(holder.Handle(), nullptr);
}

TEST(KvarSequence, SkipsZeroAndFFFF)
{
    uint16_t previous = dwosrv::KvarChannel::NextSequence();
    // The valid numbers run from 1 to 0xFFFE, 65534 in all, so 131072 steps pass the wrap at least
    // twice wherever the shared counter starts.
    for (int i = 0; i < 0x20000; ++i) {
        const uint16_t next = dwosrv::KvarChannel::NextSequence();
        ASSERT_NE(next, 0);
        ASSERT_NE(next, 0xFFFF);
        ASSERT_EQ(next, previous == 0xFFFE ? 1 : previous + 1);
        previous = next;
    }
}

TEST_F(Kvar, TwoThreadsOnOneChannelNeverMixResponses)
{
    startSim();
    initialize();
    HCHANNEL channel = create();
    std::atomic<int> failures{0};
    auto worker = [&](uint16_t command, uint16_t firstSequence) {
        for (int i = 0; i < 200; ++i) {
            // The threads use 0x1000 to 0x10C7 and 0x2000 to 0x20C7. The ranges never meet, so an
            // answer delivered to the wrong thread shows in its sequence.
            const uint16_t sequence = uint16_t(firstSequence + i);
            const auto request = packet(command == 2 ? 8 : 16, sequence, command);
            // 100 bytes for the 16-byte ping too, so that a status answer gone astray would fit
            // and be caught by the header check.
            std::vector<uint8_t> response(100, 0);
            const int result = KvarPacketExchange(channel, request.data(), response.data(), 100, 2000);
            const KVARHDR header = headerOf(response);
            if (result != 0 || header.Sequence != sequence || header.Command != command ||
                header.Length != (command == 2 ? 100 : 16))
                ++failures;
        }
    };
    std::thread a(worker, uint16_t(0x0FFF), uint16_t(0x1000));
    std::thread b(worker, uint16_t(2), uint16_t(0x2000));
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
}

TEST_F(Kvar, TwoProcessesOnTwoChannelsNeverMixResponses)
{
    startSim();
    // Both children hold their channel before either goes on, so the second can never
    // take the node the first has already let go of on a slow machine.
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child counts for itself and reports through its exit code, since a failed
            // expectation in a forked copy would not reach the parent's test result.
            int failures = 0;
            KvarInitialize(nullptr);
            KvarDisableSecurity();
            HCHANNEL channel = nullptr;
            KvarCreate(&channel, 0);
            for (int i = 0; i < 200; ++i) {
                // Child 0 uses 0x100 to 0x1C7 and child 1 uses 0x200 to 0x2C7, so the other
                // child's answer cannot pass as its own.
                const uint16_t sequence = uint16_t(0x100 * (child + 1) + i);
                const auto request = packet(8, sequence, 2);
                std::vector<uint8_t> response(100, 0);
                if (KvarPacketExchange(channel, request.data(), response.data(), 100, 2000) != 0 ||
                    headerOf(response).Sequence != sequence)
                    ++failures;
                char token = 0;
                // After its first exchange the child has its node open. It reports that with one
                // byte and waits for one back, which the parent sends only when both have
                // reported.
                if (i == 0 && (write(ready[1], &token, 1) != 1 || read(go[0], &token, 1) != 1))
                    _exit(101);
            }
            KvarTerminate();
            // An exit status carries 8 bits, so the count is capped at 100, which also keeps 101
            // free for a pipe failure. _exit() skips the destructors and exit handlers copied from
            // the parent, among them the fixture's.
            _exit(failures > 100 ? 100 : failures);
        }
        children.push_back(pid);
    }
    char tokens[2] = {0, 0};
    // Two reads of one byte each, because a single read of two may return as soon as the first
    // child has written.
    ASSERT_EQ(read(ready[0], tokens, 1) + read(ready[0], tokens + 1, 1), 2);
    ASSERT_EQ(write(go[1], tokens, 2), 2);
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        close(fd);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // Each process had a node of its own.
    std::vector<std::string> opens;
    for (const auto &line : m_sim.logLines("open")) {
        // An open that met EBUSY is only a try at the node the other process holds. What remains
        // must be one open per node, sorted because either child may come first.
        if (line.find("EBUSY") == std::string::npos)
            opens.push_back(line);
    }
    std::sort(opens.begin(), opens.end());
    EXPECT_EQ(opens, (std::vector<std::string>{"open 0", "open 1"}));
}

} // namespace
