/*
 * Exchanges request and response packets over device channels that are opened on first use and
 * rebuilt after faults. Public calls check the handle against the module's list, lock the channel
 * and, where needed, let prepareChannel open the device, negotiate encryption, authenticate and
 * run the init callback. Those steps may call back into the same functions; t_preparing lets them
 * go straight to the packet layer. Device faults set needsReset, which later calls act on.
 * KvarInitialize has to come before KvarCreate, and the last KvarTerminate frees the channels
 * still listed. Failures are reported as errno values.
 */
#include "dwosrv/kvar.h"

#include "dwosrv/debuglog.h"
#include "dwosrv/kvarclock.h"
#include "dwosrv/kvarsecurity.h"
#include "dwosrv/vqzci.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

// One allocation holds this structure and, for a secured channel, three packet buffers right
// behind it, so a single free releases them together. It comes from calloc: fields that KvarCreate
// does not set start as 0, false or null.
struct KvarChannelObject
{
    // Holds kTag from the end of KvarCreate until freeChannel zeroes it.
    uint64_t tag;
    int type;
    int sendCount;
    int sendSize;
    int recvCount;
    int recvSize;
    int priority;
    // In milliseconds; used when a call passes 0 as its timeout.
    int32_t recvTimeout;
    // Null before first use, after a failed preparation and after faults that close the device;
    // the next operation then prepares the channel again.
    VQZCI_HANDLE device;
    intptr_t abortEvent;
    // Recursive, so that an init callback can call functions that lock the channel, such as
    // KvarSetInitCallback, on the thread that already holds it.
    pthread_mutex_t mutex;
    pthread_mutexattr_t mutexAttr;
    KVAR_INIT_CALLBACK initCallback;
    void *userData;
    // Goes from true to false but not back: once readyChannel finds encryption unsupported or not
    // required, later resets leave it off.
    bool secured;
    KvarSecContext *security;
    // The packet buffers are shared by all users of the channel and are used under its mutex; they
    // are null if the channel was created without security.
    uint8_t *recvBuffer;
    uint8_t *sendBuffer;
    uint8_t *decryptBuffer;
    // While this is set, packets pass unprotected even on a secured channel, because no keys have
    // been agreed yet.
    bool negotiating;
    // Marks a channel whose device or security session can no longer be relied on; a successful
    // prepareChannel clears it.
    bool needsReset;
    // Lets KvarPacketExchange reset the channel and send the request once more. KvarSend and
    // KvarRecv do not consult it.
    bool autoReset;
    bool inPreparation;
    // Meaningful only while device is set, which is why KvarGetChannelIndex tests the device
    // first.
    int channelIndex;
    KvarChannelObject *next;
    KvarChannelObject *prev;
};

namespace {

// "Chan" as the bytes of the tag in memory.
constexpr uint64_t kTag = uint64_t('C') | uint64_t('h') << 8 | uint64_t('a') << 16 | uint64_t('n') << 24;
constexpr int kSendTries = 11;
constexpr int kCreateAttempts = 5;
constexpr int kSequenceReceives = 3;
constexpr int32_t kDeviceWaitMs = 6000;
constexpr int kDrainReads = 8;

// KvarInitialize calls not yet matched by KvarTerminate; set-up and tear-down happen at the step
// from 0 to 1 and back.
std::atomic<int32_t> g_initCount{0};
// Never destroyed, so a late KvarClose can still take it safely.
pthread_mutex_t g_moduleMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
// Head of a doubly linked list that is walked and changed under g_moduleMutex.
KvarChannelObject *g_channels = nullptr;
// In milliseconds. Channels copy the value when they are created, so a change does not reach
// existing ones by itself.
std::atomic<int32_t> g_defaultRecvTimeout{15000};
// The channel this thread is preparing: only its own exchanges skip the
// channel mutex it already holds; every other thread waits for it.
thread_local HCHANNEL t_preparing = nullptr;

// The mutex must be recursive: KvarClose holds it while checkChannel takes it again through
// listed.
class ModuleLock
{
public:
    ModuleLock() { pthread_mutex_lock(&g_moduleMutex); }
    ~ModuleLock() { pthread_mutex_unlock(&g_moduleMutex); }
};

bool preparingHere(HCHANNEL channel)
{
    return t_preparing == channel;
}

// Marks the calling thread as the one preparing the channel, for one scope.
class Preparation
{
public:
    // The caller already holds the channel mutex. The former value is saved because an init
    // callback may use another channel, whose preparation then nests inside this one on the same
    // thread.
    explicit Preparation(HCHANNEL channel) : m_channel(channel), m_saved(t_preparing)
    {
        t_preparing = channel;
        channel->inPreparation = true;
    }
    ~Preparation()
    {
        m_channel->inPreparation = false;
        t_preparing = m_saved;
    }
    Preparation(const Preparation &) = delete;
    Preparation &operator=(const Preparation &) = delete;

private:
    HCHANNEL m_channel;
    HCHANNEL m_saved;
};

class ChannelLock
{
public:
    explicit ChannelLock(HCHANNEL channel) : m_channel(channel) { pthread_mutex_lock(&channel->mutex); }
    ~ChannelLock() { pthread_mutex_unlock(&m_channel->mutex); }

private:
    HCHANNEL m_channel;
};

void sleepMs(uint32_t ms)
{
    dwosrv::GetKvarClock().SleepMs(ms);
}

int64_t nowSeconds()
{
    return dwosrv::GetKvarClock().NowSeconds();
}

// Compares pointers without reading through the handle, so a value that no longer points to a
// channel can be tested too.
bool listed(HCHANNEL channel)
{
    ModuleLock lock;
    for (KvarChannelObject *c = g_channels; c; c = c->next) {
        if (c == channel)
            return true;
    }
    return false;
}

// The entry checks of every channel operation. A handle that is not in the
// module's list is refused before its memory is read: it may be freed.
int checkChannel(const char *operation, HCHANNEL channel, bool needInit = true)
{
    // KvarClose passes needInit as false and relies on the list alone, which the last
    // KvarTerminate leaves empty.
    if (needInit && g_initCount <= 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: KVAR module is not initialized\n", operation);
        return EILSEQ;
    }
    if (!channel) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Invalid parameter: hChannel == NULL\n", operation);
        return EINVAL;
    }
    if (!listed(channel) || channel->tag != kTag) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Invalid HCHANNEL: %p\n", operation, static_cast<void *>(channel));
        return EINVAL;
    }
    return 0;
}

