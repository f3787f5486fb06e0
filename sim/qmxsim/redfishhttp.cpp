/*
 * Turns raw HTTP/1.1 text into request records and reply records back into text, with the JSON,
 * clock and file helpers that handlers need in between. A request's text goes through
 * parseRequest; an answer is built by jsonReply, errorReply or emptyReply, and formatReply writes
 * it out. errorReply goes through jsonReply, and jsonReply through compact, so the JSON bodies
 * built here share one compact form. Nothing is remembered between calls: results go into the
 * return value or the caller's pointers.
 */
#include "redfishhttp.h"

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <strings.h>

namespace qmxsim {

namespace {

std::string trim(const std::string &text)
{
    size_t begin = 0, end = text.size();
    // The cast matters: isspace is undefined for a negative char, which a byte above 127 can be.
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

std::string reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

std::string HttpRequestText::header(const char *name) const
{
    // Headers stay in the order they arrived, so of two with the same name the first wins. An
    // absent header and an empty one both give ""; hasHeader tells them apart.
    for (const auto &h : headers) {
        if (strcasecmp(h.first.c_str(), name) == 0)
            return h.second;
    }
    return std::string();
}

bool HttpRequestText::hasHeader(const char *name) const
{
    for (const auto &h : headers) {
        if (strcasecmp(h.first.c_str(), name) == 0)
            return true;
    }
    return false;
}

bool HttpRequestText::expandAll() const
{
    const size_t query = path.find('?');
    if (query == std::string::npos)
        return false;
    // The query is cut at each "&": "/x?a=1&$expand=." gives "a=1" and "$expand=.", and the second
    // matches. Another value, such as "$expand=*", does not count.
    std::istringstream parts(path.substr(query + 1));
    for (std::string part; std::getline(parts, part, '&');) {
        if (part == "$expand=." || strcasecmp(part.c_str(), "%24expand=.") == 0)
            return true;
    }
    return false;
}

// Headers are appended and fields are filled as they are read, so pass a fresh record and do not
// use it after false.
bool parseRequest(const std::string &text, HttpRequestText *request)
{
    const size_t lineEnd = text.find("\r\n");
    if (lineEnd == std::string::npos)
        return false;
    std::istringstream line(text.substr(0, lineEnd));
    std::string version;
    // The line is split at white space, so a path with a space fails: in "GET /a b HTTP/1.1" the
    // version read is "b".
    if (!(line >> request->method >> request->path >> version) || version != "HTTP/1.1")
        return false;
    size_t position = lineEnd + 2;
    for (;;) {
        const size_t end = text.find("\r\n", position);
        if (end == std::string::npos)
            return false;
        // An empty line ends the head. For "GET / HTTP/1.1" without headers, lineEnd is 14 and
        // position 16, the next line break is also at 16, and the body starts at 18.
        if (end == position)
            break;
        const std::string header = text.substr(position, end - position);
        // Only the first colon separates, so a value such as "qmx:443" stays whole.
        const size_t colon = header.find(':');
        if (colon == std::string::npos)
            return false;
        request->headers.emplace_back(trim(header.substr(0, colon)), trim(header.substr(colon + 1)));
        position = end + 2;
    }
    request->body = text.substr(position + 2);
    const std::string length = request->header("Content-Length");
    if (!length.empty()) {
        char *end = nullptr;
        const unsigned long n = std::strtoul(length.c_str(), &end, 10);
        // Trailing non-digits or a body shorter than announced fail; a longer body is cut to n.
        // Without the header, all the remaining text is the body.
        if (*end || n > request->body.size())
            return false;
        request->body.resize(n);
    }
    return true;
}

std::string formatReply(const Reply &reply)
{
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonOf(reply.status) + "\r\n";
    out += "OData-Version: 4.0\r\n";
    for (const auto &h : reply.headers)
        out += h.first + ": " + h.second + "\r\n";
    if (!reply.body.empty())
        out += "Content-Type: " + reply.contentType + "\r\n";
    // The length is written even when it is 0, so a client on a kept-open connection knows where
    // the answer ends.
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
    return out;
}

bool parseJson(const std::string &text, Json::Value *value)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string why;
    return reader->parse(text.data(), text.data() + text.size(), value, &why);
}

std::string compact(const Json::Value &value)
{
    Json::StreamWriterBuilder builder;
    // An empty indentation makes JsonCpp write everything on one line.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

Reply jsonReply(int status, const Json::Value &body, const std::string &etag)
{
    Reply reply;
    reply.status = status;
    reply.body = compact(body);
    if (!etag.empty())
        reply.headers.emplace_back("ETag", etag);
    return reply;
}

Reply errorReply(int status, const std::string &messageId, const std::string &message)
{
    Json::Value info(Json::objectValue);
    info["@odata.type"] = "#Message.v1_0_0.Message";
    info["MessageId"] = messageId;
    info["Message"] = message;
    Json::Value body(Json::objectValue);
    body["error"]["code"] = messageId;
    body["error"]["message"] = message;
    body["error"]["@Message.ExtendedInfo"].append(info);
    return jsonReply(status, body);
}

Reply emptyReply(int status)
{
    Reply reply;
    reply.status = status;
    return reply;
}

std::string isoTime(long offsetSeconds)
{
    const std::time_t when = std::time(nullptr) + offsetSeconds;
    // gmtime_r fills the caller's own record, so threads asking at once do not share a buffer.
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

bool readWhole(const std::string &path, std::string *text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // An empty file is no failure: it gives "" and true.
    std::stringstream buffer;
    buffer << in.rdbuf();
    *text = buffer.str();
    return true;
}

bool jsonArgument(const std::string &argument, Json::Value *value, std::string *error)
{
    std::string text = argument;
    if (!argument.empty() && argument[0] == '@' && !readWhole(argument.substr(1), &text)) {
        *error = "cannot read " + argument.substr(1);
        return false;
    }
    // The message quotes the argument as typed, so for a file it shows "@FILE" and not the
    // contents.
    if (!parseJson(text, value)) {
        *error = "invalid JSON: " + argument;
        return false;
    }
    return true;
}

} // namespace qmxsim
