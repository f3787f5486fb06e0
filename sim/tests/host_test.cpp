// labels: sim
// The host stand-ins' test-support calls in the test's own namespace: a
// host reboot kills every other process there but the test and the
// simulator it keeps, removes the pid files, empties /tmp when asked and
// moves the boot epoch; the simulator's control of held requests.
#include "support/host.h"
#include "support/qmxsim.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

// Puts a pretend host reboot to work and checks what it kills, clears and leaves, then drives the
// simulator's way of holding back Redfish requests. The reboot tests fork a sleeping child as the
// victim and look at processes and files afterwards. The hold tests get a simulator of their own
// from a fixture; a hold is armed under a name, and that name is then used to wait for a caught
// request, to release it and to find its state in the list.
ZUV_TEST_NEEDS_PRIVATE_NETWORK();

namespace {

using zuvtest::QmxSim;
using zuvtest::readFile;
using zuvtest::writeFile;

// The child turns into a 600-second sleep, so it is still running when the reboot comes. If the
// exec fails, _exit ends the child at once, so that it cannot go on as a second copy of the test
// program. A failed fork comes back as -1.
pid_t startSleeper()
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::execlp("sleep", "sleep", "600", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    return child;
}

// The seconds are widened before the multiplication, so a 32-bit time type cannot overflow: 2 s
// and 5 us give 2000005. The boot-epoch file is compared with this value, so both must count
// microseconds.
long long nowMicroseconds()
{
    timeval now {};
    gettimeofday(&now, nullptr);
    return (long long)now.tv_sec * 1000000 + now.tv_usec;
}

TEST(RebootHost, KillsTheRestAndKeepsTheTestAndTheSimulator)
{
    QmxSim sim;
    ASSERT_EQ(sim.start(), "") << QmxSim::output();
    // Must come before the reboot, or the simulator would be killed with the rest.
    zuvtest::keepAcrossReboot({sim.pid()});
    const pid_t sleeper = startSleeper();
    ASSERT_GT(sleeper, 0);
    writeFile("/var/run/vmware/daemon-zuv-zuv.pid", std::to_string(sleeper) + "\n");
    writeFile("/tmp/scratch", "x");
    ASSERT_EQ(::mkdir("/var/vqz", 0755) == 0 || errno == EEXIST, true);
    writeFile("/var/vqz/boot-epoch", "1000000\n");
    // Far above the old epoch of 1000000, so the file can pass the check below only if the reboot
    // rewrote it.
    const long long before = nowMicroseconds();

    const zuvtest::ProgramRun run = zuvtest::rebootHost(true);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(zuvtest::processGone(sleeper));
    int status = 0;
    // The sleeper is this test's own child and stays a zombie until it is reaped here, so
    // processGone has to count a zombie as gone. The wait status then shows that SIGKILL ended it.
    EXPECT_EQ(::waitpid(sleeper, &status, 0), sleeper);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(zuvtest::directoryEntries("/var/run/vmware").empty());
    EXPECT_TRUE(zuvtest::entriesBesideKeptTrees("/tmp").empty());
    EXPECT_GE(std::atoll(readFile("/var/vqz/boot-epoch").c_str()), before);
    EXPECT_FALSE(zuvtest::processGone(sim.pid()));
    // A live pid does not show that the simulator still serves, so it must also answer a command.
    EXPECT_TRUE(sim.ctl({"ready"}));
}

TEST(RebootHost, KeepsWhatIsNotUnderTheFixedPaths)
{
    const pid_t sleeper = startSleeper();
    writeFile("/opt/zuv/kept", "x");
    const zuvtest::ProgramRun run = zuvtest::rebootHost(false);
    EXPECT_EQ(run.status, 0) << run.err;
    ::waitpid(sleeper, nullptr, 0);
    EXPECT_EQ(readFile("/opt/zuv/kept"), "x");
}

// ---- held requests: the control side ----

class HoldControl : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on a
        // running simulator.
        ASSERT_EQ(sim.start(), "") << QmxSim::output();
        ASSERT_TRUE(sim.ctl({"redfish-reset"}));
    }
    QmxSim sim;
    zuvtest::TempDir dir;
};

TEST_F(HoldControl, ArmedHoldIsListedAndAWaitWithoutARequestFails)
{
    // The list shows the hold in normal form: patch becomes PATCH, and the path loses its capital
    // letter and its last slash. The quoted text is not listed.
    ASSERT_TRUE(sim.ctl({"redfish-hold", "patch", "/redfish/v1/Systems/1/", "\"State\"", "state"}));
    EXPECT_EQ(sim.ctlOut({"redfish-hold", "list"}), "state armed PATCH /redfish/v1/systems/1\n");
    std::string why;
    EXPECT_FALSE(sim.ctl({"redfish-hold", "wait", "state", "50"}, &why));
    EXPECT_NE(why.find("nothing held by state after 50 ms"), std::string::npos) << why;
    EXPECT_FALSE(sim.ctl({"redfish-hold", "PATCH", "*", "state"}, &why)) << "names are unique";
    EXPECT_FALSE(sim.ctl({"redfish-hold", "wait", "other", "50"}, &why));
    EXPECT_FALSE(sim.ctl({"redfish-hold", "release", "other"}, &why));
    // Released before it caught anything: it catches nothing more.
    ASSERT_TRUE(sim.ctl({"redfish-hold", "release", "state"}));
    // A released hold keeps its place in the list until clear removes it.
    EXPECT_EQ(sim.ctlOut({"redfish-hold", "list"}), "state released PATCH /redfish/v1/systems/1\n");
    ASSERT_TRUE(sim.ctl({"redfish-hold", "clear"}));
    EXPECT_EQ(sim.ctlOut({"redfish-hold", "list"}), "");
}

