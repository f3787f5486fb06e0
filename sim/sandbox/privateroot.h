#pragma once
// A root file system of the mount namespace's own: an overlay of the host's
// "/" whose upper layer lies on a tmpfs of the namespace, entered with
// pivot_root, so nothing written outside the trees bound in reaches the host.
// Into it come a fresh /proc, the host's /sys (read-only) and /dev (with a
// /dev/shm of its own), the host's other mounts as overlays of their own (a
// file mount as a private copy), a fresh tmpfs over each given path, and the
// kept directories bound back from the host, where writes do reach it. Where
// the kernel refuses the overlay (an overlay on an overlay on an overlay, say),
// the host's "/" is bound in read-only instead: writes outside the tmpfs paths
// and the kept trees then fail instead of landing anywhere.
//
//     sandbox::PrivateRoot root;
//     root.addTmpfs("/tmp");
//     root.keep("/work/zuv");
//     std::string error = root.enter();   // in a fresh mount namespace, one thread
//
// Inside, /var/vqz/sandbox-kept lists the kept directories one a line (each at
// its own path and at its path without symbolic links), and
// /var/vqz/sandbox-root says "overlay" or "read-only".
#include <string>
#include <vector>

namespace sandbox {

class PrivateRoot
{
public:
    // A fresh tmpfs (0755) over PATH, made where missing; parents before the
    // paths below them.
    void addTmpfs(const std::string &path);
    // A host directory bound back at its own path, and at the path without
    // symbolic links where that differs.
    void keep(const std::string &path);
    // Builds the root and enters it; the working directory stays where it was
    // when that is still there, else "/". Returns "" or the reason it failed.
    std::string enter();
    // "overlay" or "read-only", once entered.
    const std::string &mode() const { return m_mode; }

    static constexpr const char *kKeptRecord = "/var/vqz/sandbox-kept";
    static constexpr const char *kModeRecord = "/var/vqz/sandbox-root";

private:
    struct Kept {
        std::string path;
        std::string physical;
        int fd;
    };

    std::string openKept();
    std::string mountRoot();
    std::string mountHostMounts(const std::vector<std::string> &mounts);
    std::string mountHostMount(const std::string &path, int index);
    std::string mountSystem();
    std::string mountTmpfsPaths();
    std::string switchRoot();
    std::string bindKept();
    std::string writeRecords();
    bool covered(const std::string &path) const;

    std::vector<std::string> m_tmpfs;
    std::vector<Kept> m_kept;
    std::string m_mode;
};

} // namespace sandbox
