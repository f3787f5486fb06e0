#pragma once
// Real peers for the socket and HTTP tests: a test PKI made with the openssl
// CLI, `openssl s_server` on a loopback port, and a plain TCP server that
// answers each request with a scripted byte string.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/tempdir.h"

namespace tlstest {

// Made once per process: a trusted CA with server certificates for
// localhost/127.0.0.1/::1 and for another name, an untrusted CA with a
// server certificate, and a client CA with an EC P-384 client certificate.
class TestPki
{
public:
    static TestPki &instance();
    std::string path(const std::string &name) const { return m_dir.file(name); }
    std::string ca() const { return path("ca.pem"); }

private:
    TestPki();
    void makeCa(const std::string &name, const std::string &subject);
    void makeLeaf(const std::string &name, const std::string &ca, const std::string &curve,
                  const std::string &subject, const std::string &extensions);

    zuvtest::TempDir m_dir;
};

// openssl s_server on 127.0.0.1:port(), run in directory dir (for -HTTP).
class SServer
{
public:
    SServer() = default;
    ~SServer() { stop(); }
    // Extra arguments follow -accept; returns "" or why it did not start.
    std::string start(const std::vector<std::string> &args, const std::string &dir = ".");
    void stop();
    int port() const { return m_port; }
    std::string output() const;

private:
    int m_pid = -1;
    int m_stdin = -1;
    int m_port = 0;
    zuvtest::TempDir m_log;
};

// A loopback TCP server: each accepted connection reads requests (up to the
// blank line, plus a Content-Length body) and answers each with the next
// script entry. An entry's "close" ends the connection after writing it;
// "stall" writes and then keeps the connection silent until stop().
class ScriptedServer
{
public:
    struct Answer
    {
        std::string bytes;
        bool close = true;
        bool stall = false;
    };

    explicit ScriptedServer(std::vector<Answer> script);
    ~ScriptedServer();
    int port() const { return m_port; }
    // Every request received so far, in order (head and body).
    std::vector<std::string> requests();
    int connections() const { return m_connections; }
    void stop();

private:
    void run();
    void serve(int fd);

    std::vector<Answer> m_script;
    size_t m_next = 0;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// A port on 127.0.0.1 that nothing listens on right now.
int freePort();

} // namespace tlstest
