#pragma once
// Redfish over the host channel: each request goes to the management
// processor as HTTP/1.1 text in the BLOB store's Redfish operation, and the
// answer comes back as HTTP/1.1 text that is parsed strictly.

#include <cstdint>

#include "dwosrv/httpheaders.h"
#include "dwosrv/redfishtransport.h"
#include "dwosrv/string.h"

namespace redfish {

class LocalTransport : public Transport
{
public:
    // Largest response text taken from the processor.
    static constexpr uint64_t kMaxResponseText = 32u * 1024 * 1024;
    static constexpr uint64_t kMaxHeaders = 256;

    // Request line, header lines, empty line, body.
    static void BuildHttpRequest(const dwosrv::HttpRequest &request, dwosrv::String &text);
    // Fills response from an HTTP/1.1 response text; response.result is 0 or
    // -3 (then the other fields hold what was read so far).
    static int32_t ParseHttpResponse(const void *text, uint64_t length, dwosrv::HttpResponse &response);
};

} // namespace redfish
