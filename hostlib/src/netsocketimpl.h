/*
 * Declares a socket whose reads, writes and connection setup run on an OpenSSL BIO, in plain or
 * TLS form. The public overrides are what NetSocket calls; the private steps split up the
 * connection work and share the context, stream and SSL pointers kept here. Declarations only, so
 * the order of those steps is fixed elsewhere.
 */
#pragma once
// The OpenSSL implementation of dwosrv::NetSocket; not part of the interface.

#include "dwosrv/buffer.h"
#include "dwosrv/netsocket.h"
#include "opensslapi.h"

#include <chrono>

namespace dwosrv {

class NetSocketImpl_OpenSSL : public NetSocket::ImplBase
{
public:
    NetSocketImpl_OpenSSL();
    ~NetSocketImpl_OpenSSL() override;

    // m_stream alone marks the socket as open, so code that frees the BIO must also set it to
    // null.
    bool IsOpen() const override { return m_stream != nullptr; }
    void Close() override;
    int Connect(const char *host, uint32_t port, bool useTls, const ProcessedCredentials *credentials) override;
    int Read(void *buffer, size_t size, size_t *count) override;
    int ReadLine(char *buffer, size_t size, size_t *count) override;
    int ReadLineString(String &line) override;
    int Write(const void *bytes, size_t size) override;
    int WriteString(const char *text) override;
    int Flush() override;
    void SetTimeouts(uint32_t connectMs, uint32_t ioMs) override;
    int OpenMemory(const void *bytes, size_t size) override;

private:
    using Clock = std::chrono::steady_clock;

    void FreeContext();
    int CreateContext(const char *host);
    int SetTrust(const char *host);
    int CreateStream(const String &host, uint32_t port);
    int PrepareTls(const char *host, const ProcessedCredentials *credentials);
    int Establish();
    // The deadline is a point on the steady clock, not a duration, so a change of the system time
    // neither stretches nor shortens the wait.
    int Drive(const char *operation, bool nonBlocking, Clock::time_point deadline);
    int UseBlockingSocket();
    int CheckPeer();
    int Fail(int result);
    int IoFailure(const char *operation);
    bool ShouldRetry() const;
    int SocketHandle() const;

    bool m_cryptoReady = false;
    bool m_useTls = false;
    SSL_CTX *m_context = nullptr;
    BIO *m_stream = nullptr;
    SSL *m_ssl = nullptr;
    uint32_t m_connectTimeoutMs = NetSocket::kDefaultConnectTimeoutMs;
    uint32_t m_ioTimeoutMs = NetSocket::kDefaultIoTimeoutMs;
    Buffer m_memory; // the bytes of OpenMemory
};

} // namespace dwosrv
