/*
 * Accepts TLS connections on a loopback port and passes each request read from them to
 * answerRedfish, until the peer leaves, an answer is empty or the stop is asked for.
 * startRedfishHttps sets up the shared context and listener before it starts the acceptor thread,
 * which gives every connection a detached thread running serve. Those threads cannot be joined, so
 * g_connections counts them and g_stopping tells them to end. stopRedfishHttps joins the acceptor
 * before it closes the listener, then waits about a second at most for the count to reach zero.
 */
#include "redfishhttps.h"

#include "redfishholds.h"

#include "redfishservice.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qmxsim {

namespace {

// 16 MiB for head and body together; it bounds what one connection can make pending hold.
constexpr size_t kMaxRequest = 16u << 20;

SSL_CTX *g_context = nullptr;
int g_listener = -1;
std::atomic<bool> g_stopping{false};
std::atomic<int> g_connections{0};
std::thread g_acceptor;

std::string lastSslError()
{
    char text[256] = "unknown";
    if (unsigned long code = ERR_get_error())
        ERR_error_string_n(code, text, sizeof text);
    return text;
}

// The Content-Length of a request head; 0 when it has none.
size_t contentLength(const std::string &head)
{
    // The search starts at the first line break, so the request line is never taken for a header.
    // strtoul skips the blank after the colon.
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        if (strncasecmp(head.c_str() + at, "Content-Length:", 15) == 0)
            return std::strtoul(head.c_str() + at + 15, nullptr, 10);
    }
    return 0;
}

// One whole request (head and body); false when the peer is gone.
bool readRequest(SSL *ssl, std::string &pending, std::string &request)
{
    for (;;) {
        const size_t end = pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            // The cut at end + 2 keeps the last header's line break. With the blank line found at
            // 60 and a Content-Length of 10, total is 74; of 90 pending bytes, 16 stay for the
            // next request.
            const size_t total = end + 4 + contentLength(pending.substr(0, end + 2));
            if (total > kMaxRequest)
                return false;
            if (pending.size() >= total) {
                request = pending.substr(0, total);
                pending.erase(0, total);
                return true;
            }
        } else if (pending.size() > kMaxRequest) {
            return false;
        }
        char buffer[16384];
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        // A close, an error and the read time-out all end here, and a half-received request is
        // discarded with the connection.
        if (got <= 0)
            return false;
        pending.append(buffer, size_t(got));
    }
}

bool writeAll(SSL *ssl, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const int put = SSL_write(ssl, text.data() + done, int(text.size() - done));
        if (put <= 0)
            return false;
        done += size_t(put);
    }
    return true;
}

void serve(int fd)
{
    // Reads and writes block for 30 seconds at most. An idle client is cut off then, and a thread
    // waiting in SSL_read sees g_stopping no sooner.
    timeval timeout = {30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    SSL *ssl = SSL_new(g_context);
    if (ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
        std::string pending, request;
        while (!g_stopping && readRequest(ssl, pending, request)) {
            // A client that closed its end has gone: a held request of it is dropped.
            const ClientAliveScope client(
                [](const void *context) {
                    // With a zero time-out, poll returns 0 when nothing has happened, which means
                    // the peer is still there. POLLIN is not asked for, so further bytes from the
                    // client do not look like a departure; hang-ups and errors are reported
                    // unasked.
                    pollfd peer = {*static_cast<const int *>(context), POLLRDHUP, 0};
                    return poll(&peer, 1, 0) == 0;
                },
                &fd);
            // An empty answer is a dropped one: the connection just closes.
            const std::string answer = answerRedfish(request, RedfishOrigin::kHttps);
            if (answer.empty() || !writeAll(ssl, answer))
                break;
        }
        SSL_shutdown(ssl);
    }
    ERR_clear_error();
    // SSL_free takes null, so a failed SSL_new can end here too. SSL_set_fd leaves the socket to
    // its owner, hence the separate close.
    SSL_free(ssl);
    close(fd);
    --g_connections;
}

void acceptLoop()
{
    while (!g_stopping) {
        pollfd wait = {g_listener, POLLIN, 0};
        // The short wait lets the loop see g_stopping within about a tenth of a second, even when
        // no client comes.
        if (poll(&wait, 1, 100) <= 0)
            continue;
        const int fd = accept4(g_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Counted before the thread starts, so a stop cannot see zero while a connection is about
        // to be served.
        ++g_connections;
        std::thread(serve, fd).detach();
    }
}

} // namespace

bool startRedfishHttps(int port, const std::string &certificateChain, const std::string &key, std::string *error)
{
    g_context = SSL_CTX_new(TLS_server_method());
    if (!g_context || SSL_CTX_use_certificate_chain_file(g_context, certificateChain.c_str()) != 1
        || SSL_CTX_use_PrivateKey_file(g_context, key.c_str(), SSL_FILETYPE_PEM) != 1
        || SSL_CTX_check_private_key(g_context) != 1) {
        *error = "https certificate: " + lastSslError();
        return false;
    }
    g_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(g_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed socket call is noticed here, through the negative descriptor, and reported with
    // errno like a failed bind or listen.
    if (g_listener < 0 || bind(g_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || listen(g_listener, 16) != 0) {
        *error = std::string("https listener: ") + std::strerror(errno);
        return false;
    }
    g_acceptor = std::thread(acceptLoop);
    return true;
}

void stopRedfishHttps()
{
    // Without a started acceptor, or after an earlier stop, there is nothing to do.
    if (!g_acceptor.joinable())
        return;
    g_stopping = true;
    g_acceptor.join();
    // Closed only after the join, because acceptLoop polls and accepts on this descriptor.
    close(g_listener);
    g_listener = -1;
    // Connections notice within their read time-out; give them a moment.
    for (int i = 0; i < 50 && g_connections > 0; ++i)
        usleep(20000);
}

} // namespace qmxsim
