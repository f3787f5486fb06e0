#include "support/tlspeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tlstest {

namespace {

void sh(const std::string &command)
{
    std::string output;
    int status = zuvtest::runShell(command + " 2>&1", &output);
    if (status != 0)
        ADD_FAILURE() << command << "\n" << output;
}

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

int freePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

TestPki &TestPki::instance()
{
    static TestPki pki;
    return pki;
}

TestPki::TestPki()
{
    makeCa("ca", "/CN=Zuv Test CA");
    makeCa("otherca", "/CN=Zuv Untrusted CA");
    makeCa("clientca", "/CN=Zuv Client CA");
    const std::string local = "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1";
    makeLeaf("server", "ca", "P-256", "/CN=localhost", local);
    makeLeaf("wrongname", "ca", "P-256", "/CN=elsewhere.invalid", "subjectAltName=DNS:elsewhere.invalid");
    makeLeaf("untrusted", "otherca", "P-256", "/CN=localhost", local);
    makeLeaf("client", "clientca", "P-384", "/CN=zuv-client", "extendedKeyUsage=clientAuth");
}

void TestPki::makeCa(const std::string &name, const std::string &subject)
{
    sh("cd " + m_dir.path() + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "
       + name + ".key -out " + name + ".pem -days 2 -subj '" + subject + "'");
}

void TestPki::makeLeaf(const std::string &name, const std::string &ca, const std::string &curve,
                       const std::string &subject, const std::string &extensions)
{
    zuvtest::writeFile(path(name + ".ext"), extensions + "\n");
    sh("cd " + m_dir.path() + " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:" + curve + " -nodes -keyout "
       + name + ".key -out " + name + ".csr -subj '" + subject + "' && openssl x509 -req -in " + name + ".csr -CA "
       + ca + ".pem -CAkey " + ca + ".key -CAcreateserial -days 2 -extfile " + name + ".ext -out " + name + ".pem");
}

std::string SServer::start(const std::vector<std::string> &args, const std::string &dir)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freePort();
        std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(m_port)};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string log = m_log.file("s_server.log");
        // Its input stays open and silent: at the end of it s_server stops.
        int input[2];
        if (pipe2(input, O_CLOEXEC) != 0)
            return "pipe failed";
        m_stdin = input[1];
        m_pid = fork();
        if (m_pid == 0) {
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(input[0], 0);
            dup2(fd, 1);
            dup2(fd, 2);
            if (chdir(dir.c_str()) != 0)
                _exit(126);
            std::vector<char *> raw;
            for (auto &arg : argv)
                raw.push_back(const_cast<char *>(arg.c_str()));
            raw.push_back(nullptr);
            execvp("openssl", raw.data());
            _exit(127);
        }
        close(input[0]);
        for (int i = 0; i < 200; ++i) {
            if (output().find("ACCEPT") != std::string::npos)
                return "";
            int status;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            usleep(25000);
        }
        stop();
    }
    return "s_server did not start: " + output();
}

void SServer::stop()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status;
        waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
    if (m_stdin >= 0)
        close(m_stdin);
    m_stdin = -1;
}

std::string SServer::output() const
{
    const std::string log = m_log.file("s_server.log");
    return access(log.c_str(), R_OK) == 0 ? zuvtest::readFile(log) : std::string();
}

ScriptedServer::ScriptedServer(std::vector<Answer> script) : m_script(std::move(script))
{
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    listen(m_listener, 8);
    getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer()
{
    stop();
}

void ScriptedServer::stop()
{
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        close(m_listener);
    m_listener = -1;
}

std::vector<std::string> ScriptedServer::requests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void ScriptedServer::run()
{
    while (!m_stopping) {
        pollfd wait = {m_listener, POLLIN, 0};
        if (poll(&wait, 1, 50) <= 0)
            continue;
        int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++m_connections;
        serve(fd);
        close(fd);
    }
}

// Reads one request; false when the peer closed first or stop() was called.
static bool readRequest(int fd, const std::atomic<bool> &stopping, std::string &request)
{
    std::string data;
    size_t need = std::string::npos;
    while (!stopping) {
        if (need == std::string::npos) {
            size_t end = data.find("\r\n\r\n");
            if (end != std::string::npos) {
                need = end + 4;
                size_t at = data.find("Content-Length: ");
                if (at != std::string::npos && at < end)
                    need += std::stoul(data.substr(at + 16));
            }
        }
        if (need != std::string::npos && data.size() >= need) {
            request = data;
            return true;
        }
        pollfd wait = {fd, POLLIN, 0};
        if (poll(&wait, 1, 50) <= 0)
            continue;
        char buffer[4096];
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        data.append(buffer, size_t(got));
    }
    return false;
}

void ScriptedServer::serve(int fd)
{
    std::string request;
    while (m_next < m_script.size() && readRequest(fd, m_stopping, request)) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(request);
        }
        const Answer answer = m_script[m_next++];
        size_t done = 0;
        while (done < answer.bytes.size()) {
            ssize_t put = send(fd, answer.bytes.data() + done, answer.bytes.size() - done, MSG_NOSIGNAL);
            if (put <= 0)
                return;
            done += size_t(put);
        }
        if (answer.stall) {
            while (!m_stopping)
                usleep(20000);
            return;
        }
        if (answer.close)
            return;
    }
}

} // namespace tlstest
