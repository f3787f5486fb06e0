/*
 * Exchanges packets with a driver through numbered device nodes, one opened node per handle.
 * VqzCiInitialize comes first, as it counts the nodes and VqzCiCreate gives up while that count is
 * 0; VqzCiClose ends a handle and VqzCiTerminate balances each VqzCiInitialize. The first real
 * node opened decides for the process whether reads wait in poll or in the driver. A seam object
 * can take the driver's place: its handles carry kSeamDescriptor, which is tested for before
 * system calls on a descriptor.
 */
#include "dwosrv/vqzci.h"

#include "dwosrv/debuglog.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

// The object behind a handle. It comes from calloc and goes back with free, so a member that needs
// a destructor would never have it run.
struct VqzCiDevice
{
    // Equals kTag only once VqzCiCreate has finished, and until VqzCiClose clears it.
    uint32_t tag;
    int sendCount;
    int sendSize;
    int recvCount;
    int recvSize;
    int priority;
    int fd;
    int channel;
    // In poll mode reads do not block: a queued packet is read without a poll first.
    bool nonBlocking;
};

namespace {

constexpr const char *kNodeFormat = "/vmfs/devices/char/vmkdriver/dwoqmx-d0ccb%d";
// "Qmx!" as the bytes of the tag in memory.
constexpr uint32_t kTag = uint32_t('Q') | uint32_t('m') << 8 | uint32_t('x') << 16 | uint32_t('!') << 24;

// VqzCiInitialize calls that VqzCiTerminate has not yet balanced.
std::atomic<int32_t> g_initCount{0};
std::atomic<int> g_nodeCount{0};
// Claimed by the first thread to run the poll test; g_usePoll holds the outcome.
std::atomic<bool> g_pollTested{false};
std::atomic<bool> g_usePoll{false};
// Not owned: the object must outlive its use here.
VqzCiNodeSeam *g_seam = nullptr;

// Not negative, so VqzCiCreate takes it for a successful open like a real descriptor.
constexpr int kSeamDescriptor = 0x7FFFFFFF;

void nodePath(char (&path)[64], int index)
{
    std::snprintf(path, sizeof path, kNodeFormat, index);
}

void sleepMs(long ms)
{
    timespec wait{ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep stores the time left in wait, so a sleep broken by a signal goes on with the rest
    // instead of starting over.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

bool valid(VQZCI_HANDLE handle)
{
    return handle && handle->tag == kTag;
}

// Counting stops at the first missing number: with nodes 0, 1 and 3 the result is 2. A seam counts
// as a single node.
int probeNodes()
{
    if (g_seam)
        return 1;
    int count = 0;
    for (; count < kVqzCiMaxNodes; ++count) {
        char path[64];
        nodePath(path, count);
        struct stat st {};
        if (stat(path, &st) != 0)
            break;
    }
    return count;
}

// Returns the descriptor, or -1 with the status to report (0 to try the next node).
int openNode(int index, CiStatus *refusal)
{
    // The seam's node has no descriptor of its own.
    if (g_seam)
        return kSeamDescriptor;
    char path[64];
    nodePath(path, index);
    // O_CLOEXEC keeps the channel from staying open in programs started by exec.
    const int fd = open(path, O_RDWR | O_EXCL | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    // Saved at once, as the logging below may change errno.
    const int error = errno;
    *refusal = CI_SUCCESS;
    // Only denied access sets a refusal, which ends the search in VqzCiCreate. After EBUSY or
    // another error the next node is tried; EBUSY is not logged, since a node already in use is an
    // ordinary case.
    if (error == EACCES) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "VqzCiCreate: Access denied to %s\n", path);
        *refusal = CI_ACCESS_DENIED;
    } else if (error != EBUSY) {
        DWOSRV_DEBUG(DEBUGLOG_WARNING, "VqzCiCreate: Error %d while trying to open %s\n", error,
                     path);
    }
    return -1;
}

void testPollOnce(int fd)
{
    if (fd == kSeamDescriptor)
        return;
    bool expected = false;
    // The exchange succeeds for one caller only, until VqzCiTerminate clears the flag.
    if (!g_pollTested.compare_exchange_strong(expected, true))
        return;
    pollfd p{fd, POLLIN, 0};
    // With a timeout of 0, a result of 0 means that poll works and reports no data yet. Any other
    // result, an error or instant readiness, leaves g_usePoll false, and reads rely on the
    // driver's own wait.
    if (poll(&p, 1, 0) == 0) {
        g_usePoll = true;
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "VqzCiCreate: Will use poll() system call\n");
    }
}

bool makeNonBlocking(int fd)
{
    if (fd == kSeamDescriptor)
        return false;
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

uint32_t readOnce(VQZCI_HANDLE handle, void *buffer, uint32_t size, CiStatus *status)
{
    if (handle->fd == kSeamDescriptor) {
        // The seam may have been removed since the handle was made; that reads as no data.
        const uint32_t got = g_seam ? g_seam->Read(buffer, size) : 0;
        *status = got > 0 ? CI_SUCCESS : CI_NO_DATA;
        return got < size ? got : size;
    }
    const ssize_t got = read(handle->fd, buffer, size);
    // A read of 0 bytes from a real node counts as success, unlike 0 from the seam, so VqzCiRecv
    // does not try again after it.
    if (got >= 0) {
        *status = CI_SUCCESS;
        return uint32_t(got);
    }
    *status = errno == EAGAIN ? CI_NO_DATA : CI_IO_ERROR;
    return 0;
}

} // namespace

// Only the step from 0 to 1 probes for nodes; later calls answer from the stored count. A failed
// call is counted too, so it needs its VqzCiTerminate before a new probe can take place.
CiStatus VqzCiInitialize(void *context)
{
    const int32_t count = ++g_initCount;
    if (count == 1) {
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "VqzCiInitialize(%p)\n", context);
        g_nodeCount = probeNodes();
        if (g_nodeCount > 0) {
            DWOSRV_DEBUG(DEBUGLOG_INFO, "VqzCiInitialize: dwoqmx supports %d channels\n",
                         g_nodeCount.load());
            timeval now{};
            gettimeofday(&now, nullptr);
            // Seeds the choice of the first node in VqzCiCreate, so that processes started
            // together tend to begin at different nodes. This reseeds std::rand for the whole
            // process.
            std::srand(unsigned(now.tv_usec));
            return CI_SUCCESS;
        }
    } else {
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "VqzCiInitialize: Init count = %d\n", count);
        if (g_nodeCount > 0)
            return CI_SUCCESS;
    }
    DWOSRV_DEBUG(DEBUGLOG_ERROR, "VqzCiInitialize: No dwoqmx devices found\n");
    return CI_NO_DEVICES;
}

