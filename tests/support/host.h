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
// The trees the sandbox or the test's own namespace bound in from the host (the
// checkout and the build, at their paths with and without symbolic links),
// which a host reboot leaves where they are, even under /tmp.
std::vector<std::string> keptTrees();
// The names in a directory (as directoryEntries) but those on the way to a kept tree.
std::vector<std::string> entriesBesideKeptTrees(const std::string &directory);
// New names (never an existing file) in the host's /etc, /usr, /var, /root,
// /home and /srv, and a file in a new top-level folder: where a sandbox's
// writes must never reach the host. Each call makes names no one used before.
struct HostCanary
{
    std::string place; // "etc", ..., "top"
    std::string path;  // the file to write
    std::string trace; // what a write leaves on the host: the file, or for "top" its folder
};
std::vector<HostCanary> hostCanaries();
// Whether a canary's trace is there below ROOT ("" for this process's own
// view, "/proc/PID/root" for another's); one that is there is removed.
bool canaryReached(const HostCanary &canary, const std::string &root);
// Whether a process is gone or a zombie.
bool processGone(pid_t pid);

// Runs a bash script in sim/zuv-sandbox over this build (options go before
// "--"; inside, ZUV_E2E_BUILD and ZUV_E2E_SOURCE name the build and the
// checkout, and the script's first line sources the shell of
// tests/support/prelude.sh); its output, standard error included, and its
// exit status.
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