struct ChannelSizes
{
    int sendCount, sendSize, recvCount, recvSize;
    bool mayBeSecured;
};

// Gives the buffer counts and sizes for a channel type; an unknown type gets 4096-byte buffers
// without encryption. mayBeSecured is only a permission: KvarCreate also needs
// KvarSec_SupportWithoutQuery to agree.
ChannelSizes sizesFor(int type)
{
    switch (type) {
    case 0:
    case 1:
    case 4:
        return {2, 4096, 2, 4096, true};
    case 5:
        return {2, 4096, 4, 4096, true};
    case 2:
    case 6:
    case 7:
        return {2, 1024, 2, 1024, false};
    case 3:
        return {2, 1024, 4, 1024, false};
    default:
        return {2, 4096, 2, 4096, false};
    }
}

// Does nothing without a device, so error paths can call it even after mapCiStatus has closed the
// handle.
void closeDevice(HCHANNEL channel)
{
    if (!channel->device)
        return;
    DWOSRV_DEBUG(DEBUGLOG_INFO, "CloseChannel: Closing VqzCi channel %p (%d)\n",
                 static_cast<void *>(channel->device), channel->channelIndex);
    VqzCiClose(channel->device);
    channel->device = nullptr;
    channel->channelIndex = -1;
}

// The status is the index: 21 gives EAGAIN, 25 gives EPIPE and 34 gives ETIMEDOUT. Values above 41
// are clamped to the last entry and give EIO.
int statusToErrno(CiStatus status)
{
    static const int kTable[42] = {
        0,      ENODEV, ENODEV, ENOMEM, EIO,    EINVAL, EINVAL, ENOMEM, ENOMEM, ENOMEM, ENOMEM,
        EINVAL, ENOENT, ENOENT, ENOMEM, ENOMEM, ENOMEM, ENOMEM, ENOMEM, EIO,    EBUSY,  EAGAIN,
        EIO,    EIO,    EACCES, EPIPE,  EIO,    EIO,    EIO,    EIO,    EIO,    EOPNOTSUPP,
        EIO,    EIO,    ETIMEDOUT, EIO, EPIPE,  EIO,    EPIPE,  EINVAL, EIO,    EIO,
    };
    return kTable[std::min<CiStatus>(status, 41)];
}

// Maps a device status and reacts to the faults that leave the device unusable.
int mapCiStatus(HCHANNEL channel, CiStatus status)
{
    // There are two grades of fault. A vanished device or status 25 closes the handle at once; a
    // busy device, status 36 or an I/O error only marks the channel. A caller that goes on
    // afterwards has to look at channel->device again, as recvPacket does.
    if (status == CI_NO_DEVICES && channel->device) {
        closeDevice(channel);
        channel->needsReset = true;
    } else if (status == 25) {
        channel->needsReset = true;
        closeDevice(channel);
    } else if (status == CI_DEVICE_BUSY || status == 36 || status == CI_IO_ERROR) {
        channel->needsReset = true;
    }
    return statusToErrno(status);
}

uint16_t lengthOf(const void *packet)
{
    // Copied out with memcpy because a packet buffer need not be aligned for KVARHDR. The mask
    // removes the bits of the field that do not belong to the length.
    KVARHDR header;
    std::memcpy(&header, packet, sizeof header);
    return header.Length & KVAR_LENGTH_MASK;
}

KVARHDR headerOf(const void *packet)
{
    KVARHDR header;
    std::memcpy(&header, packet, sizeof header);
    return header;
}

int sendPacket(HCHANNEL channel, const void *packet)
{
    if (!channel->device)
        return EPIPE;
    // The header decides how many bytes are read from the caller's packet, so it is bounded first;
    // the packet really has to be that long.
    const uint16_t length = lengthOf(packet);
    if (length < sizeof(KVARHDR) || length > KVAR_MAX_PACKET) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "SendPacket: Invalid packet size\n");
        return EINVAL;
    }
    const void *wire = packet;
    uint32_t wireLength = length;
    const KVARHDR header = headerOf(packet);
    // Packets sent while negotiating, and those KvarSec_MustProtect declines, go out as they are.
    // A protected packet has a length of its own, which is why wireLength is read again from
    // sendBuffer.
    if (channel->secured && !channel->negotiating && KvarSec_MustProtect(&header)) {
        const int result = KvarSec_PrepareSendPacket(channel->security, packet, channel->sendBuffer,
                                                     KVAR_MAX_PACKET);
        if (result != 0) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "SendPacket: PrepareSendPacket failed (%d)\n", result);
            return result;
        }
        wire = channel->sendBuffer;
        wireLength = lengthOf(channel->sendBuffer);
    }
    CiStatus status = CI_SUCCESS;
    // Eleven tries have ten pauses of 50 ms between them, so a device that stays busy delays the
    // call by about half a second.
    for (int attempt = 1; attempt <= kSendTries; ++attempt) {
        VqzCiSend(channel->device, wire, wireLength, &status);
        if (status != CI_DEVICE_BUSY || attempt == kSendTries)
            break;
        sleepMs(50);
    }
    // The status is mapped after the last try, so a busy state that clears during the retries does
    // not mark the channel for a reset.
    return mapCiStatus(channel, status);
}

