#pragma once
#include <cstddef>
#include <cstdint>

namespace dwosrv {

struct Guid
{
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];

    // Lower-case "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (inside braces when asked),
    // cut to the buffer size.
    void Format(char *buffer, size_t size, bool braces) const;
    void FormatWide(wchar_t *buffer, size_t size, bool braces) const;
};

} // namespace dwosrv
