// The connection is a buffering BIO over a connect BIO (with an SSL BIO
// between them for TLS). Connecting runs the BIOs non-blocking under poll, so
// a dead peer cannot hold the caller longer than the connect time-out; the
// socket is then blocking with receive and send time-outs.
#include "netsocketimpl.h"

#include "cryptosupport.h"
#include "dwosrv/credentials.h"
#include "dwosrv/crypto.h"
#include "dwosrv/debuglog.h"
#include "dwosrv/publickeycontext.h"
#include "dwosrv/result.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace dwosrv {

using crypto::g_ssl;
using crypto::LogErrors;
namespace ossl = crypto::ossl;

namespace {

// "!" removes a group for good. Without the anonymous suites (aNULL) a server has to present a
// certificate, which CheckPeer relies on.
const char kCipherList[] = "HIGH:!aNULL:!kRSA:!PSK:!SRP:!MD5:!RC4";

// The connect BIO wants an IPv6 address in brackets (a bare one reads as
// host:port); X509_VERIFY_PARAM_set1_ip_asc wants it without them or a zone.
String ConnectHostText(const char *host)
{
    if (IsIPv6Literal(host) && host[0] != '[')
        return String::FromFormat("[%s]", host);
    return String(host);
}

String AddressText(const char *host)
{
    // "[fe80::1%2]" loses its first bracket, then is cut at the "%", which leaves "fe80::1". Text
    // with neither mark stays whole.
    String text(host[0] == '[' ? host + 1 : host);
    uint32_t end = text.FindFirstOf("]%");
    if (end != String::npos)
        text.SetLength(end);
    return text;
}

// 1500 ms becomes 1 s and 500000 us. Zero gives a zero timeval, which the socket options take as
// no time-out.
timeval ToTimeval(uint32_t ms)
{
    timeval value;
    value.tv_sec = ms / 1000;
    value.tv_usec = (ms % 1000) * 1000;
    return value;
}

} // namespace

NetSocketImpl_OpenSSL::NetSocketImpl_OpenSSL()
{
    // A constructor has no result to return, so a failure is kept here and reported by Connect and
    // OpenMemory as kResultNotSupported.
    m_cryptoReady = crypto::Initialize() == 0;
}

NetSocketImpl_OpenSSL::~NetSocketImpl_OpenSSL()
{
    Close();
    FreeContext();
}

// BIO_free_all releases the whole chain, including the SSL BIO that owns m_ssl, so m_ssl is only
// forgotten. m_memory goes last because a memory BIO reads from it. Calling this again does no
// harm.
void NetSocketImpl_OpenSSL::Close()
{
    if (m_stream)
        g_ssl.BIO_free_all(m_stream);
    m_stream = nullptr;
    m_ssl = nullptr;
    m_memory.Free();
}

// Close leaves the context in place; the next Connect or the destructor releases it.
void NetSocketImpl_OpenSSL::FreeContext()
{
    if (m_context)
        g_ssl.SSL_CTX_free(m_context);
    m_context = nullptr;
}

void NetSocketImpl_OpenSSL::SetTimeouts(uint32_t connectMs, uint32_t ioMs)
{
    m_connectTimeoutMs = connectMs;
    m_ioTimeoutMs = ioMs;
}

// Runs the steps in a fixed order, each only if the one before gave 0: context, BIO chain, TLS
// settings, then the connection itself. An object that already has a stream must be closed first.
int NetSocketImpl_OpenSSL::Connect(const char *host, uint32_t port, bool useTls,
                                   const ProcessedCredentials *credentials)
{
    if (!m_cryptoReady)
        return kResultNotSupported;
    if (m_stream)
        return kResultInvalidOperation;
    if (!host || !*host || port == 0 || port > 65535) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "NetSocket::Connect: Invalid host/port\n");
        return kResultInvalidParameter;
    }
    crypto::ClearErrors();
    // Port 443 means TLS even if the caller did not ask for it.
    m_useTls = useTls || port == 443;
    FreeContext();
    int result = m_useTls ? CreateContext(host) : 0;
    if (result == 0)
        result = CreateStream(ConnectHostText(host), port);
    if (result == 0 && m_useTls)
        result = PrepareTls(host, credentials);
    if (result == 0)
        result = Establish();
    return Fail(result);
}

// The steps may return with m_stream partly set up; closing here saves each of them that clean-up.
int NetSocketImpl_OpenSSL::Fail(int result)
{
    if (result != 0)
        Close();
    return result;
}

