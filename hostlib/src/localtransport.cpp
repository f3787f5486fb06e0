/*
 * Carries HTTP requests as text over a KVAR channel instead of a network socket. Send opens the
 * channel when needed, tries the channel's own session token if the owner has none, and leaves the
 * exchange to Carry, which builds the text, passes it through Qmx::BLOB::Redfish and parses the
 * answer. A 401 is retried once if the channel now holds a different token. The token itself lives
 * in the owner; m_sessionTokenTried and m_usingChannelToken record whether the channel was asked
 * and whether its token is in use.
 */
#include "dwosrv/localtransport.h"

#include "dwosrv/blob.h"
#include "dwosrv/debuglog.h"
#include "dwosrv/kvar.h"
#include "dwosrv/kvarsecurity.h"
#include "dwosrv/memory.h"
#include "dwosrv/redfishclient.h"
#include "dwosrv/result.h"
#include "dwosrv/textutil.h"
#include "dwosrv/yulncommand.h"

#include <cstdlib>
#include <cstring>

using dwosrv::HttpRequest;
using dwosrv::HttpResponse;
using dwosrv::String;

namespace redfish {

namespace {

// One line of the response text; the line ends at CR, LF, CR LF or the end.
struct LineReader
{
    const char *data;
    uint64_t length;
    uint64_t position = 0;

    bool AtEnd() const { return position >= length; }

    // The line points into data and has no terminator. With "a\r\nb" the first call gives "a" and
    // moves position to 3, the second gives "b" and reaches the end.
    void Next(const char *&line, uint32_t &lineLength)
    {
        const uint64_t start = position;
        while (position < length && data[position] != '\r' && data[position] != '\n')
            ++position;
        line = data + start;
        lineLength = uint32_t(position - start);
        if (position < length && data[position] == '\r')
            ++position;
        else if (position < length && data[position] == '\n')
            ++position;
        else
            return;
        // Only CR followed by LF counts as one line end. "\n\n" stays two, so the second one
        // yields the empty line that ends the headers.
        if (data[position - 1] == '\r' && position < length && data[position] == '\n')
            ++position;
    }
};

int32_t Malformed(HttpResponse &response, const char *why)
{
    DWOSRV_DEBUG(DEBUGLOG_ERROR, "redfish::LocalTransport::ParseHttpResponse: %s\n", why);
    response.result = dwosrv::kResultInvalidDataFormat;
    return response.result;
}

// A token that would break its header line is never sent.
bool IsHeaderSafe(const uint8_t *bytes, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i) {
        if (bytes[i] == '\0' || bytes[i] == '\r' || bytes[i] == '\n')
            return false;
    }
    return true;
}

// Zeroes the whole capacity, not just the length, because older bytes can lie beyond the current
// end.
void Wipe(String &text)
{
    if (text.Capacity() > 0)
        dwosrv::ZeroMemory(text.MutableData(), text.Capacity());
    text.Clear();
}

} // namespace

// A channel passed in stays the caller's: the destructor and Logout close only m_ownHolder.
LocalTransport::LocalTransport(Client &owner, dwosrv::KvarChannel *holder)
    : Transport(owner), m_channel(holder ? holder : &m_ownHolder)
{
    KvarInitialize(nullptr);
}

LocalTransport::~LocalTransport()
{
    // The channel is closed before KvarTerminate undoes the constructor's KvarInitialize.
    m_ownHolder.Close();
    KvarTerminate();
}

int32_t LocalTransport::UseCredentials(const dwosrv::Credentials &credentials)
{
    // KVAR gets the credentials first; if it refuses them, the base class doesn't see them.
    if (!KvarCredentialsNotNeeded()) {
        const int status = KvarUseCredentials(&credentials);
        if (status != 0)
            return dwosrv::ErrnoToResult(status);
    }
    return Transport::UseCredentials(credentials);
}

int32_t LocalTransport::ChannelFailure() const
{
    const int status = m_channel->LastStatus();
    // Callers come here after a failure, so a status of 0 must not turn into success.
    return status == 0 ? dwosrv::kResultCannotConnect : dwosrv::ErrnoToResult(status);
}

bool LocalTransport::OpenChannel()
{
    if (m_channel->IsOwned() && m_channel->Close() != 0)
        return false;
    if (m_channel->Open(KVAR_CHANNEL_COMMANDS) != 0 || !IsChannelOpen())
        return false;
    return Probe();
}

