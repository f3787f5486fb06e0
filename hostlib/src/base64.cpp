/*
 * Turns bytes into Base64 text and back. The encoder builds a NUL-terminated heap text behind an
 * optional prefix. Both decoding functions walk the text twice with the same helper: the first
 * walk checks it and counts the bytes, the second writes them, so an invalid text leaves the
 * caller's buffer untouched.
 */
#include "dwosrv/base64.h"

#include "dwosrv/memory.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace dwosrv {

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character to its 6-bit value, for example 'b' to 27; -1 marks a character outside the
// alphabet, '=' included.
int sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// True where position i starts a line break (LF, or CR LF).
size_t lineBreakAt(const char *text, size_t length, size_t i)
{
    if (text[i] == '\n')
        return 1;
    if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n')
        return 2;
    return 0;
}

// Walks the text once; writes bytes into out when given. Returns false for an
// invalid text; *produced is the byte count of the complete groups.
bool decode(const char *text, size_t length, uint8_t *out, size_t *produced)
{
    uint32_t group = 0;
    int inGroup = 0;
    int padding = 0;
    size_t bytes = 0;
    for (size_t i = 0; i < length;) {
        if (const size_t skip = lineBreakAt(text, length, i)) {
            i += skip;
            continue;
        }
        const char c = text[i];
        // A run of spaces must end at a line break or at the end of the text; "QU JD" is refused
        // because 'J' follows the space.
        if (c == ' ') {
            size_t j = i;
            while (j < length && text[j] == ' ')
                ++j;
            if (j < length && !lineBreakAt(text, length, j))
                return false;
            i = j;
            continue;
        }
        int value = 0;
        if (c == '=') {
            if (++padding > 2)
                return false;
        } else {
            value = sextet(c);
            if (value < 0 || padding > 0)
                return false;
        }
        // Padding shifts in zero bits: "QUI=" gives the group 0x414200 with padding 1, so two
        // bytes, 0x41 and 0x42, are kept.
        group = (group << 6) | uint32_t(value);
        if (++inGroup == 4) {
            // "=" may only close a group: "xx==" or "xxx=".
            const int carried = 3 - padding;
            if (carried < 1)
                return false;
            if (out) {
                out[bytes] = uint8_t(group >> 16);
                if (carried > 1)
                    out[bytes + 1] = uint8_t(group >> 8);
                if (carried > 2)
                    out[bytes + 2] = uint8_t(group);
            }
            bytes += size_t(carried);
            group = 0;
            inGroup = 0;
        }
        ++i;
    }
    *produced = bytes;
    return true;
}
} // namespace

// The caller owns the returned block. Empty or null input gives null, even when a prefix was
// passed.
char *Base64Encode(const void *bytes, size_t size, const char *prefix)
{
    if (size == 0 || !bytes)
        return nullptr;
    const size_t prefixLength = prefix ? std::strlen(prefix) : 0;
    // Bounds size so that prefix, encoded text and NUL cannot wrap size_t in the sums below.
    if (size > (SIZE_MAX - prefixLength - 1) / 4 * 3 - 2)
        throw std::bad_alloc();
    const size_t encodedLength = (size + 2) / 3 * 4;
    char *text = static_cast<char *>(MallocOrThrow(prefixLength + encodedLength + 1));
    if (prefixLength)
        std::memcpy(text, prefix, prefixLength);
    const uint8_t *in = static_cast<const uint8_t *>(bytes);
    char *out = text + prefixLength;
    for (size_t i = 0; i < size; i += 3) {
        const size_t left = size - i;
        // Missing input bytes count as zero bits: the single byte 0x41 makes the group 0x410000
        // and the text "QQ==".
        const uint32_t group = uint32_t(in[i]) << 16 | (left > 1 ? uint32_t(in[i + 1]) << 8 : 0) |
                               (left > 2 ? uint32_t(in[i + 2]) : 0);
        *out++ = kAlphabet[(group >> 18) & 63];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        *out++ = left > 2 ? kAlphabet[group & 63] : '=';
    }
    *out = 0;
    return text;
}

// Returns 0 or -1. For a valid text *length is set before the buffer is checked, so a call with a
// null buffer fails but still reports the size needed. A text that decodes to nothing succeeds
// without a buffer.
int Base64Decode(void *buffer, size_t bufferSize, size_t *length, const char *text,
                 size_t textLength)
{
    size_t needed = 0;
    if (length)
        *length = 0;
    if (!text && textLength)
        return -1;
    if (!decode(text, textLength, nullptr, &needed))
        return -1;
    if (length)
        *length = needed;
    if (needed == 0)
        return 0;
    if (!buffer || bufferSize < needed)
        return -1;
    decode(text, textLength, static_cast<uint8_t *>(buffer), &needed);
    return 0;
}

void *Base64DecodeAlloc(const char *text, size_t textLength, size_t *length)
{
    size_t needed = 0;
    if (length)
        *length = 0;
    if (!text || !decode(text, textLength, nullptr, &needed) || needed == 0)
        return nullptr;
    // The extra byte holds a NUL that *length does not count, so decoded text can be used as a C
    // string.
    uint8_t *block = static_cast<uint8_t *>(MallocOrThrow(needed + 1));
    decode(text, textLength, block, &needed);
    block[needed] = 0;
    if (length)
        *length = needed;
    return block;
}

} // namespace dwosrv
