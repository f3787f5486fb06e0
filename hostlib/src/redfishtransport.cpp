/*
 * Gives transports their shared session handling, while the sending itself is left to derived
 * classes. Login acts on the credentials stored by UseCredentials. With a password it posts a JSON
 * body through the owning client, which calls back into this transport's Send, and TakeSession
 * then stores the token and location in the client. With a ready token it sends nothing. Logout
 * deletes the stored location by the same route, and the client clears its session state
 * afterwards.
 */
#include "dwosrv/redfishtransport.h"

#include "dwosrv/credentialtext.h"
#include "dwosrv/debuglog.h"
#include "dwosrv/memory.h"
#include "dwosrv/redfishclient.h"
#include "dwosrv/result.h"

#include <cstdio>
#include <cstring>

using dwosrv::HttpRequest;
using dwosrv::HttpResponse;
using dwosrv::String;

namespace redfish {

namespace {

constexpr char kSessions[] = "/redfish/v1/SessionService/Sessions/";

void Wipe(String &text)
{
    if (text.Capacity() > 0)
        dwosrv::ZeroMemory(text.MutableData(), text.Capacity());
    text.Clear();
}

// Position of the first "/" after the host of "scheme://host/...", or npos.
uint32_t PathAfterHost(const String &location)
{
    const uint32_t slash = location.Find('/');
    if (slash == String::npos || slash + 1 >= location.Length() || location[slash + 1] != '/')
        return String::npos;
    return location.Find('/', slash + 2);
}

} // namespace

Transport::Transport(Client &owner) : m_owner(owner)
{
    // UseCredentials and the destructor call Release even if no credentials were ever stored, so
    // the record must start out zeroed.
    std::memset(&m_credentials, 0, sizeof m_credentials);
}

Transport::~Transport()
{
    m_credentials.Release();
}

// The old record is released first, so the argument must not be m_credentials itself. Login has no
// case for the plain kCredentialUserPassword that Client::Login builds, so it relies on
// ProcessCredentials to store the encoded type.
int32_t Transport::UseCredentials(const dwosrv::Credentials &credentials)
{
    m_credentials.Release();
    return ProcessCredentials(&credentials, &m_credentials);
}

int32_t Transport::Login()
{
    switch (m_credentials.type) {
    // Success without a session: no token is set, so requests go out without one.
    case dwosrv::kCredentialNone:
        return dwosrv::kResultOk;
    case dwosrv::kCredentialEncodedUserPassword:
        return LoginWithPassword();
    case dwosrv::kCredentialPublicKey:
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "redfish::Transport::Login: Unexpected certificate credentials\n");
        return dwosrv::kResultNotSupported;
    case dwosrv::kCredentialSessionToken:
        return LoginWithToken();
    default:
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "redfish::Transport::Login: Invalid credential type (%d)\n",
                     int(m_credentials.type));
        return dwosrv::kResultNotSupported;
    }
}

int32_t Transport::LoginWithPassword()
{
    char *userName = dwosrv::DecodeCredentialText(m_credentials.user.userName);
    // An empty password is kept as no text at all, or as an empty text when
    // the caller's record came encoded already; the channel login reads it alike.
    char *password = m_credentials.user.password && *m_credentials.user.password
                         ? dwosrv::DecodeCredentialText(m_credentials.user.password)
                         : dwosrv::StrDup("");
    // Stays the result when either text cannot be decoded; otherwise the request's result replaces
    // it.
    int32_t result = dwosrv::kResultAccessDenied;
    if (!userName || !password) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "redfish::Transport::Login: Invalid credential encoding\n");
    } else {
        String body = BuildLoginBody(userName, password);
        HttpResponse response;
        result = m_owner.Request("POST", kSessions, nullptr, body.CStr(), body.Length(), &response);
        Wipe(body);
        // Safe to call before the result is checked, because TakeSession ignores a response whose
        // result is not kResultOk.
        TakeSession(response);
        if (result != dwosrv::kResultOk)
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "redfish::Transport::Login: Login failed\n");
    }
    // Reached on the decoding failure path too, so a pointer may be null here. The password may
    // also come from StrDup, so both kinds of text must be freeable this way.
    dwosrv::FreeCredentialText(userName);
    dwosrv::FreeCredentialText(password);
    return result;
}

