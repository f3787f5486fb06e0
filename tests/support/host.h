#pragma once
// The host stand-ins for tests: programs run by argument list, the named wait
// points of the fakes (a fake at point NAME creates waiting/NAME in its
// scenario directory and goes on once release/NAME exists), and the host
// reboot of a sandbox or of the test's own namespace.
//
//     zuvtest::ProgramRun run = zuvtest::runProgram({"esxcli", "system", "stats", "uptime", "get"});
//     ASSERT_TRUE(zuvtest::waitForPoint(scenario, "reboot", 10000));
//     zuvtest::releasePoint(scenario, "reboot");

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zuvtest {

struct ProgramRun
{
    int status = -1; // the exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs argv[0] (looked up on PATH) without a shell; standard input is /dev/null.
ProgramRun runProgram(const std::vector<std::string> &argv);

// True once the point is reached; false after timeoutMs.
bool waitForPoint(const std::string &scenarioDir, const std::string &name, int timeoutMs);
bool pointReached(const std::string &scenarioDir, const std::string &name);
void releasePoint(const std::string &scenarioDir, const std::string &name);

// The pids a host reboot leaves alone besides the test process and the
// reboot itself: the simulator, say. Kept in the record sim/sandbox-reboot reads.
void keepAcrossReboot(const std::vector<pid_t> &pids);
// Runs sim/sandbox-reboot in the test's own namespace (the file must say
// ZUV_TEST_NEEDS_SANDBOX()): every other process of the namespace gets
// SIGKILL, the pid files under /var/run/vmware go, with clearTmp /tmp is
// emptied, the boot epoch moves to now. Returns its run.
ProgramRun rebootHost(bool clearTmp = false);
// Whether a process is gone or a zombie.
bool processGone(pid_t pid);

// Runs a bash script in sim/zuv-sandbox over this build (options go before
// "--"; inside, ZUV_E2E_BUILD names the build); its output, standard error
// included, and its exit status.
int runInSandbox(const std::string &options, const std::string &script, std::string *output);
// The "key=value" lines of a script's output (keys without blanks), and one
// of them: "(none)" when the script printed none.
std::map<std::string, std::string> factsOf(const std::string &output);
std::string fact(const std::map<std::string, std::string> &facts, const std::string &key);

// Media as the host mounts them, for the tests' private namespaces (each
// returns an empty string or why it failed):
// an ext2 image of directory's files at image, loop-mounted at mountPoint,
// as a USB stick the host mounted;
std::string mountDiskMedium(const std::string &directory, const std::string &image, const std::string &mountPoint);
// a tmpfs holding a copy of directory's files, calling itself source;
std::string mountMemoryMedium(const std::string &directory, const std::string &mountPoint,
                              const std::string &source = "/dev/sdc1");
// the simulator's FUSE mirror of directory's top-level files, as any user can
// mount one, calling itself source.
std::string mountFuseMedium(const std::string &directory, const std::string &mountPoint,
                            const std::string &source = "/dev/sdc1");

} // namespace zuvtest
