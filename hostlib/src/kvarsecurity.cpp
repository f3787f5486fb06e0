// Channel security as far as the channel needs it today: the processor's
// status (generation and security state) and the per-channel hooks. Session
// keys are not negotiated yet, so every channel stays unprotected.
#include "dwosrv/kvarsecurity.h"

#include "dwosrv/crypto.h"
#include "dwosrv/debuglog.h"
#include "dwosrv/memory.h"
#include "dwosrv/result.h"
#include "dwosrv/symmetriccipher.h"
#include "dwosrv/symmetrickey.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

// A secured channel's session: key, cipher, nonces, token. The cipher and the
// nonces are used only under the channel's mutex.
struct KvarSecContext
{
    dwosrv::crypto::SymmetricKey key{dwosrv::crypto::kAlgAes256Gcm};
    dwosrv::crypto::SymmetricCipher cipher;
    bool keyed = false;
    uint8_t sendNonce[16] = {};    // 12 bytes used; bytes 8-11 a little-endian counter
    uint8_t receiveNonce[16] = {}; // the same
    uint8_t token[32] = {};        // a session exists when byte 0 is non-zero
    uint8_t transcript[48] = {};   // KeyAgreement hash, signed by a certificate login
    uint8_t decrypt[KVAR_MAX_PACKET] = {}; // a response too big for the caller's buffer
};

namespace {

constexpr uint16_t kCmdGetStatus = 2;
constexpr uint32_t kNonceSize = 12;
constexpr uint32_t kTokenSize = 32;
constexpr uint32_t kTagSize = 16;
constexpr uint32_t kProtectionOverhead = kTokenSize + kTagSize;
constexpr uint32_t kStatusLength = 100;
constexpr int32_t kStatusTimeoutMs = 30000;

std::atomic<bool> g_disabled{true};
std::atomic<int> g_generation{0};
std::atomic<uint32_t> g_versionWord{0};
std::atomic<int> g_securityState{0};

uint32_t packetLength(const uint8_t *packet)
{
    return (uint32_t(packet[0]) | uint32_t(packet[1]) << 8) & 0x3FFF;
}

void setPacketLength(uint8_t *packet, uint32_t length)
{
    packet[0] = uint8_t(length);
    packet[1] = uint8_t((packet[1] & 0xC0) | ((length >> 8) & 0x3F));
}

void advanceNonce(uint8_t *nonce)
{
    uint32_t counter = uint32_t(nonce[8]) | uint32_t(nonce[9]) << 8 | uint32_t(nonce[10]) << 16 |
                       uint32_t(nonce[11]) << 24;
    ++counter;
    for (int i = 0; i < 4; ++i)
        nonce[8 + i] = uint8_t(counter >> (8 * i));
}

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
    *context = new KvarSecContext;
    return 0;
}

void KvarSec_CloseContext(HCHANNEL, KvarSecContext *context)
{
    if (!context)
        return;
    dwosrv::ZeroMemory(context->token, sizeof context->token);
    dwosrv::ZeroMemory(context->decrypt, sizeof context->decrypt);
    delete context;
}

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

int KvarSec_InstallSessionKey(KvarSecContext *context, const void *key, const void *sendNonce,
                              const void *receiveNonce)
{
    if (std::memcmp(sendNonce, receiveNonce, kNonceSize) == 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSecurity: Qmx nonce equals the host nonce\n");
        return EACCES;
    }
    context->keyed = false;
    if (context->key.SetBytes(key, context->key.KeySize()) != 0 || context->cipher.SetKey(&context->key) != 0)
        return EACCES;
    std::memcpy(context->sendNonce, sendNonce, kNonceSize);
    std::memcpy(context->receiveNonce, receiveNonce, kNonceSize);
    context->keyed = true;
    return 0;
}

void KvarSec_SetSessionToken(KvarSecContext *context, const void *token)
{
    std::memcpy(context->token, token, kTokenSize);
}

