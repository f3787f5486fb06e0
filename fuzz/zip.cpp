// Zip extraction over arbitrary archive bytes: never crashes, never writes
// outside the target, never leaves a symbolic link behind, and a failed
// extraction leaves the target empty.
#include "global.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int removeEntry(const char *path, const struct stat *, int, struct FTW *) { return ::remove(path); }

int g_found = 0;
int countEntry(const char *, const struct stat *, int, struct FTW *level)
{
    g_found += level->level > 0 ? 1 : 0;
    return 0;
}

int refuseLinks(const char *path, const struct stat *info, int type, struct FTW *)
{
    if (type == FTW_SL || S_ISLNK(info->st_mode)) {
        std::fprintf(stderr, "symbolic link left at %s\n", path);
        std::abort();
    }
    return 0;
}

// Kept apart from scratch()'s own static, which is gone when atexit runs.
std::string g_scratch;

const std::string &scratch()
{
    static const std::string path = [] {
        const char *base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/fuzzzip.XXXXXX";
        if (!mkdtemp(templ.data()))
            std::abort();
        g_scratch = templ;
        std::atexit([] { ::rmdir(g_scratch.c_str()); });
        return templ;
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string archive = scratch() + "/in.zip";
    const std::string target = scratch() + "/out/target";
    FILE *file = std::fopen(archive.c_str(), "wb");
    if (!file)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
    const int result = CGlobal::extractZipFile(QString::fromStdString(archive), QString::fromStdString(target));
    g_found = 0;
    if (result != 0 && nftw(target.c_str(), countEntry, 16, FTW_PHYS) == 0 && g_found != 0) {
        std::fprintf(stderr, "a failed extraction left %d entries\n", g_found);
        std::abort();
    }
    // Only the target may have appeared beside the archive.
    struct stat info {};
    if (::lstat((scratch() + "/out").c_str(), &info) == 0) {
        nftw((scratch() + "/out").c_str(), refuseLinks, 16, FTW_PHYS);
        const std::string escaped = scratch() + "/out/evil.txt";
        if (::lstat(escaped.c_str(), &info) == 0 || ::lstat("/tmp/evil.txt", &info) == 0)
            std::abort();
        nftw((scratch() + "/out").c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    ::unlink(archive.c_str());
    return 0;
}
