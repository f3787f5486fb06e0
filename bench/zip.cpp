// Zip extraction of a 200 MB archive (three large and many small entries),
// beside the unzip tool on the same archive in the same run. Counters give the
// peak resident memory of the extraction, which must not grow with the largest
// entry: a second archive whose largest entry is 8 times smaller peaks the same.
#include "global.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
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

struct Archives
{
    std::string dir;
    std::string bigEntries;    // 3 x 70 MB + 3000 x 16 KB
    std::string smallEntries;  // 3 x 9 MB + 3000 x 16 KB
};

// Base64 of random bytes: deflate gets it to about three quarters, like real
// firmware bundles that hold already-compressed images.
void makeArchive(const std::string &dir, const std::string &name, int largeMegabytes)
{
    const std::string src = dir + "/src-" + name;
    shell("mkdir -p " + src + "/small");
    for (int i = 0; i < 3; ++i)
        shell("head -c " + std::to_string(largeMegabytes * 3 / 4) + "M /dev/urandom | base64 -w 76 > " +
              src + "/large" + std::to_string(i) + ".bin");
    shell("head -c 36M /dev/urandom | base64 -w 76 | split -b 16k -a 4 - " + src + "/small/part");
    shell("cd " + src + " && zip -q -1 -r " + dir + "/" + name + " .");
    removeTree(src);
}

// Kept apart from the archives' own static, which is gone when atexit runs.
std::string g_scratch;

const Archives &archives()
{
    static const Archives made = [] {
        const char *base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/benchzip.XXXXXX";
        if (!mkdtemp(templ.data()))
            std::exit(1);
        Archives a;
        a.dir = templ;
        makeArchive(a.dir, "big.zip", 70);
        makeArchive(a.dir, "small.zip", 9);
        a.bigEntries = a.dir + "/big.zip";
        a.smallEntries = a.dir + "/small.zip";
        g_scratch = a.dir;
        std::atexit([] { removeTree(g_scratch); });
        return a;
    }();
    return made;
}

const std::string &archiveFor(const benchmark::State &state)
{
    return state.range(0) == 0 ? archives().bigEntries : archives().smallEntries;
}

// The peak resident set of this process since the last reset, in MiB.
void resetPeakMemory()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

double peakMemoryMiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

void BM_ExtractZipFile(benchmark::State &state)
{
    const std::string archive = archiveFor(state);
    const std::string out = archives().dir + "/out";
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        removeTree(out);
        resetPeakMemory();
        state.ResumeTiming();
        if (CGlobal::extractZipFile(QString::fromStdString(archive), QString::fromStdString(out)) != 0)
            state.SkipWithError("extraction failed");
        state.PauseTiming();
        peak = std::max(peak, peakMemoryMiB());
        state.ResumeTiming();
    }
    removeTree(out);
    state.counters["peak_MiB"] = peak;
}

void BM_UnzipTool(benchmark::State &state)
{
    const std::string archive = archiveFor(state);
    const std::string out = archives().dir + "/out";
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        removeTree(out);
        state.ResumeTiming();
        const char *argv[] = {"unzip", "-q", "-o", archive.c_str(), "-d", out.c_str(), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "unzip", nullptr, nullptr, const_cast<char **>(argv), environ) != 0) {
            state.SkipWithError("unzip did not start");
            break;
        }
        int status = 0;
        struct rusage usage {};
        wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("unzip failed");
        peak = std::max(peak, usage.ru_maxrss / 1024.0);
    }
    removeTree(out);
    state.counters["peak_MiB"] = peak;
}

BENCHMARK(BM_ExtractZipFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UnzipTool)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
