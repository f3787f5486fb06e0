#pragma once
// Benchmarks that talk to the simulated processor enter a private mount
// namespace and start qmxsim before any benchmark runs; it stops at exit.

#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sched.h>
#include <unistd.h>

namespace zuvbench {

class BenchSimulator
{
public:
    // responder: "echo" for raw device round trips, "processor" for the channel.
    BenchSimulator(const char *benchName, const char *responder) : m_name(benchName)
    {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            fail("private mount namespace (needs root)");
        for (const char *dir : {"/vmfs", "/var/vqz"}) {
            mkdir(dir, 0755);
            if (mount("tmpfs", dir, "tmpfs", 0, "mode=0755") != 0)
                fail(dir);
        }
        const std::string command = std::string(ZUV_SOURCE_DIR) + "/sim/qmxsim-start " + ZUV_BINARY_DIR +
                                    "/sim/qmxsim --nodes 2 --responder " + responder;
        FILE *out = popen(command.c_str(), "r");
        if (!out || std::fscanf(out, "%d", &m_pid) != 1)
            fail("qmxsim-start");
        pclose(out);
    }
    ~BenchSimulator()
    {
        if (m_pid > 0)
            kill(m_pid, SIGTERM);
    }
    BenchSimulator(const BenchSimulator &) = delete;
    BenchSimulator &operator=(const BenchSimulator &) = delete;

private:
    [[noreturn]] void fail(const char *what) const
    {
        std::fprintf(stderr, "%s: cannot set up: %s\n", m_name, what);
        std::exit(1);
    }
    const char *m_name;
    int m_pid = -1;
};

// The plain baseline: one write and one read of the same packet per iteration,
// straight on the device node.
inline void rawRoundTrips(benchmark::State &state, const char *node, const std::vector<uint8_t> &request)
{
    const int fd = open(node, O_RDWR | O_EXCL | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<uint8_t> reply(4096);
    for (auto _ : state) {
        if (write(fd, request.data(), request.size()) != ssize_t(request.size()) ||
            read(fd, reply.data(), reply.size()) != ssize_t(request.size())) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    close(fd);
    state.SetItemsProcessed(state.iterations());
}

} // namespace zuvbench
