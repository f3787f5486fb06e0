// Protected responses come from the management processor: any bytes, any
// length field, opened into buffers of any size. Most inputs are first sealed
// with the harness's fixed session, as the processor would, so the opening
// gets past the GCM tag to the token and length handling behind it.
//
// Input: buffer size (2 bytes, little-endian), mode (1 byte), body.
// Mode bit 0: seal the body as the plain answer (else the body is the wire);
// bit 1: the answer ends with our session token (else with another 32 bytes);
// bit 2: the wire's length field is then the body's own (any value);
// bits 4-7: that many bytes are cut off the end of the wire.
#include "dwosrv/crypto.h"
#include "dwosrv/kvarsecurity.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const uint8_t kKey[32] = {1, 2, 3};
const uint8_t kHostNonce[12] = {4};
const uint8_t kProcessorNonce[12] = {5};
const uint8_t kToken[32] = {'s', 'e', 's', 's', 'i', 'o', 'n'};
const uint8_t kOtherToken[32] = {'o', 't', 'h', 'e', 'r'};

KvarSecContext *session(const uint8_t *sendNonce, const uint8_t *receiveNonce, const uint8_t *token)
{
    KvarSecContext *context = nullptr;
    if (KvarSec_CreateContext(nullptr, &context) != 0 ||
        KvarSec_InstallSessionKey(context, kKey, sendNonce, receiveNonce) != 0)
        abort();
    KvarSec_SetSessionToken(context, token);
    return context;
}

// The processor's side: its send nonce is our receive nonce.
uint32_t seal(const uint8_t *body, uint32_t size, bool ourToken, uint8_t *wire)
{
    uint8_t plain[KVAR_MAX_PACKET] = {};
    std::memcpy(plain, body, size);
    const uint32_t length = std::max<uint32_t>(size, sizeof(KVARHDR));
    plain[0] = uint8_t(length);
    plain[1] = uint8_t((plain[1] & 0xC0) | (length >> 8));
    KvarSecContext *processor = session(kProcessorNonce, kHostNonce, ourToken ? kToken : kOtherToken);
    const int result = KvarSec_PrepareSendPacket(processor, plain, wire, KVAR_MAX_PACKET);
    KvarSec_CloseContext(nullptr, processor);
    return result == 0 ? length + 48 : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = dwosrv::crypto::Initialize() == 0;
    if (!ready)
        abort();
    if (size < 3 || size - 3 > KVAR_MAX_PACKET)
        return 0;
    const uint32_t capacity = (uint32_t(data[0]) | uint32_t(data[1]) << 8) % (KVAR_MAX_PACKET + 1);
    const uint8_t mode = data[2];
    const uint8_t *body = data + 3;
    const uint32_t bodySize = uint32_t(size - 3);

    uint8_t wire[KVAR_MAX_PACKET];
    uint32_t wireLength = bodySize;
    const bool sealed = (mode & 1) && bodySize + 48 <= KVAR_MAX_PACKET;
    if (sealed) {
        wireLength = seal(body, bodySize, mode & 2, wire);
        if (wireLength == 0)
            abort(); // a packet of at most 4048 bytes always seals
        if ((mode & 4) && bodySize >= 2) {
            wire[0] = body[0];
            wire[1] = body[1];
        }
    } else {
        std::memcpy(wire, body, bodySize);
    }
    wireLength -= std::min<uint32_t>(wireLength, mode >> 4);
    if (wireLength < sizeof(KVARHDR))
        return 0;

    KvarSecContext *context = session(kHostNonce, kProcessorNonce, kToken);
    uint8_t *plain = static_cast<uint8_t *>(malloc(capacity ? capacity : 1));
    uint32_t plainLength = 0;
    const int result = KvarSec_ProcessRecvPacket(context, wire, wireLength, plain, capacity, &plainLength);
    if (result == 0 && plainLength > capacity)
        abort();
    // An untouched answer sealed with our token opens to the body exactly.
    const bool untouched = sealed && (mode & 2) && !(mode & 4) && (mode >> 4) == 0 && bodySize >= sizeof(KVARHDR);
    if (untouched) {
        if (result != 0 || plainLength != std::min(bodySize, capacity))
            abort();
        // Length, then sequence, command and service as sent, then the payload.
        if (plainLength >= 2 && uint32_t(plain[0] | (plain[1] & 0x3F) << 8) != bodySize)
            abort();
        const uint32_t header = std::min<uint32_t>(plainLength, 7);
        if ((header > 2 && std::memcmp(plain + 2, body + 2, header - 2) != 0) ||
            (plainLength > 8 && std::memcmp(plain + 8, body + 8, plainLength - 8) != 0))
            abort();
    }
    free(plain);
    KvarSec_CloseContext(nullptr, context);
    return 0;
}
