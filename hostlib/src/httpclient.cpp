// The facade and the response reader. The reader insists on what a response
// must be: a line end on every line, the announced number of bytes, and
// bounded sizes, so that a short or hostile answer fails instead of passing
// as complete or filling memory.
#include "dwosrv/httpclient.h"

#include "dwosrv/debuglog.h"
#include "dwosrv/netsocket.h"
#include "dwosrv/result.h"
#include "httpclientimpl.h"

#include <cctype>
#include <cstring>

namespace dwosrv {

// The facade owns one HttpClientImpl from construction on, and the destructor deletes it.
HttpClient::HttpClient() : m_impl(new HttpClientImpl()) {}

HttpClient::~HttpClient()
{
    delete m_impl;
}

namespace {

bool IsSpace(char c)
{
    // The cast keeps a byte above 0x7F from reaching isspace as a negative number, for which the C
    // library defines no result.
    return isspace(static_cast<unsigned char>(c)) != 0;
}

void TrimEnd(String &text)
{
    // Text made of white space alone ends up empty, which is how a bare line end turns into the
    // empty line that closes a head.
    uint32_t length = text.Length();
    while (length > 0 && IsSpace(text[length - 1]))
        --length;
    text.SetLength(length);
}

// One whole line, line end removed; *budget bounds the bytes of a head.
int ReadHeadLine(NetSocket &socket, String &line, uint32_t *budget, const char *operation)
{
    if (socket.ReadLineString(line) != 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Socket read failed\n", operation);
        return socket.LastResult();
    }
    // ReadLineString hands the line over with its line end, so a blank line still holds its
    // newline here and an empty string means that no more bytes came.
    if (line.IsEmpty()) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Connection closed early\n", operation);
        return kResultEndOfFile;
    }
    // A line without its newline was cut off. Below kMaxLine the peer stopped sending; at kMaxLine
    // the reader's own bound cut it, so the two cases get different codes.
    if (line[line.Length() - 1] != '\n') {
        if (line.Length() < NetSocket::kMaxLine) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Connection closed early\n", operation);
            return kResultEndOfFile;
        }
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Line too long\n", operation);
        return kResultInvalidDataFormat;
    }
    // The line is charged with its line end still on it, so even a blank line uses up part of the
    // budget. The check comes before the subtraction because the unsigned budget would otherwise
    // wrap around.
    if (line.Length() > *budget) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Response head too large\n", operation);
        return kResultInvalidDataFormat;
    }
    *budget -= line.Length();
    TrimEnd(line);
    return 0;
}

// Appends exactly count bytes to the body.
int ReadExactly(NetSocket &socket, String &body, uint32_t count)
{
    char chunk[16384];
    uint32_t left = count;
    while (left > 0) {
        size_t got = 0;
        // Asking for no more than what is left keeps bytes after the body in the socket for the
        // next reader. With count 20000 a filled first read takes 16384 bytes and the next one
        // asks for 3616.
        if (socket.Read(chunk, left < sizeof chunk ? left : sizeof chunk, &got) != 0) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "HttpClient::ReceiveResponseBody: Socket read failed\n");
            return socket.LastResult();
        }
        // A read that succeeds with zero bytes means that the peer has closed; without this test
        // the loop would not end.
        if (got == 0) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "HttpClient::ReceiveResponseBody: Connection closed after %u of %u bytes\n",
                         count - left, count);
            return kResultEndOfFile;
        }
        body.Append(chunk, uint32_t(got));
        left -= uint32_t(got);
    }
    return 0;
}

// Digits only (white space around them allowed), at most limit.
bool ParseLength(const String &text, uint32_t limit, uint64_t *value)
{
    // " 42 " gives 42, while an empty text, a sign or a list such as "42, 42" fails. *value can be
    // written even when the result is false, so callers have to go by the result.
    const char *c = text.CStr();
    while (IsSpace(*c))
        ++c;
    if (!isdigit(static_cast<unsigned char>(*c)))
        return false;
    uint64_t number = 0;
    for (; isdigit(static_cast<unsigned char>(*c)); ++c) {
        number = number * 10 + uint64_t(*c - '0');
        // Testing after each digit also rules out overflow: before the next multiplication number
        // is at most a 32-bit limit, and ten times that fits in 64 bits.
        if (number > limit)
            return false;
    }
    while (IsSpace(*c))
        ++c;
    *value = number;
    return *c == '\0';
}

