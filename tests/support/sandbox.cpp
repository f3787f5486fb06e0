#include "support/sandbox.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvtest {

namespace {
bool g_requested = false;

std::string errnoText(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}
} // namespace

std::string sourceDir() { return ZUV_SOURCE_DIR; }
std::string binaryDir() { return ZUV_BINARY_DIR; }

std::vector<std::string> sandboxPaths()
{
    std::vector<std::string> paths;
    std::ifstream in(sourceDir() + "/sim/sandbox-paths");
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '/')
            paths.push_back(line);
    }
    return paths;
}

bool registerSandboxNeed()
{
    g_requested = true;
    return true;
}

bool sandboxRequested() { return g_requested; }

std::string enterPrivateNamespace()
{
    if (geteuid() != 0)
        return "the private namespace needs root";
    if (unshare(CLONE_NEWNS) != 0)
        return errnoText("unshare(CLONE_NEWNS)");
    // Nothing mounted here may propagate back to the host.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return errnoText("make / private");
    for (const std::string &path : sandboxPaths()) {
        // A missing directory on the host is created once, empty.
        if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
            return errnoText("mkdir " + path);
        if (mount("tmpfs", path.c_str(), "tmpfs", 0, "mode=0755") != 0)
            return errnoText("mount tmpfs on " + path);
    }
    if (chmod("/tmp", 01777) != 0)
        return errnoText("chmod /tmp");
    return {};
}

} // namespace zuvtest
