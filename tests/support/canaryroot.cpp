/*
 * Plants files in a scratch directory, runs an operation in a forked child that has this directory
 * as its root, and reports which files have gone. The check covers only their presence, not their
 * content.
 */
#include "support/canaryroot.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zuvtest {

namespace {

constexpr const char *kWorkingDirectory = "work";

bool present(const std::string &path)
{
    // lstat does not follow links, so a dangling link still counts as present.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace

CanaryRoot::CanaryRoot()
{
    runShell("mkdir -p '" + path() + "/deep/er' '" + path() + "/" + kWorkingDirectory + "'");
    for (const char *canary : {"canary", ".hidden-canary", "deep/er/canary", "work/canary", "work/sub/canary"})
        put(canary, "tweet");
}

void CanaryRoot::put(const std::string &relativePath, const std::string &content)
{
    const std::string full = path() + "/" + relativePath;
    runShell("mkdir -p \"$(dirname '" + full + "')\"");
    writeFile(full, content);
    m_files.push_back(relativePath);
}

int CanaryRoot::run(const std::function<int()> &operation)
{
    const std::string root = path();
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // The chdir to "/" must follow the chroot, which leaves the working directory outside the
        // new root. Status 255 is reserved for a failed setup, so an operation returning 255 or -1
        // is also reported as -1.
        if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0 || ::chdir(kWorkingDirectory) != 0)
            ::_exit(255);
        ::_exit(operation() & 0xff);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

std::string CanaryRoot::damage() const
{
    std::string gone;
    for (const std::string &file : m_files) {
        if (!present(path() + "/" + file))
            gone += (gone.empty() ? "" : ", ") + file;
    }
    return gone.empty() ? "" : "gone: " + gone;
}

} // namespace zuvtest
