/*
 * Carries Redfish requests over HTTPS and logs in either through the base Transport or with a
 * client certificate. The constructor cleans the server URL and opens m_http; Send then adds the
 * owner's session token to a request and fetches the reply. A certificate login swaps the
 * connection's credentials, requests the login page, stores the session and swaps back, so later
 * requests are identified by the token and not by the certificate.
 */
#include "dwosrv/networktransport.h"

#include "dwosrv/credentials.h"
#include "dwosrv/debuglog.h"
#include "dwosrv/memory.h"
#include "dwosrv/redfishclient.h"
#include "dwosrv/result.h"
#include "dwosrv/textutil.h"
#include "dwosrv/url.h"

namespace redfish {

using dwosrv::String;

namespace {

// The URL parser takes no bracketed IPv6 host ("https://[fe80::5]:8443/"),
// which "vnic:" gives for an IPv6 host interface: it is lifted out first and
// put back as the host, brackets kept.
dwosrv::Url ParseServer(const char *url)
{
    String text(url ? url : "");
    const uint32_t scheme = text.FindText("://");
    const uint32_t start = scheme == String::npos ? 0 : scheme + 3;
    const uint32_t end = text.FindFirstOf("/?#", start);
    const uint32_t open = text.Find('[', start);
    const uint32_t close = open == String::npos ? String::npos : text.Find(']', open);
    String bracketed;
    if (close != String::npos && (end == String::npos || close < end)) {
        bracketed.Assign(text, open, close + 1 - open);
        String rest(text, close + 1, text.Length() - close - 1);
        text.SetLength(open);
        text.Append("ipv6.invalid");
        text.Append(rest);
    }
    dwosrv::Url parsed;
    parsed.Parse(text);
    if (!bracketed.IsEmpty())
        parsed.m_host = bracketed;
    return parsed;
}

} // namespace

NetworkTransport::NetworkTransport(Client &owner, const char *url) : Transport(owner)
{
    dwosrv::Url parsed = ParseServer(url);
    // These overrides must come before Open: whatever the URL says, the connection uses HTTPS and
    // takes no user or password from it.
    parsed.m_scheme = "https";
    parsed.m_user.Clear();
    parsed.m_password.Clear();
    if (m_http.Open(parsed) != 0)
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "redfish::NetworkTransport: Invalid server: %s\n",
                     dwosrv::MaskUrlCredentials(parsed.m_host).CStr());
}

NetworkTransport::~NetworkTransport() = default;

bool NetworkTransport::Probe()
{
    // The constructor can't return a failure, so the state of the connection is asked for here.
    return m_http.LastResult() == 0;
}

int32_t NetworkTransport::Send(dwosrv::HttpRequest &request, dwosrv::HttpResponse &response)
{
    // Read anew for every request, because a login replaces the token while this transport lives
    // on.
    const String &token = Owner().AuthToken();
    if (!token.IsEmpty())
        request.headers.Set("X-Auth-Token", token.CStr(), true);
    int32_t result = m_http.SendRequest(request);
    if (result == 0)
        result = m_http.ReceiveResponse(response);
    // Set on failure too: LoginWithCertificate takes its outcome from response.result.
    response.result = result;
    return result;
}

int32_t NetworkTransport::Login()
{
    if (m_credentials.type == dwosrv::kCredentialPublicKey)
        return LoginWithCertificate();
    return Transport::Login();
}

// The certificate is presented in the TLS handshake, so the login request
// needs a connection of its own made with it.
void NetworkTransport::UseCertificate(bool present)
{
    dwosrv::Credentials record;
    dwosrv::ZeroMemory(&record, sizeof record);
    record.type = dwosrv::kCredentialNone;
    if (present) {
        record.type = dwosrv::kCredentialPublicKey;
        record.publicKey.context = m_credentials.publicKey.context;
    }
    // A finished handshake can't take up other credentials, so the connection is dropped before
    // they change, in both directions.
    m_http.Close();
    m_http.UseCredentials(&record);
}

int32_t NetworkTransport::LoginWithCertificate()
{
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "redfish::Transport::Login: Creating session\n");
    UseCertificate(true);
    dwosrv::HttpResponse response;
    Owner().Request("GET", "/html/login_cert.html", nullptr, nullptr, 0, &response);
    TakeSession(response);
    UseCertificate(false);

    // The final segment of the session resource in lower case.
    String location = Owner().SessionLocation();
    uint32_t slash = location.ReverseFind('/');
    // A slash at 0 is left out, as slash - 1 would wrap around below. "/Sessions/ABC/" has its
    // last slash at 13 of 14 characters, so the search goes on from 12, finds 9 and the result is
    // "/Sessions/abc/".
    bool change = slash != String::npos && slash != 0;
    if (change && slash + 1 == location.Length()) {
        slash = location.ReverseFind('/', slash - 1);
        change = slash != String::npos;
    }
    if (change) {
        dwosrv::StrToLower(location.MutableData() + slash);
        Owner().SetSessionLocation(location.CStr(), location.Length());
    }
    if (response.result != 0)
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "redfish::Transport::Login: Login failed\n");
    return response.result;
}

} // namespace redfish
