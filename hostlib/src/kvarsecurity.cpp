// Channel security as far as the channel needs it today: the processor's
// status (generation and security state) and the per-channel hooks. Session
// keys are not negotiated yet, so every channel stays unprotected.
#include "dwosrv/kvarsecurity.h"

#include "dwosrv/debuglog.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

constexpr uint16_t kCmdGetStatus = 2;
constexpr uint32_t kStatusLength = 100;
constexpr int32_t kStatusTimeoutMs = 30000;

std::atomic<bool> g_disabled{true};
std::atomic<int> g_generation{0};
std::atomic<uint32_t> g_versionWord{0};
std::atomic<int> g_securityState{0};

int generationFrom(const uint8_t *status)
{
    const uint8_t type = status[68];
    if (type <= 3)
        return 1;
    if (type == 4)
        return 2;
    if (type == 5)
        return 3;
    return status[71] ? status[71] : 3;
}

int updateStatus(HCHANNEL channel)
{
    uint8_t request[8] = {};
    KVARHDR header{8, KVAR_SEQ_STATUS, kCmdGetStatus, KVAR_SERVICE_YULN, 0};
    std::memcpy(request, &header, sizeof header);
    uint8_t response[kStatusLength] = {};
    int result = KvarPacketExchange(channel, request, response, sizeof response, kStatusTimeoutMs);
    uint32_t status = 0;
    std::memcpy(&status, response + 8, sizeof status);
    if (result == 0 && status != 0)
        result = ENOEXEC;
    if (result != 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSecurity: UpdateStatus failed (%d)\n", result);
        return result;
    }
    const int generation = generationFrom(response);
    g_versionWord = uint32_t(generation) << 24 | uint32_t(response[17]) << 16 |
                    uint32_t(response[16]) << 8;
    g_securityState = generation <= 4 ? 3 : response[72];
    g_generation = generation;
    return 0;
}

int updateStatus()
{
    HCHANNEL channel = nullptr;
    int result = KvarCreate(&channel, KVAR_CHANNEL_STATUS);
    if (result != 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSecurity: UpdateStatus failed (%d)\n", result);
        return result;
    }
    result = updateStatus(channel);
    KvarClose(channel);
    return result;
}

} // namespace

int KvarSec_Initialize()
{
    // No session-key support is built in: security is off, channels plain.
    DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSec_Initialize: Crypto services aren't available.\n");
    DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSec_Initialize: YULN Security isn't supported.\n");
    g_disabled = true;
    g_generation = 0;
    return 0;
}

void KvarSec_Terminate() {}

int KvarSec_SupportWithoutQuery()
{
    if (g_disabled)
        return 0;
    const int generation = g_generation;
    if (generation == 0)
        return -1;
    return generation >= 5 ? 1 : 0;
}

int KvarIsSecuritySupported()
{
    const int known = KvarSec_SupportWithoutQuery();
    if (known >= 0)
        return known;
    if (updateStatus() != 0)
        return -1;
    const int generation = g_generation;
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "KvarSecurity: Generation = %d\n", generation);
    DWOSRV_DEBUG(DEBUGLOG_INFO, "KvarSecurity: Security %s supported\n",
                 generation >= 5 ? "is" : "is not");
    return generation >= 5 ? 1 : 0;
}

int KvarDisableSecurity()
{
    g_disabled = true;
    return 0;
}

int KvarEnableSecurity()
{
    g_disabled = false;
    return 0;
}

int KvarSec_Generation()
{
    return g_generation;
}

int KvarSec_CreateContext(HCHANNEL, KvarSecContext **context)
{
    *context = nullptr;
    return 0;
}

void KvarSec_CloseContext(HCHANNEL, KvarSecContext *) {}

int KvarSec_NegotiateEncryption(HCHANNEL, KvarSecContext *)
{
    return EOPNOTSUPP;
}

int KvarSec_Authenticate(HCHANNEL, KvarSecContext *)
{
    return EOPNOTSUPP;
}

bool KvarSec_MustProtect(const KVARHDR *header)
{
    const uint16_t command = header->Command & 0x7FFF;
    return header->Service == KVAR_SERVICE_YULN && command != 2 && command != 320 &&
           command != 321 && command != 4095;
}

int KvarSec_PrepareSendPacket(KvarSecContext *, const void *, void *, uint32_t)
{
    return EOPNOTSUPP;
}

int KvarSec_ProcessRecvPacket(KvarSecContext *, const void *, uint32_t, void *, uint32_t,
                              uint32_t *)
{
    return EOPNOTSUPP;
}

int KvarSec_GetSessionKey(KvarSecContext *, void *, uint32_t)
{
    return EOPNOTSUPP;
}
