// labels: unit
// The service manager's states from the init script and the pid file, the
// systemd releases, and the init script "zuvd.sh" driving a real process
// through the pid file.
#include "dwotoolslinuxservicemanager.h"

#include "global.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::runShell;
using zuvtest::writeFile;

const std::string kScript = "/opt/zuv/bin/zuvd.sh";

// Alive and not a zombie: an orphaned service may be left for this process
// to reap; it is reaped here.
bool alive(pid_t pid)
{
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    // A process already reaped has no status file: gone, not an error.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return !status.empty() && status.find("State:\tZ") == std::string::npos;
}
const std::string kPidFile = CGlobal::kServicePidFile;

// Sets the pending flags the interface's contract knows; nothing in this
// implementation sets them.
class PendingServiceManager : public CDWOToolsLinuxServiceManager
{
public:
    PendingServiceManager(bool startPending, bool stopPending, bool systemd)
        : CDWOToolsLinuxServiceManager(nullptr), m_systemd(systemd)
    {
        m_startpending = startPending;
        m_stoppending = stopPending;
    }
    bool isSystemdPlatform() override { return m_systemd; }

private:
    bool m_systemd;
};

enum class Entry { None, File, Directory };

void place(const std::string &path, Entry entry)
{
    ASSERT_EQ(runShell("rm -rf '" + path + "' && mkdir -p \"$(dirname '" + path + "')\""), 0);
    if (entry == Entry::File) {
        writeFile(path, "4242\n");
    } else if (entry == Entry::Directory) {
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
}

struct StateCase
{
    const char *name;
    Entry script;
    Entry pidFile;
    bool startPending;
    bool stopPending;
    int state;
};
void PrintTo(const StateCase &c, std::ostream *os) { *os << c.name; }

class ServiceState : public testing::TestWithParam<StateCase>
{
};

TEST_P(ServiceState, FromScriptPidFileAndPendingFlags)
{
    const StateCase &c = GetParam();
    place(kScript, c.script);
    place(kPidFile, c.pidFile);
    PendingServiceManager manager(c.startPending, c.stopPending, false);
    EXPECT_EQ(manager.getServiceState(), c.state);
    // Start and stop go through the init script: they change nothing here.
    EXPECT_EQ(manager.startService(), 0);
    EXPECT_EQ(manager.stopService(), 0);
    EXPECT_EQ(manager.installService(QStringLiteral("/opt/zuv/bin/zuv")), 0);
    EXPECT_EQ(manager.reservedOperationB(), 0);
    EXPECT_EQ(manager.getServiceState(), c.state);
    place(kPidFile, Entry::None);
}

// The systemd place (/usr/lib) is the host's own, outside the private
// namespace: only the path is checked for it, below.
const StateCase kStates[] = {
    {"ScriptAndPidFile", Entry::File, Entry::File, false, false, 8},
    {"ScriptNoPidFile", Entry::File, Entry::None, false, false, 9},
    {"NoScriptNoPidFile", Entry::None, Entry::None, false, false, 10},
    {"NoScriptWithPidFile", Entry::None, Entry::File, false, false, 10},
    {"NoScriptWithPending", Entry::None, Entry::File, true, true, 10},
    {"StartPendingWhileStopped", Entry::File, Entry::None, true, false, 12},
    {"StartPendingIgnoredWhileRunning", Entry::File, Entry::File, true, false, 8},
    {"StopPendingWhileRunning", Entry::File, Entry::File, false, true, 13},
    {"StopPendingIgnoredWhileStopped", Entry::File, Entry::None, false, true, 9},
    {"DirectoryAtPidFilePathCounts", Entry::File, Entry::Directory, false, false, 8},
    {"DirectoryAtScriptPathCounts", Entry::Directory, Entry::None, false, false, 9},
};

INSTANTIATE_TEST_SUITE_P(Table, ServiceState, testing::ValuesIn(kStates),
                         [](const testing::TestParamInfo<StateCase> &info) { return info.param.name; });

TEST(ServiceStateSystemd, ScriptIsLookedForWhereTheReleaseKeepsIt)
{
    // A script in /opt/zuv/bin does not count on a systemd release.
    place(kScript, Entry::File);
    place(kPidFile, Entry::None);
    PendingServiceManager systemd(false, false, true);
    EXPECT_EQ(systemd.initScriptPath(), QStringLiteral("/usr/lib/systemd/scripts/zuvd.sh"));
    PendingServiceManager esxi(false, false, false);
    EXPECT_EQ(esxi.initScriptPath(), QStringLiteral("/opt/zuv/bin/zuvd.sh"));
    EXPECT_EQ(esxi.getServiceState(), 9);
}

TEST(ServiceStateSystemd, LeftoverPidFileOfADeadServiceStillCountsAsRunning)
{
    place(kScript, Entry::File);
    writeFile(kPidFile, "999999999\n");
    CDWOToolsLinuxServiceManager manager(nullptr);
    EXPECT_EQ(manager.getServiceState(), 8);
    place(kPidFile, Entry::None);
}

struct ReleaseCase
{
    const char *name;
    const char *version;
    bool systemd;
};
void PrintTo(const ReleaseCase &c, std::ostream *os) { *os << c.name << ' ' << c.version; }

class SystemdRelease : public testing::TestWithParam<ReleaseCase>
{
};

TEST_P(SystemdRelease, ByNameAndWholeVersionNumber)
{
    const ReleaseCase &c = GetParam();
    EXPECT_EQ(CDWOToolsLinuxServiceManager::isSystemdRelease(QString::fromLatin1(c.name),
                                                              QString::fromLatin1(c.version)),
              c.systemd)
        << c.name << " " << c.version;
}

INSTANTIATE_TEST_SUITE_P(Table, SystemdRelease,
                         testing::Values(ReleaseCase{"Red Hat Linux", "7", true},
                                         ReleaseCase{"Red Hat Linux", "6.9", false},
                                         ReleaseCase{"Red Hat Linux", "7.9", true},
                                         ReleaseCase{"Red Hat Linux", "7.4.1", false},
                                         ReleaseCase{"SUSE Linux", "15", true},
                                         ReleaseCase{"SUSE Linux", "14.3", false},
                                         ReleaseCase{"red hat linux", "8", false},
                                         ReleaseCase{"SUSE LINUX", "15", false},
                                         ReleaseCase{"VMware ESXi", "7.0.3", false},
                                         ReleaseCase{"VMware ESXi", "8", false}));

TEST(SystemdPlatform, TheHypervisorIsNever)
{
    // sim/bin/vmware answers for the hypervisor (first on PATH in the sandbox).
    const std::string path = zuvtest::sourceDir() + "/sim/bin:" + getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    CDWOToolsLinuxServiceManager manager(nullptr);
    EXPECT_FALSE(manager.isSystemdPlatform());
}

// ---- zuvd.sh ----

// A stand-in service at the program's place, told apart by its executable as
// the service is: a copy of bash whose start-up file (BASH_ENV) writes the
// pid file like the service loop and removes it on SIGTERM, or ignores
// SIGTERM, and then waits.
class InitScript : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fresh copy, executable whatever an earlier case left at that path.
        ASSERT_EQ(runShell("mkdir -p /opt/zuv/bin /var/run/vmware && rm -rf " + kScript + " && install -m 0755 '" +
                           zuvtest::sourceDir() + "/service/init/zuvd.sh' " + kScript),
                  0);
        place(kPidFile, Entry::None);
    }
    void TearDown() override
    {
        runShell("pid=$(cat " + kPidFile + " 2>/dev/null) && kill -KILL \"$pid\" 2>/dev/null; rm -f " +
                 kPidFile + " " + kServiceRc + " " + kServiceArgs);
    }
    void installService(const std::string &onTerm)
    {
        ASSERT_EQ(runShell("rm -f /opt/zuv/bin/zuv && install -m 0755 \"$(command -v bash)\" /opt/zuv/bin/zuv"), 0);
        writeFile(kServiceRc, "trap '" + onTerm + "' TERM\n"
                              "echo \"$0\" > " + kServiceArgs + "\n"
                              "echo $$ > " + kPidFile + ".tmp && mv " + kPidFile + ".tmp " + kPidFile + "\n"
                              // A trapped signal ends the wait at once.
                              "while :; do sleep 1 & wait $!; done\n");
    }
    // The script's waits are long enough for a loaded machine; only the
    // case of a service that ignores the stop waits them out.
    int script(const std::string &args, std::string *output, int stopWait = 60)
    {
        output->clear();
        return runShell(environment() + "ZUVD_STOP_WAIT=" + std::to_string(stopWait) + " " + kScript + " " + args +
                            " 2>&1",
                        output);
    }
    // The stand-in started as a user would, without the init script: from
    // its directory or through PATH. Returns once its pid file is written.
    void startByHand(const std::string &how)
    {
        // The start-up file is only for the stand-in, not for the shell that starts it.
        ASSERT_EQ(runShell("setsid bash -c 'export BASH_ENV=" + kServiceRc + "; " + how +
                           "' </dev/null >/dev/null 2>&1 & "
                           "i=0; while [ ! -s " + kPidFile + " ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done; "
                           "[ -s " + kPidFile + " ]"),
                  0);
    }
    static std::string environment()
    {
        return "BASH_ENV=" + kServiceRc + " ZUVD_START_WAIT=60 ";
    }
    static pid_t pidInFile() { return std::stoi(zuvtest::readFile(kPidFile)); }

    static const std::string kServiceRc;
    static const std::string kServiceArgs;
};

