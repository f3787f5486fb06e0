// The stage's tree copy (CGlobal::copyDirectoryTree, recursive, files made
// executable, no time-out) of an update-manager-sized tree: three 100 MiB
// programs and three hundred 16 KiB files in a few directories, beside
// "cp -r" of the same tree in the same run. Each iteration copies into a
// fresh destination, removed outside the timing; the source stays in the
// page cache for both sides alike.
#include "global.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

int removeEntry(const char *path, const struct stat *, int, struct FTW *) { return ::remove(path); }

void removeTree(const std::string &path) { nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

void shell(const std::string &command)
{
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "set-up failed: %s\n", command.c_str());
        std::exit(1);
    }
}

std::string g_scratch;

const std::string &sourceTree()
{
    static const std::string tree = [] {
        const char *base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/var/tmp") + "/benchcopytree.XXXXXX";
        if (!mkdtemp(templ.data()))
            std::exit(1);
        g_scratch = templ;
        std::atexit([] { removeTree(g_scratch); });
        const std::string src = templ + "/src";
        shell("mkdir -p " + src + "/x64/rest " + src + "/x64/kvardriver " + src + "/assets");
        for (int i = 0; i < 3; ++i)
            shell("head -c 100M /dev/urandom > " + src + "/x64/program" + std::to_string(i));
        shell("head -c 3M /dev/urandom | split -b 16k -a 3 - " + src + "/assets/part");
        shell("head -c 1600k /dev/urandom | split -b 16k -a 3 - " + src + "/x64/rest/part");
        // Read once so both sides start from a warm cache.
        shell("cat " + src + "/x64/program* > /dev/null");
        return src;
    }();
    return tree;
}

std::string destination() { return g_scratch + "/dst"; }

bool copyWithCp(const std::string &from, const std::string &to)
{
    const char *argv[] = {"/bin/cp", "-r", from.c_str(), to.c_str(), nullptr};
    pid_t pid = 0;
    int status = 0;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ) == 0 &&
           waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_CopyDirectoryTree(benchmark::State &state)
{
    const QString from = QString::fromStdString(sourceTree());
    const QString to = QString::fromStdString(destination());
    for (auto _ : state) {
        state.PauseTiming();
        removeTree(destination());
        state.ResumeTiming();
        if (!CGlobal::copyDirectoryTree(from, to, QStringList(), true, true, false, QStringList(), 0))
            state.SkipWithError("copy failed");
    }
    removeTree(destination());
}
BENCHMARK(BM_CopyDirectoryTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CpR(benchmark::State &state)
{
    const std::string from = sourceTree();
    for (auto _ : state) {
        state.PauseTiming();
        removeTree(destination());
        state.ResumeTiming();
        if (!copyWithCp(from, destination()))
            state.SkipWithError("cp -r failed");
    }
    removeTree(destination());
}
BENCHMARK(BM_CpR)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