int NetSocketImpl_OpenSSL::CreateContext(const char *host)
{
    const crypto::OpenSslApi &f = g_ssl;
    // Older libraries know the version-negotiating client method only as SSLv23_client_method.
    const SSL_METHOD *method = f.TLS_client_method ? f.TLS_client_method() : f.SSLv23_client_method();
    m_context = f.SSL_CTX_new(method);
    if (!m_context) {
        LogErrors("SSL_CTX_new");
        return kResultGeneralFailure;
    }
    if (f.SSL_CTX_set_cipher_list(m_context, kCipherList) != 1) {
        LogErrors("SSL_CTX_set_cipher_list");
        return kResultGeneralFailure;
    }
    f.SSL_CTX_ctrl(m_context, ossl::kSslCtrlOptions, ossl::kSslOptions, nullptr);
    // With peer verification on and no callback, OpenSSL's own verdict stands and a bad
    // certificate ends the handshake.
    f.SSL_CTX_set_verify(m_context, ossl::kSslVerifyPeer, nullptr);
    return SetTrust(host);
}

// The same authorities as certificate validation: the two CA files when they
// exist and the system's default paths; and the server must be the host we
// asked for (its name, or its address for an address literal).
int NetSocketImpl_OpenSSL::SetTrust(const char *host)
{
    const crypto::OpenSslApi &f = g_ssl;
    const bool address = IsAddressLiteral(host);
    // Everything needed is checked up front, so a library that can't match the host is refused
    // instead of connecting with the name unchecked. Only the matching function for this kind of
    // host is required.
    if (!f.X509_STORE_new || !f.X509_STORE_load_locations || !f.X509_STORE_set_default_paths
        || !f.X509_STORE_free || !f.X509_STORE_set1_param || !f.X509_VERIFY_PARAM_new
        || !f.X509_VERIFY_PARAM_free || !(address ? f.X509_VERIFY_PARAM_set1_ip_asc != nullptr : f.X509_VERIFY_PARAM_set1_host != nullptr)) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "NetSocket::Connect: The TLS library can't verify servers\n");
        return kResultNotSupported;
    }
    X509_STORE *store = f.X509_STORE_new();
    if (!store) {
        LogErrors("X509_STORE_new");
        return kResultGeneralFailure;
    }
    // An absent CA file is skipped silently and an unreadable one is only logged: fewer
    // authorities are then trusted, which can make verification fail but not pass.
    for (const char *caFile : {crypto::PublicKeyContext::kQmxCaFile, crypto::PublicKeyContext::kBmcCaFile}) {
        if (access(caFile, F_OK) == 0 && f.X509_STORE_load_locations(store, caFile, nullptr) != 1) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "NetSocket::Connect: Can't load %s\n", caFile);
            LogErrors("X509_STORE_load_locations");
        }
    }
    f.X509_STORE_set_default_paths(store);
    // Errors from loading the files don't stop the connection and would otherwise be logged with a
    // later, unrelated failure.
    crypto::ClearErrors();
    int result = kResultGeneralFailure;
    X509_VERIFY_PARAM *param = f.X509_VERIFY_PARAM_new();
    if (param) {
        int named = address ? f.X509_VERIFY_PARAM_set1_ip_asc(param, AddressText(host).CStr())
                            : f.X509_VERIFY_PARAM_set1_host(param, host, 0);
        if (named != 1) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "NetSocket::Connect: Can't expect host %s\n", host);
            result = kResultInvalidParameter;
        } else if (f.X509_STORE_set1_param(store, param) == 1) {
            result = 0;
        }
        // X509_STORE_set1_param copies the settings, so param is freed on success as well as on
        // failure.
        f.X509_VERIFY_PARAM_free(param);
    }
    // On success the context owns the store.
    if (result == 0 && f.SSL_CTX_ctrl(m_context, ossl::kSslCtrlSetVerifyCertStore, 0, store) != 1)
        result = kResultGeneralFailure;
    // The context has not taken the store on any of these paths, so it must be freed here.
    if (result != 0) {
        LogErrors("NetSocket::Connect");
        f.X509_STORE_free(store);
    }
    return result;
}

