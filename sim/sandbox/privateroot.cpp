#include "privateroot.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sandbox {

namespace {

// The namespace's scratch tmpfs (over the host's /tmp, which the namespace
// does not see again): the overlays' upper and work directories and the new
// root's mount point. It goes with the old root once the new one is entered.
constexpr const char *kScratch = "/tmp";
constexpr const char *kNewRoot = "/tmp/root";
// A host mount of a single file is copied into the root up to this size.
constexpr off_t kLargestCopiedFile = 1 << 20;

std::string errnoText(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

bool isAtOrUnder(const std::string &path, const std::string &dir)
{
    if (dir == "/")
        return true;
    return path.compare(0, dir.size(), dir) == 0 && (path.size() == dir.size() || path[dir.size()] == '/');
}

std::string makeDirectories(const std::string &path)
{
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return errnoText("mkdir " + part);
        if (slash == std::string::npos)
            return {};
    }
}

bool sameDirectory(const std::string &a, const std::string &b)
{
    struct stat one {}, two {};
    return stat(a.c_str(), &one) == 0 && stat(b.c_str(), &two) == 0 && one.st_dev == two.st_dev &&
           one.st_ino == two.st_ino;
}

// A field of /proc/self/mountinfo: blanks, tabs, line breaks and backslashes
// come as three octal digits after a backslash.
std::string unescape(const std::string &field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::all_of(field.begin() + long(i) + 1, field.begin() + long(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            out += char(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The mount points of this namespace, each once, parents first.
std::vector<std::string> mountPoints()
{
    std::vector<std::string> points;
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (fields >> id >> parent >> device >> root >> point)
            points.push_back(unescape(point));
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

// PATH as the new root will show it, before the root is entered: an absolute
// link on the way (/var/run to /run, say) is followed on the host, whose "/"
// the new root shows; below a path made a fresh tmpfs before it (RAW, as
// RESOLVED) nothing of the host's is there.
std::string resolveOnHost(const std::string &path, const std::vector<std::string> &raw,
                          const std::vector<std::string> &resolved)
{
    size_t below = raw.size();
    for (size_t i = 0; i < raw.size(); ++i) {
        if (path != raw[i] && isAtOrUnder(path, raw[i]) && (below == raw.size() || raw[i].size() > raw[below].size()))
            below = i;
    }
    if (below < raw.size())
        return resolved[below] + path.substr(raw[below].size());
    for (size_t slash = path.size(); slash != std::string::npos && slash > 0; slash = path.rfind('/', slash - 1)) {
        char real[PATH_MAX];
        if (realpath(path.substr(0, slash).c_str(), real))
            return std::string(real) + path.substr(slash);
    }
    return path;
}

std::string copyFile(const std::string &from, const std::string &to, mode_t mode)
{
    std::ifstream in(from, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (!in.good() && !in.eof())
        return "cannot read " + from;
    const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode & 07777);
    if (fd < 0)
        return errnoText("open " + to);
    const std::string text = content.str();
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    const bool closed = close(fd) == 0;
    return written && closed ? std::string() : "cannot write " + to;
}

std::string bindReadOnly(const std::string &from, const std::string &to)
{
    if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return errnoText("bind " + from);
    if (mount(nullptr, to.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return errnoText("make " + to + " read-only");
    return {};
}

// An overlay over LOWER at TARGET whose upper layer lives in DIR.
bool mountOverlay(const std::string &lower, const std::string &dir, const std::string &target)
{
    // The overlay's option syntax has no room for these in a layer's path.
    if (lower.find_first_of(",:\\") != std::string::npos)
        return false;
    const std::string upper = dir + "/upper", work = dir + "/work";
    if (!makeDirectories(upper).empty() || !makeDirectories(work).empty())
        return false;
    const std::string options = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
    return mount("overlay", target.c_str(), "overlay", 0, options.c_str()) == 0;
}

} // namespace

void PrivateRoot::addTmpfs(const std::string &path)
{
    m_tmpfs.push_back(path);
}

void PrivateRoot::keep(const std::string &path)
{
    m_kept.push_back({path, {}, -1});
}

std::string PrivateRoot::enter()
{
    // Nothing mounted here may propagate back to the host.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return errnoText("make / private");
    char cwd[PATH_MAX];
    const std::string workingDirectory = getcwd(cwd, sizeof cwd) ? cwd : "/";
    std::vector<std::string> raw, resolved;
    for (const std::string &path : m_tmpfs) {
        resolved.push_back(resolveOnHost(path, raw, resolved));
        raw.push_back(path);
    }
    m_tmpfs = resolved;
    std::string error = openKept();
    const std::vector<std::string> mounts = mountPoints();
    if (error.empty() && mount("tmpfs", kScratch, "tmpfs", 0, "mode=0700") != 0)
        error = errnoText(std::string("mount tmpfs on ") + kScratch);
    if (error.empty())
        error = mountRoot();
    if (error.empty())
        error = mountHostMounts(mounts);
    if (error.empty())
        error = mountSystem();
    if (error.empty())
        error = mountTmpfsPaths();
    if (error.empty())
        error = bindKept();
    if (error.empty())
        error = switchRoot();
    if (error.empty())
        error = writeRecords();
    for (Kept &kept : m_kept) {
        if (kept.fd >= 0)
            close(kept.fd);
        kept.fd = -1;
    }
    if (!error.empty())
        return error;
    if (chdir(workingDirectory.c_str()) != 0 && chdir("/") != 0)
        return errnoText("chdir /");
    return {};
}

// The kept directories are opened before anything covers them (a checkout
// under /tmp, say).
std::string PrivateRoot::openKept()
{
    for (Kept &kept : m_kept) {
        char resolved[PATH_MAX];
        if (kept.path.empty() || kept.path[0] != '/' || !realpath(kept.path.c_str(), resolved))
            return errnoText("resolve " + kept.path);
        kept.physical = resolved;
        kept.fd = open(resolved, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (kept.fd < 0)
            return errnoText("open " + kept.physical);
    }
    // Shortest first: a tree inside another comes with it.
    std::sort(m_kept.begin(), m_kept.end(),
              [](const Kept &a, const Kept &b) { return a.physical.size() < b.physical.size(); });
    return {};
}

std::string PrivateRoot::mountRoot()
{
    const std::string root = kNewRoot;
    if (mkdir(root.c_str(), 0755) != 0)
        return errnoText("mkdir " + root);
    if (mountOverlay("/", std::string(kScratch) + "/root-layer", root)) {
        m_mode = "overlay";
        return {};
    }
    // Read-only: the mount points the root lacks are made on the host first,
    // empty, as mount points for the paths below.
    m_mode = "read-only";
    if (mount("/", root.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return errnoText("bind /");
    for (const std::string &path : m_tmpfs) {
        bool inTmpfs = false;
        for (const std::string &other : m_tmpfs)
            inTmpfs = inTmpfs || (other != path && isAtOrUnder(path, other));
        const std::string error = inTmpfs ? std::string() : makeDirectories(root + path);
        if (!error.empty())
            return error;
    }
    if (mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return errnoText("make the root read-only");
    return {};
}

// The host's other mounts, which an overlay of "/" alone would show as the
// empty directories beneath them; those of the system, the tmpfs paths and the
// kept trees come separately.
std::string PrivateRoot::mountHostMounts(const std::vector<std::string> &mounts)
{
    int index = 0;
    for (const std::string &path : mounts) {
        if (path == "/" || isAtOrUnder(path, "/proc") || isAtOrUnder(path, "/sys") || isAtOrUnder(path, "/dev") ||
            covered(path))
            continue;
        const std::string error = mountHostMount(path, ++index);
        if (!error.empty())
            return error;
    }
    return {};
}

std::string PrivateRoot::mountHostMount(const std::string &path, int index)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return {}; // beneath another mount, out of sight already
    const std::string target = kNewRoot + path;
    if (S_ISDIR(info.st_mode)) {
        const std::string error = makeDirectories(target);
        if (!error.empty())
            return error;
        const std::string layer = std::string(kScratch) + "/layer" + std::to_string(index);
        if (m_mode == "overlay" && mountOverlay(path, layer, target))
            return {};
        return bindReadOnly(path, target);
    }
    if (S_ISREG(info.st_mode) && info.st_size <= kLargestCopiedFile && m_mode == "overlay" &&
        copyFile(path, target, info.st_mode).empty())
        return {};
    return bindReadOnly(path, target);
}

bool PrivateRoot::covered(const std::string &path) const
{
    for (const std::string &tmpfs : m_tmpfs) {
        if (isAtOrUnder(path, tmpfs))
            return true;
    }
    for (const Kept &kept : m_kept) {
        if (isAtOrUnder(path, kept.physical))
            return true;
    }
    return false;
}

// A /proc of the namespace's own (of its process namespace where it has one),
// the host's /sys read-only, its /dev with a /dev/shm of the namespace's own.
std::string PrivateRoot::mountSystem()
{
    const std::string root = kNewRoot;
    if (mount("proc", (root + "/proc").c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        return errnoText("mount /proc");
    struct stat info {};
    if (stat("/sys", &info) == 0) {
        const std::string error = bindReadOnly("/sys", root + "/sys");
        if (!error.empty())
            return error;
    }
    if (mount("/dev", (root + "/dev").c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return errnoText("bind /dev");
    if (stat("/dev/shm", &info) == 0 &&
        mount("tmpfs", (root + "/dev/shm").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        return errnoText("mount tmpfs on /dev/shm");
    return {};
}

std::string PrivateRoot::mountTmpfsPaths()
{
    for (const std::string &path : m_tmpfs) {
        const std::string target = kNewRoot + path;
        const std::string error = makeDirectories(target);
        if (!error.empty())
            return error;
        if (mount("tmpfs", target.c_str(), "tmpfs", 0, "mode=0755") != 0)
            return errnoText("mount tmpfs on " + path);
        if (path == "/tmp" && chmod(target.c_str(), 01777) != 0)
            return errnoText("chmod /tmp");
    }
    return {};
}

// Bound while the host's tree is still attached (a mount can only be bound
// from this namespace's own tree), each at its path without symbolic links.
std::string PrivateRoot::bindKept()
{
    for (const Kept &kept : m_kept) {
        const std::string target = kNewRoot + kept.physical;
        const std::string source = "/proc/self/fd/" + std::to_string(kept.fd);
        if (sameDirectory(source, target))
            continue; // inside a tree bound before it
        std::string error = makeDirectories(target);
        if (!error.empty())
            return error;
        if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            return errnoText("bind " + kept.physical);
    }
    return {};
}

// Into the new root; the old one is let go with every mount below it. Then
// the kept trees' own paths, where a symbolic link on the host led to them
// and the new root does not (a link under /tmp, say).
std::string PrivateRoot::switchRoot()
{
    if (chdir(kNewRoot) != 0)
        return errnoText(std::string("chdir ") + kNewRoot);
    if (syscall(SYS_pivot_root, ".", ".") != 0)
        return errnoText("pivot_root");
    if (umount2(".", MNT_DETACH) != 0)
        return errnoText("detach the old root");
    if (chdir("/") != 0)
        return errnoText("chdir /");
    for (const Kept &kept : m_kept) {
        if (sameDirectory(kept.path, kept.physical))
            continue;
        const std::string error = makeDirectories(kept.path);
        if (!error.empty())
            return error;
        if (mount(kept.physical.c_str(), kept.path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            return errnoText("bind " + kept.path);
    }
    return {};
}

std::string PrivateRoot::writeRecords()
{
    if (mkdir("/var/vqz", 0755) != 0 && errno != EEXIST)
        return errnoText("mkdir /var/vqz");
    std::vector<std::string> lines;
    for (const Kept &kept : m_kept) {
        lines.push_back(kept.path);
        lines.push_back(kept.physical);
    }
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    std::ofstream record(kKeptRecord, std::ios::trunc);
    for (const std::string &line : lines)
        record << line << "\n";
    std::ofstream mode(kModeRecord, std::ios::trunc);
    mode << m_mode << "\n";
    record.close();
    mode.close();
    return record && mode ? std::string() : std::string("cannot write the sandbox's records in /var/vqz");
}

} // namespace sandbox
