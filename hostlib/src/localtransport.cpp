#include "dwosrv/localtransport.h"

#include "dwosrv/debuglog.h"
#include "dwosrv/result.h"
#include "dwosrv/textutil.h"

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

} // namespace

void LocalTransport::BuildHttpRequest(const HttpRequest &request, String &text)
{
    const uint64_t size =
        request.headers.TextSize() + request.method.Length() + request.path.Length() + request.body.Length() + 32;
    text.Clear();
    text.Reserve(uint32_t(size < String::npos ? size : String::npos - 1), true);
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
}

int32_t LocalTransport::ParseHttpResponse(const void *bytes, uint64_t length, HttpResponse &response)
{
    response.Reset(dwosrv::kResultInvalidDataFormat);
    const char *data = static_cast<const char *>(bytes);
    if (!data || length > kMaxResponseText)
        return Malformed(response, "Response is too large");
    if (length < 9 || std::memcmp(data, "HTTP/1.1 ", 9) != 0)
        return Malformed(response, "Doesn't begin with HTTP/1.1");
    char digits[5] = {};
    std::memcpy(digits, data + 9, length - 9 < 4 ? length - 9 : 4);
    const int status = std::atoi(digits);
    if (status < 100 || status > 999)
        return Malformed(response, "Invalid status code");
    response.statusCode = status;
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "redfish::LocalTransport::ParseHttpResponse: Status code = %d\n", status);

    LineReader reader{data, length, length - 9 < 4 ? length : 13};
    const char *line;
    uint32_t lineLength;
    reader.Next(line, lineLength);
    response.statusText.Assign(line, lineLength);
    uint64_t headers = 0;
    while (!reader.AtEnd()) {
        reader.Next(line, lineLength);
        if (lineLength == 0)
            break;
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
    response.body.Assign(data + reader.position, uint32_t(length - reader.position));
    DWOSRV_DEBUG(DEBUGLOG_DETAIL, "redfish::LocalTransport::ParseHttpResponse: Body length = %lu bytes\n",
                 (unsigned long)response.body.Length());
    response.result = dwosrv::kResultOk;
    return response.result;
}

} // namespace redfish