int32_t Transport::LoginWithToken()
{
    const uint32_t length = m_credentials.tokenLength;
    // The length must leave room for a terminator in tokenText. It is only an upper bound: a
    // length of 10 with the text "abc" stores 3 characters.
    if (m_credentials.tokenText[0] == '\0' || length == 0 || length >= sizeof m_credentials.tokenText) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "redfish::Transport::Login: Invalid session token\n");
        return dwosrv::kResultNotSupported;
    }
    m_owner.SetAuthToken(m_credentials.tokenText, uint32_t(strnlen(m_credentials.tokenText, length)));
    // The session existed before this client, so the client's destructor must leave it open.
    m_owner.SetEndSessionOnDestruction(false);
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "redfish::Transport::Login: Using existing session\n");
    return dwosrv::kResultOk;
}

// No token means there is nothing to end, which counts as success. A token without a location, as
// LoginWithToken leaves it, cannot be ended because there is no path to delete.
int32_t Transport::Logout()
{
    if (m_owner.AuthToken().IsEmpty())
        return dwosrv::kResultOk;
    if (m_owner.SessionLocation().IsEmpty())
        return dwosrv::kResultNotSupported;
    const String location = m_owner.SessionLocation();
    HttpResponse response;
    return m_owner.Request("DELETE", location.CStr(), nullptr, nullptr, 0, &response);
}

bool Transport::Probe()
{
    return false;
}

int32_t Transport::Send(HttpRequest &, HttpResponse &)
{
    return dwosrv::kResultNotSupported;
}

// The location is cut down to its path, since Logout later uses it as a request path.
void Transport::TakeSession(const HttpResponse &response)
{
    if (response.result != dwosrv::kResultOk)
        return;
    if (const dwosrv::HttpHeader *token = response.headers.Find("X-Auth-Token"))
        m_owner.SetAuthToken(token->value.CStr(), token->value.Length());
    if (const dwosrv::HttpHeader *location = response.headers.Find("Location")) {
        const String path = LocationPath(location->value);
        m_owner.SetSessionLocation(path.CStr(), path.Length());
    }
}

// Falls back to the unchanged text when there is no host part, whereas AbsoluteUrlPath returns
// false and leaves its output alone.
String Transport::LocationPath(const String &location)
{
    const uint32_t start = PathAfterHost(location);
    return start == String::npos ? location : String(location, start, location.Length() - start);
}

bool Transport::AbsoluteUrlPath(const String &location, String &path)
{
    const uint32_t start = PathAfterHost(location);
    if (start == String::npos)
        return false;
    path = String(location, start, location.Length() - start);
    return true;
}

// The result holds the password in clear text, so the caller must wipe it, as LoginWithPassword
// does.
String Transport::BuildLoginBody(const char *userName, const char *password)
{
    String body;
    // Room for the worst escaping up front, so no copy of the password is
    // left behind by growing.
    const size_t worst = 32 + 6 * (std::strlen(userName ? userName : "") + std::strlen(password ? password : ""));
    body.Reserve(uint32_t(worst));
    body.Append("{\"UserName\":");
    AppendJsonString(body, userName);
    body.Append(",\"Password\":");
    AppendJsonString(body, password);
    body.Append("}");
    return body;
}

void Transport::AppendJsonString(String &out, const char *text)
{
    out.Append('"');
    // Read as unsigned so that bytes from 0x80 up stay above the 0x20 test. UTF-8 text thus passes
    // through unchanged, where a signed char would be negative and get escaped.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : ""); *p; ++p) {
        switch (*p) {
        case '"': out.Append("\\\""); break;
        case '\\': out.Append("\\\\"); break;
        case '\b': out.Append("\\b"); break;
        case '\f': out.Append("\\f"); break;
        case '\n': out.Append("\\n"); break;
        case '\r': out.Append("\\r"); break;
        case '\t': out.Append("\\t"); break;
        default:
            if (*p < 0x20)
                out.AppendFormat("\\u%04x", unsigned(*p));
            else
                out.Append(char(*p));
        }
    }
    out.Append('"');
}

} // namespace redfish
