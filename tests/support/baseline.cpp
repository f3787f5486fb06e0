/*
 * Runs a Python builder script as a child process and turns what it prints into fixture paths, or
 * relies on what it signs, installs or mounts. Most helpers go through runBuilder, which checks
 * that the sandbox was requested and then calls runProgram, the fork and exec core. buildBaseline
 * calls runProgram itself, because it sends the description on standard input, and remembers
 * results by description. ImageServer stands apart: it starts its own HTTP server child, learns
 * the port from the first line printed and stops the child in its destructor.
 */
#include "support/baseline.h"

#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zuvtest {

namespace fs = std::filesystem;

namespace {

std::string builder() { return sourceDir() + "/sim/baseline/baseline"; }

// The builder's defaults lie in /var/vqz: never on the host.
bool ensureEnvironment()
{
    // Adds a test failure as well as returning false, so a caller can simply give up without
    // reporting again.
    if (!sandboxRequested()) {
        ADD_FAILURE() << "baseline fixtures need ZUV_TEST_NEEDS_SANDBOX()";
        return false;
    }
    ::setenv("ZUV_DRAV_PROGRAM", (binaryDir() + "/sim/drav").c_str(), 0);
    return true;
}

// The last line the builder printed: the path it names.
std::string trimmed(const std::string &text)
{
    // Drops trailing newlines, then takes what follows the last newline left. For "note\n/a/b\n",
    // end is 8, newline is 4 and start is 5, which gives "/a/b". Empty text, or nothing but
    // newlines, gives "".
    const size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos)
        return std::string();
    const size_t newline = text.find_last_of('\n', end);
    const size_t start = newline == std::string::npos ? 0 : newline + 1;
    return text.substr(start, end + 1 - start);
}

} // namespace