// Until BIO_push succeeds, the two BIOs are freed one by one. After that m_stream owns both, and
// the later error returns leave the release to Fail in Connect.
int NetSocketImpl_OpenSSL::CreateStream(const String &host, uint32_t port)
{
    const crypto::OpenSslApi &f = g_ssl;
    BIO *buffer = f.BIO_new(f.BIO_f_buffer());
    if (!buffer) {
        LogErrors("BIO_new");
        return kResultGeneralFailure;
    }
    BIO *connection = m_useTls ? f.BIO_new_ssl_connect(m_context) : f.BIO_new_connect(host.CStr());
    if (!connection) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "NetSocket::Connect: BIO_new_connect failed\n");
        LogErrors("BIO_new_connect");
        f.BIO_free(buffer);
        return kResultCannotConnect;
    }
    // m_ssl is borrowed from the SSL BIO and is valid only as long as the chain.
    if (m_useTls)
        f.BIO_ctrl(connection, ossl::kBioGetSsl, 0, &m_ssl);
    m_stream = f.BIO_push(buffer, connection);
    if (!m_stream) {
        LogErrors("BIO_push");
        f.BIO_free(buffer);
        f.BIO_free_all(connection);
        m_ssl = nullptr;
        return kResultGeneralFailure;
    }
    const String portText = String::FromFormat("%u", port);
    if (!m_ssl && m_useTls) {
        LogErrors("BIO_get_ssl");
        return kResultGeneralFailure;
    }
    // The number picks what is set: 0 the host, 1 the port. The TLS chain was made without a host
    // and gets it only here.
    if (f.BIO_ctrl(m_stream, ossl::kBioSetConnect, 0, const_cast<char *>(host.CStr())) != 1
        || f.BIO_ctrl(m_stream, ossl::kBioSetConnect, 1, const_cast<char *>(portText.CStr())) != 1) {
        LogErrors("BIO_set_conn_hostname");
        return kResultGeneralFailure;
    }
    return 0;
}

int NetSocketImpl_OpenSSL::PrepareTls(const char *host, const ProcessedCredentials *credentials)
{
    const crypto::OpenSslApi &f = g_ssl;
    // The server name extension carries host names only, so an address literal is not sent.
    if (!IsAddressLiteral(host)
        && f.SSL_ctrl(m_ssl, ossl::kSslCtrlSetTlsextHostname, ossl::kTlsextNametypeHostName,
                      const_cast<char *>(host)) != 1) {
        LogErrors("SSL_set_tlsext_host_name");
        return kResultGeneralFailure;
    }
    // Other kinds of credentials have no part in the TLS set-up and are not an error.
    if (!credentials || credentials->type != kCredentialPublicKey)
        return 0;
    const crypto::PublicKeyContext *key = credentials->publicKey.context;
    if (!key || !key->HasCertificate()) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "NetSocket::Connect: No client certificate\n");
        return kResultInvalidParameter;
    }
    if (!key->HasPrivateKey()) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "NetSocket::Connect: The client certificate has no private key\n");
        return kResultNoPrivateKey;
    }
    if (f.SSL_use_certificate(m_ssl, key->CertificateHandle()) != 1) {
        LogErrors("SSL_use_certificate");
        return kResultGeneralFailure;
    }
    // With the certificate already set, OpenSSL also checks here that the key belongs to it.
    if (f.SSL_use_PrivateKey(m_ssl, key->PrivateKeyHandle()) != 1) {
        LogErrors("SSL_use_PrivateKey");
        return kResultGeneralFailure;
    }
    return 0;
}

// Without BIO_test_flags the answer is false, so every failure counts as final.
bool NetSocketImpl_OpenSSL::ShouldRetry() const
{
    return g_ssl.BIO_test_flags && g_ssl.BIO_test_flags(m_stream, ossl::kBioFlagsShouldRetry);
}

int NetSocketImpl_OpenSSL::SocketHandle() const
{
    // Stays -1 if the chain has no socket, which the callers test for.
    int fd = -1;
    g_ssl.BIO_ctrl(m_stream, ossl::kBioGetFd, 0, &fd);
    return fd;
}

int NetSocketImpl_OpenSSL::Establish()
{
    // Without BIO_test_flags a retry can't be told from a failure: connect
    // blocking then, as older libraries did.
    const bool nonBlocking = g_ssl.BIO_test_flags && m_connectTimeoutMs > 0;
    // One deadline covers both phases: with 5000 ms, a connect that takes 3000 leaves 2000 for the
    // handshake.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_connectTimeoutMs);
    // This has to precede the first Drive, which creates the socket and would otherwise block in
    // connect.
    if (nonBlocking)
        g_ssl.BIO_ctrl(m_stream, ossl::kBioSetNbio, 1, nullptr);
    int result = Drive("BIO_do_connect", nonBlocking, deadline);
    if (result == 0 && m_useTls)
        result = Drive("BIO_do_handshake", nonBlocking, deadline);
    if (result == 0)
        result = UseBlockingSocket();
    if (result == 0 && m_useTls)
        result = CheckPeer();
    return result;
}

