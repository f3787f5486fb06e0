/*
 * Converts byte strings to lower-case hex and back, and reads or writes 16- and 32-bit
 * little-endian numbers at an offset. A read that runs past the end gives 0, so callers can't tell
 * it from a stored zero, while a write makes the string longer.
 */
#include "bytes.h"

namespace qmxsim {

std::string toHex(const uint8_t *data, size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 15];
    }
    return text;
}

namespace {
int nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

// Decodes into a local string, so *bytes keeps its old value when a bad character turns up midway.
// Empty text succeeds with no bytes.
bool fromHex(const std::string &text, Bytes *bytes)
{
    if (text.size() % 2)
        return false;
    Bytes out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = nibble(text[i]);
        const int low = nibble(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        // For "a5", high is 10 and low is 5, giving 10 << 4 | 5 = 165.
        out.push_back(uint8_t(high << 4 | low));
    }
    *bytes = std::move(out);
    return true;
}

uint16_t get16(const Bytes &bytes, size_t at)
{
    return at + 2 <= bytes.size() ? uint16_t(bytes[at] | bytes[at + 1] << 8) : 0;
}

uint32_t get32(const Bytes &bytes, size_t at)
{
    if (at + 4 > bytes.size())
        return 0;
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

void put16(Bytes &bytes, size_t at, uint16_t value)
{
    if (bytes.size() < at + 2)
        bytes.resize(at + 2);
    bytes[at] = uint8_t(value);
    bytes[at + 1] = uint8_t(value >> 8);
}

void put32(Bytes &bytes, size_t at, uint32_t value)
{
    // Growing fills with zeros: a write at 8 into an empty string leaves 12 bytes, the first 8
    // zero.
    if (bytes.size() < at + 4)
        bytes.resize(at + 4);
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}

} // namespace qmxsim
