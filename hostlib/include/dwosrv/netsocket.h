#pragma once
// One TCP connection, optionally in TLS, over the OpenSSL BIOs that the
// library loads at run time: connect with SNI, server verification (chain and
// host name) and an optional client certificate; buffered reads and writes.

#include <cstddef>
#include <cstdint>

#include "dwosrv/string.h"

namespace dwosrv {

struct ProcessedCredentials;

// Only digits and dots, with at least one dot.
bool IsIPv4Literal(const char *host);
// Only hex digits, ':', '[', ']' and '%', with at least one colon.
bool IsIPv6Literal(const char *host);
bool IsAddressLiteral(const char *host);

class NetSocket
{
public:
    // Defaults; a connect or a single read or write that takes longer fails.
    static constexpr uint32_t kDefaultConnectTimeoutMs = 30000;
    static constexpr uint32_t kDefaultIoTimeoutMs = 60000;
    // The longest line ReadLineString returns (line end included).
    static constexpr uint32_t kMaxLine = 4095;

    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual bool IsOpen() const = 0;
        virtual void Close() = 0;
        virtual int Connect(const char *host, uint32_t port, bool useTls, const ProcessedCredentials *credentials) = 0;
        virtual int Read(void *buffer, size_t size, size_t *count) = 0;
        virtual int ReadLine(char *buffer, size_t size, size_t *count) = 0;
        virtual int ReadLineString(String &line) = 0;
        virtual int Write(const void *bytes, size_t size) = 0;
        virtual int WriteString(const char *text) = 0;
        virtual int Flush() = 0;
        virtual void SetTimeouts(uint32_t connectMs, uint32_t ioMs) = 0;
        virtual int OpenMemory(const void *bytes, size_t size) = 0;
    };

    NetSocket();
    ~NetSocket();
    NetSocket(const NetSocket &) = delete;
    NetSocket &operator=(const NetSocket &) = delete;

    bool IsOpen() const { return m_impl->IsOpen(); }
    void Close() { m_impl->Close(); }
    // -4 no crypto library, -20 already open, -2 bad host or port, -1 an
    // OpenSSL object could not be made, -7 connect, handshake or verification
    // failed, -30 time-out. Port 443 always uses TLS.
    int Connect(const char *host, uint32_t port, bool useTls, const ProcessedCredentials *credentials = nullptr)
    {
        return Keep(m_impl->Connect(host, port, useTls, credentials));
    }
    // One read of up to size bytes; *count 0 at the end of the stream.
    int Read(void *buffer, size_t size, size_t *count) { return Keep(m_impl->Read(buffer, size, count)); }
    // At most size - 1 bytes up to and including a line feed, zero-terminated.
    int ReadLine(char *buffer, size_t size, size_t *count) { return Keep(m_impl->ReadLine(buffer, size, count)); }
    // At most kMaxLine bytes, line end included; empty at the end of the stream.
    int ReadLineString(String &line) { return Keep(m_impl->ReadLineString(line)); }
    int Write(const void *bytes, size_t size) { return Keep(m_impl->Write(bytes, size)); }
    int WriteString(const char *text) { return Keep(m_impl->WriteString(text)); }
    int Flush() { return Keep(m_impl->Flush()); }
    void SetTimeouts(uint32_t connectMs, uint32_t ioMs) { m_impl->SetTimeouts(connectMs, ioMs); }
    // Reads come from a copy of these bytes instead of a peer (parsers are
    // driven this way without a network); writes fail, at the latest on Flush.
    int OpenMemory(const void *bytes, size_t size) { return Keep(m_impl->OpenMemory(bytes, size)); }

    int LastResult() const { return m_lastResult; }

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