// Receives one packet into buffer; *received is its byte count.
int recvPacket(HCHANNEL channel, void *buffer, uint32_t bufferLength, int32_t timeoutMs,
               uint32_t *received)
{
    *received = 0;
    if (!channel->device)
        return EPIPE;
    if (bufferLength < sizeof(KVARHDR))
        return ERANGE;
    // A protected packet first lands in the channel's own full-size buffer, and its decoded form
    // goes to the caller. This shared buffer is one reason why the channel mutex must be held
    // here.
    const bool unprotect = channel->secured && !channel->negotiating;
    uint8_t *target = unprotect ? channel->recvBuffer : static_cast<uint8_t *>(buffer);
    const uint32_t targetLength = unprotect ? KVAR_MAX_PACKET : bufferLength;
    // Rounded up to whole seconds, the unit of the clock: 1500 ms becomes 2. The 64-bit cast keeps
    // the addition from overflowing for the largest timeouts.
    const int64_t limit = (int64_t(timeoutMs) + 999) / 1000;
    // A long timeout is served in slices of at most 6000 ms. With 15000 ms and no packet, full
    // waits end at about 6, 12 and 18 seconds; the last is past the limit of 15, so a call can
    // outlast its timeout by part of a slice.
    const int32_t deviceWait = std::min(timeoutMs, kDeviceWaitMs);
    const int64_t start = nowSeconds();
    uint32_t got = 0;
    for (;;) {
        CiStatus status = CI_SUCCESS;
        got = VqzCiRecv(channel->device, target, targetLength, &status, &deviceWait);
        const int result = mapCiStatus(channel, status);
        if (result == 0)
            break;
        const bool again = result == EAGAIN || result == ETIMEDOUT;
        // Gives up on errors that are not worth a retry, when the time is used up, or when
        // mapCiStatus has closed the device, since the next receive would need it.
        if ((!again && result != EBUSY) || nowSeconds() - start >= limit || !channel->device)
            return result;
        if (again) {
            DWOSRV_DEBUG(DEBUGLOG_DETAIL, "RecvPacket: Retry\n");
        } else {
            DWOSRV_DEBUG(DEBUGLOG_DETAIL, "RecvPacket: Retry (device busy)\n");
            // A busy device answers at once instead of waiting, so the pause keeps the loop from
            // spinning.
            sleepMs(1000);
        }
    }
    // Without a whole header neither the length nor the sequence number could be read.
    if (got < sizeof(KVARHDR)) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "RecvPacket: Runt packet (Size=%u)\n", got);
        return EPROTO;
    }
    if (unprotect) {
        const int result = KvarSec_ProcessRecvPacket(channel->security, target, got, buffer,
                                                     bufferLength, &got);
        if (result != 0) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "RecvPacket: ProcessRecvPacket failed (%d)\n", result);
            // A single tag failure keeps the channel: the counters still agree.
            if (KvarSec_SessionBroken(channel->security))
                channel->needsReset = true;
            return result;
        }
    }
    *received = got;
    return 0;
}

// Logs the failure and hands the code back, so that the exits of kvarExchange can report and
// return in one statement.
int exchangeFailed(HCHANNEL channel, int result)
{
    DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarPacketExchange: Error on CHANNEL %p (%d)\n",
                 static_cast<void *>(channel), result);
    DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarPacketExchange: Exchange failed (%d)\n", result);
    return result;
}

// Checks a received response against the buffer and the bytes received.
int checkLength(const char *operation, const void *response, uint32_t received,
                uint32_t bufferLength, bool skipIncomplete)
{
    // Compares the length claimed by the header with both limits. With a buffer of 256 bytes, a
    // claim of 512 gives ERANGE, and a claim of 64 with 48 bytes received gives EPROTO.
    // skipIncomplete lifts the second test, which KvarRecv uses for error packets.
    const uint16_t length = lengthOf(response);
    if (length > bufferLength) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Buffer overflow (PktLen=%04X, BuffLen=%04X)\n", operation,
                     unsigned(length), bufferLength);
        return ERANGE;
    }
    if (!skipIncomplete && received < length) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Incomplete packet (Recv=%04X, PktLen=%04X)\n", operation,
                     received, unsigned(length));
        return EPROTO;
    }
    return 0;
}

// One request/response on a prepared channel.
int kvarExchange(HCHANNEL channel, const void *request, void *response, uint32_t responseLength,
                 int32_t timeoutMs)
{
    int result = sendPacket(channel, request);
    if (result != 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarPacketExchange: Error on CHANNEL %p (%d)\n",
                     static_cast<void *>(channel), result);
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarPacketExchange: SendPacket failed (%d)\n", result);
        return result;
    }
    const uint16_t sent = headerOf(request).Sequence;
    uint32_t received = 0;
    // A response belongs to the request if it repeats the sequence number. A late answer to an
    // earlier request is dropped and the next packet is read over it; the third mismatch ends in
    // EPROTO. Each receive gets the whole timeout again, so three of them can take about three
    // times as long.
    for (int receive = 1;; ++receive) {
        result = recvPacket(channel, response, responseLength, timeoutMs, &received);
        if (result == EAGAIN || result == ETIMEDOUT) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarPacketExchange: Receive timeout\n");
            return exchangeFailed(channel, result);
        }
        if (result != 0)
            return exchangeFailed(channel, result);
        const uint16_t got = headerOf(response).Sequence;
        if (got == sent)
            break;
        DWOSRV_DEBUG(DEBUGLOG_WARNING,
                     "KvarPacketExchange: Sequence number mismatch (Sent=%04X, Recv=%04X)\n",
                     unsigned(sent), unsigned(got));
        if (receive == kSequenceReceives)
            return exchangeFailed(channel, EPROTO);
    }
    // Tested before the length check, so a truncated error packet is still reported as an error
    // from the other side. The code occupies bytes 8 to 11, hence the 12 bytes needed to read it.
    if (headerOf(response).Command == KVAR_ERROR_COMMAND) {
        if (received >= 12) {
            uint32_t code = 0;
            std::memcpy(&code, static_cast<uint8_t *>(response) + 8, sizeof code);
            const bool denied = code == KVAR_ERROR_ACCESS_DENIED;
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarPacketExchange: KVAR error (%08X) - %s\n", code,
                         denied ? "Access Denied" : "Command Failed");
            return exchangeFailed(channel, denied ? EACCES : ENOEXEC);
        }
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarPacketExchange: KVAR error\n");
        return exchangeFailed(channel, ENOEXEC);
    }
    result = checkLength("KvarPacketExchange", response, received, responseLength, false);
    return result == 0 ? 0 : exchangeFailed(channel, result);
}

