// The stage of a baseline of N components (N = 10 and 100), run in-process
// as the factory builds it, in a private namespace against the simulated
// processor (the baseline's image served over loopback HTTP and inserted as
// the virtual DVD) and the stand-in update manager, with the application's
// wait and the sleep set to no wait: the new layout, where Drav selects all
// N components of 1 MiB and each is copied with its signature file and
// configuration folder, and the older layout without catalogue, where the
// whole baseline is copied and verified (its component size below). Beside
// it, "cp" of the same N files into a fresh directory followed by "sync -f"
// of it (the stage syncs each file it copies) in the same run. The staging
// directory is emptied outside the timing, as the copy's destination is.
// Root only (mount namespace, loop devices). Each benchmark's "count" counter
// is its N, so ratio.py gives the cost per component (between N = 10 and
// 100) and the fixed cost of each layout, and the stage's cost per component
// against the copy's:
//
//     S=build/release/bench/bench_stagecomponents
//     N10=BM_StageNew/10/iterations:3/real_time N100=BM_StageNew/100/iterations:3/real_time
//     C10=BM_CpSync/1/10/iterations:3/real_time C100=BM_CpSync/1/100/iterations:3/real_time
//     bench/ratio.py --runs 3 --reps 3 $N10..$N100 $N10..$N100@fixed $N10..$N100/$C10..$C100 -- $S
//
// and the same with BM_StageOld and BM_CpSync/0/N for the older layout.
#include "dwotoolsapplication.h"
#include "global.h"

#include "support/baseline.h"
#include "support/fakedrav.h"
#include "support/sandbox.h"
#include "support/stagesim.h"
#include "support/tempdir.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace zuvbenchstage {

const int kMiB = 1048576;

// The new layout's components are vnpak packages of 1 MiB (the builder makes
// them sparse files; the image holds their bytes, and cp is told to write
// them too). The older layout copies by name pattern, which takes rpm
// packages only, and the builder cannot give a signed rpm package a size:
// its components are rpm packages of the builder's own size.
const char *extension(bool newLayout) { return newLayout ? "vnpak" : "rpm"; }

std::string description(bool newLayout, int count)
{
    std::string components;
    std::string needs;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "c%03d.%s", i, extension(newLayout));
        components += std::string(i ? "," : "") + "{\"file\": \"" + name + "\"" +
                      (newLayout ? ", \"size\": " + std::to_string(kMiB) + ", \"conf\": true" : std::string()) + "}";
        needs += std::string(i ? "," : "") + "{\"filename\": \"" + name +
                 "\", \"name\": \"Component\", \"version\": \"1.0\", \"type\": \"Software\", \"reboot\": \"No\"}";
    }
    return std::string("{\"layout\": \"") + (newLayout ? "new" : "old") + "\", \"components\": [" + components +
           "], \"answers\": {\"stage\": {\"needs\": [" + needs + "]}}}";
}

class StageRun : public zuvtest::StageSim
{
public:
    void TestBody() override {}
    static void startSimulator() { SetUpTestSuite(); }
    static void stopSimulator() { TearDownTestSuite(); }

    bool open()
    {
        SetUp();
        if (CGlobal::loadOpenSSLLibrary() != 0)
            return false;
        zuvtest::installAnchor("/opt/zuv/data");
        zuvtest::acceptMakerKey();
        g_applicationDirectory = QDir(QStringLiteral("/opt/zuv/bin"));
        m_meta->setInteger("Settings", "StageRetryCount", 0);
        return true;
    }
    void close() { TearDown(); }

    struct Baseline
    {
        std::string components; // their directory on the medium, empty when not built
        std::string url;
        std::string scenario;
    };
    // The baseline built and served.
    Baseline prepare(bool newLayout, int count)
    {
        zuvtest::BuiltBaseline built = zuvtest::buildBaseline(description(newLayout, count));
        if (!built.isValid())
            return Baseline();
        return Baseline{built.packageRoot(),
                        serve(built, std::string(newLayout ? "new-" : "old-") + std::to_string(count) + ".iso"),
                        built.answer("scenario")};
    }
    void use(const Baseline &baseline)
    {
        m_drav.useScenarioFile(baseline.scenario);
        m_url = baseline.url;
    }
    int stageOnce()
    {
        m_meta->setString("Settings", "RequestStatus", "Pending");
        m_meta->setString("Settings", "UriBaseline", QString::fromStdString(m_url));
        m_console.clear();
        return stage(&m_console);
    }
    const std::string &console() const { return m_console; }
    static void emptyStaging() { zuvtest::runShell("rm -rf " + kStaging); }
    static int stagedCount(const char *pattern)
    {
        return QDir(QString::fromStdString(kStaging)).entryList({QLatin1String(pattern)}, QDir::Files).size();
    }

private:
    zuvtest::FakeDrav m_drav;
    std::string m_url;
    std::string m_console;
};