TEST_F(HoldControl, ControlRequestsAreNeverHeld)
{
    // With no quoted text the name comes third. A control request that went through the holds
    // would be caught by this one, which would then no longer be listed as armed.
    ASSERT_TRUE(sim.ctl({"redfish-hold", "*", "*", "everything"}));
    writeFile(dir.file("in"), "GET /redfish/v1/ HTTP/1.1\r\nHost: qmx\r\n\r\n");
    ASSERT_TRUE(sim.ctl({"redfish-request", dir.file("in"), dir.file("out")}));
    EXPECT_EQ(readFile(dir.file("out")).compare(0, 15, "HTTP/1.1 200 OK"), 0) << readFile(dir.file("out"));
    EXPECT_EQ(sim.ctlOut({"redfish-hold", "list"}), "everything armed * *\n");
}

// Over HTTPS: a held write whose client closed its connection is dropped,
// one whose client waits is applied at its release.
class HttpsHold : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(zuvtest::runShell("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                                    dir.file("key.pem") + " -out " + dir.file("cert.pem") + " 2>/dev/null"),
                  0);
        ASSERT_EQ(sim.start({"--https-port", "18443", "--https-cert", dir.file("cert.pem"), "--https-key",
                             dir.file("key.pem")}),
                  "")
            << QmxSim::output();
        ASSERT_TRUE(sim.ctl({"redfish-reset"}));
        ASSERT_TRUE(sim.ctl({"redfish-auth", "off"}));
        // Armed before the client starts, so the PUT cannot slip past. The pattern covers kPage,
        // and the quoted text occurs in the body.
        ASSERT_TRUE(sim.ctl({"redfish-hold", "PUT", "/redfish/v1/registrystore/*", "\"Held\"", "put"}));
        const std::string body = R"({"Held": true})";
        writeFile(dir.file("request"), "PUT " + std::string(kPage) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                       "Content-Type: application/json\r\nContent-Length: " +
                                           std::to_string(body.size()) + "\r\n\r\n" + body);
        // s_client stays connected after its input ends (-quiet).
        std::string pid;
        // The client runs in the background and echo $! prints its pid. Its own output goes to
        // files, so the pid is all that reaches the string.
        ASSERT_EQ(zuvtest::runShell("openssl s_client -connect 127.0.0.1:18443 -quiet < " + dir.file("request") + " > " +
                                        dir.file("answer") + " 2>/dev/null & echo $!",
                                    &pid),
                  0);
        client = pid_t(std::atol(pid.c_str()));
        ASSERT_GT(client, 0);
        std::string why;
        // Each test starts with the PUT already held; without this wait it could look before the
        // request arrived.
        ASSERT_TRUE(sim.ctl({"redfish-hold", "wait", "put", "20000"}, &why)) << why;
    }
    void TearDown() override
    {
        // kill takes 0 as the caller's process group and -1 as every process it may signal, so a
        // client that never started or was already killed must not get that far.
        if (client > 0)
            ::kill(client, SIGKILL);
    }
    bool stored() const { return sim.ctl({"redfish-dump", kPage}); }

    static constexpr const char *kPage = "/redfish/v1/registrystore/registries/en/held.json";
    // Declared before sim and so destroyed after it: the folder object with the certificate and
    // key outlives the simulator object.
    zuvtest::TempDir dir;
    QmxSim sim;
    pid_t client = -1;
};

TEST_F(HttpsHold, ClientThatLeftIsDropped)
{
    EXPECT_FALSE(stored());
    ::kill(client, SIGKILL);
    // Keeps TearDown from signalling a pid that may by then belong to another process.
    client = -1;
    std::string list;
    // The closed connection is noticed with some delay, so this polls up to 500 times at 10 ms,
    // about five seconds.
    for (int i = 0; i < 500 && (list = sim.ctlOut({"redfish-hold", "list"})).find(" dropped ") == std::string::npos; ++i)
        ::usleep(10000);
    EXPECT_EQ(list.compare(0, 13, "put dropped P"), 0) << list;
    EXPECT_FALSE(stored());
    EXPECT_EQ(sim.ctlOut({"redfish-log"}).find(kPage), std::string::npos) << "never logged";
}

TEST_F(HttpsHold, ClientStillThereIsAnsweredAtRelease)
{
    ASSERT_TRUE(sim.ctl({"redfish-hold", "release", "put"}));
    // The answer file exists but is empty until the released PUT is answered.
    for (int i = 0; i < 500 && readFile(dir.file("answer")).empty(); ++i)
        ::usleep(10000);
    EXPECT_EQ(readFile(dir.file("answer")).compare(0, 12, "HTTP/1.1 200"), 0) << readFile(dir.file("answer"));
    EXPECT_TRUE(stored());
    EXPECT_EQ(sim.ctlOut({"redfish-hold", "list"}).compare(0, 12, "put released"), 0);
}

TEST_F(HoldControl, UsageIsRefused)
{
    // The wait entry has as many words as a valid hold without quoted text, yet it is refused:
    // "soon" stands where the milliseconds belong.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"redfish-hold"}, {"redfish-hold", "GET"}, {"redfish-hold", "GET", "*"},
          {"redfish-hold", "wait", "x", "soon"}, {"redfish-hold", "a", "b", "c", "d", "e"}}) {
        std::string why;
        EXPECT_FALSE(sim.ctl(args, &why)) << args.size();
        EXPECT_NE(why.find("redfish-hold"), std::string::npos) << why;
    }
}

} // namespace
