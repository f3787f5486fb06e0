// One pass of the queued-update executor over N Pending ApplyUpdate items of
// the simulated processor's task queue (each a software depot bundle in the
// repository, the fake esxcli answering at once), beside the same items' two
// esxcli calls (the bundle's validation and its apply) run straight from here
// in the same run. The difference is what the agent adds per item: the item
// and component reads, the PATCHes, the download, the unpacking, the logs and
// the final sync. Run it inside the sandbox, where the program, the simulator
// and the fakes are in place:
//   sim/zuv-sandbox --build build/release -- build/release/bench/bench_queuewalk
// Both are timed on the wall clock (the fake's time is its own processes'), so
// their names end in /real_time: BM_QueuePass/20/real_time.
#include "applicationmetadataaccess.h"
#include "command.h"
#include "commandexecutor.h"
#include "dwotoolsapplicationstate.h"
#include "global.h"

#include <QCoreApplication>
#include <QDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

const std::string kSim = std::string(ZUV_BINARY_DIR) + "/sim/qmxsim";
const char kWork[] = "/var/vqz/bench-queuewalk";
const int kMostItems = 20;

bool shell(const std::string &command) { return std::system(command.c_str()) == 0; }

// The first line a command prints.
std::string firstLine(const std::string &command)
{
    std::string line;
    if (FILE *out = popen(command.c_str(), "r")) {
        char buffer[512];
        if (std::fgets(buffer, sizeof buffer, out))
            line = buffer;
        pclose(out);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '/'))
        line.pop_back();
    return line;
}

// Exit status of a program found on PATH, its output to /dev/null.
int run(const std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (started != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The agent as a command line leaves it: registered, queued updates on, the
// administrator's request; the repository holding kMostItems packages, each a
// depot bundle "nic-K-bundle.zip" in "nic-K.zip", whose component paths are kept.
class Setup
{
public:
    Setup()
    {
        static int argc = 1;
        static char name[] = "bench_queuewalk";
        static char *argv[] = {name, nullptr};
        m_application.reset(new QCoreApplication(argc, argv));
        // A host of ESXi 7: the pass applies components as the baseline does.
        const char *scenario = std::getenv("ZUV_SCENARIO_DIR");
        m_ok = shell(std::string("echo 7.0.3 > ") + (scenario ? scenario : "/var/vqz/scenario") + "/esxi-version") &&
               shell("/opt/zuv/bin/zuv -set enableqmxqueuedupdates=true mode=autodeploy > /dev/null 2>&1") &&
               shell(kSim + " ctl redfish-patch /redfish/v1/systems/1/dwozuv/ "
                            "'{\"OperationRequestor\": \"OS Administrator\"}' > /dev/null") &&
               shell(kSim + " ctl redfish-patch /redfish/v1/systems/1/dwozuv/Settings/ "
                            "'{\"RebootOptions\": {\"Action\": \"IfNeeded\", \"DelaySeconds\": 60, "
                            "\"RebootMessage\": \"Rebooting this server\"}}' > /dev/null") &&
               shell(std::string("mkdir -p ") + kWork + "/repository " + kWork + "/m && cd " + kWork +
                     " && echo meta > m/m.txt && (cd m && zip -q ../metadata.zip m.txt) && "
                     "echo '<vendorList/>' > index.xml") &&
               shell(kSim + " ctl repo dir " + kWork + "/repository > /dev/null");
        for (int k = 1; m_ok && k <= kMostItems; ++k) {
            const std::string package = "nic-" + std::to_string(k);
            m_ok = shell(std::string("cd ") + kWork + " && zip -q " + package + "-bundle.zip index.xml metadata.zip && "
                         "zip -q " + package + ".zip " + package + "-bundle.zip");
            const std::string path = firstLine(kSim + " ctl redfish-component add " + kWork + "/" + package +
                                               ".zip | tail -n 1");
            m_ok = m_ok && path.rfind("/redfish/", 0) == 0;
            m_components.push_back(path);
        }
        if (!m_ok)
            return;
        g_applicationDirectory = QDir(QStringLiteral("/opt/zuv/bin"));
        CGlobal::initLogAndTempDirectories();
        CGlobal::initGlobalLogger(QStringLiteral("zuvbench"));
        m_state.reset(new CDWOTOOLSApplicationState(QStringLiteral("/opt/zuv/bin"), false, true));
        m_ok = m_state->syncFromVSQ(true, true, true, true) == 0;
    }
    ~Setup() { CGlobal::deleteGlobalLoggerIfPresent(); }

    bool ok() const { return m_ok; }
    // N Pending items of the first N packages, in a queue holding nothing else.
    bool queue(int items)
    {
        if (!shell(kSim + " ctl redfish-task clear > /dev/null"))
            return false;
        for (int k = 1; k <= items; ++k) {
            const std::string item = "{\"Component\": \"" + m_components[k - 1] + "\", \"Filename\": \"nic-" +
                                     std::to_string(k) + ".zip\"}";
            if (!shell(kSim + " ctl redfish-task add '" + item + "' > /dev/null"))
                return false;
        }
        // As the dispatcher reads it before it builds the executor.
        return m_state->syncFromVSQ(true, true, true, true) == 0 && m_state->checkQueuedUpdateStatus() == 85;
    }
    int pass()
    {
        CExecutorRequest request;
        // As the service's pass asks for it.
        request.index = CCommand::CommandDeploy;
        request.serviceMode = true;
        request.queuedUpdateMode = true;
        QSharedPointer<CCommandExecutor> executor;
        if (!m_state->createCommandExecutor(request, &executor) || !executor)
            return -1;
        return executor->execute();
    }

private:
    std::unique_ptr<QCoreApplication> m_application;
    std::unique_ptr<CDWOTOOLSApplicationState> m_state;
    std::vector<std::string> m_components;
    bool m_ok = false;
};

Setup &setup()
{
    static Setup s;
    return s;
}

void BM_QueuePass(benchmark::State &state)
{
    Setup &s = setup();
    const int items = int(state.range(0));
    if (!s.ok()) {
        state.SkipWithError("no agent state");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        const bool queued = s.queue(items);
        state.ResumeTiming();
        if (!queued || s.pass() != 0) {
            state.SkipWithError("the pass failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * items);
}

// The same items' fake calls: the bundle's validation and its apply.
void BM_EsxcliCalls(benchmark::State &state)
{
    Setup &s = setup();
    const int items = int(state.range(0));
    if (!s.ok()) {
        state.SkipWithError("no agent state");
        return;
    }
    for (auto _ : state) {
        for (int k = 1; k <= items; ++k) {
            const std::string bundle = std::string(kWork) + "/nic-" + std::to_string(k) + "-bundle.zip";
            if (run({"esxcli", "software", "sources", "component", "list", "-d", bundle}) != 0 ||
                run({"esxcli", "software", "component", "apply", "-d", bundle}) != 0) {
                state.SkipWithError("esxcli failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * items);
}

} // namespace

BENCHMARK(BM_QueuePass)->Arg(1)->Arg(kMostItems)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EsxcliCalls)->Arg(1)->Arg(kMostItems)->Unit(benchmark::kMillisecond)->UseRealTime();
