/*
 * Runs a text command server on a Unix socket, together with the client that talks to it. A
 * request is one argument per line, closed by an empty line; the reply starts with "ok" or "error:
 * " and ends when the server closes the connection. One background thread takes connections in
 * turn, and looks up the first argument in a shared table of handlers. That table has no lock, so
 * commands must be registered before the server starts.
 */
#include "ctl.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace qmxsim {

namespace {

constexpr size_t kMaxRequest = 1 << 20;

struct Command
{
    std::string usage;
    CtlHandler handler;
};

// The table is built on first use, so registration also works from static initialisers, whatever
// order they run in.
std::map<std::string, Command> &commands()
{
    static std::map<std::string, Command> table;
    return table;
}

std::atomic<bool> g_stop{false};
std::thread g_server;
int g_listener = -1;
std::string g_socketPath;

bool writeAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Reads until the empty line that ends a request (or EOF); false when too long.
bool readRequest(int fd, std::string *request)
{
    char buffer[4096];
    // The whole text is searched after each read, because the two newlines may arrive in separate
    // reads.
    while (request->find("\n\n") == std::string::npos) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        request->append(buffer, size_t(n));
        if (request->size() > kMaxRequest)
            return false;
    }
    return true;
}

CtlArgs splitLines(const std::string &request)
{
    CtlArgs args;
    size_t start = 0;
    // "get\nx\n\n" gives {"get", "x"}; anything after the empty line is ignored.
    for (size_t end; (end = request.find('\n', start)) != std::string::npos; start = end + 1) {
        if (end == start)
            break;
        args.push_back(request.substr(start, end - start));
    }
    return args;
}

void serveOne(int fd)
{
    // The limit applies to each read, so a silent client can't hold up the only server thread for
    // good.
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string request;
    CtlReply reply = readRequest(fd, &request) ? runCtlCommand(splitLines(request))
                                               : CtlReply::fail("request too long");
    std::string text = reply.success ? "ok\n" : "error: " + reply.text + "\n";
    // A result text "7" is sent as "ok\n7\n"; an empty one leaves just "ok\n".
    if (reply.success && !reply.text.empty())
        text += reply.text + (reply.text.back() == '\n' ? "" : "\n");
    writeAll(fd, text);
}

void serverLoop()
{
    // Signals belong to the file-system loop, which ends on them.
    sigset_t all;
    sigfillset(&all);
    // This covers SIGPIPE as well, so writing to a client that has gone returns an error instead
    // of ending the process.
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    while (!g_stop) {
        pollfd p{g_listener, POLLIN, 0};
        // Waking every 200 ms lets the loop notice g_stop even when no client connects.
        if (poll(&p, 1, 200) <= 0)
            continue;
        const int fd = accept4(g_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        serveOne(fd);
        close(fd);
    }
}

bool fillAddress(const std::string &path, sockaddr_un *address)
{
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // The path needs room for its terminating zero, so one that exactly fills sun_path is refused.
    if (path.size() >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// For "/run/a/b.sock" this tries "/run" and then "/run/a". Results are ignored since the
// directories often exist already; a missing one shows up when bind fails.
void makeParents(const std::string &path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0700);
}

} // namespace

// A second registration under the same name replaces the first. The constant result allows a call
// to initialise a static variable.
bool registerCtlCommand(const char *name, const char *usage, CtlHandler handler)
{
    commands()[name] = Command{usage, handler};
    return true;
}

CtlReply runCtlCommand(const CtlArgs &args)
{
    if (args.empty())
        return CtlReply::fail("empty request");
    // "help" is answered ahead of the table, so a handler registered under that name would not
    // run.
    if (args[0] == "help") {
        std::string text;
        for (const auto &entry : commands())
            text += entry.first + " " + entry.second.usage + "\n";
        return CtlReply::ok(text);
    }
    const auto it = commands().find(args[0]);
    if (it == commands().end())
        return CtlReply::fail("unknown command " + args[0] + " (try help)");
    return it->second.handler(args);
}

bool ctlNumber(const std::string &text, long min, long max, long *value)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    // Base 0 takes the base from the prefix: "16", "0x10" and "020" all give 16. The *end test
    // rejects trailing characters, and errno catches overflow.
    const long parsed = std::strtol(text.c_str(), &end, 0);
    if (errno || *end || parsed < min || parsed > max)
        return false;
    *value = parsed;
    return true;
}

bool startCtlServer(const std::string &socketPath, std::string *error)
{
    sockaddr_un address;
    if (!fillAddress(socketPath, &address)) {
        *error = "control socket path too long";
        return false;
    }
    makeParents(socketPath);
    // A socket file left by an earlier run would make bind fail with "address in use".
    unlink(socketPath.c_str());
    g_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (g_listener < 0 || bind(g_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        chmod(socketPath.c_str(), 0600) != 0 || listen(g_listener, 16) != 0) {
        *error = "control socket " + socketPath + ": " + std::strerror(errno);
        return false;
    }
    g_socketPath = socketPath;
    g_stop = false;
    g_server = std::thread(serverLoop);
    return true;
}

void stopCtlServer()
{
    g_stop = true;
    // The thread must end before the listener is closed, since its loop still polls that
    // descriptor. The wait covers a request in progress.
    if (g_server.joinable())
        g_server.join();
    if (g_listener >= 0)
        close(g_listener);
    g_listener = -1;
    if (!g_socketPath.empty())
        unlink(g_socketPath.c_str());
}

// Returns 0 for an "ok" reply, 1 for any other reply, and 2 when the request could not be sent out
// at all because of the path, the connection or an argument.
int ctlClient(const std::string &socketPath, const CtlArgs &args)
{
    sockaddr_un address;
    if (!fillAddress(socketPath, &address)) {
        std::fprintf(stderr, "qmxsim ctl: socket path too long\n");
        return 2;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "qmxsim ctl: cannot reach %s: %s\n", socketPath.c_str(),
                     std::strerror(errno));
        if (fd >= 0)
            close(fd);
        return 2;
    }
    std::string request;
    for (const auto &arg : args) {
        // An empty argument would look like the end of the request, and a newline inside one would
        // split it in two.
        if (arg.empty() || arg.find('\n') != std::string::npos) {
            std::fprintf(stderr, "qmxsim ctl: arguments must be non-empty single lines\n");
            close(fd);
            return 2;
        }
        request += arg + "\n";
    }
    request += "\n";
    std::string reply;
    if (writeAll(fd, request)) {
        // Closing only the sending side marks the end of the request while the reply can still be
        // read.
        shutdown(fd, SHUT_WR);
        char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            reply.append(buffer, size_t(n));
    }
    close(fd);
    if (reply.compare(0, 3, "ok\n") == 0) {
        std::fwrite(reply.data() + 3, 1, reply.size() - 3, stdout);
        return 0;
    }
    std::fwrite(reply.data(), 1, reply.size(), stderr);
    return 1;
}

} // namespace qmxsim