// Advances the BIO state machine until it is done, fails or runs out of time, and sleeps in poll
// between tries. The operation name serves only the messages; connect and handshake use the same
// control call.
int NetSocketImpl_OpenSSL::Drive(const char *operation, bool nonBlocking, Clock::time_point deadline)
{
    for (;;) {
        if (g_ssl.BIO_ctrl(m_stream, ossl::kBioDoStateMachine, 0, nullptr) > 0)
            return 0;
        const int fd = SocketHandle();
        if (!nonBlocking || !ShouldRetry() || fd < 0) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "NetSocket::Connect: %s failed\n", operation);
            LogErrors(operation);
            return kResultCannotConnect;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Without the read flag the wait is for writing, which is also how a pending connect
        // reports its end.
        pollfd wait = {fd, short(g_ssl.BIO_test_flags(m_stream, ossl::kBioFlagsRead) ? POLLIN : POLLOUT), 0};
        // poll takes a negative time as "wait for ever", so an expired deadline skips it and
        // counts as a time-out.
        const int ready = left > 0 ? poll(&wait, 1, int(left)) : 0;
        if (ready == 0) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "NetSocket::Connect: %s timed out\n", operation);
            crypto::ClearErrors();
            return kResultTimedOut;
        }
        // An interrupted poll goes round again with the remaining time worked out afresh, so
        // signals can't stretch the deadline.
        if (ready < 0 && errno != EINTR) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "NetSocket::Connect: poll failed, errno %d\n", errno);
            return kResultCannotConnect;
        }
    }
}

int NetSocketImpl_OpenSSL::UseBlockingSocket()
{
    // This changes only the BIO's own setting. The socket was already made non-blocking, so its
    // flag is cleared separately below.
    g_ssl.BIO_ctrl(m_stream, ossl::kBioSetNbio, 0, nullptr);
    const int fd = SocketHandle();
    // A missing socket and a failed fcntl both give -1, so the one test below covers them.
    const int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
    const timeval timeout = ToTimeval(m_ioTimeoutMs);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0
        || setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0
        || setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "NetSocket::Connect: Can't set up the socket, errno %d\n", errno);
        return kResultCannotConnect;
    }
    return 0;
}

int NetSocketImpl_OpenSSL::CheckPeer()
{
    const crypto::OpenSslApi &f = g_ssl;
    // The verify result is also OK when the server sent no certificate, so both are needed. The
    // call adds a reference, which is dropped at once; afterwards peer is only compared with null.
    X509 *peer = f.SSL_get_peer_certificate(m_ssl);
    const long verified = f.SSL_get_verify_result(m_ssl);
    if (peer)
        f.X509_free(peer);
    if (peer && verified == ossl::kX509VOk)
        return 0;
    if (f.X509_verify_cert_error_string)
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "NetSocket::Connect: Server not verified: %s\n", f.X509_verify_cert_error_string(verified));
    DWOSRV_DEBUG(DEBUGLOG_ERROR, "NetSocket::Connect: BIO_do_handshake failed\n");
    LogErrors("BIO_do_handshake");
    return kResultCannotConnect;
}

// Lets the read methods run over bytes in memory as if they came from a connection.
int NetSocketImpl_OpenSSL::OpenMemory(const void *bytes, size_t size)
{
    if (!m_cryptoReady)
        return kResultNotSupported;
    if (m_stream)
        return kResultInvalidOperation;
    if (size > INT_MAX || (size && !bytes))
        return kResultInvalidParameter;
    m_memory.Assign(size ? bytes : "", size);
    const crypto::OpenSslApi &f = g_ssl;
    BIO *buffer = f.BIO_new(f.BIO_f_buffer());
    // BIO_new_mem_buf keeps the pointer without copying, so m_memory must live as long as the
    // stream. It refuses null, hence the "" for empty input.
    BIO *memory = f.BIO_new_mem_buf(m_memory.Data() ? static_cast<const void *>(m_memory.Data()) : "", int(size));
    m_stream = buffer && memory ? f.BIO_push(buffer, memory) : nullptr;
    if (!m_stream) {
        LogErrors("NetSocket::OpenMemory");
        // Nothing was linked, so each BIO that exists is freed by itself.
        if (buffer)
            f.BIO_free(buffer);
        if (memory)
            f.BIO_free(memory);
        m_memory.Free();
        return kResultGeneralFailure;
    }
    m_useTls = false;
    return 0;
}