// Makes five tries with a pause of 2 seconds between them, so the pauses alone can hold the
// channel mutex for 8 seconds. A missing device or denied access ends the loop at once, and the
// code returned comes from the last status.
int createChannel(HCHANNEL channel)
{
    CiStatus status = CI_SUCCESS;
    for (int attempt = 1; attempt <= kCreateAttempts; ++attempt) {
        status = VqzCiCreate(nullptr, &channel->device, channel->sendCount, channel->sendSize,
                             channel->recvCount, channel->recvSize, channel->priority);
        if (status == CI_SUCCESS) {
            channel->channelIndex = VqzCiGetChannelNumber(channel->device, nullptr);
            DWOSRV_DEBUG(DEBUGLOG_INFO, "CreateChannel: Created VqzCi channel %p (%d)\n",
                         static_cast<void *>(channel->device), channel->channelIndex);
            return 0;
        }
        if (status == CI_NO_DEVICES || status == CI_ACCESS_DENIED) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "CreateChannel: VqzCiCreate failed (CiStatus=%u)\n", status);
            break;
        }
        if (attempt < kCreateAttempts) {
            DWOSRV_DEBUG(DEBUGLOG_WARNING, "CreateChannel: Retrying VqzCiCreate\n");
            sleepMs(2000);
        }
    }
    channel->device = nullptr;
    return statusToErrno(status);
}

void drainRecvQueue(HCHANNEL channel)
{
    // A packet left in the queue would otherwise use up one of the three receives that
    // kvarExchange allows for its answer. The bound of eight reads ends the loop even if new
    // packets keep arriving.
    int drained = 0;
    for (; drained < kDrainReads; ++drained) {
        uint8_t scrap[8];
        CiStatus status = CI_SUCCESS;
        const int32_t noWait = 0;
        if (VqzCiRecv(channel->device, scrap, sizeof scrap, &status, &noWait) == 0 ||
            status != CI_SUCCESS)
            break;
    }
    if (drained > 0)
        DWOSRV_DEBUG(DEBUGLOG_WARNING, "DrainRecvQueue: Drained %d packet(s)\n", drained);
}

// The security steps and the init callback; returns the failing step's code.
int readyChannel(HCHANNEL channel)
{
    // Needs an open device and a Preparation in force, because the steps below may exchange
    // packets on this same channel.
    void *const self = static_cast<void *>(channel);
    const int index = channel->channelIndex;
    if (channel->secured) {
        // A negative answer fails the preparation, while 0 switches encryption off and lets it go
        // on.
        const int supported = KvarIsSecuritySupported();
        if (supported < 0)
            return EPIPE;
        if (supported == 0) {
            DWOSRV_DEBUG(DEBUGLOG_DETAIL, "PrepareChannel: Encryption is not supported\n");
            channel->secured = false;
        }
    }
    if (channel->secured) {
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "PrepareChannel: NegotiateEncryption for CHANNEL %p (%d)\n", self, index);
        // Set again at each preparation, since after a reset the first packets have to go out
        // unprotected until keys are agreed. When negotiation fails it stays set.
        channel->negotiating = true;
        const int result = KvarSec_NegotiateEncryption(channel, channel->security);
        if (result == EOPNOTSUPP) {
            DWOSRV_DEBUG(DEBUGLOG_DETAIL, "PrepareChannel: Encryption not required for CHANNEL %p (%d)\n", self, index);
            channel->secured = false;
        } else if (result != 0) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "PrepareChannel: NegotiateEncryption failed for CHANNEL %p (%d)\n", self, index);
            return result;
        } else {
            DWOSRV_DEBUG(DEBUGLOG_DETAIL, "PrepareChannel: Encryption enabled for CHANNEL %p (%d)\n", self, index);
        }
        channel->negotiating = false;
    }
    if (channel->secured) {
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "PrepareChannel: Authenticating CHANNEL %p (%d)\n", self, index);
        // Comes after negotiating is cleared, so its packets can already be protected. EOPNOTSUPP
        // means that no authentication is needed and counts as success.
        const int result = KvarSec_Authenticate(channel, channel->security);
        if (result == 0) {
            DWOSRV_DEBUG(DEBUGLOG_DETAIL, "PrepareChannel: Authentication successful for CHANNEL %p (%d)\n", self, index);
        } else if (result == EOPNOTSUPP) {
            DWOSRV_DEBUG(DEBUGLOG_DETAIL, "PrepareChannel: Authentication not required for CHANNEL %p (%d)\n", self, index);
        } else {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "PrepareChannel: Authentication failed for CHANNEL %p (%d)\n", self, index);
            return result;
        }
    }
    // The callback runs last, so its own exchanges find the security steps done. Any nonzero
    // result fails the preparation with EPIPE; the callback's own value is not passed on.
    if (channel->initCallback) {
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "PrepareChannel: Invoking InitCallback for CHANNEL %p (%d)\n", self, index);
        if (channel->initCallback(channel, channel->userData) != 0) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "PrepareChannel: InitCallback failed for CHANNEL %p (%d)\n", self, index);
            return EPIPE;
        }
    }
    return 0;
}

