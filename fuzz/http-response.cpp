// Response texts come from the management processor over the host channel.
#include "dwosrv/localtransport.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    dwosrv::HttpResponse response;
    const int32_t result = redfish::LocalTransport::ParseHttpResponse(data, size, response);
    // The returned code must match the one stored in the response, and only 0 and -3 are allowed:
    // -1 aborts even when both agree.
    if (result != response.result || (result != 0 && result != -3))
        std::abort();
    if (result == 0) {
        // A success needs at least one header, and its body cannot outgrow the input.
        if (response.statusCode < 100 || response.statusCode > 999 || response.headers.Count() == 0 ||
            response.body.Length() > size)
            std::abort();
        for (uint64_t i = 0; i < response.headers.Count(); ++i) {
            const dwosrv::String &value = response.headers.At(i).value;
            // Header lines end at these characters, so one left inside a value means the split
            // went wrong.
            if (value.Find('\r') != dwosrv::String::npos || value.Find('\n') != dwosrv::String::npos)
                std::abort();
        }
    }
    return 0;
}
