// A read-only FUSE mount of one directory's top-level files, named as its
// maker likes (a source of "/dev/sdc1" is a text like any other).
#define FUSE_USE_VERSION 31
#include "mirror.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qmxsim {

namespace {

// Set once by runMirror before the loop starts; the callbacks read it and never change it.
std::string g_source;

// "/NAME" of a top-level file, or the root; nothing deeper.
bool sourcePath(const char *path, std::string *out)
{
    const std::string name = path;
    if (name == "/") {
        *out = g_source;
        return true;
    }
    // Takes "/a" and gives SOURCE plus "/a"; refuses an empty name, and "/a/b" because of its
    // second slash.
    if (name.size() < 2 || name.find('/', 1) != std::string::npos)
        return false;
    *out = g_source + name;
    return true;
}

int mirrorGetattr(const char *path, struct stat *st, fuse_file_info *)
{
    std::string real;
    if (!sourcePath(path, &real))
        return -ENOENT;
    if (lstat(real.c_str(), st) != 0)
        return -errno;
    // The root is let through although it is a directory. lstat does not follow links, so a
    // symbolic link counts as absent even when it points to a regular file.
    if (std::strcmp(path, "/") != 0 && !S_ISREG(st->st_mode))
        return -ENOENT;
    // Clears the three write bits: 0644 shows as 0444.
    st->st_mode &= ~mode_t(0222);
    return 0;
}

int mirrorReaddir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *, fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0)
        return -ENOTDIR;
    DIR *dir = opendir(g_source.c_str());
    if (!dir)
        return -errno;
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags(0));
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags(0));
    // Lists a name on the same lstat test that mirrorGetattr uses, so what is listed can also be
    // looked up.
    while (dirent *entry = readdir(dir)) {
        struct stat st {};
        const std::string real = g_source + "/" + entry->d_name;
        if (lstat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            fill(buffer, entry->d_name, nullptr, 0, fuse_fill_dir_flags(0));
    }
    closedir(dir);
    return 0;
}

int mirrorOpen(const char *path, fuse_file_info *fi)
{
    std::string real;
    if ((fi->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    if (!sourcePath(path, &real))
        return -ENOENT;
    // O_NOFOLLOW makes open fail on a link, which matters here because this path makes no lstat
    // test of its own. The descriptor travels in fi->fh to mirrorRead and is closed by
    // mirrorRelease.
    const int fd = open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    fi->fh = uint64_t(fd);
    return 0;
}

int mirrorRead(const char *, char *buffer, size_t size, off_t offset, fuse_file_info *fi)
{
    // pread takes the offset itself, so reads in any order on one descriptor do not disturb each
    // other. At the end of the file it gives 0.
    const ssize_t n = pread(int(fi->fh), buffer, size, offset);
    return n < 0 ? -errno : int(n);
}

int mirrorRelease(const char *, fuse_file_info *fi)
{
    close(int(fi->fh));
    return 0;
}

} // namespace

int runMirror(int argc, char **argv)
{
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: qmxsim mirror SOURCE DIR [FSNAME]\n");
        return 2;
    }
    g_source = argv[2];
    const std::string fsname = std::string("fsname=") + (argc == 5 ? argv[4] : "qmxsim-mirror");
    fuse_operations ops{};
    ops.getattr = mirrorGetattr;
    ops.readdir = mirrorReaddir;
    ops.open = mirrorOpen;
    ops.read = mirrorRead;
    ops.release = mirrorRelease;
    char *fuseArgv[] = {argv[0], const_cast<char *>("-o"), const_cast<char *>(fsname.c_str()), nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, fuseArgv);
    fuse *fs = fuse_new(&args, &ops, sizeof ops, nullptr);
    if (!fs || fuse_mount(fs, argv[3]) != 0) {
        std::fprintf(stderr, "qmxsim mirror: cannot mount %s\n", argv[3]);
        if (fs)
            fuse_destroy(fs);
        return 1;
    }
    // The caller goes on once the mount is there.
    if (fuse_daemonize(0) != 0)
        return 1;
    const int result = fuse_loop(fs);
    fuse_unmount(fs);
    fuse_destroy(fs);
    return result == 0 ? 0 : 1;
}

} // namespace qmxsim
