// HTTP responses come from whatever answers on the network: status line,
// headers and chunked or Content-Length bodies through the client's reader,
// over the socket's own buffered line and block reads.
#include "dwosrv/crypto.h"
#include "dwosrv/httpclient.h"
#include "dwosrv/netsocket.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = dwosrv::crypto::Initialize() == 0;
    if (!ready)
        std::abort();
    if (size > 1 << 20)
        return 0;
    dwosrv::NetSocket socket;
    if (socket.OpenMemory(data, size) != 0)
        std::abort();
    dwosrv::HttpResponse response;
    bool reusable = true;
    const int result = dwosrv::HttpClient::ReadResponse(socket, response, &reusable);
    if (result == 0) {
        if (response.statusCode < 100 || response.statusCode > 999)
            std::abort();
        if (response.body.Length() > size)
            std::abort();
    } else if (reusable) {
        std::abort();
    }
    return 0;
}
