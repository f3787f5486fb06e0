// labels: sim
// The simulated channel driver as a program sees it through plain system
// calls, its start and stop, and its control socket.
#include "support/qmxsim.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Opens, reads, writes and polls the simulated channel nodes with plain system calls, and checks
// the results, errno values and the simulator's own log. A test starts the simulator with the
// options it needs, bends its behaviour through control commands such as busy, stale or node, and
// then acts as the program using the node. The fixture owns the simulator and closes the kept
// descriptors in TearDown, before the simulator object is destroyed. A node has one opener at a
// time, so a test must close its descriptor before it opens the same node again.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::QmxSim;

// Looks for the mount point followed by a type that begins with fuse in the mount table. The table
// lists a mount even when its server is dead, so this stays true after a crash.
bool mounted()
{
    return zuvtest::readFile("/proc/self/mounts").find(" " + QmxSim::mountPath() + " fuse") !=
           std::string::npos;
}

// O_CLOEXEC matters to the test that forks: the child's copy of the descriptor closes at its exec.
// The caller owns the result, or hands it to keep().
int openNode(int index)
{
    return open(QmxSim::nodePath(index).c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
}

// One read call, so at most one packet. A failure comes back as text, such as "errno 11" for
// EAGAIN on Linux, so that data and errors can be compared the same way.
std::string readPacket(int fd, size_t size = 4096)
{
    std::string buffer(size, '\0');
    const ssize_t n = read(fd, &buffer[0], size);
    return n < 0 ? "errno " + std::to_string(errno) : buffer.substr(0, size_t(n));
}

class QmxSimDriver : public testing::Test
{
protected:
    void start(const std::vector<std::string> &args)
    {
        ASSERT_EQ(m_sim.start(args), "") << QmxSim::output();
    }
    void TearDown() override
    {
        for (int fd : m_fds)
            close(fd);
    }
    // Hands the descriptor back, so it can wrap an open inside an assertion; a failed open is not
    // stored. A kept descriptor is closed in TearDown, so a test must not close it too.
    int keep(int fd)
    {
        if (fd >= 0)
            m_fds.push_back(fd);
        return fd;
    }

    QmxSim m_sim;
    std::vector<int> m_fds;
};

TEST_F(QmxSimDriver, StartsAndStopsCleanly)
{
    // A list names the nodes one by one, here with a gap at 2. A lone number is a count: "2" gives
    // nodes 0 and 1.
    start({"--nodes", "0,1,3"});
    EXPECT_TRUE(mounted());
    struct stat st {};
    EXPECT_EQ(stat(QmxSim::nodePath(0).c_str(), &st), 0);
    EXPECT_EQ(stat(QmxSim::nodePath(3).c_str(), &st), 0);
    EXPECT_NE(stat(QmxSim::nodePath(2).c_str(), &st), 0);
    m_sim.stop();
    EXPECT_FALSE(mounted());
    EXPECT_NE(access(QmxSim::socketPath().c_str(), F_OK), 0);
    EXPECT_NE(QmxSim::output().find("qmxsim: stopped"), std::string::npos);
}

TEST_F(QmxSimDriver, RestartsOverTheMountOfAKilledSimulator)
{
    start({"--nodes", "1"});
    m_sim.crash();
    EXPECT_TRUE(mounted()); // dead, answering ENOTCONN
    // The first simulator had only node 0, so finding node 1 below proves that the new one answers
    // at the mount point.
    start({"--nodes", "2"});
    struct stat st {};
    EXPECT_EQ(stat(QmxSim::nodePath(1).c_str(), &st), 0);
}

TEST_F(QmxSimDriver, SandboxTakesAKilledSimulatorsMountAway)
{
    // This test's namespace stands for the host: the sandbox nests its own.
    const std::string sandbox = zuvtest::shellQuoted(zuvtest::sourceDir() + "/sim/zuv-sandbox");
    // Other tests run simulators of their own at the same time: only the one
    // in the sandbox's mount namespace is killed.
    const std::string killOwnSimulator =
        "for p in $(pidof qmxsim); do "
        "[ \"$(readlink /proc/$p/ns/mnt)\" = \"$(readlink /proc/self/ns/mnt)\" ] && kill -9 $p; "
        "done; true";
    // The kill loop sits inside the single quotes of sh -c, so it may hold no single quote itself,
    // and its $ expressions are expanded inside the sandbox. There the namespace comparison picks
    // out the sandbox's own simulator.
    std::string out;
    const int rc = zuvtest::runShell(
        sandbox + " --build " + zuvtest::shellQuoted(zuvtest::binaryDir()) +
            " -- sh -c 'grep -c vmkdriver /proc/self/mounts; " + killOwnSimulator + "' 2>&1",
        &out);
    EXPECT_EQ(rc, 0) << out;
    // This is grep's count of the one mount; the kill loop prints nothing.
    EXPECT_EQ(out, "1\n");
    EXPECT_FALSE(mounted());
}

TEST_F(QmxSimDriver, ExclusiveOpenAndAccess)
{
    start({"--nodes", "2"});
    // Kept open on purpose: the next open fails with EBUSY because this one still holds the node.
    ASSERT_GE(keep(openNode(0)), 0);
    EXPECT_EQ(openNode(0), -1);
    EXPECT_EQ(errno, EBUSY);
    ASSERT_TRUE(m_sim.ctl({"node", "1", "deny"}));
    EXPECT_EQ(openNode(1), -1);
    EXPECT_EQ(errno, EACCES);
    ASSERT_TRUE(m_sim.ctl({"node", "1", "allow"}));
    EXPECT_GE(keep(openNode(1)), 0);
    EXPECT_EQ(openNode(5), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(QmxSimDriver, OnePacketPerReadAndWrite)
{
    start({"--nodes", "1", "--responder", "echo"});
    const int fd = keep(openNode(0));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "AAAAAAAA", 8), 8);
    ASSERT_EQ(write(fd, "BBBBBBBBBBBB", 12), 12);
    ASSERT_EQ(write(fd, "CCCCCCCCCC", 10), 10);
    EXPECT_EQ(readPacket(fd), "AAAAAAAA");
    // The packet has 12 bytes and the buffer 4, so 8 bytes are dropped and the next read starts
    // with the C packet.
    EXPECT_EQ(readPacket(fd, 4), "BBBB"); // the rest of a packet that does not fit is lost
    EXPECT_EQ(readPacket(fd), "CCCCCCCCCC");
    EXPECT_EQ(m_sim.logLines("write").size(), 3u);
}

TEST_F(QmxSimDriver, ReadBlocksThenAnswersEagain)
{
    // The silent responder queues nothing, so the read waits its 100 ms and then gives up with
    // EAGAIN.
    start({"--nodes", "1", "--responder", "silent", "--read-wait", "100"});
    const int fd = keep(openNode(0));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(readPacket(fd), "errno " + std::to_string(EAGAIN));
    EXPECT_EQ(m_sim.logLines("read"), std::vector<std::string>{"read 0 EAGAIN"});
}

TEST_F(QmxSimDriver, NonBlockingReadAnswersAtOnce)
{
    start({"--nodes", "1", "--responder", "echo", "--read-wait", "100"});
    const int fd = keep(openNode(0));
    ASSERT_GE(fd, 0);
    // Adds O_NONBLOCK to the flags already set. The log then says "at once", which tells this
    // EAGAIN from one that came after the read wait.
    ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
    EXPECT_EQ(readPacket(fd), "errno " + std::to_string(EAGAIN));
    ASSERT_EQ(write(fd, "AAAAAAAA", 8), 8);
    EXPECT_EQ(readPacket(fd), "AAAAAAAA");
    EXPECT_EQ(m_sim.logLines("read"), (std::vector<std::string>{"read 0 EAGAIN at once", "read 0 8"}));
}

TEST_F(QmxSimDriver, PollReportsQueuedPackets)
{
    start({"--nodes", "1", "--responder", "echo"});
    const int fd = keep(openNode(0));
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
    ASSERT_EQ(write(fd, "12345678", 8), 8);
    // The echo may take a moment to be queued, so this poll may wait up to a second, while the one
    // before the write must not wait.
    EXPECT_EQ(poll(&p, 1, 1000), 1);
    EXPECT_TRUE(p.revents & POLLIN);
    EXPECT_EQ(readPacket(fd), "12345678");
}

TEST_F(QmxSimDriver, WithoutPollEveryNodeLooksReady)
{
    start({"--nodes", "1", "--no-poll"});
    const int fd = keep(openNode(0));
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    // Nothing was written, yet poll reports the node, so in this mode a ready node does not mean a
    // queued packet.
    EXPECT_EQ(poll(&p, 1, 0), 1);
}

TEST_F(QmxSimDriver, StalePacketsWaitAtOpen)
{
    start({"--nodes", "1", "--responder", "silent", "--read-wait", "50"});
    ASSERT_TRUE(m_sim.ctl({"stale", "0", "2"}));
    // Not passed to keep(), because the test closes it itself to open the node a second time.
    const int fd = openNode(0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(readPacket(fd).size(), 16u);
    EXPECT_EQ(readPacket(fd).size(), 16u);
    EXPECT_EQ(readPacket(fd), "errno " + std::to_string(EAGAIN));
    close(fd);
    const int again = keep(openNode(0));
    EXPECT_EQ(readPacket(again), "errno " + std::to_string(EAGAIN)); // one-shot
}

TEST_F(QmxSimDriver, ANodeThatGoesAwayFailsItsOpenHandle)
{
    start({"--nodes", "1", "--responder", "echo"});
    const int fd = keep(openNode(0));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(m_sim.ctl({"node", "0", "remove"}));
    EXPECT_EQ(write(fd, "12345678", 8), -1);
    EXPECT_EQ(errno, ENODEV);
    struct stat st {};
    EXPECT_NE(stat(QmxSim::nodePath(0).c_str(), &st), 0);
    ASSERT_TRUE(m_sim.ctl({"node", "0", "add"}));
    // The old descriptor is still open here, yet the node that was added again is free to open.
    const int fresh = keep(openNode(0));
    ASSERT_GE(fresh, 0);
    ASSERT_EQ(write(fresh, "12345678", 8), 8);
    EXPECT_EQ(readPacket(fresh), "12345678");
}

// A child's copy of the descriptor closes at its exec (close-on-exec) or at
// its exit; the channel is the opener's until the opener closes it.
TEST_F(QmxSimDriver, AChildsCloseLeavesTheOpenersChannel)
{
    start({"--nodes", "1", "--responder", "echo"});
    const int fd = openNode(0);
    ASSERT_GE(fd, 0);
    // The first child drops its copy through the exec, the second through its exit. Each leaves
    // one flush line in the log and must not end the channel.
    for (bool exec : {true, false}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (exec)
                execl("/bin/true", "true", static_cast<char *>(nullptr));
            _exit(0);
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The raw wait status is 0 only for a normal exit with code 0.
        ASSERT_EQ(status, 0);
    }
    ASSERT_EQ(write(fd, "AAAAAAAA", 8), 8);
    EXPECT_EQ(readPacket(fd), "AAAAAAAA");
    EXPECT_EQ(m_sim.logLines("flush"),
              (std::vector<std::string>{"flush 0 of another process", "flush 0 of another process"}));
    EXPECT_TRUE(m_sim.logLines("close").empty());
    // The opener's close frees the node before it returns.
    ASSERT_EQ(close(fd), 0);
    EXPECT_GE(keep(openNode(0)), 0);
    // One line for the first open and one for the reopening; the children's copies add none.
    EXPECT_EQ(m_sim.logLines("open"), (std::vector<std::string>{"open 0", "open 0"}));
}

TEST_F(QmxSimDriver, AnyThreadOfTheOpenerEndsTheChannel)
{
    start({"--nodes", "1", "--responder", "echo"});
    int fd = -1;
    // The join makes sure fd is set before it is read. The node is opened on one thread and closed
    // on another, so the owner must be the process and not the thread.
    std::thread([&fd] { fd = openNode(0); }).join();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(close(fd), 0);
    EXPECT_GE(keep(openNode(0)), 0);
    EXPECT_TRUE(m_sim.logLines("flush").empty());
    EXPECT_EQ(m_sim.logLines("close"), std::vector<std::string>{"close 0"});
}

TEST_F(QmxSimDriver, BusyAndEioWrites)
{
    start({"--nodes", "1"});
    const int fd = keep(openNode(0));
    ASSERT_TRUE(m_sim.ctl({"busy", "all", "2"}));
    ASSERT_TRUE(m_sim.ctl({"eio", "0", "write", "1"}));
    // Both faults are armed at once and the busy one is used up first: two writes get EBUSY, the
    // third EIO, and the fourth goes through.
    for (int expected : {EBUSY, EBUSY, EIO}) {
        EXPECT_EQ(write(fd, "12345678", 8), -1);
        EXPECT_EQ(errno, expected);
    }
    EXPECT_EQ(write(fd, "12345678", 8), 8);
}

TEST_F(QmxSimDriver, FactsSurviveARestart)
{
    start({"--nodes", "1"});
    ASSERT_TRUE(m_sim.ctl({"set", "generation", "7"}));
    ASSERT_TRUE(m_sim.ctl({"set", "build", "0x3a650000"}));
    std::string out;
    // A refused value must leave the old one in place: 7 is still there after the restart.
    EXPECT_FALSE(m_sim.ctl({"set", "generation", "256"}, &out));
    m_sim.crash();
    start({"--nodes", "1"});
    const std::string facts = m_sim.ctlOut({"facts"});
    EXPECT_NE(facts.find("generation 7\n"), std::string::npos) << facts;
    // The value was set in hexadecimal and is listed in decimal: 0x3a650000 is 979697664.
    EXPECT_NE(facts.find("build 979697664\n"), std::string::npos) << facts;
}

TEST_F(QmxSimDriver, ControlRefusesWhatItDoesNotKnow)
{
    start({});
    std::string out;
    EXPECT_FALSE(m_sim.ctl({"no-such-command"}, &out));
    EXPECT_NE(out.find("unknown command"), std::string::npos);
    EXPECT_FALSE(m_sim.ctl({"busy", "99", "1"}, &out));
    EXPECT_FALSE(m_sim.ctl({"responder", "nonsense"}, &out));
    // The refusal names a responder that does exist.
    EXPECT_NE(out.find("echo"), std::string::npos);
    EXPECT_TRUE(m_sim.ctl({"help"}, &out));
    EXPECT_NE(out.find("readwait"), std::string::npos);
    // The command-line client says the same and exits non-zero.
    std::string cli;
    EXPECT_EQ(zuvtest::runShell(zuvtest::shellQuoted(QmxSim::binary()) + " ctl nodes", &cli), 0);
    std::string nodes;
    for (int i = 0; i < 8; ++i) // the default nodes
        nodes += std::to_string(i) + " queued=0\n";
    EXPECT_EQ(cli, nodes);
    // Exit code 1 is the client's own refusal; a program the shell could not find would give 127.
    EXPECT_EQ(zuvtest::runShell(zuvtest::shellQuoted(QmxSim::binary()) + " ctl bogus 2>/dev/null", nullptr), 1);
}

} // namespace
