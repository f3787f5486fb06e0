#pragma once
// One HTTP response with the library result of the exchange that got it.

#include <cstdint>

#include "dwosrv/httpheaders.h"
#include "dwosrv/result.h"
#include "dwosrv/string.h"

namespace dwosrv {

struct HttpResponse
{
    int32_t statusCode = 0;
    String statusText;
    HttpHeaders headers;
    String body;
    int32_t result = kResultGeneralFailure;

    // Status 0, empty texts and headers, the given result.
    void Reset(int32_t newResult);
};

} // namespace dwosrv
