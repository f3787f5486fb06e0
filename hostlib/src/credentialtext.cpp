/*
 * Turns credential text into a Base64 string and back. The encoded block is the text, a 4-byte
 * little-endian checksum of the plain text, and 4 random key bytes that are XORed over everything
 * before them. Since the key travels in the block, decoding needs no other input; it undoes the
 * XOR and returns null if the checksum disagrees. Both directions must keep the same layout, key
 * order and checksum constants, or text encoded earlier no longer decodes.
 */
#include "dwosrv/credentialtext.h"

#include "dwosrv/base64.h"
#include "dwosrv/implementationchoices.h"
#include "dwosrv/memory.h"
#include "dwosrv/textutil.h"

#include <cstdint>
#include <cstring>

namespace dwosrv {

namespace {
uint32_t checksum(const uint8_t *bytes, size_t count)
{
    // The sum wraps modulo 2 to the 32nd. Each step multiplies before adding, so the order of the
    // bytes counts as well as their values.
    uint32_t sum = choices::kCredentialChecksumSeed;
    for (size_t i = 0; i < count; ++i)
        sum = sum * choices::kCredentialChecksumFactor + bytes[i];
    return sum;
}

// The byte at offset last - k is XORed with key[k % 4], from last down to 0.
void applyKey(uint8_t *bytes, size_t last, const uint8_t *key)
{
    for (size_t k = 0; k <= last; ++k)
        bytes[last - k] ^= key[k % 4];
}

void storeLittleEndian(uint8_t *at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

uint32_t loadLittleEndian(const uint8_t *at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}
} // namespace

char *EncodeCredentialText(const char *text)
{
    if (!text || !*text)
        return nullptr;
    const size_t length = std::strlen(text);
    const size_t size = length + 8;
    uint8_t *block = static_cast<uint8_t *>(MallocOrThrow(size));
    std::memcpy(block, text, length);
    storeLittleEndian(block + length, checksum(block, length));
    for (int i = 0; i < 4; ++i)
        block[length + 4 + i] = uint8_t(RandomNonZeroByte() & 0xFF);
    // Covers text and checksum but not the key itself. For "abc" the checksum sits at offsets 3 to
    // 6 and the key at 7 to 10, so last is 6; decoding gets the same 6 from its size of 11 as size
    // - 5.
    applyKey(block, length + 3, block + length + 4);
    char *encoded = nullptr;
    try {
        encoded = Base64Encode(block, size);
    } catch (...) {
        ZeroMemory(block, size);
        FreeMemory(block);
        throw;
    }
    // The block held the plain text.
    ZeroMemory(block, size);
    FreeMemory(block);
    return encoded;
}

char *DecodeCredentialText(const char *encoded)
{
    if (!encoded)
        return nullptr;
    size_t size = 0;
    uint8_t *block =
        static_cast<uint8_t *>(Base64DecodeAlloc(encoded, std::strlen(encoded), &size));
    if (!block)
        return nullptr;
    // Checksum and key alone take 8 bytes; with fewer, the offsets below would wrap around.
    if (size < 8) {
        FreeMemory(block);
        return nullptr;
    }
    applyKey(block, size - 5, block + size - 4);
    const uint32_t stored = loadLittleEndian(block + size - 8);
    // Besides removing checksum and key, the zeros terminate the text that is returned in this
    // same block.
    std::memset(block + size - 8, 0, 8);
    if (checksum(block, size - 8) != stored) {
        ZeroMemory(block, size);
        FreeMemory(block);
        return nullptr;
    }
    return reinterpret_cast<char *>(block);
}

void FreeCredentialText(char *text)
{
    if (!text)
        return;
    std::memset(text, 0xFF, std::strlen(text));
    // Keep the wipe from being dropped as a dead store before free.
    __asm__ __volatile__("" : : "r"(text) : "memory");
    FreeMemory(text);
}

} // namespace dwosrv
