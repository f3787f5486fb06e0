// KvarPing round trips per second against the simulated processor, beside
// the raw device round trip (write + read of the same 16-byte ping packet on
// the same node) in the same run.
// Runs in a private mount namespace of its own.
#include "dwosrv/kvar.h"
#include "dwosrv/kvarsecurity.h"

#include "support/benchsimulator.h"

#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kNode = "/vmfs/devices/char/vmkdriver/dwoqmx-d0ccb0";

const zuvbench::BenchSimulator g_simulator("bench_channel", "processor");

// The ping request exactly as KvarPing builds it.
std::vector<uint8_t> packet(size_t size)
{
    std::vector<uint8_t> bytes(size, 0);
    const KVARHDR header{uint16_t(size), KVAR_SEQ_PING, KVAR_CMD_PING, KVAR_SERVICE_YULN, 0};
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

void BM_RawWriteRead(benchmark::State &state)
{
    zuvbench::rawRoundTrips(state, kNode, packet(size_t(state.range(0))));
}

void BM_KvarPing(benchmark::State &state)
{
    HCHANNEL channel = nullptr;
    if (KvarInitialize(nullptr) != 0 || KvarCreate(&channel, KVAR_CHANNEL_COMMANDS) != 0 ||
        KvarPing(channel) != 0) {
        state.SkipWithError("no channel");
        KvarTerminate();
        return;
    }
    for (auto _ : state) {
        if (KvarPing(channel) != 0) {
            state.SkipWithError("ping failed");
            break;
        }
    }
    KvarClose(channel);
    KvarTerminate();
    state.SetItemsProcessed(state.iterations());
}

// GetFenloxInfo round trips on a commands channel (type 0), the same request
// and answer both times: protected (AES-256-GCM both ways, secured:1) and with
// the library's security switched off before the channel is made (secured:0).
void BM_FenloxExchange(benchmark::State &state)
{
    HCHANNEL channel = nullptr;
    const bool secured = state.range(0) != 0;
    std::vector<uint8_t> request(8, 0);
    const KVARHDR header{8, 0x1234, 292, KVAR_SERVICE_YULN, 0};
    std::memcpy(request.data(), &header, sizeof header);
    uint8_t response[24];
    const bool ready = KvarInitialize(nullptr) == 0 && (secured ? KvarEnableSecurity() : KvarDisableSecurity()) == 0 &&
                       KvarCreate(&channel, KVAR_CHANNEL_COMMANDS) == 0 &&
                       KvarPacketExchange(channel, request.data(), response, sizeof response, 5000) == 0 &&
                       KvarIsChannelSecured(channel) == (secured ? 1 : 0);
    if (ready) {
        for (auto _ : state) {
            if (KvarPacketExchange(channel, request.data(), response, sizeof response, 5000) != 0) {
                state.SkipWithError("exchange failed");
                break;
            }
        }
    } else {
        state.SkipWithError("no channel of that kind");
    }
    if (channel)
        KvarClose(channel);
    KvarEnableSecurity();
    KvarTerminate();
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_RawWriteRead)->Arg(16)->UseRealTime();
BENCHMARK(BM_KvarPing)->UseRealTime();
BENCHMARK(BM_FenloxExchange)->Arg(0)->Arg(1)->ArgName("secured")->UseRealTime();

} // namespace