const std::string InitScript::kServiceRc = "/var/run/vmware/zuv-standin.rc";
// The stand-in's first argument, which the service's instance count reads.
const std::string InitScript::kServiceArgs = "/var/run/vmware/zuv-standin.args";

TEST_F(InitScript, StartStatusStopDriveTheServiceThroughItsPidFile)
{
    installService("rm -f " + kPidFile + "; exit 0");
    std::string out;
    EXPECT_EQ(script("status", &out), 3);
    EXPECT_EQ(out, "zuv is not running\n");

    ASSERT_EQ(script("start", &out), 0) << out;
    const pid_t pid = pidInFile();
    EXPECT_EQ(out, "zuv started (pid " + std::to_string(pid) + ")\n");
    EXPECT_EQ(zuvtest::readFile(kServiceArgs), "/svc\n") << "started as the service, not as a bare program";
    EXPECT_TRUE(alive(pid));
    CDWOToolsLinuxServiceManager manager(nullptr);
    EXPECT_EQ(manager.getServiceState(), 8);

    EXPECT_EQ(script("start", &out), 0);
    EXPECT_EQ(out, "zuv is already running (pid " + std::to_string(pid) + ")\n");
    EXPECT_EQ(script("status", &out), 0);
    EXPECT_EQ(out, "zuv is running (pid " + std::to_string(pid) + ")\n");

    ASSERT_EQ(script("stop", &out), 0) << out;
    EXPECT_EQ(out, "zuv stopped\n");
    EXPECT_NE(access(kPidFile.c_str(), F_OK), 0);
    EXPECT_FALSE(alive(pid));
    EXPECT_EQ(manager.getServiceState(), 9);
    EXPECT_EQ(script("stop", &out), 0);
    EXPECT_EQ(out, "zuv is not running\n");
}