// Opens or re-opens the device handle and readies the channel.
int prepareChannel(HCHANNEL channel)
{
    // The caller holds the channel mutex. An existing handle is set aside and stays open while its
    // successor is created; only then is it closed.
    VQZCI_HANDLE old = channel->device;
    if (old) {
        channel->device = nullptr;
        DWOSRV_DEBUG(DEBUGLOG_INFO, "CreateOrResetChannel: Will close VqzCi channel %p\n", static_cast<void *>(old));
        sleepMs(100);
    }
    int result = createChannel(channel);
    if (old) {
        // Closing only now makes the new handle land on another node.
        DWOSRV_DEBUG(DEBUGLOG_INFO, "CreateOrResetChannel: Closing VqzCi channel %p\n", static_cast<void *>(old));
        VqzCiClose(old);
        // The first attempt may have failed because the old handle still took up a place, so
        // creation is tried once more after closing it.
        if (result != 0)
            result = createChannel(channel);
    }
    if (result != 0)
        return result;
    sleepMs(100);
    drainRecvQueue(channel);
    {
        Preparation preparing(channel);
        result = readyChannel(channel);
    }
    // EACCES is passed on so that KvarResetAndVerify can stop at it; other failures of the steps
    // become EPIPE. Failures of createChannel have already returned with their own code.
    if (result != 0) {
        closeDevice(channel);
        return result == EACCES ? EACCES : EPIPE;
    }
    // Cleared at the very end. During a reset the flag is still set while the steps run, and
    // without the t_preparing shortcut their exchanges would be refused or would start a second
    // preparation.
    channel->needsReset = false;
    return 0;
}

// Expects a channel that is out of the list and whose mutex nobody holds. The security context is
// closed while the device is still open, and the memory, with the buffers behind the structure,
// goes last.
void freeChannel(HCHANNEL channel)
{
    if (channel->secured || channel->security)
        KvarSec_CloseContext(channel, channel->security);
    closeDevice(channel);
    pthread_mutex_destroy(&channel->mutex);
    pthread_mutexattr_destroy(&channel->mutexAttr);
    channel->tag = 0;
    std::free(channel);
}

// The caller holds the module lock. A channel without a predecessor is the head, so g_channels
// moves on to the next one.
void unlink(HCHANNEL channel)
{
    if (channel->prev)
        channel->prev->next = channel->next;
    else
        g_channels = channel->next;
    if (channel->next)
        channel->next->prev = channel->prev;
    channel->next = channel->prev = nullptr;
}

// length and timeout matter only when receiving; KvarSend passes placeholders for them.
int checkPacketArgs(const char *operation, const void *packet, uint32_t *length, int32_t timeout,
                    bool receiving)
{
    if (!packet) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Invalid parameter: pPacket == NULL\n", operation);
        return EINVAL;
    }
    if (receiving && *length < sizeof(KVARHDR)) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Invalid parameter: PacketBufferLength < sizeof(KVARHDR)\n", operation);
        return EINVAL;
    }
    if (receiving && timeout < 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Invalid parameter: RecvTimeout < 0\n", operation);
        return EINVAL;
    }
    return 0;
}

} // namespace

// Only the call that raises the count to 1 sets the module up. Each successful call needs a
// KvarTerminate of its own.
int KvarInitialize(void *context)
{
    ModuleLock lock;
    const int32_t count = ++g_initCount;
    if (count > 1) {
        DWOSRV_DEBUG(DEBUGLOG_INFO, "KvarInitialize: Init count = %d\n", count);
        return 0;
    }
    // Without nodes every later open fails with ENODEV.
    VqzCiInitialize(context);
    g_channels = nullptr;
    KvarSec_Initialize();
    DWOSRV_DEBUG(DEBUGLOG_INFO, "KvarInitialize: KVAR module initialized\n");
    return 0;
}

int KvarTerminate()
{
    ModuleLock lock;
    const int32_t count = --g_initCount;
    if (count < 0) {
        // Takes the surplus decrement back, so that the next KvarInitialize again counts from 0 to
        // 1.
        ++g_initCount;
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarTerminate: Negative init count!\n");
        return 0;
    }
    if (count > 0) {
        DWOSRV_DEBUG(DEBUGLOG_INFO, "KvarTerminate: Init count = %d\n", count);
        return 0;
    }
    // Channels go first, because freeing them still uses the security and device layers that are
    // shut down below. Handles that callers still hold are no longer listed, so checkChannel
    // refuses them.
    while (KvarChannelObject *channel = g_channels) {
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "KvarTerminate: Closing CHANNEL %p (%d)\n",
                     static_cast<void *>(channel), channel->channelIndex);
        unlink(channel);
        freeChannel(channel);
    }
    KvarSec_Terminate();
    DWOSRV_DEBUG(DEBUGLOG_INFO, "KvarTerminate: KVAR module terminated\n");
    VqzCiTerminate();
    return 0;
}

// Allocates and lists a channel without opening a device; the first exchange, send, receive or
// reset does that. Once the argument checks have passed, *out is null on failure.
int KvarCreate(HCHANNEL *out, int type)
{
    if (g_initCount <= 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarCreate: KVAR module is not initialized\n");
        return EILSEQ;
    }
    if (!out) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarCreate: Invalid parameter: phChannel == NULL\n");
        return EINVAL;
    }
    *out = nullptr;
    const ChannelSizes sizes = sizesFor(type);
    // Decided from what is known already: creating a channel never asks the processor.
    const bool secured = sizes.mayBeSecured && KvarSec_SupportWithoutQuery() != 0;
    const size_t size = sizeof(KvarChannelObject) + (secured ? 3 * KVAR_MAX_PACKET : 0);
    auto *channel = static_cast<KvarChannelObject *>(std::calloc(1, size));
    if (!channel) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarCreate: Can't allocate CHANNEL structure\n");
        return ENOMEM;
    }
    channel->type = type;
    channel->sendCount = sizes.sendCount;
    channel->sendSize = sizes.sendSize;
    channel->recvCount = sizes.recvCount;
    channel->recvSize = sizes.recvSize;
    channel->recvTimeout = g_defaultRecvTimeout;
    channel->channelIndex = -1;
    channel->secured = secured;
    if (secured) {
        // The buffers follow the structure in the order receive, send, decrypt, each
        // KVAR_MAX_PACKET bytes long, which accounts for the 3 * KVAR_MAX_PACKET in the
        // allocation.
        uint8_t *buffers = reinterpret_cast<uint8_t *>(channel + 1);
        channel->recvBuffer = buffers;
        channel->sendBuffer = buffers + KVAR_MAX_PACKET;
        channel->decryptBuffer = buffers + 2 * KVAR_MAX_PACKET;
        channel->negotiating = true;
        const int result = KvarSec_CreateContext(channel, &channel->security);
        if (result != 0) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarCreate: Security initialization failed\n");
            // A plain free is enough here: no mutex has been created, no device is open and the
            // channel is not listed.
            std::free(channel);
            return result;
        }
    }
    pthread_mutexattr_init(&channel->mutexAttr);
    pthread_mutexattr_settype(&channel->mutexAttr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&channel->mutex, &channel->mutexAttr);
    // The tag and the list entry come last, because from then on checkChannel accepts the handle.
    channel->tag = kTag;
    {
        ModuleLock lock;
        channel->next = g_channels;
        if (g_channels)
            g_channels->prev = channel;
        g_channels = channel;
    }
    DWOSRV_DEBUG(DEBUGLOG_INFO, "KvarCreate: Created CHANNEL %p\n", static_cast<void *>(channel));
    *out = channel;
    return 0;
}