void VqzCiTerminate()
{
    const int32_t count = --g_initCount;
    // The last call also forgets the poll test, so the next VqzCiInitialize starts afresh. Open
    // handles are not closed here.
    if (count == 0) {
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "VqzCiTerminate\n");
        g_nodeCount = 0;
        g_pollTested = false;
        g_usePoll = false;
    } else if (count < 0) {
        // Takes back the surplus decrement; otherwise the next VqzCiInitialize would not reach 1
        // and would skip the probe.
        ++g_initCount;
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "VqzCiTerminate: Negative init count!\n");
    } else {
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "VqzCiTerminate: Init count = %d\n", count);
    }
}

// On any failure past the null check *handle is null and nothing stays allocated. On success the
// caller owns the handle and gives it back with VqzCiClose.
CiStatus VqzCiCreate(void *, VQZCI_HANDLE *handle, int sendCount, int sendSize, int recvCount,
                     int recvSize, int priority)
{
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "VqzCiCreate: Send = %d/%d, Recv = %d/%d, Priority = %d\n",
                 sendCount, sendSize, recvCount, recvSize, priority);
    if (!handle)
        return CI_INVALID;
    *handle = nullptr;
    const int nodes = g_nodeCount;
    if (nodes <= 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "VqzCiCreate: No dwoqmx devices found\n");
        return CI_NO_DEVICES;
    }
    auto *device = static_cast<VqzCiDevice *>(std::calloc(1, sizeof(VqzCiDevice)));
    if (!device) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "VqzCiCreate: Out of memory\n");
        return CI_NO_MEMORY;
    }
    *device = VqzCiDevice{0, sendCount, sendSize, recvCount, recvSize, priority, -1, -1, false};
    // Spreads concurrent processes over the nodes.
    int index = int(double(std::rand()) / 2147483648.0 * nodes);
    // The random value is scaled by 2^31: 1073741824 with 8 nodes gives index 4. The limit covers
    // platforms where rand can return more.
    if (index >= nodes)
        index = nodes - 1;
    // Tries each node at most once and wraps at the end: with 4 nodes and a start at 3 the order
    // is 3, 0, 1, 2.
    for (int tried = 0; tried < nodes; ++tried, index = (index + 1) % nodes) {
        CiStatus refusal = CI_SUCCESS;
        device->fd = openNode(index, &refusal);
        if (device->fd >= 0)
            break;
        if (refusal != CI_SUCCESS) {
            std::free(device);
            return refusal;
        }
    }
    if (device->fd < 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "VqzCiCreate: No channel available\n");
        std::free(device);
        return CI_NO_CHANNEL;
    }
    testPollOnce(device->fd);
    // The descriptor stays blocking without poll mode, because VqzCiRecv then depends on the
    // driver's wait. If the switch fails in poll mode, VqzCiRecv polls before it reads.
    device->nonBlocking = g_usePoll && makeNonBlocking(device->fd);
    sleepMs(1);
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "VqzCiCreate: Channel = %d, Handle = %p\n", index,
                 static_cast<void *>(device));
    device->channel = index;
    // Set last, so the handle passes valid only when all else is filled in.
    device->tag = kTag;
    *handle = device;
    return CI_SUCCESS;
}

CiStatus VqzCiOpen(void *, VQZCI_HANDLE *handle)
{
    DWOSRV_DEBUG(DEBUGLOG_ERROR, "VqzCiOpen: Not implemented\n");
    if (handle)
        *handle = nullptr;
    return CI_NOT_IMPLEMENTED;
}

