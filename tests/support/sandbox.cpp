/*
 * Moves a test program into namespaces of its own before its tests run. The register functions
 * only set flags, from static initialisers that run before main; initTestProgram() reads the flags
 * and does the work. The order is network, then mounts with the private root, then processes,
 * where a fork leaves the tests running in the child. The steps that enter a namespace report
 * through a string, empty for success. privateDirectoriesBesideProgram() is a later, separate step
 * for a test that is already inside.
 */
#include "support/sandbox.h"

#include "privateroot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zuvtest {

namespace {
// Plain constants initialise these before any dynamic initialiser runs, so a registration from
// another source file cannot be overwritten by a later "false".
bool g_requested = false;
bool g_networkRequested = false;
bool g_processesRequested = false;

std::string errnoText(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// The slash check keeps siblings apart: "/a/build2" is not under "/a/build", and a directory is
// not under itself.
bool isUnder(const std::string &path, const std::string &dir)
{
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

std::string makeDirectories(const std::string &path)
{
    // Creates one level after another: "/opt/zuv" makes "/opt", then "/opt/zuv". The search starts
    // at 1 to skip the leading slash, and at npos substr() returns the whole path, which is the
    // last level.
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        // A level that exists already is no error, so the call can be repeated.
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return errnoText("mkdir " + part);
        if (slash == std::string::npos)
            return {};
    }
}

// A directory bound back where a tmpfs covers it, through a descriptor opened
// before the mount.
struct KeptDirectory {
    // The descriptor is owned here until bindBack() has mounted the directory and closes it; a
    // negative one records that open() failed.
    std::string path;
    int fd;
};

// A network namespace of the process's own: nothing it binds meets the host's
// services, and loopback (down in a new namespace) is brought up.
std::string enterPrivateNetwork()
{
    if (unshare(CLONE_NEWNET) != 0)
        return errnoText("unshare(CLONE_NEWNET)");
    // The socket carries no data; the interface ioctls just need one to work on.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errnoText("socket");
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The present flags are read first, so that only IFF_UP is added and the others stay as they
    // were.
    const bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    // Built before close(), which may change errno.
    const std::string error = up ? std::string() : errnoText("bring lo up");
    close(fd);
    return error;
}

std::string bindBack(const std::vector<KeptDirectory> &kept)
{
    for (const KeptDirectory &dir : kept) {
        if (dir.fd < 0)
            return "cannot open " + dir.path;
        const std::string error = makeDirectories(dir.path);
        if (!error.empty())
            return error;
        // The path itself now leads into the empty tmpfs. The link under /proc/self/fd still
        // reaches the directory that was opened before, and MS_REC brings along what is mounted
        // below it.
        const std::string source = "/proc/self/fd/" + std::to_string(dir.fd);
        if (mount(source.c_str(), dir.path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            return errnoText("bind " + dir.path);
        close(dir.fd);
    }
    return {};
}
// rpm's default database directory, the one "rpm -q" reads without --dbpath.
std::string rpmDefaultDatabase()
{
    // Without rpm the shell's complaint is discarded and the output is empty, which ends as an
    // empty result.
    FILE *pipe = popen("rpm --eval '%{_dbpath}' 2>/dev/null", "r");
    if (!pipe)
        return {};
    char buffer[4096] = {};
    const size_t n = fread(buffer, 1, sizeof buffer - 1, pipe);
    pclose(pipe);
    std::string path(buffer, n);
    while (!path.empty() && (path.back() == '\n' || path.back() == ' '))
        path.pop_back();
    // Only an absolute path is accepted, as the result becomes a mount point.
    return !path.empty() && path[0] == '/' ? path : std::string();
}
} // namespace

// The trees as built, or where a test that moves them says they are now.
std::string sourceDir()
{
    const char *moved = std::getenv("ZUV_TEST_SOURCE_DIR");
    // A variable that is set but empty counts as unset.
    return moved && *moved ? moved : ZUV_SOURCE_DIR;
}

std::string binaryDir()
{
    const char *moved = std::getenv("ZUV_TEST_BINARY_DIR");
    return moved && *moved ? moved : ZUV_BINARY_DIR;
}

std::string shellQuoted(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::vector<std::string> sandboxPaths()
{
    std::vector<std::string> paths;
    std::ifstream in(sourceDir() + "/sim/sandbox-paths");
    for (std::string line; std::getline(in, line);) {
        // Lines starting with a slash are taken as they stand; the word below is replaced by the
        // path rpm reports, and other lines are skipped.
        if (!line.empty() && line[0] == '/')
            paths.push_back(line);
        if (line == "rpm-default-dbpath") {
            const std::string dbpath = rpmDefaultDatabase();
            if (!dbpath.empty())
                paths.push_back(dbpath);
        }
    }
    return paths;
}

bool registerSandboxNeed()
{
    g_requested = true;
    return true;
}

bool registerPrivateNetworkNeed()
{
    g_networkRequested = true;
    // The general flag is needed too: initTestProgram() returns early without it and would never
    // look at this one.
    return registerSandboxNeed();
}

bool registerPrivateProcessesNeed()
{
    g_processesRequested = true;
    return registerSandboxNeed();
}

bool sandboxRequested() { return g_requested; }

// The tests run as the first process of a PID namespace of their own with its
// own /proc: a process listing sees only theirs, never another test's.
std::string enterPrivateProcesses()
{
    if (unshare(CLONE_NEWPID) != 0)
        return errnoText("unshare(CLONE_NEWPID)");
    // unshare(CLONE_NEWPID) does not move the caller, only children it makes afterwards, so the
    // tests must go on in a child.
    const pid_t child = fork();
    if (child < 0)
        return errnoText("fork");
    if (child > 0) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        // The waiting parent passes the result on, so whoever started the program sees the tests'
        // own status; a child killed by signal 9 gives 137. _exit() skips the exit handlers and
        // stdio buffers, which the child has copies of.
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    // A proc mount shows the PID namespace of the process that mounts it, so this belongs in the
    // child. It also has to follow enterPrivateNamespace(), which keeps the mount away from the
    // host.
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        return errnoText("mount /proc");
    return {};
}

bool initTestProgram(int *argc, char **argv)
{
    testing::InitGoogleTest(argc, argv);
    if (!g_requested)
        return true;
    std::string error = enterPrivateNamespace();
    if (error.empty() && g_processesRequested)
        error = enterPrivateProcesses();
    if (error.empty())
        return true;
    std::fprintf(stderr, "cannot enter the test sandbox: %s\n", error.c_str());
    return false;
}

std::string enterPrivateNamespace()
{
    if (geteuid() != 0)
        return "the private namespace needs root";
    if (g_networkRequested) {
        const std::string error = enterPrivateNetwork();
        if (!error.empty())
            return error;
    }
    if (unshare(CLONE_NEWNS) != 0)
        return errnoText("unshare(CLONE_NEWNS)");
    // The same private root as sim/zuv-sandbox's: nothing a test writes
    // outside the checkout and the build reaches the host.
    sandbox::PrivateRoot root;
    for (const std::string &path : sandboxPaths())
        root.addTmpfs(path);
    // Both trees stay reachable under the new root, since the program and its fixtures are read
    // from them.
    root.keep(sourceDir());
    root.keep(binaryDir());
    return root.enter();
}

std::string privateDirectoriesBesideProgram(const std::vector<std::string> &names)
{
    if (!g_requested)
        return "directories beside the program need the private namespace";
    char exe[4096];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0)
        return errnoText("readlink /proc/self/exe");
    // readlink() does not terminate the text, so the length marks its end.
    const std::string program(exe, static_cast<size_t>(length));
    // For "/b/tests/prog" the directory is "/b/tests" and the parent "/b". A program in "/tests"
    // leaves the parent empty and is refused, as the root would have to be covered.
    const std::string directory = program.substr(0, program.rfind('/'));
    const std::string parent = directory.substr(0, directory.rfind('/'));
    if (parent.empty())
        return "the program's directory " + directory + " has no parent to cover";
    // One missing name is enough to cover the whole parent, because creating it directly would
    // change the build tree. When all exist, each simply gets a tmpfs on top.
    bool allThere = true;
    for (const std::string &name : names) {
        struct stat info {};
        allThere = allThere && stat((parent + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    if (!allThere) {
        // The program's directory, and the checkout or build where they lie in
        // the covered parent, shortest first so a nested one comes back with its
        // outer one.
        std::vector<std::string> dirs{directory, sourceDir(), binaryDir()};
        std::sort(dirs.begin(), dirs.end(),
                  [](const std::string &a, const std::string &b) { return a.size() < b.size(); });
        std::vector<KeptDirectory> kept;
        for (const std::string &dir : dirs) {
            // Covered here means that nothing needs keeping: the directory lies outside the
            // parent, or is the same as or inside one already kept. With the parent "/b",
            // "/b/tests" is kept and "/b/tests/x" is not.
            bool covered = !isUnder(dir, parent);
            for (const KeptDirectory &k : kept)
                covered = covered || dir == k.path || isUnder(dir, k.path);
            if (!covered)
                kept.push_back({dir, open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)});
        }
        if (mount("tmpfs", parent.c_str(), "tmpfs", 0, "mode=0755") != 0)
            return errnoText("mount tmpfs on " + parent);
        const std::string error = bindBack(kept);
        if (!error.empty())
            return error;
    }
    for (const std::string &name : names) {
        const std::string path = parent + "/" + name;
        if (!allThere && mkdir(path.c_str(), 0755) != 0)
            return errnoText("mkdir " + path);
        if (allThere && mount("tmpfs", path.c_str(), "tmpfs", 0, "mode=0755") != 0)
            return errnoText("mount tmpfs on " + path);
    }
    return {};
}

} // namespace zuvtest
