// Base64 and credential-text decoding of outside text: no crash, no read or
// write outside the buffers, and what decodes re-encodes to the same bytes.
#include "global.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    const qint64 length = static_cast<qint64>(size);

    // A target one byte short of what is asked for must be refused untouched.
    qint64 needed = 0;
    if (CGlobal::base64DecodeBuffer(nullptr, 0, &needed, text, length) == -1 && needed > 1) {
        auto *small = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(needed - 1)));
        qint64 out = 0;
        if (CGlobal::base64DecodeBuffer(small, needed - 1, &out, text, length) != -1)
            std::abort();
        std::free(small);
    }

    qint64 count = 0;
    if (unsigned char *bytes = CGlobal::base64Decode(text, length, &count)) {
        if (count > 0) {
            char *again = CGlobal::base64Encode(bytes, count, nullptr);
            qint64 recount = 0;
            unsigned char *back = again ? CGlobal::base64Decode(again, static_cast<qint64>(std::strlen(again)),
                                                                &recount)
                                        : nullptr;
            if (!back || recount != count || std::memcmp(back, bytes, static_cast<size_t>(count)) != 0)
                std::abort();
            std::free(back);
            std::free(again);
        }
        std::free(bytes);
    }

    const std::string terminated(text, size);
    std::free(CGlobal::decodeCredentialText(terminated.c_str()));
    return 0;
}
