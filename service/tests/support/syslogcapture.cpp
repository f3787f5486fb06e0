#include "support/syslogcapture.h"

#include "support/sandbox.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zuvtest {

namespace {

int g_socket = -1;
const char *const kHostDev = "/tmp/.hostdev";
// More loop devices in use at once than one host's tests ever take.
const int kLoopDevices = 256;

std::string failure(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

// Every entry of the real /dev as a link into its bind mount.
std::string linkDeviceEntries()
{
    DIR *dir = opendir(kHostDev);
    if (!dir)
        return failure("opendir");
    std::string error;
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == "log")
            continue;
        const std::string source = std::string(kHostDev) + "/" + name;
        std::string target = source;
        char link[4096];
        const ssize_t length = readlink(source.c_str(), link, sizeof link - 1);
        if (length > 0)
            target.assign(link, size_t(length));
        if (symlink(target.c_str(), ("/dev/" + name).c_str()) != 0 && error.empty())
            error = failure("symlink");
    }
    closedir(dir);
    // The kernel makes a loop device when one is asked for and none is free,
    // lowest number first, long after this directory is laid out: its link
    // is made now and leads to the real node once the kernel has made it
    // (the simulator's virtual DVD and the agent's mount of it use them).
    for (int number = 0; number < kLoopDevices; ++number) {
        const std::string name = "loop" + std::to_string(number);
        const std::string link = "/dev/" + name;
        struct stat info {};
        if (lstat(link.c_str(), &info) != 0 && symlink((std::string(kHostDev) + "/" + name).c_str(), link.c_str()) != 0 &&
            error.empty())
            error = failure("symlink");
    }
    return error;
}

} // namespace

std::string SyslogCapture::install()
{
    if (g_socket >= 0)
        return "";
    // Never on the host's /dev: only inside the test's own namespace.
    if (!sandboxRequested())
        return "no private namespace (ZUV_TEST_NEEDS_SANDBOX missing)";
    if (mkdir(kHostDev, 0755) != 0 && errno != EEXIST)
        return failure("mkdir");
    if (mount("/dev", kHostDev, nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return failure("bind /dev");
    if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0)
        return failure("tmpfs /dev");
    const std::string linked = linkDeviceEntries();
    if (!linked.empty())
        return linked;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failure("socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        const std::string why = failure("bind /dev/log");
        close(fd);
        return why;
    }
    g_socket = fd;
    return "";
}

std::vector<std::string> SyslogCapture::take(int waitMs)
{
    std::vector<std::string> messages;
    if (g_socket < 0)
        return messages;
    pollfd ready{g_socket, POLLIN, 0};
    int wait = waitMs;
    while (poll(&ready, 1, wait) > 0) {
        char buffer[8192];
        const ssize_t length = recv(g_socket, buffer, sizeof buffer, 0);
        if (length < 0)
            break;
        messages.emplace_back(buffer, size_t(length));
        wait = 100;
    }
    return messages;
}

void SyslogCapture::clear() { take(0); }

} // namespace zuvtest