int KvarSec_PrepareSendPacket(KvarSecContext *context, const void *plain, void *wire, uint32_t wireCapacity)
{
    const uint8_t *in = static_cast<const uint8_t *>(plain);
    uint8_t *out = static_cast<uint8_t *>(wire);
    const uint32_t length = packetLength(in);
    if (length + kProtectionOverhead > KVAR_MAX_PACKET || length + kProtectionOverhead > wireCapacity ||
        length < sizeof(KVARHDR)) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSec_PrepareSendPacket: Packet is too large\n");
        return EINVAL;
    }
    if (!context || !context->keyed)
        return EACCES;
    // The token travels encrypted after the payload.
    uint8_t clear[KVAR_MAX_PACKET];
    const uint32_t clearLength = length - uint32_t(sizeof(KVARHDR)) + kTokenSize;
    std::memcpy(clear, in + sizeof(KVARHDR), length - sizeof(KVARHDR));
    std::memcpy(clear + length - sizeof(KVARHDR), context->token, kTokenSize);
    std::memset(out, 0xFF, wireCapacity);
    std::memcpy(out, in, sizeof(KVARHDR));
    setPacketLength(out, length + kProtectionOverhead);
    out[7] |= 1;
    size_t sealed = clearLength;
    const int result = context->cipher.EncryptGCM(clear, clearLength, out + sizeof(KVARHDR), &sealed,
                                                  context->sendNonce, kNonceSize,
                                                  out + sizeof(KVARHDR) + clearLength, kTagSize);
    dwosrv::ZeroMemory(clear, clearLength);
    if (result != 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSec_PrepareSendPacket: Encryption failed\n");
        return EACCES;
    }
    advanceNonce(context->sendNonce);
    return 0;
}

int KvarSec_ProcessRecvPacket(KvarSecContext *context, const void *wire, uint32_t wireLength, void *plain,
                              uint32_t plainCapacity, uint32_t *plainLength)
{
    const uint8_t *in = static_cast<const uint8_t *>(wire);
    *plainLength = 0;
    if (!(in[7] & 1)) {
        const uint32_t copied = std::min(wireLength, plainCapacity);
        std::memcpy(plain, in, copied);
        *plainLength = copied;
        return 0;
    }
    const uint32_t length = packetLength(in);
    if (length > wireLength || length < sizeof(KVARHDR) + kProtectionOverhead) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "KvarSec_ProcessRecvPacket: Incomplete packet (Recv=%04X, PktLen=%04X)\n",
                     wireLength, length);
        return EPROTO;
    }
    if (!context || !context->keyed)
        return EACCES;
    const uint32_t openedLength = length - kTagSize;
    const uint32_t sealedLength = openedLength - uint32_t(sizeof(KVARHDR));
    // Decrypt straight into the caller's buffer when the whole plain packet fits.
    uint8_t *target = openedLength <= plainCapacity ? static_cast<uint8_t *>(plain) : context->decrypt;
    size_t written = sealedLength;
    const int result = context->cipher.DecryptGCM(in + sizeof(KVARHDR), sealedLength, target + sizeof(KVARHDR),
                                                  &written, context->receiveNonce, kNonceSize,
                                                  in + sizeof(KVARHDR) + sealedLength, kTagSize);
    advanceNonce(context->receiveNonce);
    if (result != 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, result == dwosrv::kResultIncorrectGcmTag
                                         ? "KvarSec_ProcessRecvPacket: GCM tag mismatch\n"
                                         : "KvarSec_ProcessRecvPacket: Decryption failed\n");
        return EACCES;
    }
    std::memcpy(target, in, sizeof(KVARHDR));
    setPacketLength(target, openedLength);
    if (target == plain) {
        *plainLength = openedLength;
        return 0;
    }
    // The trailing token does not count against the caller's buffer: a response
    // that fits without it is handed over without it.
    uint32_t handed = openedLength - kTokenSize;
    if (handed <= plainCapacity)
        setPacketLength(target, handed);
    else
        handed = plainCapacity;
    std::memcpy(plain, target, handed);
    *plainLength = handed;
    dwosrv::ZeroMemory(context->decrypt, openedLength);
    return 0;
}

int KvarSec_GetSessionKey(KvarSecContext *context, void *buffer, uint32_t length)
{
    if (length < kTokenSize)
        return ERANGE;
    if (!context || !context->token[0])
        return EOPNOTSUPP;
    std::memcpy(buffer, context->token, kTokenSize);
    return 0;
}