// The hex size before any chunk extension; false without a digit or above limit.
bool ParseChunkSize(const String &line, uint64_t limit, uint64_t *value)
{
    // "1A;x=1" gives 1 * 16 + 10 = 26 and stops at the semicolon. "1G" fails, because the digits
    // must be followed by the end of the line, a semicolon or white space.
    uint64_t number = 0;
    uint32_t i = 0;
    for (; i < line.Length() && isxdigit(static_cast<unsigned char>(line[i])); ++i) {
        const char c = char(tolower(static_cast<unsigned char>(line[i])));
        number = number * 16 + uint64_t(isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10);
        if (number > limit)
            return false;
    }
    *value = number;
    return i > 0 && (i == line.Length() || line[i] == ';' || IsSpace(line[i]));
}

// Each round reads a size line, that many bytes and the line end behind them, until a size of 0.
// Size lines, chunk ends and trailer fields all draw on one head budget, so a body cut into very
// many tiny chunks can fail although its data is below kMaxBodySize.
int ReadChunked(NetSocket &socket, String &body)
{
    const char operation[] = "HttpClient::ReceiveResponseBody";
    uint32_t budget = HttpClient::kMaxHeaderBytes;
    String line;
    for (;;) {
        int result = ReadHeadLine(socket, line, &budget, operation);
        if (result != 0)
            return result;
        uint64_t size = 0;
        // The limit shrinks by what the body already holds, so the chunks together stay within
        // kMaxBodySize.
        if (!ParseChunkSize(line, HttpClient::kMaxBodySize - body.Length(), &size)) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Invalid or oversize chunk: %.40s\n", operation, line.CStr());
            return kResultInvalidDataFormat;
        }
        if (size == 0)
            break;
        result = ReadExactly(socket, body, uint32_t(size));
        if (result == 0)
            result = ReadHeadLine(socket, line, &budget, operation);
        if (result != 0)
            return result;
        // Text in place of the bare line end means that the sender wrote more bytes than the size
        // line announced.
        if (!line.IsEmpty()) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Chunk longer than its size\n", operation);
            return kResultInvalidDataFormat;
        }
    }
    // Trailer fields up to the empty line that ends the message.
    do {
        // Trailer fields are read and dropped; they do not reach the response's headers.
        const int result = ReadHeadLine(socket, line, &budget, operation);
        if (result != 0)
            return result;
    } while (!line.IsEmpty());
    return 0;
}

} // namespace

// Splits a line such as "HTTP/1.1 404 Not Found" into 404 and "Not Found". It consumes that one
// line and leaves the socket at the first header, where ReceiveResponseHeaders goes on.
int HttpClient::ReceiveResponseStatus(NetSocket &socket, HttpResponse &response)
{
    const char operation[] = "HttpClient::ReceiveResponseStatus";
    String line;
    uint32_t budget = kMaxHeaderBytes;
    const int result = ReadHeadLine(socket, line, &budget, operation);
    if (result != 0) {
        if (result != kResultEndOfFile && result != kResultInvalidDataFormat)
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Socket.ReadLine failed\n", operation);
        return result;
    }
    // Twelve characters are the nine of the version with its space plus the three digits of the
    // code. Refusing shorter lines first keeps the reads of code[0] to code[3] within the text and
    // its terminator.
    if (line.Length() < 12 || (strncmp(line.CStr(), "HTTP/1.1 ", 9) != 0 && strncmp(line.CStr(), "HTTP/1.0 ", 9) != 0)) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Response doesn't begin with HTTP/1.1\n", operation);
        return kResultInvalidDataFormat;
    }
    const char *code = line.CStr() + 9;
    // The reason text may be missing, so the code may be followed by a space or by the end of the
    // line. "HTTP/1.1 2000" fails on its fourth digit and "HTTP/1.1 099" on its leading zero.
    if (!isdigit(static_cast<unsigned char>(code[0])) || !isdigit(static_cast<unsigned char>(code[1]))
        || !isdigit(static_cast<unsigned char>(code[2])) || code[0] == '0' || (code[3] && code[3] != ' ')) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Invalid status code\n", operation);
        return kResultInvalidDataFormat;
    }
    response.statusCode = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    const char *text = code[3] ? code + 4 : code + 3;
    while (IsSpace(*text))
        ++text;
    response.statusText.Assign(text);
    if (response.statusCode < 200 || response.statusCode > 299)
        DWOSRV_DEBUG(DEBUGLOG_DETAIL, "%s: %d %s\n", operation, response.statusCode, response.statusText.CStr());
    return 0;
}

