/*
 * Changes letter case in place, converts between bit strings and arrays of 32-bit words, and
 * offers two small number helpers. In a bit string the last character is bit 0 of the first word.
 */
#include "dwosrv/textutil.h"

#include "dwosrv/string.h"

#include <cctype>
#include <cstdlib>
#include <cwctype>

namespace dwosrv {

char *StrToUpper(char *text)
{
    // A negative char would be undefined input for toupper, hence the cast.
    for (char *p = text; p && *p; ++p)
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return text;
}

char *StrToLower(char *text)
{
    for (char *p = text; p && *p; ++p)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return text;
}

wchar_t *WcsToUpper(wchar_t *text)
{
    for (wchar_t *p = text; p && *p; ++p)
        *p = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(*p)));
    return text;
}

wchar_t *WcsToLower(wchar_t *text)
{
    for (wchar_t *p = text; p && *p; ++p)
        *p = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(*p)));
    return text;
}

// "101" gives words[0] = 5. Words beyond the text become 0.
void ParseBitString(const String &text, uint32_t *words, uint32_t count)
{
    uint32_t remaining = text.Length();
    for (uint32_t w = 0; w < count; ++w) {
        uint32_t word = 0;
        for (uint32_t bit = 0; bit < 32; ++bit) {
            if (remaining == 0)
                break;
            --remaining;
            if (text[remaining] != '0')
                word |= 1u << bit;
        }
        words[w] = word;
    }
}

// The caller sets the length of text beforehand, and it decides the number of digits: 5 in a text
// of length 4 gives "0101".
void FormatBitString(const uint32_t *words, uint32_t count, String &text)
{
    char *data = text.MutableData();
    uint32_t position = text.Length();
    for (uint32_t w = 0; w < count && position > 0; ++w) {
        for (uint32_t bit = 0; bit < 32 && position > 0; ++bit)
            data[--position] = (words[w] >> bit) & 1u ? '1' : '0';
    }
}

// Only the low byte is sure to be non-zero; the value itself can exceed 255.
int RandomNonZeroByte()
{
    int value;
    do {
        value = std::rand();
    } while ((value & 0xFF) == 0);
    return value;
}

// The result is greater than n, not equal: 4 gives 8.
uint32_t NextPowerOfTwo(uint32_t n)
{
    if (n >= 0x80000000u)
        return 0xFFFFFFFFu;
    uint32_t power = 2;
    while (power <= n)
        power <<= 1;
    return power;
}

} // namespace dwosrv