// Sends one harmless query to learn whether the channel answers, with at most one reset and one
// repeat. The verdict comes from LastStatus, which ChannelFailure also reads.
bool LocalTransport::Probe()
{
    if (!IsChannelOpen())
        return false;
    YULN::CMD::GetFenloxInfo command(m_channel);
    uint8_t *response = const_cast<uint8_t *>(command.Response());
    int status = m_channel->Exchange(command.Request(), response, command.kResponseCapacity, 0);
    // Status 5, for example, resets the channel and sends the query again; 8, 13 and 19 leave the
    // channel as it is.
    if (status != 0 && status != 8 && status != 13 && status != 19) {
        DWOSRV_DEBUG(DEBUGLOG_WARNING, "redfish::LocalTransport::Probe: Resetting channel (%d)\n", status);
        if (KvarResetAndVerify(m_channel->Handle(), 60) == 0)
            status = m_channel->Exchange(command.Request(), response, command.kResponseCapacity, 0);
    }
    if (status == 0)
        command.ProcessResponse();
    return IsChannelOpen() && m_channel->LastStatus() == 0;
}

void LocalTransport::UseChannelSessionToken()
{
    if (m_sessionTokenTried || !m_owner.AuthToken().IsEmpty() || !IsChannelOpen())
        return;
    // Set before the key is requested, so a channel without a token is asked once and not on each
    // Send; Logout clears it.
    m_sessionTokenTried = true;
    uint8_t token[64];
    uint32_t length = sizeof token;
    const int status = KvarGetSessionKey(m_channel->Handle(), token, &length);
    if (status == 0 && length > 0 && length <= sizeof token && IsHeaderSafe(token, length)) {
        m_owner.SetAuthToken(reinterpret_cast<const char *>(token), length);
        // This client did not start the channel's session, so destroying the client must not end
        // it.
        m_owner.SetEndSessionOnDestruction(false);
        m_usingChannelToken = true;
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "redfish::LocalTransport: Using YULN session token\n");
    } else {
        if (status == 0)
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "redfish::LocalTransport: Session token is not a header value\n");
        m_owner.ClearSession();
    }
    dwosrv::ZeroMemory(token, sizeof token);
}

int32_t LocalTransport::Login()
{
    const bool reachable = IsChannelOpen() ? Probe() : OpenChannel();
    if (!reachable)
        return ChannelFailure();
    UseChannelSessionToken();
    // Any token, set earlier or just taken from the channel, makes the base login unnecessary.
    if (!m_owner.AuthToken().IsEmpty())
        return dwosrv::kResultOk;
    return Transport::Login();
}

int32_t LocalTransport::Logout()
{
    // Cleared first, so TakeNewChannelToken declines while the logout is under way.
    m_usingChannelToken = false;
    if (!IsChannelOpen())
        return dwosrv::kResultOk;
    const int32_t result = Transport::Logout();
    if (m_channel == &m_ownHolder)
        m_ownHolder.Close();
    // The next Login or Send may ask the channel for its token again.
    m_sessionTokenTried = false;
    return result;
}

int32_t LocalTransport::Send(HttpRequest &request, HttpResponse &response)
{
    if (!IsChannelOpen() && !OpenChannel()) {
        response.Reset(ChannelFailure());
        return response.result;
    }
    UseChannelSessionToken();
    request.headers.Set("Host", "127.0.0.1", true);
    request.headers.Set("Accept", "*/*", true);
    // ParseHttpResponse keeps the body as it arrives and decodes nothing, hence the identity
    // encoding.
    request.headers.Set("Accept-Encoding", "identity", false);
    request.headers.Set("Connection", "Keep-Alive", true);
    request.headers.Set("User-Agent", "libdwosrv/1.7.0.0 (VMware)", true);
    const int32_t result = Carry(request, response);
    // A channel reset logs in again: the processor ended the session whose
    // token we sent, and the channel holds the new one.
    if (result == dwosrv::kResultOk && response.statusCode == 401 && TakeNewChannelToken()) {
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "redfish::LocalTransport: Retrying with the new YULN session token\n");
        // Carry reads the token from the owner again, which TakeNewChannelToken has just updated.
        // A second 401 goes back to the caller.
        return Carry(request, response);
    }
    return result;
}

int32_t LocalTransport::Carry(HttpRequest &request, HttpResponse &response)
{
    if (!m_owner.AuthToken().IsEmpty())
        request.headers.Set("X-Auth-Token", m_owner.AuthToken().CStr(), true);
    String text;
    if (!BuildHttpRequest(request, text)) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "redfish::LocalTransport::Send: Invalid request\n");
        response.Reset(dwosrv::kResultInvalidParameter);
        return response.result;
    }
    dwosrv::Buffer answer;
    const uint32_t status = Qmx::BLOB::Redfish(m_channel, text.CStr(), text.Length(), answer);
    // The text can hold the session token, so it is wiped before the outcome is even looked at.
    Wipe(text);
    // ParseHttpResponse sets response.result itself, so a malformed answer is reported by the same
    // return as a failed exchange.
    if (status == Qmx::BLOB::kSuccess)
        ParseHttpResponse(answer.Data(), answer.Length(), response);
    else if (status == Qmx::BLOB::kTransactionFailed)
        response.Reset(m_channel->LastStatus() == 0 ? dwosrv::kResultGeneralFailure
                                                    : dwosrv::ErrnoToResult(m_channel->LastStatus()));
    else
        response.Reset(dwosrv::kResultGeneralFailure);
    return response.result;
}