int HttpClient::ReceiveResponseHeaders(NetSocket &socket, HttpResponse &response)
{
    const char operation[] = "HttpClient::ReceiveResponseHeaders";
    // The budget starts afresh, so the status line and the header block are bounded separately.
    uint32_t budget = kMaxHeaderBytes;
    String line;
    for (;;) {
        const int result = ReadHeadLine(socket, line, &budget, operation);
        if (result != 0)
            return result;
        if (line.IsEmpty())
            break;
        const uint32_t colon = line.Find(':');
        // A colon in first place would leave an empty name. The first colon is the one that
        // splits, so "Host: a:80" keeps "a:80" as its value; HttpHeaders::Add drops the space
        // before it.
        if (colon == String::npos || colon == 0) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Invalid header: %.80s\n", operation, line.CStr());
            return kResultInvalidDataFormat;
        }
        const String name(line, 0, colon);
        response.headers.Add(name.CStr(), line.CStr() + colon + 1);
    }
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "%s: Received %d headers\n", operation, int(response.headers.Count()));
    return 0;
}

// Runs last, as it needs the status code and the headers to find where the body ends; a chunked
// transfer takes precedence over Content-Length. Data is appended, so the body has to be empty on
// entry. *reusable turns true only when the socket is known to stand right behind this response,
// and stays false on failure.
int HttpClient::ReceiveResponseBody(NetSocket &socket, HttpResponse &response, bool *reusable)
{
    const char operation[] = "HttpClient::ReceiveResponseBody";
    if (reusable)
        *reusable = false;
    int result = 0;
    bool known = true;
    if (response.headers.Get("Transfer-Encoding") == "chunked") {
        result = ReadChunked(socket, response.body);
    } else if (const HttpHeader *length = response.headers.Find("Content-Length")) {
        uint64_t size = 0;
        if (!ParseLength(length->value, kMaxBodySize, &size)) {
            DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Invalid or oversize Content-Length: %.40s\n", operation, length->value.CStr());
            return kResultInvalidDataFormat;
        }
        result = ReadExactly(socket, response.body, uint32_t(size));
    } else {
        // No length: the body is taken as empty, and whatever the peer sends
        // after it must not be read as the next response.
        known = response.statusCode == 204 || response.statusCode == 304 || response.statusCode < 200;
    }
    if (result != 0)
        return result;
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "%s: Received %lu bytes\n", operation, static_cast<unsigned long>(response.body.Length()));
    if (reusable)
        *reusable = known;
    return 0;
}

// Runs the three readers in the order of the wire and stops at the first failure. It does not
// clear old headers or body data; HttpClientImpl::ReceiveResponse does that before calling it.
int HttpClient::ReadResponse(NetSocket &socket, HttpResponse &response, bool *reusable)
{
    if (reusable)
        *reusable = false;
    int result = ReceiveResponseStatus(socket, response);
    if (result == 0)
        result = ReceiveResponseHeaders(socket, response);
    if (result == 0)
        result = ReceiveResponseBody(socket, response, reusable);
    return result;
}

} // namespace dwosrv
