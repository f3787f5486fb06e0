// A whole "zuv -version" run, from exec to exit status, against a C program
// that only execs and exits, each a fresh process started the same way. Run it
// inside the sandbox, where the program is installed at its place:
//   sim/zuv-sandbox --build build/release --no-sim -- build/release/bench/bench_startup
// Both are timed on the wall clock (the children's time is not this process's
// CPU time), so their names end in /real_time: BM_ZuvVersion/real_time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

const char kProgram[] = "/opt/zuv/bin/zuv";

// Output to /dev/null; the exit status of the child.
int runOnce(const char *program, char *const argv[])
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

void BM_ZuvVersion(benchmark::State &state)
{
    char program[] = "zuv";
    char keyword[] = "-version";
    char *argv[] = {program, keyword, nullptr};
    for (auto _ : state) {
        if (runOnce(kProgram, argv) != 0) {
            state.SkipWithError("zuv -version failed: run this inside sim/zuv-sandbox");
            return;
        }
    }
}
BENCHMARK(BM_ZuvVersion)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExecOnly(benchmark::State &state)
{
    static const std::string baseline = ZUV_BINARY_DIR "/bench/bench_startup_baseline";
    char program[] = "baseline";
    char *argv[] = {program, nullptr};
    for (auto _ : state) {
        if (runOnce(baseline.c_str(), argv) != 0) {
            state.SkipWithError("the baseline program did not run");
            return;
        }
    }
}
BENCHMARK(BM_ExecOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
