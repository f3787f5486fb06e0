// Protected responses come from the management processor: any bytes, any
// length field, opened into buffers of any size.
#include "dwosrv/crypto.h"
#include "dwosrv/kvarsecurity.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = dwosrv::crypto::Initialize() == 0;
    if (!ready)
        abort();
    if (size < 2 || size - 2 > KVAR_MAX_PACKET)
        return 0;
    // The first two bytes choose the caller's buffer size.
    const uint32_t capacity = (uint32_t(data[0]) | uint32_t(data[1]) << 8) % (KVAR_MAX_PACKET + 1);
    static const uint8_t key[32] = {1, 2, 3};
    static const uint8_t sendNonce[12] = {4};
    static const uint8_t receiveNonce[12] = {5};
    KvarSecContext *context = nullptr;
    if (KvarSec_CreateContext(nullptr, &context) != 0)
        abort();
    KvarSec_InstallSessionKey(context, key, sendNonce, receiveNonce);
    uint8_t wire[KVAR_MAX_PACKET];
    const uint32_t wireLength = uint32_t(size - 2);
    std::memcpy(wire, data + 2, wireLength);
    uint8_t *plain = static_cast<uint8_t *>(malloc(capacity ? capacity : 1));
    uint32_t plainLength = 0;
    if (wireLength >= 8 &&
        KvarSec_ProcessRecvPacket(context, wire, wireLength, plain, capacity, &plainLength) == 0 &&
        plainLength > capacity)
        abort();
    free(plain);
    KvarSec_CloseContext(nullptr, context);
    return 0;
}
