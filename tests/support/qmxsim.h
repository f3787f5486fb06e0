#pragma once
// The simulator for tests: starts the built qmxsim inside the test's private
// namespace (the file must say ZUV_TEST_NEEDS_SANDBOX()), talks to its control
// socket and stops it. One object per running simulator.
//
//     zuvtest::QmxSim sim;
//     ASSERT_EQ(sim.start({"--nodes", "0,1,3"}), "");
//     ASSERT_TRUE(sim.ctl({"busy", "all", "3"}));
//     std::string log = sim.ctlOut({"log"});

#include <string>
#include <sys/types.h>
#include <vector>

namespace zuvtest {

class QmxSim
{
public:
    QmxSim() = default;
    ~QmxSim();
    QmxSim(const QmxSim &) = delete;
    QmxSim &operator=(const QmxSim &) = delete;

    // Starts it through sim/qmxsim-start; returns "" or why it failed.
    std::string start(const std::vector<std::string> &args = {});
    // SIGTERM, then SIGKILL after 5 s; waits for the process.
    void stop();
    // SIGKILL without clean-up: the dead mount stays until the next start.
    void crash();
    bool running() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // Runs a control command; true when it answered ok. *output gets the
    // reply body, or the error text.
    bool ctl(const std::vector<std::string> &args, std::string *output = nullptr) const;
    // The body of a command that must succeed (a test failure otherwise).
    std::string ctlOut(const std::vector<std::string> &args) const;
    // Lines of `ctl log` that start with prefix (all when empty).
    std::vector<std::string> logLines(const std::string &prefix = {}) const;

    static std::string binary();
    static std::string socketPath();
    static std::string mountPath();
    static std::string nodePath(int index);
    // The simulator's own output, for failure messages.
    static std::string output();

private:
    void waitGone(int seconds);

    pid_t m_pid = -1;
    bool m_startedBefore = false;
};

} // namespace zuvtest
