#pragma once
// Redfish requests over HTTPS: the transport that redfish::Client makes for a
// URL or for "vnic:". Each request goes through one HttpClient, whose
// connection is kept while the server allows it.

#include <cstdint>

#include "dwosrv/httpclient.h"
#include "dwosrv/redfishtransport.h"

namespace redfish {

class NetworkTransport : public Transport
{
public:
    // The URL's scheme becomes https and any user info is dropped; a URL that
    // does not open is kept as the connection state (Probe is then false).
    NetworkTransport(Client &owner, const char *url);
    ~NetworkTransport() override;

    // A public-key credential logs in by the client certificate; every
    // other type as the base transport does.
    int32_t Login() override;
    bool Probe() override;
    int32_t Send(dwosrv::HttpRequest &request, dwosrv::HttpResponse &response) override;

    dwosrv::HttpClient &Http() { return m_http; }

private:
    int32_t LoginWithCertificate();
    void UseCertificate(bool present);

    dwosrv::HttpClient m_http;
};

} // namespace redfish
