// BLOB write+read throughput over the command channel against the simulated
// processor, beside the raw device round trip (one packet written to a node,
// its answer read back) that every BLOB chunk costs at least once.
//
// Runs in a private mount namespace of its own with the simulator started.
//
// The channel's figure divided by (2 * 275 chunks) gives its cost per chunk;
// the ratio to the raw round trip is the price of the channel, the command
// layer and the processor's store.
#include "dwosrv/blob.h"
#include "dwosrv/kvarchannel.h"
#include "dwosrv/kvarsecurity.h"

#include "support/benchsimulator.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

const zuvbench::BenchSimulator g_simulator("bench_blob", "processor");

const std::string &payload()
{
    static const std::string bytes = [] {
        std::string b(1 << 20, '\0');
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = char(i * 131 + (i >> 9));
        return b;
    }();
    return bytes;
}

// The plain side turns security off on both ends (KvarInitialize turns it on
// wherever the crypto library loads), so it carries no session at all.
void blobWriteRead(benchmark::State &state, bool secured)
{
    KvarInitialize(nullptr);
    if (!secured)
        KvarDisableSecurity();
    dwosrv::KvarChannel holder;
    const char *const demand = secured ? ZUV_BINARY_DIR "/sim/qmxsim ctl security required >/dev/null 2>&1"
                                       : ZUV_BINARY_DIR "/sim/qmxsim ctl security optional >/dev/null 2>&1";
    if (std::system(demand) != 0) {
        state.SkipWithError("the simulated processor cannot set its channel security");
        KvarTerminate();
        return;
    }
    holder.Open(0);
    if (holder.LastStatus() != 0 || KvarPing(holder.Handle()) != 0 ||
        KvarIsChannelSecured(holder.Handle()) != (secured ? 1 : 0)) {
        state.SkipWithError("no channel to the processor of that kind");
        holder.Close();
        KvarTerminate();
        return;
    }
    const std::string &data = payload();
    dwosrv::Buffer back;
    for (auto _ : state) {
        if (Qmx::BLOB::Create(&holder, "bench", "payload") != 0 ||
            Qmx::BLOB::Write(&holder, "bench", "payload", data.data(), uint32_t(data.size())) != 0 ||
            Qmx::BLOB::Read(&holder, "bench", "payload", back) != 0 || back.Length() != data.size()) {
            state.SkipWithError("BLOB round trip failed");
            break;
        }
    }
    Qmx::BLOB::Delete(&holder, "bench", "payload");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * data.size()));
    holder.Close();
    KvarTerminate();
}

void BM_BlobWriteRead1MiB_Plain(benchmark::State &state)
{
    blobWriteRead(state, false);
}

void BM_BlobWriteRead1MiB_Secured(benchmark::State &state)
{
    blobWriteRead(state, true);
}

// A plain round trip on a device node: the floor under every command.
void BM_RawDeviceRoundTrip(benchmark::State &state)
{
    int fd = -1;
    for (int i = 0; i < 24 && fd < 0; ++i) {
        const std::string path = "/vmfs/devices/char/vmkdriver/dwoqmx-d0ccb" + std::to_string(i);
        fd = ::open(path.c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
    }
    if (fd < 0) {
        state.SkipWithError("no device node");
        return;
    }
    uint8_t ping[16] = {16, 0, 0xEE, 0xFF, 0xFF, 0x0F, 0, 0};
    uint8_t answer[4096];
    for (auto _ : state) {
        if (::write(fd, ping, sizeof ping) != ssize_t(sizeof ping) || ::read(fd, answer, sizeof answer) < 8) {
            state.SkipWithError("raw round trip failed");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    ::close(fd);
}

} // namespace

BENCHMARK(BM_RawDeviceRoundTrip)->UseRealTime();
BENCHMARK(BM_BlobWriteRead1MiB_Plain)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobWriteRead1MiB_Secured)->UseRealTime()->Unit(benchmark::kMillisecond);
