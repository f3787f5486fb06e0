/*
 * Runs programs and sandbox scripts for tests, steers the fakes' wait points, imitates a host
 * reboot, and checks what reached the host. runProgram starts a child directly and collects both
 * its streams, while the sandbox and mount helpers go through a shell. Much of the state is kept
 * in files: wait points are files in a scenario directory, and the pids that outlive a reboot
 * stand in a record that keepAcrossReboot extends and rebootHost updates before it starts the
 * reboot program.
 */
#include "support/host.h"

#include "support/sandbox.h"
#include "support/tempdir.h"

#include "privateroot.h"

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zuvtest {

namespace {

constexpr char kPidRecord[] = "/var/vqz/sandbox-pids";

// Reads both pipes to their ends without letting either fill up.
void drain(int outFd, int errFd, std::string *out, std::string *err)
{
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string *sinks[2] = {out, err};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // At the end of a pipe poll may report POLLHUP without POLLIN, so that also leads to a
            // read, which then returns 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll skips entries with a negative descriptor, so the other pipe can be drained
                // alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

// A missing record gives an empty set, so the first caller needs no special case.
std::set<pid_t> recordedPids()
{
    std::set<pid_t> pids;
    std::ifstream in(kPidRecord);
    for (long pid; in >> pid;)
        pids.insert(pid_t(pid));
    return pids;
}

void writeRecord(const std::set<pid_t> &pids)
{
    std::ostringstream text;
    for (pid_t pid : pids)
        text << pid << "\n";
    if (mkdir("/var/vqz", 0755) != 0 && errno != EEXIST)
        return;
    writeFile(kPidRecord, text.str());
}

} // namespace

ProgramRun runProgram(const std::vector<std::string> &argv)
{
    ProgramRun run;
    // Close-on-exec keeps the original pipe ends out of the started program; the copies dup2 makes
    // on 1 and 2 do not inherit the flag and stay open.
    int outPipe[2], errPipe[2];
    if (argv.empty() || pipe2(outPipe, O_CLOEXEC) != 0)
        return run;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return run;
    }
    // Built before the fork, so the child need not allocate memory. The pointers refer to argv's
    // strings, which outlive the call.
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        execvp(args[0], args.data());
        // Reached only when execvp fails; 127 is also what a shell reports for a command not
        // found. _exit skips the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    // The parent's write ends must go before draining, or the reads would never see the end.
    close(outPipe[1]);
    close(errPipe[1]);
    if (child < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return run;
    }
    // Drained before waiting: a child blocked on a full pipe would never exit.
    drain(outPipe[0], errPipe[0], &run.out, &run.err);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool pointReached(const std::string &scenarioDir, const std::string &name)
{
    struct stat st {};
    return stat((scenarioDir + "/waiting/" + name).c_str(), &st) == 0;
}

bool waitForPoint(const std::string &scenarioDir, const std::string &name, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The point is checked before the deadline, so one already reached counts even with a timeout
    // of 0.
    while (!pointReached(scenarioDir, name)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void releasePoint(const std::string &scenarioDir, const std::string &name)
{
    mkdir((scenarioDir + "/release").c_str(), 0755);
    writeFile(scenarioDir + "/release/" + name, "");
}

void keepAcrossReboot(const std::vector<pid_t> &pids)
{
    // Starts from the recorded pids, so calls add up instead of replacing each other.
    std::set<pid_t> kept = recordedPids();
    kept.insert(getpid());
    kept.insert(pids.begin(), pids.end());
    writeRecord(kept);
}

ProgramRun rebootHost(bool clearTmp)
{
    // Even with no pids given, this puts the test process itself in the record.
    keepAcrossReboot({});
    std::vector<std::string> argv = {sourceDir() + "/sim/sandbox-reboot"};
    if (clearTmp)
        argv.push_back("--clear-tmp");
    return runProgram(argv);
}

int runInSandbox(const std::string &options, const std::string &script, std::string *output)
{
    // Through the environment: the script keeps its quotes without escaping.
    setenv("ZUV_E2E_SCRIPT", script.c_str(), 1);
    setenv("ZUV_E2E_BUILD", binaryDir().c_str(), 1);
    setenv("ZUV_E2E_SOURCE", sourceDir().c_str(), 1);
    setenv("ZUV_E2E_SANDBOX", (sourceDir() + "/sim/zuv-sandbox").c_str(), 1);
    // The options are spliced in unquoted, so the shell splits them into words; the script and the
    // paths stay whole as quoted variables.
    return runShell("\"$ZUV_E2E_SANDBOX\" " + options + " --build \"$ZUV_E2E_BUILD\" -- bash -c \"$ZUV_E2E_SCRIPT\" 2>&1",
                    output);
}

std::map<std::string, std::string> factsOf(const std::string &output)
{
    std::map<std::string, std::string> facts;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        // A blank is allowed only behind the "=": "a=b c" is a fact, "a b=c" and "=c" are not.
        // Without any blank, find returns npos, which is greater than eq. A repeated key keeps its
        // last value.
        if (eq != std::string::npos && eq > 0 && line.find(' ') > eq)
            facts[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return facts;
}

std::string fact(const std::map<std::string, std::string> &facts, const std::string &key)
{
    const auto it = facts.find(key);
    return it == facts.end() ? "(none)" : it->second;
}

std::vector<std::string> keptTrees()
{
    std::vector<std::string> trees;
    std::ifstream in(sandbox::PrivateRoot::kKeptRecord);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            trees.push_back(line);
    }
    return trees;
}

std::vector<std::string> entriesBesideKeptTrees(const std::string &directory)
{
    const std::vector<std::string> trees = keptTrees();
    std::vector<std::string> entries;
    for (const std::string &name : directoryEntries(directory)) {
        const std::string path = directory + "/" + name;
        // With a kept tree "/tmp/build/x", the entry "/tmp/build" is on the way, but "/tmp/bu" is
        // not, because the character after the prefix must be "/" unless the paths are equal.
        const bool onTheWay = std::any_of(trees.begin(), trees.end(), [&](const std::string &tree) {
            return tree.compare(0, path.size(), path) == 0 && (tree.size() == path.size() || tree[path.size()] == '/');
        });
        if (!onTheWay)
            entries.push_back(name);
    }
    return entries;
}

std::vector<HostCanary> hostCanaries()
{
    static int calls = 0;
    // The pid tells processes apart, the clock tells apart runs that reuse a pid, and the counter
    // tells apart calls within one process.
    const std::string name = "zuv-canary-" + std::to_string(getpid()) + "-" +
                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
                             std::to_string(++calls);
    std::vector<HostCanary> canaries;
    for (const char *place : {"etc", "usr", "var", "root", "home", "srv"}) {
        const std::string path = "/" + std::string(place) + "/" + name;
        canaries.push_back({place, path, path});
    }
    canaries.push_back({"top", "/" + name + "/canary", "/" + name});
    return canaries;
}

bool canaryReached(const HostCanary &canary, const std::string &root)
{
    // lstat also finds a dangling symbolic link, which stat would miss.
    struct stat info {};
    const std::string trace = root + canary.trace;
    if (lstat(trace.c_str(), &info) != 0)
        return false;
    // The name is new: whatever is there, the canary's write left it.
    runShell("rm -rf -- '" + trace + "'");
    return true;
}

bool processGone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    // The program name in parentheses may itself hold blanks and ")", so the state letter is
    // sought after the last ") ": in "12 (a) b) Z 1" it is Z.
    const size_t close = line.rfind(") ");
    return close == std::string::npos || line.compare(close + 2, 1, "Z") == 0 || line.compare(close + 2, 1, "X") == 0;
}

std::string mountDiskMedium(const std::string &directory, const std::string &image, const std::string &mountPoint)
{
    std::string out;
    // mke2fs fills the image from the directory while creating it, so the files are there before
    // the first mount. The paths stand in single quotes and must not contain one.
    if (runShell("mkdir -p '" + mountPoint + "' && mke2fs -q -F -t ext2 -d '" + directory + "' '" + image +
                     "' 4M 2>&1 && mount -o loop '" + image + "' '" + mountPoint + "' 2>&1",
                 &out) != 0)
        return "cannot mount " + image + " at " + mountPoint + ": " + out;
    return "";
}

std::string mountMemoryMedium(const std::string &directory, const std::string &mountPoint, const std::string &source)
{
    std::string out;
    // The "/." copies the directory's contents, hidden files included, instead of the directory
    // itself; they must fit into the 1 MiB file system.
    if (runShell("mkdir -p '" + mountPoint + "' && mount -t tmpfs -o size=1m '" + source + "' '" + mountPoint +
                     "' 2>&1 && cp -r '" + directory + "'/. '" + mountPoint + "' 2>&1",
                 &out) != 0)
        return "cannot mount a tmpfs at " + mountPoint + ": " + out;
    return "";
}

std::string mountFuseMedium(const std::string &directory, const std::string &mountPoint, const std::string &source)
{
    std::string out;
    if (runShell("mkdir -p '" + mountPoint + "' && '" + binaryDir() + "/sim/qmxsim' mirror '" + directory + "' '" +
                     mountPoint + "' '" + source + "' 2>&1",
                 &out) != 0)
        return "cannot mount the mirror at " + mountPoint + ": " + out;
    return "";
}

} // namespace zuvtest
