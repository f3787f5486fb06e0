// labels: unit
// The local transport's response parser and request text.
#include "dwosrv/localtransport.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

using dwosrv::HttpRequest;
using dwosrv::HttpResponse;
using redfish::LocalTransport;

namespace {

struct ParseCase
{
    const char *name;
    std::string text;
    int32_t result;
    int32_t status;
    const char *statusText;
    uint64_t headers;
    std::string body;
};

std::ostream &operator<<(std::ostream &os, const ParseCase &c)
{
    return os << c.name;
}

class ParseHttpResponse : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseHttpResponse, Case)
{
    const ParseCase &c = GetParam();
    HttpResponse response;
    response.body = "stale";
    EXPECT_EQ(c.result, LocalTransport::ParseHttpResponse(c.text.data(), c.text.size(), response));
    EXPECT_EQ(c.result, response.result);
    EXPECT_EQ(c.status, response.statusCode);
    EXPECT_STREQ(c.statusText, response.statusText.CStr());
    EXPECT_EQ(c.headers, response.headers.Count());
    EXPECT_EQ(c.body, std::string(response.body.CStr(), response.body.Length()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseHttpResponse,
    testing::Values(
        ParseCase{"Crlf", "HTTP/1.1 200 OK\r\nA: 1\r\nB:2\r\n\r\n{\"x\":1}\r\n", 0, 200, "OK", 2, "{\"x\":1}\r\n"},
        ParseCase{"BareLf", "HTTP/1.1 201 Created\nLocation: /s/1\n\nbody", 0, 201, "Created", 1, "body"},
        // The code ends with its line: the header after it stays a header.
        ParseCase{"CodeOnlyThenBareLf", "HTTP/1.1 200\nContent-Type: x\n\n{}", 0, 200, "", 1, "{}"},
        ParseCase{"CodeOnlyThenCrLf", "HTTP/1.1 200\r\nA: 1\r\n\r\n", 0, 200, "", 1, ""},
        ParseCase{"CodeOnlyThenBareCr", "HTTP/1.1 204\rA: 1\r\r", 0, 204, "", 1, ""},
        ParseCase{"BareCr", "HTTP/1.1 404 Not Found\rA: 1\r\rB", 0, 404, "Not Found", 1, "B"},
        ParseCase{"HeadersToTheEnd", "HTTP/1.1 204 No Content\r\nA: 1", 0, 204, "No Content", 1, ""},
        ParseCase{"EmptyValueAndColonInValue", "HTTP/1.1 308 \r\nX:\r\nLocation: https://h:443/p\r\n\r\n", 0,
                  308, "", 2, ""},
        ParseCase{"NulInBody", std::string("HTTP/1.1 200 OK\r\nA: 1\r\n\r\na\0b", 28), 0, 200, "OK", 1,
                  std::string("a\0b", 3)},
        ParseCase{"Http10", "HTTP/1.0 200 OK\r\nA: 1\r\n\r\n", -3, 0, "", 0, ""},
        ParseCase{"LowerCaseVersion", "http/1.1 200 OK\r\nA: 1\r\n\r\n", -3, 0, "", 0, ""},
        ParseCase{"Empty", "", -3, 0, "", 0, ""},
        ParseCase{"StatusLineOnly", "HTTP/1.1 200 OK", -3, 200, "OK", 0, ""},
        ParseCase{"NoHeadersButBody", "HTTP/1.1 200 OK\r\n\r\n{}", -3, 200, "OK", 0, ""},
        ParseCase{"NoColon", "HTTP/1.1 200 OK\r\nA: 1\r\nBroken line\r\n\r\n{}", -3, 200, "OK", 1, ""},
        ParseCase{"StatusTooSmall", "HTTP/1.1 099 Low\r\nA: 1\r\n\r\n", -3, 0, "", 0, ""},
        ParseCase{"StatusNotANumber", "HTTP/1.1 OK\r\nA: 1\r\n\r\n", -3, 0, "", 0, ""},
        ParseCase{"StatusFourDigits", "HTTP/1.1 1000 Big\r\nA: 1\r\n\r\n", -3, 0, "", 0, ""},
        ParseCase{"StatusCutShort", "HTTP/1.1 20", -3, 0, "", 0, ""}),
    [](const testing::TestParamInfo<ParseCase> &info) { return std::string(info.param.name); });

TEST(ParseHttpResponseLimits, TooManyHeadersAreRefused)
{
    std::string text = "HTTP/1.1 200 OK\r\n";
    for (uint64_t i = 0; i <= LocalTransport::kMaxHeaders; ++i)
        text += "A:\r\n";
    HttpResponse response;
    EXPECT_EQ(-3, LocalTransport::ParseHttpResponse(text.data(), text.size(), response));
    EXPECT_EQ(-3, LocalTransport::ParseHttpResponse(text.data(), LocalTransport::kMaxResponseText + 1, response));
    EXPECT_EQ(-3, LocalTransport::ParseHttpResponse(nullptr, 0, response));
}

TEST(BuildHttpRequest, LinesInListOrderWithTheBodyAfterTheEmptyLine)
{
    HttpRequest request;
    request.method = "patch";
    request.path = "/redfish/v1/Systems/1/";
    request.headers.Add("Content-Type", "application/json");
    request.headers.Add("Connection", "a");
    request.headers.Add("Connection", "b");
    request.body = "{\"a\":1}";
    dwosrv::String text;
    EXPECT_TRUE(LocalTransport::BuildHttpRequest(request, text));
    EXPECT_STREQ("PATCH /redfish/v1/Systems/1/ HTTP/1.1\r\nContent-Type: application/json\r\n"
                 "Connection: a\r\nConnection: b\r\n\r\n{\"a\":1}",
                 text.CStr());
}

// A line break in any part of the head would let the text end its line and
// start a header or a request of its own; a space would end the path.
struct UnsafeHead
{
    const char *name;
    std::string method, path, headerName, headerValue;
};

std::ostream &operator<<(std::ostream &os, const UnsafeHead &c)
{
    return os << c.name;
}

class BuildHttpRequestRefuses : public testing::TestWithParam<UnsafeHead> {};

TEST_P(BuildHttpRequestRefuses, Case)
{
    const UnsafeHead &c = GetParam();
    HttpRequest request;
    request.method.Assign(c.method.data(), uint32_t(c.method.size()));
    request.path.Assign(c.path.data(), uint32_t(c.path.size()));
    request.headers.Add(c.headerName.data(), uint32_t(c.headerName.size()), c.headerValue.data(),
                        uint32_t(c.headerValue.size()));
    dwosrv::String text("left over");
    EXPECT_FALSE(LocalTransport::BuildHttpRequest(request, text));
    EXPECT_TRUE(text.IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, BuildHttpRequestRefuses,
    testing::Values(UnsafeHead{"CrInMethod", "GET\r", "/p", "A", "1"},
                    UnsafeHead{"LfInPath", "GET", "/p\nX-Evil: 1", "A", "1"},
                    UnsafeHead{"CrLfInPath", "GET", "/p HTTP/1.1\r\n\r\nGET /q", "A", "1"},
                    UnsafeHead{"SpaceInPath", "GET", "/a b", "A", "1"},
                    UnsafeHead{"NulInPath", "GET", std::string("/a\0b", 4), "A", "1"},
                    UnsafeHead{"LfInHeaderName", "GET", "/p", "A\nB", "1"},
                    UnsafeHead{"CrInHeaderValue", "GET", "/p", "A", "1\rX-Evil: 2"},
                    UnsafeHead{"NulInHeaderValue", "GET", "/p", "A", std::string("1\0", 2)},
                    UnsafeHead{"EmptyMethod", "", "/p", "A", "1"}),
    [](const testing::TestParamInfo<UnsafeHead> &info) { return std::string(info.param.name); });

} // namespace
