// Zip extraction of a 200 MB archive (three large and many small entries),
// beside the unzip tool on the same archive in the same run. Counters give the
// peak resident memory of the extraction, which must not grow with the largest
// entry: a second archive whose largest entry is 8 times smaller peaks the same.
//
// Both sides run in a fresh process each time, so neither is charged this
// process's size, and both peaks are measured the same way: the whole peak
// resident set of the child as /usr/bin/time reports it. The extractor is this
// program started again as a child ("--extract-child ARCHIVE DIR"); it prints
// what it held resident before extracting (a binary with Qt loaded), kept as
// base_MiB beside the peak.
#include "global.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

// This process's peak resident set so far, in KiB (it starts afresh at exec).
long peakKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// Runs argv to its end; its standard output, if wanted, into *out. True when it exits 0.
bool runChild(const char *const *argv, std::string *out)
{
    int pipeFds[2] = {-1, -1};
    if (out && pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out) {
        ::close(pipeFds[1]);
        char buffer[256];
        for (ssize_t n; spawned == 0 && (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            out->append(buffer, size_t(n));
        ::close(pipeFds[0]);
    }
    int status = 0;
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The child's command under /usr/bin/time, which writes its whole peak (KiB) to peakFile.
std::vector<const char *> timed(const std::string &peakFile, std::initializer_list<const char *> command)
{
    std::vector<const char *> argv = {"/usr/bin/time", "-f", "%M", "-o", peakFile.c_str()};
    argv.insert(argv.end(), command.begin(), command.end());
    argv.push_back(nullptr);
    return argv;
}

long peakOf(const std::string &peakFile)
{
    long kib = 0;
    std::ifstream(peakFile) >> kib;
    return kib;
}

void BM_ExtractZipFile(benchmark::State &state)
{
    const std::string archive = archiveFor(state);
    const std::string out = archives().dir + "/out";
    const std::string peakFile = archives().dir + "/extract-peak";
    // Resolved here: under /usr/bin/time, /proc/self would be the timer.
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        state.SkipWithError("cannot find this program");
        return;
    }
    self[length] = '\0';
    const std::vector<const char *> argv = timed(peakFile, {self, "--extract-child", archive.c_str(), out.c_str()});
    long base = 0, peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        removeTree(out);
        state.ResumeTiming();
        std::string report;
        long childBase = 0;
        if (!runChild(argv.data(), &report) || std::sscanf(report.c_str(), "%ld", &childBase) != 1) {
            state.SkipWithError("extraction failed (or /usr/bin/time is missing)");
            break;
        }
        state.PauseTiming();
        peak = std::max(peak, peakOf(peakFile));
        base = std::max(base, childBase);
        state.ResumeTiming();
    }
    removeTree(out);
    state.counters["peak_MiB"] = double(peak) / 1024.0;
    state.counters["base_MiB"] = double(base) / 1024.0;
}

void BM_UnzipTool(benchmark::State &state)
{
    const std::string archive = archiveFor(state);
    const std::string out = archives().dir + "/out";
    const std::string peakFile = archives().dir + "/unzip-peak";
    const std::vector<const char *> argv = timed(peakFile, {"unzip", "-q", "-o", archive.c_str(), "-d", out.c_str()});
    long peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        removeTree(out);
        state.ResumeTiming();
        if (!runChild(argv.data(), nullptr)) {
            state.SkipWithError("unzip failed (or /usr/bin/time is missing)");
            break;
        }
        state.PauseTiming();
        peak = std::max(peak, peakOf(peakFile));
        state.ResumeTiming();
    }
    removeTree(out);
    state.counters["peak_MiB"] = double(peak) / 1024.0;
}

BENCHMARK(BM_ExtractZipFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UnzipTool)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The child: extracts once and prints what it held resident before, in KiB.
int extractChild(const char *archive, const char *destination)
{
    const long base = peakKiB();
    if (CGlobal::extractZipFile(QString::fromUtf8(archive), QString::fromUtf8(destination)) != 0)
        return 1;
    std::printf("%ld\n", base);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--extract-child") == 0)
        return extractChild(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
