#pragma once
// Held requests ("redfish-hold"): a request of the host (over the channel or
// HTTPS) that matches a hold's method, path pattern and body text waits,
// before the processor handles it, until the hold is released. A request whose
// client has gone by then (or goes while it waits) is dropped: never handled,
// never answered, never logged, as a request that never fully arrived.

#include "redfishhttp.h"

#include <string>

namespace qmxsim {

// Whether the client of the request this thread answers is still there; each
// transport says so for the requests it hands on (without one: always).
using ClientAliveProbe = bool (*)(const void *context);
class ClientAliveScope
{
public:
    ClientAliveScope(ClientAliveProbe probe, const void *context);
    ~ClientAliveScope();
    ClientAliveScope(const ClientAliveScope &) = delete;
    ClientAliveScope &operator=(const ClientAliveScope &) = delete;

private:
    ClientAliveProbe m_savedProbe;
    const void *m_savedContext;
};

// Waits while a hold catches the request; false when it is to be dropped.
bool passHolds(const HttpRequestText &request, const std::string &body);

} // namespace qmxsim