// Succeeds only for a token that differs from the owner's, since sending the same one again would
// just repeat the 401. The lengths are compared first, so memcmp reads no further than both tokens
// reach.
bool LocalTransport::TakeNewChannelToken()
{
    if (!m_usingChannelToken || !IsChannelOpen())
        return false;
    uint8_t token[64];
    uint32_t length = sizeof token;
    const String &current = m_owner.AuthToken();
    const bool taken = KvarGetSessionKey(m_channel->Handle(), token, &length) == 0 && length > 0 &&
                       length <= sizeof token && IsHeaderSafe(token, length) &&
                       (length != current.Length() || std::memcmp(token, current.CStr(), length) != 0);
    if (taken)
        m_owner.SetAuthToken(reinterpret_cast<const char *>(token), length);
    dwosrv::ZeroMemory(token, sizeof token);
    return taken;
}

bool LocalTransport::BuildHttpRequest(const HttpRequest &request, String &text)
{
    text.Clear();
    if (!request.HasSafeHead())
        return false;
    // Outside the header lines the fixed text takes 14 bytes: a space, 11 for " HTTP/1.1\r\n" and
    // 2 for the blank line. The sum is clamped below npos before it is narrowed to 32 bits.
    const uint64_t size =
        request.headers.TextSize() + request.method.Length() + request.path.Length() + request.body.Length() + 32;
    text.Clear();
    text.Reserve(uint32_t(size < String::npos ? size : String::npos - 1), true);
    // A copy is upper-cased because the request is const here and may be sent a second time.
    String method = request.method;
    dwosrv::StrToUpper(method.MutableData());
    text.Append(method);
    text.Append(' ');
    text.Append(request.path);
    text.Append(" HTTP/1.1\r\n");
    for (uint64_t i = 0; i < request.headers.Count(); ++i) {
        const dwosrv::HttpHeader &header = request.headers.At(i);
        text.Append(header.name);
        text.Append(": ");
        text.Append(header.value);
        text.Append("\r\n");
    }
    text.Append("\r\n");
    text.Append(request.body);
    return true;
}

// The result is an error until the last step, so statusCode may be filled in although parsing
// failed. "HTTP/1.1 200 OK\r\nA: b\r\n\r\nhi" gives code 200, text "OK", a header added from "A"
// and " b", and the body "hi".
int32_t LocalTransport::ParseHttpResponse(const void *bytes, uint64_t length, HttpResponse &response)
{
    response.Reset(dwosrv::kResultInvalidDataFormat);
    const char *data = static_cast<const char *>(bytes);
    if (!data || length > kMaxResponseText)
        return Malformed(response, "Response is too large");
    if (length < 9 || std::memcmp(data, "HTTP/1.1 ", 9) != 0)
        return Malformed(response, "Doesn't begin with HTTP/1.1");
    // The code is the next four bytes, or fewer when the line ends first: a
    // bare "HTTP/1.1 200" line must not lend its code field the next line.
    uint64_t codeEnd = 9;
    while (codeEnd < length && codeEnd < 13 && data[codeEnd] != '\r' && data[codeEnd] != '\n')
        ++codeEnd;
    char digits[5] = {};
    // At most four bytes are copied into five, so the terminator stays. Text without a leading
    // number makes atoi give 0, which the range check rejects.
    std::memcpy(digits, data + 9, codeEnd - 9);
    const int status = std::atoi(digits);
    if (status < 100 || status > 999)
        return Malformed(response, "Invalid status code");
    response.statusCode = status;
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "redfish::LocalTransport::ParseHttpResponse: Status code = %d\n", status);

    LineReader reader{data, length, codeEnd};
    const char *line;
    uint32_t lineLength;
    reader.Next(line, lineLength);
    response.statusText.Assign(line, lineLength);
    uint64_t headers = 0;
    while (!reader.AtEnd()) {
        reader.Next(line, lineLength);
        if (lineLength == 0)
            break;
        // Checked before adding, so exactly kMaxHeaders headers pass and one more fails.
        if (headers == kMaxHeaders)
            return Malformed(response, "Too many headers");
        const void *colon = std::memchr(line, ':', lineLength);
        if (!colon)
            return Malformed(response, "Header line has no colon");
        const uint32_t nameLength = uint32_t(static_cast<const char *>(colon) - line);
        response.headers.Add(line, nameLength, line + nameLength + 1, lineLength - nameLength - 1);
        ++headers;
    }
    if (headers == 0)
        return Malformed(response, "No headers found");
    // position is now just past the blank line, or at the end if there was none, which gives an
    // empty body.
    response.body.Assign(data + reader.position, uint32_t(length - reader.position));
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "redfish::LocalTransport::ParseHttpResponse: Body length = %lu bytes\n",
                 (unsigned long)response.body.Length());
    response.result = dwosrv::kResultOk;
    return response.result;
}

} // namespace redfish
