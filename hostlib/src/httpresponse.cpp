/*
 * Blanks a response and stores the caller's result code.
 */
#include "dwosrv/httpresponse.h"

namespace dwosrv {

void HttpResponse::Reset(int32_t newResult)
{
    statusCode = 0;
    statusText.Clear();
    headers.Clear();
    body.Clear();
    result = newResult;
}

} // namespace dwosrv
