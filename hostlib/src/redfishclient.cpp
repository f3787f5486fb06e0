/*
 * Runs a Redfish session over an exchangeable transport: a transport is chosen first, then a
 * session is opened or adopted, then requests are sent. Login passes the credentials to the
 * transport, whose own login can come back through Request and store the token and session
 * location here. Transaction adds that token to later requests, follows one kind of redirect and
 * turns HTTP error statuses into result codes. A transport cannot be swapped while one is set;
 * Reset logs out and drops it.
 */
#include "dwosrv/redfishclient.h"

#include "dwosrv/debuglog.h"
#include "dwosrv/localtransport.h"
#include "dwosrv/memory.h"
#include "dwosrv/redfishtransport.h"
#include "dwosrv/networktransport.h"
#include "dwosrv/url.h"
#include "dwosrv/vnic.h"

#include <cstring>
#include <strings.h>

using dwosrv::HttpHeaders;
using dwosrv::HttpRequest;
using dwosrv::HttpResponse;
using dwosrv::String;

namespace redfish {

namespace {

// Zeroes the whole capacity and not just the current length, so that the tail of an earlier,
// longer secret goes too. This has to happen before Clear, while the buffer is still known.
void Wipe(String &text)
{
    if (text.Capacity() > 0)
        dwosrv::ZeroMemory(text.MutableData(), text.Capacity());
    text.Clear();
}

// A header value must stay on its line.
bool IsHeaderSafe(const String &value)
{
    for (uint32_t i = 0; i < value.Length(); ++i) {
        if (value[i] == '\0' || value[i] == '\r' || value[i] == '\n')
            return false;
    }
    return true;
}

// "vnic:" as an https URL of the host-interface address; empty without one.
String VnicUrl()
{
    const String address = Qmx::VNIC::ServiceAddress();
    if (address.IsEmpty())
        return String();
    // The host interface gives an IPv6 address in brackets already.
    const bool ipv6 = address.Find(':') != String::npos && address[0] != '[';
    String url = String::FromFormat(ipv6 ? "https://[%s]" : "https://%s", address.CStr());
    // Port 8443 adds ":8443" to the URL. 443 is the https default and 0 counts as no port given,
    // so neither adds anything.
    const uint16_t port = Qmx::VNIC::Port();
    if (port != 0 && port != 443)
        url.AppendFormat(":%u", unsigned(port));
    return url;
}

} // namespace

// A failure here is not reported to the creator. It leaves m_transport null, and Login or
// Transaction then returns kResultNotConnected.
Client::Client(const char *serverName)
{
    if (serverName)
        SetServerName(serverName);
}

// The order matters: Logout may have to send a request, so it must run while the transport still
// exists. ClearSession then wipes the token even when no logout was wanted.
Client::~Client()
{
    if (m_endSessionOnDestruction)
        Logout();
    DeleteTransport();
    ClearSession();
}

void Client::DeleteTransport()
{
    delete m_transport;
    m_transport = nullptr;
}

int32_t Client::SetServerName(const char *name)
{
    if (m_transport)
        return Finish(dwosrv::kResultNotSupported);
    if (!name || !*name)
        return Finish(dwosrv::kResultInvalidParameter);
    // The name may be a URL with a user name and password in it, so only a masked copy goes to the
    // log.
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "redfish::Client::SetServerName: %s\n",
                 dwosrv::MaskUrlCredentials(String(name)).CStr());
    return Finish(SelectTransport(name));
}

// The special names must match as a whole, in either case: "LOCAL:" selects the local transport,
// while "local:x" is taken as a network URL. On failure m_transport stays null, so another name
// can be tried.
int32_t Client::SelectTransport(const char *name)
{
    if (strcasecmp(name, "local:") == 0 || strcasecmp(name, "kvar:") == 0) {
        m_transport = new LocalTransport(*this, nullptr);
        return dwosrv::kResultOk;
    }
    String url;
    if (strcasecmp(name, "vnic:") == 0) {
        url = VnicUrl();
        if (url.IsEmpty())
            return dwosrv::kResultInvalidServerName;
    } else {
        url = name;
    }
    m_transport = CreateNetworkTransport(*this, url.CStr());
    return m_transport ? dwosrv::kResultOk : dwosrv::kResultNotSupported;
}

int32_t Client::UseLocalServer(dwosrv::KvarChannel *holder)
{
    if (m_transport)
        return Finish(dwosrv::kResultNotSupported);
    if (!holder)
        return Finish(dwosrv::kResultInvalidParameter);
    m_transport = new LocalTransport(*this, holder);
    return Finish(dwosrv::kResultOk);
}

