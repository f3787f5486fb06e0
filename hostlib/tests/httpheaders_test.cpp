// labels: unit
// The header list: case-insensitive names, multi-valued names, replace rules.
#include "dwosrv/httpheaders.h"

#include <gtest/gtest.h>
#include <string>

using dwosrv::HttpHeaders;

namespace {

std::string lines(const HttpHeaders &headers)
{
    std::string out;
    for (uint64_t i = 0; i < headers.Count(); ++i)
        out += std::string(headers.At(i).name.CStr()) + "=" + headers.At(i).value.CStr() + ";";
    return out;
}

TEST(HttpHeaders, SetReplacesOnlyWhenAskedAndMatchesNamesCaselessly)
{
    HttpHeaders headers;
    headers.Add("  Content-Type", "\t text/plain");
    headers.Set("content-type", "application/json", false);
    EXPECT_EQ("Content-Type=text/plain;", lines(headers));
    headers.Set("CONTENT-TYPE", "  application/json", true);
    EXPECT_EQ("Content-Type=application/json;", lines(headers));
    // Same prefix, different length: a different name.
    headers.Set("Content-Typ", "x", true);
    EXPECT_EQ(2u, headers.Count());
    EXPECT_EQ("application/json", std::string(headers.Get("content-type").CStr()));
    EXPECT_EQ("", std::string(headers.Get("Accept").CStr()));
    EXPECT_EQ(nullptr, headers.Find("Accept"));
}

TEST(HttpHeaders, MultiValuedNamesGetAnotherEntryOnReplace)
{
    HttpHeaders headers;
    for (const char *name : {"Cookie", "set-cookie", "Connection", "Server-Timing", "VIA"}) {
        EXPECT_TRUE(HttpHeaders::IsMultiValued(name)) << name;
        headers.Set(name, "a", true);
        headers.Set(name, "b", true);
        headers.Set(name, "c", false);
    }
    EXPECT_FALSE(HttpHeaders::IsMultiValued("Host"));
    EXPECT_EQ("Cookie=a;Cookie=b;set-cookie=a;set-cookie=b;Connection=a;Connection=b;"
              "Server-Timing=a;Server-Timing=b;VIA=a;VIA=b;",
              lines(headers));
}

TEST(HttpHeaders, SetAllKeepsPlacesAndCopiesAreIndependent)
{
    HttpHeaders defaults;
    defaults.Add("Accept", "*/*");
    defaults.Add("X-One", "1");
    HttpHeaders extra;
    extra.Add("x-one", "2");
    extra.Add("Connection", "close");
    HttpHeaders request;
    request.SetAll(defaults);
    request.SetAll(extra);
    EXPECT_EQ("Accept=*/*;X-One=2;Connection=close;", lines(request));
    EXPECT_EQ(uint64_t(6 + 3 + 5 + 1 + 10 + 5 + 3 * 4), request.TextSize());
    HttpHeaders copy = request;
    request.Clear();
    EXPECT_EQ(0u, request.Count());
    EXPECT_EQ("Accept=*/*;X-One=2;Connection=close;", lines(copy));
}

} // namespace
