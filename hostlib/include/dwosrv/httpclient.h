#pragma once
// A small HTTP/1.1 client with one persistent connection over NetSocket (TLS
// or plain): fixed request headers, Basic or token authorisation, status line,
// headers and a chunked or Content-Length body. Everything read from the peer
// is bounded, and connect, read and write have time-outs.

#include <cstdint>

#include "dwosrv/httpheaders.h"

namespace dwosrv {

class NetSocket;
class Url;
struct Credentials;

class HttpClient
{
public:
    // The largest body a response may announce.
    static constexpr uint32_t kMaxBodySize = 64u << 20;
    // The status line, headers and chunk trailers together.
    static constexpr uint32_t kMaxHeaderBytes = 256u << 10;

    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual int UseCredentials(const Credentials *credentials) = 0;
        virtual int Open(const Url &url) = 0;
        virtual int Close() = 0;
        virtual int AddHeader(const char *name, const char *value) = 0;
        virtual int SendRequest(const HttpRequest &request) = 0;
        virtual int ReceiveResponse(HttpResponse &response) = 0;
        virtual void SetTimeouts(uint32_t connectMs, uint32_t ioMs) = 0;
    };

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // Processed type 5 gives Basic authorisation (only over TLS), 9 an
    // X-Auth-Token header, 8 a client certificate on TLS connections, 1 none.
    int UseCredentials(const Credentials *credentials) { return Keep(m_impl->UseCredentials(credentials)); }
    // -4 no crypto, -6 no host, -3 a scheme other than http or https. Does
    // not connect; user info in the URL becomes the credentials.
    int Open(const Url &url) { return Keep(m_impl->Open(url)); }
    int Close() { return Keep(m_impl->Close()); }
    int AddHeader(const char *name, const char *value) { return Keep(m_impl->AddHeader(name, value)); }
    // Connects when needed; -20 while a response is unread, -11 before Open.
    int SendRequest(const HttpRequest &request) { return Keep(m_impl->SendRequest(request)); }
    // -3 malformed, -34 the peer closed too early, -30 time-out, -13 I/O.
    int ReceiveResponse(HttpResponse &response) { return Keep(m_impl->ReceiveResponse(response)); }
    void SetTimeouts(uint32_t connectMs, uint32_t ioMs) { m_impl->SetTimeouts(connectMs, ioMs); }
    int LastResult() const { return m_lastResult; }

    // The response reader, usable over any open socket. ReadResponse runs the
    // three steps; *reusable tells whether the message's end was known, so
    // the connection may carry another one.
    static int ReceiveResponseStatus(NetSocket &socket, HttpResponse &response);
    static int ReceiveResponseHeaders(NetSocket &socket, HttpResponse &response);
    static int ReceiveResponseBody(NetSocket &socket, HttpResponse &response, bool *reusable = nullptr);
    static int ReadResponse(NetSocket &socket, HttpResponse &response, bool *reusable = nullptr);

private:
    int Keep(int result)
    {
        m_lastResult = result;
        return result;
    }

    ImplBase *m_impl;
    int m_lastResult = 0;
};

} // namespace dwosrv
