/*
 * Carries out HTTP exchanges over one socket, in strict turns of a request and its response. Open
 * checks and stores the target without connecting; SendRequest connects when the socket is closed
 * and otherwise reuses it. m_requestPending ties the turns together: a second request is refused
 * until ReceiveResponse has been called for the first. The base class keeps credentials, target
 * and extra headers, and the derived class builds each header block from them. Header texts that
 * carry credentials are zeroed once the write has been tried.
 */
#include "httpclientimpl.h"

#include "dwosrv/base64.h"
#include "dwosrv/credentialtext.h"
#include "dwosrv/crypto.h"
#include "dwosrv/debuglog.h"
#include "dwosrv/memory.h"
#include "dwosrv/result.h"
#include "dwosrv/textutil.h"
#include "dwosrv/url.h"

#include <cstring>
#include <strings.h>

namespace dwosrv {

namespace {

const char kUserAgent[] = "libdwosrv/1.7.0.0 (VMware)";

void WipeText(const String &text)
{
    // Zeroes the characters in place and keeps the length. The const_cast is needed because CStr
    // and the header list hand the text out as const.
    ZeroMemory(const_cast<char *>(text.CStr()), text.Length());
}

// Looks for the two names under which AddAuthorization stores a secret; a new kind of credential
// header has to be added here as well.
void WipeAuthorization(const HttpHeaders &headers)
{
    for (uint64_t i = 0; i < headers.Count(); ++i) {
        if (headers.At(i).name.CompareNoCase("Authorization") == 0 || headers.At(i).name.CompareNoCase("X-Auth-Token") == 0)
            WipeText(headers.At(i).value);
    }
}

} // namespace

HttpClientImplCommon::HttpClientImplCommon()
{
    // Release runs in UseCredentials and in the destructor even if no credentials were ever given,
    // so the structure has to start out zeroed.
    ZeroMemory(&m_credentials, sizeof m_credentials);
    // A failed start is remembered instead of reported: Open, Close, SendRequest and
    // ReceiveResponse of the derived class then answer kResultNotSupported.
    m_cryptoReady = crypto::Initialize() == 0;
}

HttpClientImplCommon::~HttpClientImplCommon()
{
    m_credentials.Release();
}

int HttpClientImplCommon::UseCredentials(const Credentials *credentials)
{
    // The old credentials are given up before the new ones are processed, so a failure does not
    // bring them back.
    m_credentials.Release();
    return ProcessCredentials(credentials, &m_credentials);
}

int HttpClientImplCommon::Open(const Url &url)
{
    // The host goes into the Host line and the name look-up as it is.
    if (url.m_host.IsEmpty() || !IsSingleLine(url.m_host))
        return kResultInvalidServerName;
    if (!url.m_user.IsEmpty()) {
        Credentials user;
        ZeroMemory(&user, sizeof user);
        user.type = kCredentialUserPassword;
        user.user.userName = url.m_user.CStr();
        user.user.password = url.m_password.CStr();
        const int result = UseCredentials(&user);
        if (result != 0)
            return result;
    }
    // A URL without a scheme counts as https.
    if (url.m_scheme.IsEmpty() || url.m_scheme.CompareNoCase("https") == 0)
        m_useTls = true;
    else if (url.m_scheme.CompareNoCase("http") == 0)
        m_useTls = false;
    else
        return kResultInvalidDataFormat;
    if (url.m_port > 65535)
        return kResultInvalidParameter;
    // Port 0 means that none was given: it becomes 443 with TLS and 80 without, while 8443 stays
    // 8443. m_useTls therefore has to be settled first.
    m_port = url.m_port ? url.m_port : (m_useTls ? 443 : 80);
    m_host = url.m_host;
    return 0;
}

// An empty value is accepted, an empty name is not. The header goes into every later request of
// this client, and a repeated name replaces the value unless IsMultiValued lists it.
int HttpClientImplCommon::AddHeader(const char *name, const char *value)
{
    if (!name || !*name || !value)
        return kResultInvalidParameter;
    m_extraHeaders.Set(name, value, true);
    return 0;
}

int HttpClientImpl::Open(const Url &url)
{
    if (!m_cryptoReady)
        return kResultNotSupported;
    // Another server, or another way to it: the old connection must not carry it.
    Close();
    // Both flags fall before the URL is checked, so after a failed Open SendRequest answers
    // kResultNotConnected until another Open succeeds.
    m_opened = false;
    m_requestPending = false;
    const int result = HttpClientImplCommon::Open(url);
    m_opened = result == 0;
    return result;
}

// Leaves m_opened and m_requestPending as they are. A later SendRequest can connect again, but a
// response still owed must first be collected with ReceiveResponse, which then reports
// kResultNotConnected.
int HttpClientImpl::Close()
{
    if (!m_cryptoReady)
        return kResultNotSupported;
    if (m_socket.IsOpen()) {
        m_socket.Close();
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "HttpClient::Close: Connection closed\n");
    }
    return 0;
}