struct ByHandCase
{
    const char *name;
    const char *how;
};

void PrintTo(const ByHandCase &c, std::ostream *os) { *os << c.name; }

class InitScriptByHand : public InitScript, public testing::WithParamInterface<ByHandCase>
{
};

// However the service was started, it is the service: shown running, its pid
// file kept by a start, and stopped by a stop.
TEST_P(InitScriptByHand, ServiceStartedWithoutTheScriptIsRunning)
{
    installService("rm -f " + kPidFile + "; exit 0");
    startByHand(GetParam().how);
    const pid_t pid = pidInFile();
    std::string out;
    EXPECT_EQ(script("status", &out), 0);
    EXPECT_EQ(out, "zuv is running (pid " + std::to_string(pid) + ")\n");
    EXPECT_EQ(script("start", &out), 0);
    EXPECT_EQ(out, "zuv is already running (pid " + std::to_string(pid) + ")\n");
    EXPECT_EQ(access(kPidFile.c_str(), F_OK), 0) << "the pid file of a live service is kept";
    EXPECT_TRUE(alive(pid));
    ASSERT_EQ(script("stop", &out), 0) << out;
    EXPECT_EQ(out, "zuv stopped\n");
    EXPECT_FALSE(alive(pid));
    EXPECT_NE(access(kPidFile.c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(Starts, InitScriptByHand,
                         testing::Values(ByHandCase{"FromItsDirectory", "cd /opt/zuv/bin && exec ./zuv"},
                                         ByHandCase{"ThroughPath", "PATH=/opt/zuv/bin:$PATH exec zuv"},
                                         ByHandCase{"ThroughALink", "ln -sf /opt/zuv/bin/zuv /var/run/vmware/"
                                                                    "zuvlink && exec /var/run/vmware/zuvlink"}),
                         [](const testing::TestParamInfo<ByHandCase> &info) { return info.param.name; });

TEST_F(InitScript, AnotherProgramWithTheSameCommandLineIsNotTheService)
{
    // A copy of the program elsewhere, started under the installed path's
    // name: its command line says /opt/zuv/bin/zuv, its executable does not.
    installService("rm -f " + kPidFile + "; exit 0");
    ASSERT_EQ(runShell("install -m 0755 /opt/zuv/bin/zuv /var/run/vmware/other"), 0);
    startByHand("exec -a /opt/zuv/bin/zuv /var/run/vmware/other");
    const pid_t other = pidInFile();
    std::string out;
    EXPECT_EQ(script("status", &out), 1);
    EXPECT_EQ(out, "zuv is not running, but its pid file " + kPidFile + " is left\n");
    EXPECT_EQ(script("stop", &out), 0);
    EXPECT_TRUE(alive(other)) << "never signalled";
    kill(other, SIGKILL);
    runShell("rm -f /var/run/vmware/other");
}

TEST_F(InitScript, StalePidFileNamingAnotherProcessIsNeverSignalled)
{
    installService("exit 0");
    std::string out;
    ASSERT_EQ(runShell("sleep 30 >/dev/null 2>&1 & echo $! > " + kPidFile), 0);
    const pid_t other = pidInFile();
    EXPECT_EQ(script("status", &out), 1);
    EXPECT_EQ(out, "zuv is not running, but its pid file " + kPidFile + " is left\n");
    EXPECT_EQ(script("stop", &out), 0);
    EXPECT_EQ(out, "zuv is not running\n");
    EXPECT_TRUE(alive(other));
    EXPECT_NE(access(kPidFile.c_str(), F_OK), 0);
    kill(other, SIGKILL);
}

TEST_F(InitScript, ServiceThatEndsAtOnceIsAFailedStart)
{
    writeFile("/opt/zuv/bin/zuv", "#!/bin/sh\nexit 1\n");
    ASSERT_EQ(chmod("/opt/zuv/bin/zuv", 0755), 0);
    std::string out;
    EXPECT_EQ(script("start", &out), 1);
    EXPECT_EQ(out, "zuv failed to start\n");
}

TEST_F(InitScript, ServiceThatIgnoresTheStopIsReported)
{
    installService("");
    std::string out;
    ASSERT_EQ(script("start", &out), 0) << out;
    const pid_t pid = pidInFile();
    EXPECT_EQ(script("stop", &out, 3), 1);
    EXPECT_EQ(out, "zuv did not stop within 3 seconds (pid " + std::to_string(pid) + ")\n");
    EXPECT_TRUE(alive(pid));
}

TEST_F(InitScript, UnknownActionIsAUsageError)
{
    std::string out;
    EXPECT_EQ(script("reload", &out), 2);
}

} // namespace