int KvarCreateDefault(HCHANNEL *channel)
{
    return KvarCreate(channel, KVAR_CHANNEL_COMMANDS);
}

// Closes in stages: check, log out, check again and unlink, wait for a running exchange, free. The
// log-out runs without the module lock, as it may exchange packets, and every checkChannel in
// another thread needs that lock.
int KvarClose(HCHANNEL channel)
{
    bool secured = false;
    {
        ModuleLock lock;
        if (const int result = checkChannel("KvarClose", channel, false))
            return result;
        // Read under the module lock, where the handle has just been confirmed; a channel without
        // a security context has no session to end.
        secured = channel->secured && channel->security;
    }
    // The session ends while the channel can still exchange.
    if (secured) {
        ChannelLock busy(channel);
        KvarSec_Logout(channel, channel->security);
    }
    {
        ModuleLock lock;
        // The module lock was free during the log-out, so another thread may have closed the
        // channel meanwhile; then the handle is no longer listed and this call ends here.
        if (const int result = checkChannel("KvarClose", channel, false))
            return result;
        unlink(channel);
    }
    {
        // Waits for an exchange that still runs on the channel; taken after
        // the module lock is given back, as exchanges take the two the other
        // way round.
        ChannelLock busy(channel);
    }
    DWOSRV_DEBUG(DEBUGLOG_INFO, "KvarClose: Closed CHANNEL %p\n", static_cast<void *>(channel));
    freeChannel(channel);
    return 0;
}

// Answers 1 also for a channel whose device has not been opened yet. Error codes come back through
// the same int, so callers have to compare with 1 instead of testing for nonzero.
int KvarNeedsReset(HCHANNEL channel)
{
    if (const int result = checkChannel("KvarNeedsReset", channel))
        return result;
    return !channel->device || channel->needsReset ? 1 : 0;
}

int KvarReset(HCHANNEL channel, int force)
{
    if (const int result = checkChannel("KvarReset", channel))
        return result;
    // A reset from the init callback would start a second preparation inside the first one.
    if (preparingHere(channel)) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarReset: Reset invalid during init callback\n");
        return EINVAL;
    }
    ChannelLock lock(channel);
    // Without force a channel with an open device and no mark is left as it is. Tested under the
    // lock, so a reset just finished by another thread is not repeated.
    if (channel->device && !force && !channel->needsReset)
        return 0;
    const int result = prepareChannel(channel);
    if (result == 0)
        DWOSRV_DEBUG(DEBUGLOG_INFO, "KvarReset: CHANNEL %p is ready\n", static_cast<void *>(channel));
    else
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarReset: CHANNEL %p is NOT ready\n", static_cast<void *>(channel));
    return result;
}

int KvarResetIfNeeded(HCHANNEL channel)
{
    return KvarReset(channel, 0);
}

int KvarPacketExchange(HCHANNEL channel, const void *request, void *response,
                       uint32_t responseBufferLength, int32_t recvTimeoutMs)
{
    // The order of the steps matters: the handle is confirmed before any field is read, and the
    // preparing thread branches off before the needsReset test, which would turn its exchanges
    // away during a reset.
    const char *const op = "KvarPacketExchange";
    if (const int result = checkChannel(op, channel))
        return result;
    if (!request) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Invalid parameter: pRequestPacket == NULL\n", op);
        return EINVAL;
    }
    if (!response) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Invalid parameter: pResponsePacket == NULL\n", op);
        return EINVAL;
    }
    if (responseBufferLength < sizeof(KVARHDR)) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Invalid parameter: ResponseBufferLength < sizeof(KVARHDR)\n", op);
        return EINVAL;
    }
    if (recvTimeoutMs < 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Invalid parameter: RecvTimeout < 0\n", op);
        return EINVAL;
    }
    if (recvTimeoutMs == 0)
        recvTimeoutMs = channel->recvTimeout;
    // The init callback and the security steps run under this thread's lock.
    if (preparingHere(channel))
        return kvarExchange(channel, request, response, responseBufferLength, recvTimeoutMs);
    // Without autoReset the caller has to call KvarReset itself before the channel can be used
    // again.
    if (channel->needsReset && !channel->autoReset) {
        DWOSRV_DEBUG(DEBUGLOG_WARNING, "%s: Channel needs to be reset\n", op);
        return EPIPE;
    }
    ChannelLock lock(channel);
    int result = 0;
    // The second pass happens only if the exchange failed, marked the channel and autoReset is on;
    // the channel is then prepared again and the same request is sent a second time. A request
    // must therefore tolerate being carried out twice.
    for (int pass = 0; pass < 2; ++pass) {
        if (!channel->device || channel->needsReset) {
            result = prepareChannel(channel);
            if (result != 0) {
                DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: CreateAndPrepareChannel failed (%d)\n", op, result);
                return result;
            }
        }
        // A secured channel with negotiating still set has no agreed keys. The Preparation lets
        // the packets of the negotiation come back through this function without ending up here
        // again.
        if (channel->secured && channel->negotiating) {
            {
                Preparation preparing(channel);
                result = KvarSec_NegotiateEncryption(channel, channel->security);
            }
            if (result != 0) {
                DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: NegotiateEncryption failed (%d)\n", op, result);
                return result;
            }
            channel->negotiating = false;
        }
        result = kvarExchange(channel, request, response, responseBufferLength, recvTimeoutMs);
        if (result == 0 || !channel->needsReset || !channel->autoReset)
            break;
    }
    return result;
}

