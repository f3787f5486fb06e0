#pragma once
// A system log of the test's own: inside the test's private mount namespace
// (ZUV_TEST_NEEDS_SANDBOX), /dev becomes a tmpfs whose entries point back at
// the real ones (loop devices the kernel makes later among them), and
// /dev/log is a datagram socket the test reads. Whatever
// the program sends through syslog(3) arrives here, nowhere else.
#include <string>
#include <vector>

namespace zuvtest {

class SyslogCapture
{
public:
    // Sets up /dev/log once per process; "" or why it failed.
    static std::string install();
    // Every datagram that arrived within waitMs (the first one waited for),
    // e.g. "<142>Dec 21 22:01:02 auditLog[123]: text".
    static std::vector<std::string> take(int waitMs = 2000);
    // Drops whatever arrived so far.
    static void clear();
};

} // namespace zuvtest
