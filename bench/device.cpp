// Packet round trips per second through one node of the simulated channel
// driver: the device layer (VqzCiSend + VqzCiRecv, poll mode) against a raw
// write + read loop on the same node, 16-byte and 4096-byte packets.
// Runs in a private mount namespace of its own with the simulator echoing.
#include "dwosrv/vqzci.h"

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

const zuvbench::BenchSimulator g_simulator("bench_device", "echo");

std::vector<uint8_t> packet(size_t size)
{
    std::vector<uint8_t> bytes(size, 0x5A);
    bytes[0] = uint8_t(size);
    bytes[1] = uint8_t(size >> 8);
    return bytes;
}

void BM_RawWriteRead(benchmark::State &state)
{
    zuvbench::rawRoundTrips(state, kNode, packet(size_t(state.range(0))));
}

void BM_VqzCiRoundTrip(benchmark::State &state)
{
    VQZCI_HANDLE handle = nullptr;
    if (VqzCiInitialize(nullptr) != CI_SUCCESS ||
        VqzCiCreate(nullptr, &handle, 2, 4096, 2, 4096, 0) != CI_SUCCESS) {
        state.SkipWithError("VqzCiCreate failed");
        VqzCiTerminate();
        return;
    }
    const std::vector<uint8_t> request = packet(size_t(state.range(0)));
    std::vector<uint8_t> reply(4096);
    const int32_t timeout = 1000;
    for (auto _ : state) {
        CiStatus status = CI_SUCCESS;
        VqzCiSend(handle, request.data(), uint32_t(request.size()), &status);
        const uint32_t got = VqzCiRecv(handle, reply.data(), uint32_t(reply.size()), &status, &timeout);
        if (status != CI_SUCCESS || got != request.size()) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    VqzCiClose(handle);
    VqzCiTerminate();
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_RawWriteRead)->Arg(16)->Arg(4096)->UseRealTime();
BENCHMARK(BM_VqzCiRoundTrip)->Arg(16)->Arg(4096)->UseRealTime();

} // namespace
