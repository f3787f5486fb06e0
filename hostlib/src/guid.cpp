/*
 * Writes a Guid as lowercase hexadecimal text, narrow or wide; output that does not fit is cut but
 * still ends in zero, and a null or empty buffer is left alone.
 */
#include "dwosrv/guid.h"

#include <cstdio>
#include <cwchar>

namespace dwosrv {

namespace {
constexpr const char *kFormat = "%s%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x%s";
}

void Guid::Format(char *buffer, size_t size, bool braces) const
{
    if (!buffer || size == 0)
        return;
    std::snprintf(buffer, size, kFormat, braces ? "{" : "", unsigned(Data1), unsigned(Data2),
                  unsigned(Data3), Data4[0], Data4[1], Data4[2], Data4[3], Data4[4], Data4[5],
                  Data4[6], Data4[7], braces ? "}" : "");
}

void Guid::FormatWide(wchar_t *buffer, size_t size, bool braces) const
{
    if (!buffer || size == 0)
        return;
    // Holds the longest form: 36 characters, two braces and the closing zero.
    char narrow[40];
    Format(narrow, sizeof narrow, braces);
    size_t i = 0;
    for (; i + 1 < size && narrow[i]; ++i)
        buffer[i] = static_cast<wchar_t>(narrow[i]);
    buffer[i] = 0;
}

} // namespace dwosrv