// Callers evaluate result before the socket is closed, so LastResult still describes the failed
// write. Closing is needed because the next request must not follow a half-sent one on the same
// connection.
int HttpClientImpl::CloseAfter(int result, const char *message)
{
    DWOSRV_DEBUG(DEBUGLOG_ERROR, "HttpClient::SendRequest: %s\n", message);
    m_socket.Close();
    return result;
}

int HttpClientImpl::Connect()
{
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "HttpClient::SendRequest: Connecting to %s:%d\n", MaskUrlCredentials(m_host).CStr(),
                 int(m_port));
    // Only public-key credentials on a TLS connection go to the socket; AddAuthorization deals
    // with the kinds that travel in a header.
    const bool certificate = m_useTls && m_credentials.type == kCredentialPublicKey;
    return m_socket.Connect(m_host.CStr(), m_port, m_useTls, certificate ? &m_credentials : nullptr);
}

int HttpClientImpl::SendRequest(const HttpRequest &request)
{
    if (!m_cryptoReady)
        return kResultNotSupported;
    if (!m_opened)
        return kResultNotConnected;
    if (m_requestPending)
        return kResultInvalidOperation;
    // Checked before anything is sent, because a line break inside a name, value or path would
    // start a further header line.
    if (!request.HasSafeHead() || !HeadersAreSingleLines(m_extraHeaders)) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "HttpClient::SendRequest: Invalid request\n");
        return kResultInvalidParameter;
    }
    // Basic credentials are the password itself: never in clear on the wire.
    if (m_credentials.type == kCredentialEncodedUserPassword && !m_useTls) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "HttpClient::SendRequest: Basic credentials are not sent over plain http\n");
        return kResultAccessDenied;
    }
    if (!m_socket.IsOpen()) {
        const int result = Connect();
        if (result != 0)
            return result;
    }
    HttpHeaders headers;
    const int result = Send(request, headers);
    // Runs after a failure too, as Send may have filled in the secret before a write failed.
    WipeAuthorization(headers);
    if (result == 0)
        m_requestPending = true;
    return result;
}

// Adds a session token as X-Auth-Token, or a user and password as Basic credentials: user "a" and
// password "b" join to "a:b", which gives "Basic YTpi". Other kinds add no header and count as
// success.
int HttpClientImpl::AddAuthorization(HttpHeaders &headers)
{
    if (m_credentials.type == kCredentialSessionToken) {
        const String token(m_credentials.tokenText, m_credentials.tokenLength);
        if (!IsSingleLine(token)) {
            WipeText(token);
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "HttpClient::SendRequest: Invalid session token\n");
            return kResultInvalidParameter;
        }
        headers.Set("X-Auth-Token", token.CStr(), true);
        WipeText(token);
        return 0;
    }
    if (m_credentials.type != kCredentialEncodedUserPassword)
        return 0;
    char *user = DecodeCredentialText(m_credentials.user.userName);
    char *password = m_credentials.user.password ? DecodeCredentialText(m_credentials.user.password) : StrDup("");
    // Stays the answer when decoding or encoding yields null.
    int result = kResultAccessDenied;
    if (user && password) {
        String joined = String::FromFormat("%s:%s", user, password);
        char *encoded = Base64Encode(joined.CStr(), joined.Length(), "Basic ");
        WipeText(joined);
        if (encoded) {
            headers.Set("Authorization", encoded, true);
            result = 0;
        }
        FreeCredentialText(encoded);
    } else {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "HttpClient::SendRequest: Invalid credential encoding\n");
    }
    FreeCredentialText(user);
    FreeCredentialText(password);
    return result;
}