int KvarPacketExchangeDefault(HCHANNEL channel, const void *request, void *response,
                              uint32_t responseBufferLength)
{
    // The 0 selects the channel's own receive timeout.
    return KvarPacketExchange(channel, request, response, responseBufferLength, 0);
}

// Sends a bare 16-byte packet with a zeroed remainder and reports whether an answer with the same
// sequence number came back. If the channel is not open yet, the ping opens it.
int KvarPing(HCHANNEL channel)
{
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "KvarPing: CHANNEL %p\n", static_cast<void *>(channel));
    uint8_t request[16] = {};
    const KVARHDR header{16, KVAR_SEQ_PING, KVAR_CMD_PING, KVAR_SERVICE_YULN, 0};
    std::memcpy(request, &header, sizeof header);
    uint8_t response[16] = {};
    return KvarPacketExchange(channel, request, response, sizeof response, 10000);
}

// Repeats a forced reset and a ping until both succeed. At least one round runs, and the time is
// checked only after a failed round, so the call can last longer than the given seconds. A value
// of 0 or less means 60.
int KvarResetAndVerify(HCHANNEL channel, int seconds)
{
    if (const int result = checkChannel("KvarResetAndVerify", channel))
        return result;
    if (seconds <= 0)
        seconds = 60;
    void *const self = static_cast<void *>(channel);
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "KvarResetAndVerify: Begin CHANNEL %p\n", self);
    const int64_t start = nowSeconds();
    int result;
    for (;;) {
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "KvarResetAndVerify: Checking CHANNEL %p\n", self);
        result = KvarReset(channel, 1);
        // Denied access and a missing device end the loop at once, and their code reaches the
        // caller instead of ETIMEDOUT.
        if (result == EACCES || result == ENODEV) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarResetAndVerify: Fatal error on CHANNEL %p\n", self);
            break;
        }
        if (result == 0)
            result = KvarPing(channel);
        if (result == 0)
            break;
        // The time limit replaces the error of the last round, which is not returned.
        if (nowSeconds() - start > seconds) {
            result = ETIMEDOUT;
            break;
        }
        sleepMs(1000);
    }
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "KvarResetAndVerify: End CHANNEL %p, Status %d\n", self, result);
    return result;
}

int KvarSend(HCHANNEL channel, const void *packet)
{
    const char *const op = "KvarSend";
    if (const int result = checkChannel(op, channel))
        return result;
    // A placeholder: the length is not looked at when sending.
    uint32_t unused = sizeof(KVARHDR);
    if (const int result = checkPacketArgs(op, packet, &unused, 0, false))
        return result;
    if (preparingHere(channel))
        return sendPacket(channel, packet);
    // autoReset is not consulted here; a marked channel is refused until it is reset explicitly or
    // by KvarPacketExchange.
    if (channel->needsReset) {
        DWOSRV_DEBUG(DEBUGLOG_WARNING, "%s: Channel needs to be reset\n", op);
        return EPIPE;
    }
    ChannelLock lock(channel);
    // No device and no mark is the state of a channel not used yet, or of one whose last
    // preparation failed, so it is prepared here.
    if (!channel->device) {
        if (const int result = prepareChannel(channel)) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: CreateAndPrepareChannel failed (%d)\n", op, result);
            return result;
        }
    }
    const int result = sendPacket(channel, packet);
    if (result != 0)
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: SendPacket failed (%d)\n", op, result);
    return result;
}

// Receives one packet without matching it to a request; comparing sequence numbers is left to the
// caller. As in KvarSend, a marked channel is refused and a channel without a device is prepared
// first.
int KvarRecv(HCHANNEL channel, void *packet, uint32_t packetBufferLength, int32_t recvTimeoutMs)
{
    const char *const op = "KvarRecv";
    if (const int result = checkChannel(op, channel))
        return result;
    if (const int result = checkPacketArgs(op, packet, &packetBufferLength, recvTimeoutMs, true))
        return result;
    if (recvTimeoutMs == 0)
        recvTimeoutMs = channel->recvTimeout;
    uint32_t received = 0;
    // During a preparation the packet goes back without the length check below, so callers there
    // have to compare its header with their buffer themselves.
    if (preparingHere(channel)) {
        if (!channel->device)
            return EPIPE;
        return recvPacket(channel, packet, packetBufferLength, recvTimeoutMs, &received);
    }
    if (channel->needsReset) {
        DWOSRV_DEBUG(DEBUGLOG_WARNING, "%s: Channel needs to be reset\n", op);
        return EPIPE;
    }
    ChannelLock lock(channel);
    if (!channel->device) {
        if (const int result = prepareChannel(channel)) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: CreateAndPrepareChannel failed\n", op);
            return result;
        }
    }
    const int result = recvPacket(channel, packet, packetBufferLength, recvTimeoutMs, &received);
    if (result == EAGAIN || result == ETIMEDOUT) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: RecvPacket timeout\n", op);
        return result;
    }
    if (result != 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: RecvPacket failed (%d)\n", op, result);
        return result;
    }
    // An error packet may be shorter than its header claims and is still handed over; other
    // packets have to be complete.
    return checkLength(op, packet, received, packetBufferLength,
                       headerOf(packet).Command == KVAR_ERROR_COMMAND);
}