std::unique_ptr<StageRun> g_run;
std::map<std::string, StageRun::Baseline> g_built;

// Built once per layout and count.
const StageRun::Baseline &built(bool newLayout, int count)
{
    const std::string key = std::string(newLayout ? "new" : "old") + std::to_string(count);
    auto it = g_built.find(key);
    if (it == g_built.end())
        it = g_built.emplace(key, g_run->prepare(newLayout, count)).first;
    return it->second;
}

void stageBenchmark(benchmark::State &state, bool newLayout)
{
    const int count = int(state.range(0));
    const StageRun::Baseline &baseline = built(newLayout, count);
    if (baseline.components.empty()) {
        state.SkipWithError("baseline not built");
        return;
    }
    g_run->use(baseline);
    for (auto _ : state) {
        state.PauseTiming();
        StageRun::emptyStaging();
        state.ResumeTiming();
        const int result = g_run->stageOnce();
        if (result != 0 && result != 33) {
            state.SkipWithError(("stage failed with " + std::to_string(result)).c_str());
            break;
        }
    }
    // What the last stage left: each component staged.
    const int staged = StageRun::stagedCount(newLayout ? "c*.vnpak" : "c*.rpm");
    state.counters["staged"] = double(staged);
    state.counters["count"] = double(count);
    if (staged != count)
        state.SkipWithError(("staged " + std::to_string(staged) + ": " + g_run->console()).c_str());
    StageRun::emptyStaging();
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_StageNew(benchmark::State &state) { stageBenchmark(state, true); }
void BM_StageOld(benchmark::State &state) { stageBenchmark(state, false); }

// cp of the same component files into a fresh directory, then sync -f of it:
// BM_CpSync/LAYOUT/N, LAYOUT 1 the new layout's, 0 the older's.
void BM_CpSync(benchmark::State &state)
{
    const bool newLayout = state.range(0) != 0;
    const int count = int(state.range(1));
    const StageRun::Baseline &baseline = built(newLayout, count);
    if (baseline.components.empty()) {
        state.SkipWithError("baseline not built");
        return;
    }
    const std::string to = "/var/vqz/cp-target";
    const std::string files = baseline.components + "/c*." + extension(newLayout) + " ";
    state.counters["component_bytes"] =
        double(QFileInfo(QString::fromStdString(baseline.components + "/c000." + extension(newLayout))).size());
    for (auto _ : state) {
        state.PauseTiming();
        zuvtest::runShell("rm -rf " + to);
        state.ResumeTiming();
        if (zuvtest::runShell("mkdir " + to + " && cp --sparse=never " + files + to + " && sync -f " + to) != 0) {
            state.SkipWithError("cp or sync failed");
            break;
        }
    }
    zuvtest::runShell("rm -rf " + to);
    state.counters["count"] = double(count);
    state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_StageNew)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_StageOld)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CpSync)->Args({1, 10})->Args({1, 100})->Args({0, 10})->Args({0, 100})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace zuvbenchstage

int main(int argc, char **argv)
{
    zuvtest::registerSandboxNeed();
    zuvtest::registerPrivateProcessesNeed();
    if (!zuvtest::initTestProgram(&argc, argv))
        return 1;
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    zuvbenchstage::StageRun::startSimulator();
    zuvbenchstage::g_run.reset(new zuvbenchstage::StageRun());
    if (!zuvbenchstage::g_run->open()) {
        std::fprintf(stderr, "bench_stagecomponents: cannot set up the stage\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    zuvbenchstage::g_run->close();
    zuvbenchstage::g_run.reset();
    zuvbenchstage::StageRun::stopSimulator();
    return 0;
}