int HttpClientImpl::Send(const HttpRequest &request, HttpHeaders &headers)
{
    String method(request.method);
    StrToUpper(method.MutableData());
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "HttpClient::SendRequest: %s %s\n", method.CStr(), request.path.CStr());
    headers.Set("Host", m_host.CStr(), true);
    headers.Set("Accept", "*/*", true);
    headers.Set("Accept-Encoding", "identity", true);
    headers.Set("Connection", "Keep-Alive", true);
    headers.Set("User-Agent", kUserAgent, true);
    if (!request.body.IsEmpty()) {
        headers.Set("Content-Type", "application/octet-string", true);
        headers.Set("Content-Length", String::FromFormat("%lu", static_cast<unsigned long>(request.body.Length())).CStr(), true);
    }
    const int authorization = AddAuthorization(headers);
    if (authorization != 0) {
        m_socket.Close();
        return authorization;
    }
    // Later values replace earlier ones, so the extra headers override the defaults and the
    // authorization, and the request's own headers override both. Names listed by IsMultiValued
    // are added instead: a Connection header from the caller becomes a second line.
    headers.SetAll(m_extraHeaders);
    headers.SetAll(request.headers);

    const String line = String::FromFormat("%s %s HTTP/1.1\r\n", method.CStr(), request.path.CStr());
    if (m_socket.WriteString(line.CStr()) != 0)
        return CloseAfter(m_socket.LastResult(), "Socket write failed (req)");

    // TextSize covers name, value, separator and line end of each entry; the 2 is for the blank
    // line that ends the head.
    String text(uint32_t(headers.TextSize() + 2), false);
    for (uint64_t i = 0; i < headers.Count(); ++i)
        text.AppendFormat("%s: %s\r\n", headers.At(i).name.CStr(), headers.At(i).value.CStr());
    text.Append("\r\n");
    const int written = m_socket.Write(text.CStr(), text.Length());
    // Comes before the check of written, so that a failed write clears the text as well.
    WipeText(text);
    if (written != 0)
        return CloseAfter(written, "Socket write failed (headers)");
    if (!request.body.IsEmpty() && m_socket.Write(request.body.Data(), request.body.Length()) != 0)
        return CloseAfter(m_socket.LastResult(), "Socket write failed (body)");
    if (m_socket.Flush() != 0)
        return CloseAfter(m_socket.LastResult(), "Socket flush failed");
    return 0;
}

int HttpClientImpl::ReceiveResponse(HttpResponse &response)
{
    // Cleared ahead of the state checks, so that a failing call does not leave an earlier response
    // in place.
    response.statusCode = 0;
    response.statusText.Clear();
    response.headers.Clear();
    response.body.Clear();
    if (!m_cryptoReady)
        return kResultNotSupported;
    if (!m_requestPending)
        return kResultInvalidOperation;
    // Cleared before reading: a request gets one attempt at its response, and a new request may
    // follow even if that attempt fails.
    m_requestPending = false;
    if (!m_socket.IsOpen())
        return kResultNotConnected;
    bool reusable = false;
    const int result = HttpClient::ReadResponse(m_socket, response, &reusable);
    // The connection is kept only if the end of the body is known and the server answered
    // Keep-Alive; a response without a Connection header closes it.
    if (result != 0 || !reusable || response.headers.Get("Connection").CompareNoCase("Keep-Alive") != 0)
        Close();
    return result;
}

} // namespace dwosrv
