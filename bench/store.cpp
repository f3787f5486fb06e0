// A GET of the agent's root page through the store adapter (its lock, its
// session object, its attempt loop and the result mapping), beside the same
// GET sent straight through the host library's Redfish client on the same
// kind of channel, against the simulated processor in the same run.
// BM_AdapterPageGet/1 logs as the agent does (into a file on tmpfs);
// BM_AdapterPageGet/0 runs without a logger.
// Runs in a private mount namespace of its own.
#include "global.h"
#include "logger.h"
#include "vsqadapter.h"

#include "dwosrv/kvar.h"
#include "dwosrv/kvarchannel.h"
#include "dwosrv/redfishclient.h"

#include "support/benchsimulator.h"

#include <QDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

constexpr char kRoot[] = "/redfish/v1/systems/1/dwozuv/";

const zuvbench::BenchSimulator g_simulator("bench_store", "processor");

// The adapter's lock and log live under /opt/zuv; a tmpfs of this namespace.
const bool g_optMounted = [] {
    mkdir("/opt", 0755);
    mkdir("/opt/zuv", 0755);
    if (mount("tmpfs", "/opt/zuv", "tmpfs", 0, "mode=0755") != 0) {
        std::fprintf(stderr, "bench_store: cannot mount /opt/zuv\n");
        std::exit(1);
    }
    return QDir().mkpath("/opt/zuv/tmp");
}();

// Registers the provider and writes the page once, as the agent would.
bool seedStore(redfish::Client &client)
{
    dwosrv::HttpHeaders provider;
    provider.Add("X-KRTL-VSQ-PROVIDER-ID", "ZUV-PROVIDER");
    dwosrv::HttpResponse response;
    const char description[] = R"({"Name": "ZUV", "Resources": [{"href": "/redfish/v1/systems/1/dwozuv/"}]})";
    const char page[] = R"({"Mode": "Stage", "PollingIntervalInMinutes": 30, "ServiceState": "Running"})";
    client.Request("POST", "/redfish/v1/Providers/", &provider, description, std::strlen(description), &response);
    return client.Request("PUT", kRoot, &provider, page, std::strlen(page), &response) == 0;
}

void BM_ClientPageGet(benchmark::State &state)
{
    KvarInitialize(nullptr);
    dwosrv::KvarChannel holder;
    holder.Open(0);
    redfish::Client client;
    if (holder.LastStatus() != 0 || client.UseLocalServer(&holder) != 0 || !seedStore(client)) {
        state.SkipWithError("no store");
        KvarTerminate();
        return;
    }
    dwosrv::HttpResponse response;
    for (auto _ : state) {
        if (client.Request("GET", kRoot, nullptr, nullptr, 0, &response) != 0 || response.statusCode != 200) {
            state.SkipWithError("GET failed");
            break;
        }
        benchmark::DoNotOptimize(response.body.Length());
    }
    client.Reset();
    holder.Close();
    KvarTerminate();
    state.SetItemsProcessed(state.iterations());
}

void BM_AdapterPageGet(benchmark::State &state)
{
    CGlobal::initTempDirectory();
    if (state.range(0) != 0)
        CGlobal::initGlobalLogger(QStringLiteral("zuvbench"));
    {
        CVSQAdapter adapter(QStringLiteral("/opt/zuv/bin"), false, true);
        QByteArray response;
        QString etag;
        adapter.executeRestCall(QStringLiteral("rawpost"), QStringLiteral("/redfish/v1/Providers/"), &response,
                                QStringLiteral(R"({"Name": "ZUV", "Resources": [{"href": "/redfish/v1/systems/1/dwozuv/"}]})"),
                                &etag);
        adapter.executeRestCall(QStringLiteral("rawput"), kRoot, &response,
                                QStringLiteral(R"({"Mode": "Stage", "PollingIntervalInMinutes": 30, "ServiceState": "Running"})"),
                                &etag);
        if (adapter.executeRestCall(QStringLiteral("rawget"), kRoot, &response, QString(), &etag) != 0) {
            state.SkipWithError("GET failed");
        } else {
            for (auto _ : state) {
                if (adapter.executeRestCall(QStringLiteral("rawget"), kRoot, &response, QString(), &etag) != 0) {
                    state.SkipWithError("GET failed");
                    break;
                }
                benchmark::DoNotOptimize(response.size());
            }
        }
    }
    CGlobal::deleteGlobalLoggerIfPresent();
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_ClientPageGet)->UseRealTime();
BENCHMARK(BM_AdapterPageGet)->Arg(0)->Arg(1)->ArgName("logged")->UseRealTime();
