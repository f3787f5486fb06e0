/*
 * Splits the client into two layers: the base keeps what requests are built from, and the derived
 * class adds the socket and the state of the exchange. SendRequest and ReceiveResponse have to
 * alternate, with Open before them.
 */
#pragma once
// The implementation classes of dwosrv::HttpClient; not part of the interface.

#include "dwosrv/credentials.h"
#include "dwosrv/httpclient.h"
#include "dwosrv/netsocket.h"

namespace dwosrv {

// Credentials, the URL part of Open and the extra headers.
class HttpClientImplCommon : public HttpClient::ImplBase
{
public:
    HttpClientImplCommon();
    ~HttpClientImplCommon() override;

    int UseCredentials(const Credentials *credentials) override;
    int Open(const Url &url) override;
    int AddHeader(const char *name, const char *value) override;

protected:
    bool m_cryptoReady = false;
    bool m_useTls = false;
    // Not 0 once Open has succeeded, as the scheme's default port is filled in.
    uint32_t m_port = 0;
    String m_host;
    ProcessedCredentials m_credentials;
    HttpHeaders m_extraHeaders;
};

class HttpClientImpl : public HttpClientImplCommon
{
public:
    int Open(const Url &url) override;
    int Close() override;
    int SendRequest(const HttpRequest &request) override;
    int ReceiveResponse(HttpResponse &response) override;
    void SetTimeouts(uint32_t connectMs, uint32_t ioMs) override { m_socket.SetTimeouts(connectMs, ioMs); }

private:
    int Connect();
    int AddAuthorization(HttpHeaders &headers);
    int Send(const HttpRequest &request, HttpHeaders &headers);
    int CloseAfter(int result, const char *message);

    NetSocket m_socket;
    // Close leaves this set, so the next request connects again.
    bool m_opened = false;
    // Set once a request has been sent in full; cleared by Open and ReceiveResponse.
    bool m_requestPending = false;
};

} // namespace dwosrv
