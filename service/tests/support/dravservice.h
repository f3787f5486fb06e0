#pragma once
// A process that the process table lists as the update manager's service, for
// the gates that refuse while it runs. It sleeps and is killed at scope end.
// Its test program needs ZUV_TEST_NEEDS_PRIVATE_PROCESSES(), so other tests'
// stand-ins stay out of sight.
#include "global.h"
#include "support/tempdir.h"

#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zuvtest {

class DravService
{
public:
    DravService()
    {
        runShell("mkdir -p /tmp/dravservice && cp /bin/sleep /tmp/dravservice/drav_service_x64");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execl("/tmp/dravservice/drav_service_x64", "drav_service_x64", "600", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 200 && !CGlobal::isUpdateManagerServiceRunning(); ++i)
            ::usleep(10000);
    }
    ~DravService()
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    DravService(const DravService &) = delete;
    DravService &operator=(const DravService &) = delete;

private:
    pid_t m_pid = -1;
};

} // namespace zuvtest
