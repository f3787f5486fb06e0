#pragma once
// One HTTP request as the Redfish client and its transports pass it on.

#include "dwosrv/httpheaders.h"
#include "dwosrv/string.h"

namespace dwosrv {

struct HttpRequest
{
    String method;
    String path; // the request target, e.g. "/redfish/v1/Systems/1/"
    HttpHeaders headers;
    String body;
};

} // namespace dwosrv
