#pragma once
// Runs a processor service on the caller's channel holder or, without one, on
// a command channel opened and closed around the call.

#include "dwosrv/kvarchannel.h"

namespace Qmx {

template <class Service>
auto WithChannel(dwosrv::KvarChannel *holder, Service &&service) -> decltype(service(holder))
{
    if (holder)
        return service(holder);
    KvarInitialize(nullptr);
    dwosrv::KvarChannel own;
    own.Open(0);
    auto result = service(&own);
    own.Close();
    KvarTerminate();
    return result;
}

} // namespace Qmx