// On success the client owns the transport and later frees it with delete, so it must come from
// new. On failure ownership stays with the caller.
int32_t Client::UseTransport(Transport *transport)
{
    if (m_transport)
        return Finish(dwosrv::kResultNotSupported);
    if (!transport)
        return Finish(dwosrv::kResultInvalidParameter);
    m_transport = transport;
    return Finish(dwosrv::kResultOk);
}

// A stored token blocks a second login, which would otherwise overwrite the running session's
// token and leave nothing to end that session with. Call Logout first; it clears the token even if
// the server refuses.
int32_t Client::Login(const dwosrv::Credentials *credentials)
{
    if (!m_transport)
        return Finish(dwosrv::kResultNotConnected);
    if (!m_authToken.IsEmpty())
        return Finish(dwosrv::kResultNotSupported);
    if (!credentials)
        return Finish(dwosrv::kResultInvalidParameter);
    int32_t result = m_transport->UseCredentials(*credentials);
    if (result == dwosrv::kResultOk)
        result = m_transport->Login();
    return Finish(result);
}

int32_t Client::Login(const char *userName, const char *password)
{
    if (!m_transport)
        return Finish(dwosrv::kResultNotConnected);
    if (!m_authToken.IsEmpty())
        return Finish(dwosrv::kResultNotSupported);
    // An empty password is allowed, but a null one is not.
    if (!userName || !*userName || !password)
        return Finish(dwosrv::kResultInvalidParameter);
    dwosrv::Credentials credentials;
    // Zeroing first leaves the members not set below null. The record just borrows the caller's
    // strings, which stay valid through the nested Login call.
    std::memset(&credentials, 0, sizeof credentials);
    credentials.type = dwosrv::kCredentialUserPassword;
    credentials.user.userName = userName;
    credentials.user.password = password;
    return Login(&credentials);
}

// Splits at the first colon, so "admin:a:b" means user "admin" with password "a:b". "admin:" gives
// an empty password, and ":x" is rejected by the two-argument Login for its empty name.
int32_t Client::Login(const char *userColonPassword)
{
    if (!userColonPassword || !*userColonPassword)
        return Finish(dwosrv::kResultInvalidParameter);
    const char *colon = std::strchr(userColonPassword, ':');
    if (!colon)
        return Finish(dwosrv::kResultInvalidParameter);
    // The name needs a copy to get its own terminator. The password already runs to the end of the
    // caller's text and is used in place, so no second copy needs wiping.
    String userName(userColonPassword, uint32_t(colon - userColonPassword));
    const int32_t result = Login(userName.CStr(), colon + 1);
    Wipe(userName);
    return result;
}

int32_t Client::UseSession(const char *token, const char *location)
{
    if (!m_transport)
        return Finish(dwosrv::kResultNotConnected);
    if (!m_authToken.IsEmpty())
        return Finish(dwosrv::kResultNotSupported);
    // The location may be null but not empty. Without one, Transport::Logout cannot name the
    // session to delete and returns kResultNotSupported.
    if (!token || !*token || (location && !*location))
        return Finish(dwosrv::kResultInvalidParameter);
    SetAuthToken(token, uint32_t(std::strlen(token)));
    SetSessionLocation(location ? location : "", location ? uint32_t(std::strlen(location)) : 0);
    // The session was opened elsewhere, so destroying this client must not end it for its other
    // users.
    m_endSessionOnDestruction = false;
    return Finish(dwosrv::kResultOk);
}

// The local session is cleared whatever the transport answers, but only after the call, since the
// transport needs the token and location for its request. The returned result is still the
// transport's.
int32_t Client::Logout()
{
    if (!m_transport)
        return Finish(dwosrv::kResultNotConnected);
    const int32_t result = m_transport->Logout();
    ClearSession();
    return Finish(result);
}

void Client::Reset()
{
    if (m_transport)
        Logout();
    DeleteTransport();
    ClearSession();
    m_defaultHeaders.Clear();
    m_lastResult = dwosrv::kResultGeneralFailure;
    m_endSessionOnDestruction = true;
    m_omitODataVersion = false;
}

// The token must not point into m_authToken, which is wiped before the copy. Wiping first keeps
// the old token from surviving in a buffer that Assign gives up or only partly overwrites.
void Client::SetAuthToken(const char *token, uint32_t length)
{
    Wipe(m_authToken);
    m_authToken.Assign(token, length);
}

