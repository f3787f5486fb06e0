// URL texts come from configuration and from the processor's answers.
#include "dwosrv/url.h"

#include <cstdint>
#include <cstdlib>

// Parses the input as a URL, formats it again if accepted, and escapes the raw text either way,
// aborting on a broken bound.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    const dwosrv::String text(reinterpret_cast<const char *>(data), uint32_t(size));
    dwosrv::Url url;
    if (url.Parse(text)) {
        if (url.m_port > 65535)
            std::abort();
        url.ToString();
        url.RequestTarget();
    }
    const dwosrv::String escaped = dwosrv::UrlEscape(text);
    // Percent-encoding keeps a byte or makes it three, so 2 bytes must give 2 to 6.
    if (escaped.Length() < text.Length() || escaped.Length() > 3 * text.Length())
        std::abort();
    return 0;
}