CiStatus VqzCiClose(VQZCI_HANDLE handle)
{
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "VqzCiClose: Handle = %p\n", static_cast<void *>(handle));
    if (!valid(handle)) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "VqzCiClose: Invalid handle\n");
        return CI_INVALID;
    }
    // Descriptors 0 to 2 are the standard streams and the seam's number is no real descriptor, so
    // these are not passed to close.
    if (handle->fd > 2 && handle->fd != kSeamDescriptor) {
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "VqzCiClose: Closing channel %d\n", handle->channel);
        close(handle->fd);
        sleepMs(1);
    }
    // A stale copy of the pointer must not pass the tag test.
    handle->tag = 0;
    std::free(handle);
    return CI_SUCCESS;
}

// Returns the number of bytes sent, 0 on failure; status tells the reason and may be null. Nothing
// is retried: CI_DEVICE_BUSY leaves that to the caller.
uint32_t VqzCiSend(VQZCI_HANDLE handle, const void *packet, uint32_t length, CiStatus *status)
{
    CiStatus ignored;
    CiStatus &result = status ? *status : ignored;
    if (!valid(handle)) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "VqzCiSend: Invalid handle\n");
        result = CI_INVALID;
        return 0;
    }
    if (!packet || length < kVqzCiMinPacket || length > kVqzCiMaxPacket) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "VqzCiSend: Invalid packet size\n");
        result = CI_INVALID;
        return 0;
    }
    if (handle->fd == kSeamDescriptor) {
        // A handle made with a seam fails with CI_IO_ERROR once the seam is gone.
        result = g_seam && g_seam->Write(packet, length) ? CI_SUCCESS : CI_IO_ERROR;
        return result == CI_SUCCESS ? length : 0;
    }
    const ssize_t written = write(handle->fd, packet, length);
    if (written < 0) {
        result = errno == EBUSY ? CI_DEVICE_BUSY : CI_IO_ERROR;
        return 0;
    }
    result = CI_SUCCESS;
    return uint32_t(written);
}

uint32_t VqzCiRecv(VQZCI_HANDLE handle, void *buffer, uint32_t size, CiStatus *status,
                   const int32_t *timeoutMs)
{
    CiStatus ignored;
    CiStatus &result = status ? *status : ignored;
    if (!valid(handle)) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "VqzCiRecv: Invalid handle\n");
        result = CI_INVALID;
        return 0;
    }
    if (!buffer) {
        result = CI_INVALID;
        return 0;
    }
    // A null, zero or negative timeout means no waiting beyond what the driver's read does itself.
    const int32_t timeout = timeoutMs && *timeoutMs > 0 ? *timeoutMs : 0;
    if (handle->fd == kSeamDescriptor)
        return readOnce(handle, buffer, size, &result);
    if (g_usePoll) {
        // An answer is mostly queued by the time it is asked for: one read then
        // costs one request to the driver instead of a poll and a read.
        if (handle->nonBlocking) {
            const uint32_t got = readOnce(handle, buffer, size, &result);
            // Data and real errors both end the call here; only an empty queue goes on to the
            // poll.
            if (result != CI_NO_DATA)
                return got;
        }
        pollfd p{handle->fd, POLLIN, 0};
        // Only a timeout ends here. After a poll error the read still runs and supplies the
        // status.
        if (poll(&p, 1, timeout) == 0) {
            result = CI_NO_DATA;
            return 0;
        }
        return readOnce(handle, buffer, size, &result);
    }
    // The driver's read blocks for a while itself; EAGAIN ends one such wait.
    const int attempts = timeout / 2000 + 1;
    // Each attempt stands for 2000 ms of the timeout, plus one: 0 gives 1 attempt, 5000 gives 3.
    // If all of them end without data, result is still CI_NO_DATA.
    for (int i = 0; i < attempts; ++i) {
        const uint32_t got = readOnce(handle, buffer, size, &result);
        if (result != CI_NO_DATA)
            return got;
    }
    return 0;
}

// The number is the index of the opened node, counted from 0; -1 means an invalid handle.
int VqzCiGetChannelNumber(VQZCI_HANDLE handle, CiStatus *status)
{
    if (!valid(handle)) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "VqzCiGetChannelNumber: Invalid handle\n");
        if (status)
            *status = CI_INVALID;
        return -1;
    }
    if (status)
        *status = CI_SUCCESS;
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "VqzCiGetChannelNumber: Handle = %p, ChannelNumber = %d\n",
                 static_cast<void *>(handle), handle->channel);
    return handle->channel;
}

int VqzCiNodeCount()
{
    return g_nodeCount;
}

// Set the seam before the first VqzCiInitialize, which takes its node count from it. The previous
// pointer is returned so that the caller can restore it; null brings back the real nodes.
VqzCiNodeSeam *VqzCiSetNodeSeam(VqzCiNodeSeam *seam)
{
    VqzCiNodeSeam *previous = g_seam;
    g_seam = seam;
    return previous;
}
