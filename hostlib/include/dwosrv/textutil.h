#pragma once
// Small text and number helpers shared by the library's layers.

#include <cstdint>
#include <cwchar>

namespace dwosrv {

class String;

char *StrToUpper(char *text);
char *StrToLower(char *text);
wchar_t *WcsToUpper(wchar_t *text);
wchar_t *WcsToLower(wchar_t *text);

// Bit strings: the last character is bit 0 of word 0, the 33rd from the end
// bit 0 of word 1.
void ParseBitString(const String &text, uint32_t *words, uint32_t count);
void FormatBitString(const uint32_t *words, uint32_t count, String &text);

// A rand() value whose low byte is not 0.
int RandomNonZeroByte();

// 2^(floor(log2 n) + 1); 2 for 0 and 1; 0xFFFFFFFF from 2^31 on.
uint32_t NextPowerOfTwo(uint32_t n);

} // namespace dwosrv