// A retry on a blocking socket means the receive or send time-out ran out.
int NetSocketImpl_OpenSSL::IoFailure(const char *operation)
{
    if (ShouldRetry()) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Timed out\n", operation);
        crypto::ClearErrors();
        return kResultTimedOut;
    }
    DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: failed\n", operation);
    LogErrors(operation);
    return kResultIoError;
}

// Success with a count of 0 means the end of the stream, and a count below size is normal. A
// zero-byte result that asks for a retry is a time-out instead.
int NetSocketImpl_OpenSSL::Read(void *buffer, size_t size, size_t *count)
{
    if (count)
        *count = 0;
    if (!m_stream)
        return kResultNotConnected;
    if (!buffer || !count)
        return kResultInvalidParameter;
    const int got = g_ssl.BIO_read(m_stream, buffer, int(size > INT_MAX ? INT_MAX : size));
    if (got < 0 || (got == 0 && size > 0 && ShouldRetry()))
        return IoFailure("NetSocket::Read");
    // A TLS peer that just closes leaves an "unexpected eof" in the queue.
    if (got == 0)
        crypto::ClearErrors();
    *count = size_t(got);
    return 0;
}

// Keeps the line end in the buffer and needs room for one character and the terminator.
int NetSocketImpl_OpenSSL::ReadLine(char *buffer, size_t size, size_t *count)
{
    if (count)
        *count = 0;
    if (!m_stream)
        return kResultNotConnected;
    if (!buffer || !count || size < 2)
        return kResultInvalidParameter;
    buffer[0] = '\0';
    // With size 8, "abc" followed by a time-out is an error. Seven characters without a line end
    // fill the buffer and are returned as a piece; the next call goes on from there. A last line
    // cut off by the end of the stream also counts.
    const int got = g_ssl.BIO_gets(m_stream, buffer, int(size > INT_MAX ? INT_MAX : size));
    // A piece without its line end that stopped on the time-out is no line.
    if (got < 0 || (size_t(got) + 1 < size && (got == 0 || buffer[got - 1] != '\n') && ShouldRetry())) {
        buffer[0] = '\0';
        return IoFailure("NetSocket::ReadLine");
    }
    if (got == 0)
        crypto::ClearErrors();
    *count = size_t(got);
    return 0;
}

int NetSocketImpl_OpenSSL::ReadLineString(String &line)
{
    // The extra byte is for the terminator. A line longer than kMaxLine arrives in pieces over
    // several calls.
    char buffer[NetSocket::kMaxLine + 1];
    size_t count = 0;
    line.Clear();
    const int result = ReadLine(buffer, sizeof buffer, &count);
    if (result == 0)
        line.Assign(buffer, uint32_t(count));
    return result;
}

// Loops until all bytes are taken. They may still sit in the buffering BIO, so Flush must follow
// before an answer is awaited. After a failure part of the data may already be sent.
int NetSocketImpl_OpenSSL::Write(const void *bytes, size_t size)
{
    if (!m_stream)
        return kResultNotConnected;
    if (size && !bytes)
        return kResultInvalidParameter;
    const char *cursor = static_cast<const char *>(bytes);
    while (size > 0) {
        const int piece = int(size > INT_MAX ? INT_MAX : size);
        const int written = g_ssl.BIO_write(m_stream, cursor, piece);
        if (written <= 0)
            return IoFailure("NetSocket::Write");
        cursor += written;
        size -= size_t(written);
    }
    return 0;
}

int NetSocketImpl_OpenSSL::WriteString(const char *text)
{
    if (!m_stream)
        return kResultNotConnected;
    if (!text)
        return kResultInvalidParameter;
    // An empty text is skipped because BIO_puts would return 0 for it, which reads as a failure
    // here.
    if (*text && g_ssl.BIO_puts(m_stream, text) <= 0)
        return IoFailure("NetSocket::WriteString");
    return 0;
}

int NetSocketImpl_OpenSSL::Flush()
{
    if (!m_stream)
        return kResultNotConnected;
    // Send errors that Write did not see, because its bytes were only buffered, come out here.
    if (g_ssl.BIO_ctrl(m_stream, ossl::kBioCtrlFlush, 0, nullptr) <= 0)
        return IoFailure("NetSocket::Flush");
    return 0;
}

} // namespace dwosrv