int KvarGetSessionKey(HCHANNEL channel, void *keyBuffer, uint32_t *keyBufferLength)
{
    const char *const op = "KvarGetSessionKey";
    if (const int result = checkChannel(op, channel))
        return result;
    if (!keyBuffer) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Invalid parameter: pKeyBuffer == NULL\n", op);
        return EINVAL;
    }
    if (!keyBufferLength) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Invalid parameter: pKeyBufferLength == NULL\n", op);
        return EINVAL;
    }
    // The keys may still be under negotiation at this point, so a call from within the preparation
    // is turned away.
    if (preparingHere(channel))
        return EILSEQ;
    if (channel->needsReset && !channel->autoReset) {
        DWOSRV_DEBUG(DEBUGLOG_WARNING, "%s: Channel needs to be reset\n", op);
        return EPIPE;
    }
    if (!channel->secured) {
        DWOSRV_DEBUG(DEBUGLOG_WARNING, "%s: Not using session keys\n", op);
        return EOPNOTSUPP;
    }
    ChannelLock lock(channel);
    if (!channel->device || channel->needsReset) {
        if (const int result = prepareChannel(channel)) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: CreateAndPrepareChannel failed (%d)\n", op, result);
            return result;
        }
    }
    // Tested a second time because the preparation can switch encryption off when the other side
    // does not support or require it.
    if (!channel->secured) {
        DWOSRV_DEBUG(DEBUGLOG_WARNING, "%s: Not using session keys\n", op);
        return EOPNOTSUPP;
    }
    // The length works both ways: on entry the room in keyBuffer, which must be at least 32, and
    // on success the 32 bytes of the key.
    if (*keyBufferLength < 32)
        return ERANGE;
    const int result = KvarSec_GetSessionKey(channel->security, keyBuffer, *keyBufferLength);
    if (result == EOPNOTSUPP) {
        DWOSRV_DEBUG(DEBUGLOG_WARNING, "%s: Not using session keys\n", op);
        return result;
    }
    if (result != 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: GetSessionKey failed (%d)\n", op, result);
        return result;
    }
    *keyBufferLength = 32;
    return 0;
}

int KvarGetDefaultRecvTimeout(int32_t *ms)
{
    if (g_initCount <= 0)
        return EILSEQ;
    if (!ms) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarGetDefaultRecvTimeout: Invalid parameter: pTimeout == NULL\n");
        return EINVAL;
    }
    *ms = g_defaultRecvTimeout;
    return 0;
}

// Reaches channels created afterwards and those whose timeout is later set to 0 with
// KvarSetRecvTimeout. Zero is refused here, since there is no further default to fall back on.
int KvarSetDefaultRecvTimeout(int32_t ms)
{
    if (g_initCount <= 0)
        return EILSEQ;
    if (ms <= 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSetDefaultRecvTimeout: Invalid parameter: Timeout <= 0\n");
        return EINVAL;
    }
    g_defaultRecvTimeout = ms;
    return 0;
}

int KvarGetRecvTimeout(HCHANNEL channel, int32_t *ms)
{
    if (const int result = checkChannel("KvarGetRecvTimeout", channel))
        return result;
    if (!ms) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarGetRecvTimeout: Invalid parameter: pTimeout == NULL\n");
        return EINVAL;
    }
    *ms = channel->recvTimeout;
    return 0;
}

int KvarSetRecvTimeout(HCHANNEL channel, int32_t ms)
{
    if (const int result = checkChannel("KvarSetRecvTimeout", channel))
        return result;
    if (ms < 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSetRecvTimeout: Invalid parameter: Timeout < 0\n");
        return EINVAL;
    }
    // With 0 the current default is copied, so a later change of the default does not carry over
    // to this channel.
    channel->recvTimeout = ms == 0 ? g_defaultRecvTimeout.load() : ms;
    return 0;
}

int KvarGetAutoReset(HCHANNEL channel, int *enabled)
{
    if (const int result = checkChannel("KvarGetAutoReset", channel))
        return result;
    if (!enabled) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarGetAutoReset: Invalid parameter: pAutoReset == NULL\n");
        return EINVAL;
    }
    *enabled = channel->autoReset ? 1 : 0;
    return 0;
}

// Any nonzero value switches it on. From then on a failed exchange may send its request twice.
int KvarSetAutoReset(HCHANNEL channel, int enabled)
{
    if (const int result = checkChannel("KvarSetAutoReset", channel))
        return result;
    channel->autoReset = enabled != 0;
    return 0;
}

int KvarSetAbortEvent(HCHANNEL channel, intptr_t value)
{
    if (const int result = checkChannel("KvarSetAbortEvent", channel))
        return result;
    channel->abortEvent = value;
    return 0;
}

int KvarSetInitCallback(HCHANNEL channel, KVAR_INIT_CALLBACK callback, void *userData)
{
    if (const int result = checkChannel("KvarSetInitCallback", channel))
        return result;
    // The lock keeps the callback and its userData together as a pair and waits for a preparation
    // running in another thread. The new callback is first used at the next preparation; an open
    // channel does not run it now.
    ChannelLock lock(channel);
    channel->initCallback = callback;
    channel->userData = userData;
    return 0;
}

// Can answer 1 before first use and 0 later, as the first preparation may switch encryption off.
// Error codes share the int, so compare with 1.
int KvarIsChannelSecured(HCHANNEL channel)
{
    if (const int result = checkChannel("KvarIsChannelSecured", channel))
        return result;
    return channel->secured ? 1 : 0;
}

// Uses -1 both for a refused handle and for a channel without an open device, so the two cannot be
// told apart by the result.
int KvarGetChannelIndex(HCHANNEL channel)
{
    if (checkChannel("KvarGetChannelIndex", channel) != 0)
        return -1;
    return channel->device ? channel->channelIndex : -1;
}
