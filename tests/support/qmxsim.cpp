/*
 * Drives one simulator process for a test. A shell script launches it and prints its pid, start()
 * keeps that pid, and ctl() then opens one Unix socket connection per command. The state hangs on
 * m_pid: positive while a process is held, and set back to -1 by waitGone() once it is gone. The
 * log, state, socket and mount paths are fixed, so start() goes ahead only in a test program that
 * asked for the sandbox. ctlOut() and logLines() are built on ctl().
 */
#include "support/qmxsim.h"

#include "support/sandbox.h"
#include "support/tempdir.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zuvtest {

namespace {
constexpr const char *kLog = "/var/vqz/qmxsim.log";
constexpr const char *kDefaultState = "/var/vqz/qmxsim";

// A single quote cannot stand inside single quotes, so each one closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string &arg)
{
    std::string out = "'";
    for (char c : arg)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}
} // namespace

QmxSim::~QmxSim()
{
    stop();
}

std::string QmxSim::binary() { return binaryDir() + "/sim/qmxsim"; }
std::string QmxSim::socketPath() { return "/var/vqz/qmxsim/ctl.sock"; }
std::string QmxSim::mountPath() { return "/vmfs/devices/char/vmkdriver"; }

std::string QmxSim::nodePath(int index)
{
    return mountPath() + "/dwoqmx-d0ccb" + std::to_string(index);
}

std::string QmxSim::output()
{
    // readFile() throws when the log cannot be opened; an empty string lets a failure message be
    // built even before the simulator has written anything.
    try {
        return readFile(kLog);
    } catch (...) {
        return {};
    }
}

std::string QmxSim::start(const std::vector<std::string> &args)
{
    if (!sandboxRequested())
        return "the test file needs ZUV_TEST_NEEDS_SANDBOX()";
    if (m_pid > 0)
        return "already running";
    // The start script leaves the simulator orphaned; as subreaper this
    // process gets it back and can wait for it.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // The namespace lives as long as the test program, so without this one
    // test would inherit the facts and pages another test left; a restart of
    // the same simulator keeps them, as a real processor would.
    const bool ownState = std::find(args.begin(), args.end(), "--state") != args.end();
    // Only a separate "--state" argument counts as the caller's own state; the default directory
    // is then left alone.
    if (!m_startedBefore && !ownState &&
        runShell(std::string("rm -rf ") + quote(kDefaultState)) != 0)
        return "cannot clear the simulator's state";
    // Set only after the clearing worked, so a start that failed there clears again next time.
    m_startedBefore = true;
    std::string command = quote(sourceDir() + "/sim/qmxsim-start") + " " + quote(binary());
    for (const auto &arg : args)
        command += " " + quote(arg);
    std::string out;
    // With stderr joined in, a failing script's message ends up in the returned text.
    if (runShell(command + " 2>&1", &out) != 0)
        return "qmxsim-start failed: " + out;
    // The output has to begin with the pid; stol stops at the first non-digit, so "4242\n" gives
    // 4242.
    m_pid = pid_t(std::stol(out));
    return {};
}

// Polls every 10 ms instead of blocking, so a process that hangs cannot hang the test. On a
// timeout m_pid stays positive, which is how stop() knows it must go further.
void QmxSim::waitGone(int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t done = waitpid(m_pid, nullptr, WNOHANG);
        // ECHILD means there is no such child left to wait for, which counts as gone.
        if (done == m_pid || (done < 0 && errno == ECHILD)) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void QmxSim::stop()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    waitGone(5);
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitGone(5);
        // SIGKILL leaves the simulator no chance to unmount, so its mount is detached here;
        // MNT_DETACH works even while something still uses it.
        umount2(mountPath().c_str(), MNT_DETACH);
    }
    m_pid = -1;
}

void QmxSim::crash()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGKILL);
    waitGone(5);
    m_pid = -1;
}

bool QmxSim::ctl(const std::vector<std::string> &args, std::string *output) const
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        // The error text is taken before close(), which may change errno.
        if (output)
            *output = std::string("cannot reach the simulator: ") + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    std::string request;
    for (const auto &arg : args)
        request += arg + "\n";
    // An empty line ends the request: {"busy", "all", "3"} is sent as "busy\nall\n3\n\n".
    request += "\n";
    bool sent = true;
    // A signal (an orphan this subreaper gets back ending, say) interrupts a
    // call without ending the exchange.
    for (size_t done = 0; sent && done < request.size();) {
        const ssize_t n = write(fd, request.data() + done, request.size() - done);
        sent = n > 0 || (n < 0 && errno == EINTR);
        done += n > 0 ? size_t(n) : 0;
    }
    // Tells the other end that no more is coming, while the reply can still be read up to its end.
    shutdown(fd, SHUT_WR);
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            reply.append(buffer, size_t(n));
        else if (errno != EINTR)
            break;
    }
    close(fd);
    // A reply "ok\nabc" succeeds with the body "abc"; anything else, an empty reply included,
    // fails and is handed over whole.
    const bool ok = sent && reply.compare(0, 3, "ok\n") == 0;
    if (output)
        *output = ok ? reply.substr(3) : reply;
    return ok;
}

std::string QmxSim::ctlOut(const std::vector<std::string> &args) const
{
    std::string out;
    if (!ctl(args, &out)) {
        std::string line;
        for (const auto &arg : args)
            line += arg + " ";
        // A non-fatal failure: the test goes on with an empty string.
        ADD_FAILURE() << "qmxsim ctl " << line << "failed: " << out;
        return {};
    }
    return out;
}

std::vector<std::string> QmxSim::logLines(const std::string &prefix) const
{
    std::vector<std::string> lines;
    const std::string text = ctlOut({"log"});
    size_t start = 0;
    // Only text ended by a newline counts as a line, so "a\nb" yields just "a".
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        if (line.compare(0, prefix.size(), prefix) == 0)
            lines.push_back(line);
    }
    return lines;
}

} // namespace zuvtest