void Client::SetSessionLocation(const char *location, uint32_t length)
{
    m_sessionLocation.Assign(location, length);
}

void Client::ClearSession()
{
    Wipe(m_authToken);
    m_sessionLocation.Clear();
}

// Does not check m_transport; the caller must have done so, as Transaction does.
int32_t Client::Send(HttpRequest &request, HttpResponse &response)
{
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "redfish::Client::Transaction: %s %s\n", request.method.CStr(),
                 request.path.CStr());
    response.result = m_transport->Send(request, response);
    return response.result;
}

// Changes the caller's request: headers are added, and after a redirect the path is the new one.
int32_t Client::Transaction(HttpRequest *request, HttpResponse *response)
{
    if (!m_transport)
        return Finish(dwosrv::kResultNotConnected);
    if (!request || !response)
        return Finish(dwosrv::kResultInvalidParameter);
    if (!m_authToken.IsEmpty()) {
        // A line break in the token would end the header early and turn the rest into further
        // header lines, so the request is not sent at all.
        if (!IsHeaderSafe(m_authToken)) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "redfish::Client::Transaction: Session token is not a header value\n");
            response->Reset(dwosrv::kResultInvalidData);
            return Finish(response->result);
        }
        request->headers.Set("X-Auth-Token", m_authToken.CStr(), true);
    }
    if (!m_omitODataVersion)
        request->headers.Set("OData-Version", "4.0", true);
    Send(*request, *response);
    String path;
    // Only a 308 with an absolute URL is followed, and only once, with the same method and body.
    // Just the path is taken, so the retry stays on the same transport whatever host was named. A
    // second 308 falls through to the status check and becomes an error.
    if (response->result == dwosrv::kResultOk && response->statusCode == 308 &&
        Transport::AbsoluteUrlPath(response->headers.Get("Location"), path)) {
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "redfish::Client::Transaction: Redirect to %s\n", path.CStr());
        request->path = path;
        Send(*request, *response);
    }
    // A 404 that arrived intact becomes kResultHttpErrorStatus, with the status code left in the
    // response. Transport errors keep their own code.
    if (response->result == dwosrv::kResultOk && (response->statusCode < 200 || response->statusCode > 299))
        response->result = dwosrv::kResultHttpErrorStatus;
    return Finish(response->result);
}

int32_t Client::Request(const char *method, const char *path, const HttpHeaders *extraHeaders,
                        const void *body, uint64_t length, HttpResponse *response)
{
    if (!m_transport)
        return Finish(dwosrv::kResultNotConnected);
    // Body and length must be given together or not at all. The length must stay below
    // String::npos because it is narrowed to uint32_t for the copy.
    if (!method || !*method || !path || !*path || (body && length == 0) || (!body && length != 0) ||
        length >= String::npos)
        return Finish(dwosrv::kResultInvalidParameter);
    HttpRequest request;
    request.method = method;
    request.path = path;
    request.headers.SetAll(m_defaultHeaders);
    if (extraHeaders)
        request.headers.SetAll(*extraHeaders);
    if (body) {
        request.body.Assign(static_cast<const char *>(body), uint32_t(length));
        // Text typed or stored with bare line feeds still goes out as HTTP lines.
        if (!request.headers.Has("Content-Type") && !request.headers.Has("Content-Encoding") &&
            request.body.Find('\n') != String::npos && request.body.Find('\r') == String::npos)
            request.body.ReplaceAll("\n", "\r\n");
        request.headers.Set("Content-Type", "application/json", false);
        // Counted after the line-feed conversion: "a\nb" comes in as 3 bytes and goes out as 4, so
        // the caller's length would be wrong here.
        request.headers.Set("Content-Length", String::FromFormat("%lu", (unsigned long)request.body.Length()).CStr(),
                            true);
    }
    // A null response is rejected inside Transaction, so the wipe below still runs in that case.
    const int32_t result = Transaction(&request, response);
    // A login body holds a password.
    Wipe(request.body);
    return result;
}

const char *Client::GetErrorText(int32_t code)
{
    return dwosrv::GetErrorText(code);
}

// The caller takes ownership; SelectTransport keeps the object in m_transport until
// DeleteTransport frees it.
Transport *Client::CreateNetworkTransport(Client &owner, const char *url)
{
    return new NetworkTransport(owner, url);
}

} // namespace redfish