// Standard output and standard error share one pipe, so *output holds both in the order written. A
// result of 127 can mean that the program could not be executed.
int runProgram(const std::vector<std::string> &argv, std::string *output, const std::string &input)
{
    int toChild[2];
    int fromChild[2];
    // Close-on-exec keeps the pipe ends out of the new program; the copies dup2 makes on 0, 1 and
    // 2 do not carry the flag and stay open.
    if (argv.empty() || pipe2(toChild, O_CLOEXEC) != 0)
        return -1;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        dup2(fromChild[1], 2);
        std::vector<char *> args;
        for (const std::string &arg : argv)
            args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // _exit, not exit: the child must not run the test process's exit handlers or flush its
        // copied buffers.
        _exit(127);
    }
    // The parent must drop its copy of the output's write end, or the read below would never see
    // end of file.
    close(toChild[0]);
    close(fromChild[1]);
    size_t written = 0;
    bool inputOpen = true;
    std::string collected;
    for (;;) {
        // Closing the pipe is how the child learns that its input has ended. With empty input this
        // happens on the first pass.
        if (inputOpen && written == input.size()) {
            close(toChild[1]);
            inputOpen = false;
        }
        // poll skips a negative descriptor, so once the input is closed only the output is
        // watched.
        pollfd fds[2] = {{fromChild[0], POLLIN, 0}, {inputOpen ? toChild[1] : -1, POLLOUT, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (inputOpen && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(toChild[1], input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            else
                written = input.size();
        }
        // POLLHUP counts too: the child may have gone with output still in the pipe, and read
        // returns that first and 0 afterwards.
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buffer[4096];
            const ssize_t n = read(fromChild[0], buffer, sizeof buffer);
            // End of file comes when the last holder of the write end closes it, so a background
            // process that inherited the output prolongs this loop.
            if (n <= 0)
                break;
            collected.append(buffer, static_cast<size_t>(n));
        }
    }
    // Still open when the child closed its output before taking all its input.
    if (inputOpen)
        close(toChild[1]);
    close(fromChild[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (output)
        *output = collected;
    return child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runBuilder(const std::vector<std::string> &arguments, std::string *output)
{
    if (!ensureEnvironment())
        return -1;
    std::vector<std::string> argv{"python3", builder()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(argv, output);
}

// The key is the exact text, so a description that differs only in spacing is built again. The
// lock is held during the build: a second thread asking for the same description waits and gets
// the first one's directory. Failures are not stored, so a later call tries again.
BuiltBaseline buildBaseline(const std::string &description)
{
    static std::mutex mutex;
    static std::map<std::string, std::string> built;
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = built.find(description);
    if (found != built.end())
        return BuiltBaseline(found->second);
    if (!ensureEnvironment())
        return BuiltBaseline();
    std::string output;
    const int status = runProgram({"python3", builder(), "build", "-"}, &output, description);
    if (status != 0) {
        ADD_FAILURE() << "the baseline builder failed (" << status << "):\n" << output;
        return BuiltBaseline();
    }
    const std::string directory = trimmed(output);
    // The last line may be a message instead of a path, so it is checked before it is remembered.
    if (!fs::is_directory(directory)) {
        ADD_FAILURE() << "the baseline builder named no directory:\n" << output;
        return BuiltBaseline();
    }
    built.emplace(description, directory);
    return BuiltBaseline(directory);
}

// EXPECT_EQ does not stop the function: after a failed run the test is marked failed and the
// result is just the last line printed.
std::string anchorDirectory()
{
    std::string output;
    const int status = runBuilder({"anchor"}, &output);
    EXPECT_EQ(status, 0) << output;
    return trimmed(output);
}

void installAnchor(const std::string &dataDirectory)
{
    std::string output;
    EXPECT_EQ(runBuilder({"anchor", "--install", dataDirectory}, &output), 0) << output;
}

std::string acceptMakerKey()
{
    std::string output;
    EXPECT_EQ(runBuilder({"accept-maker"}, &output), 0) << output;
    return trimmed(output);
}

void signCompsig(const std::string &file, const std::string &signature, const std::string &key)
{
    std::string output;
    EXPECT_EQ(runBuilder({"sign-compsig", "--key", key, file, signature}, &output), 0) << output;
}

void installAgent(const std::string &version, const std::string &release)
{
    std::string output;
    EXPECT_EQ(runBuilder({"install-agent", version, release}, &output), 0) << output;
}

std::string baselineImage(const BuiltBaseline &baseline)
{
    std::string output;
    EXPECT_EQ(runBuilder({"image", baseline.directory()}, &output), 0) << output;
    return trimmed(output);
}

void mountBootMedium(const BuiltBaseline &baseline)
{
    std::string output;
    EXPECT_EQ(runBuilder({"boot-medium", baseline.directory()}, &output), 0) << output;
}

std::string mountUsbMedium(const BuiltBaseline &baseline)
{
    std::string output;
    EXPECT_EQ(runBuilder({"usb", baseline.directory()}, &output), 0) << output;
    return trimmed(output);
}

ImageServer::ImageServer(const std::string &directory)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        // Its request log (standard error) goes nowhere: the pipe closes after the first line.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, 2);
        // Port 0: the system picks a free one, which the server says first.
        execlp("python3", "python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
               directory.c_str(), "0", static_cast<char *>(nullptr));
        _exit(127);
    }
    // With this copy closed, a child that dies before printing makes the read return 0 instead of
    // waiting forever.
    close(out[1]);
    m_pid = child;
    std::string said;
    char c;
    // A signal (an orphan of the simulator's subreaper ending, say) interrupts
    // the wait for the first line without ending it.
    for (ssize_t n; said.find('\n') == std::string::npos && (n = read(out[0], &c, 1)) != 0;) {
        if (n == 1)
            said += c;
        else if (errno != EINTR)
            break;
    }
    close(out[0]);
    // " port " is 6 characters long, and atoi stops at the first character that is no digit, so
    // "port 43210 (" gives 43210.
    const size_t at = said.find(" port ");
    if (at != std::string::npos)
        m_port = std::atoi(said.c_str() + at + 6);
    if (m_port <= 0)
        ADD_FAILURE() << "the image server did not start: " << said;
}

ImageServer::~ImageServer()
{
    // kill with 0 or -1 would signal a whole group of processes, so an object that has no child
    // must stop here.
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    int status = 0;
    // Waits for the end so that no zombie is left, trying again when a signal interrupts.
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string ImageServer::url(const std::string &name) const
{
    // The name is appended as it is: relative to the served directory, without a leading slash,
    // and already URL-encoded if it needs to be.
    return "http://127.0.0.1:" + std::to_string(m_port) + "/" + name;
}

void copyTree(const std::string &from, const std::string &to)
{
    // Throws when something fails, including when a file already exists at the destination.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

} // namespace zuvtest
