// labels: unit
// URL parsing into its parts, building back and percent-encoding.
#include "dwosrv/url.h"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

using dwosrv::String;
using dwosrv::Url;

namespace {

struct ParseCase
{
    const char *text;
    bool ok;
    const char *scheme, *user, *password, *host;
    uint32_t port;
    const char *path, *query, *fragment;
    bool roundTrips; // ToString gives the text back
};

ParseCase fails(const char *text)
{
    return ParseCase{text, false, "", "", "", "", 0, "", "", "", false};
}

// Brackets in a case name keep the case out of ctest's label lists, so an
// IPv6 host prints in parentheses.
std::ostream &operator<<(std::ostream &os, const ParseCase &c)
{
    std::string text = c.text;
    std::replace(text.begin(), text.end(), '[', '(');
    std::replace(text.begin(), text.end(), ']', ')');
    return os << '"' << text << '"';
}

class UrlParse : public testing::TestWithParam<ParseCase> {};

TEST_P(UrlParse, GivesParts)
{
    const ParseCase &c = GetParam();
    Url url;
    ASSERT_EQ(url.Parse(c.text), c.ok);
    if (!c.ok)
        return;
    EXPECT_STREQ(url.m_scheme.CStr(), c.scheme);
    EXPECT_STREQ(url.m_user.CStr(), c.user);
    EXPECT_STREQ(url.m_password.CStr(), c.password);
    EXPECT_STREQ(url.m_host.CStr(), c.host);
    EXPECT_EQ(url.m_port, c.port);
    EXPECT_STREQ(url.m_path.CStr(), c.path);
    EXPECT_STREQ(url.m_query.CStr(), c.query);
    EXPECT_STREQ(url.m_fragment.CStr(), c.fragment);
    if (c.roundTrips) {
        EXPECT_STREQ(url.ToString().CStr(), c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlParse,
    testing::Values(
        ParseCase{"https://admin:secret@qmx.local:443/a/b?x=1#top", true, "https", "admin", "secret",
                  "qmx.local", 443, "/a/b", "?x=1", "#top", true},
        ParseCase{"qmx.local:443", true, "", "", "", "qmx.local", 443, "", "", "", false},
        ParseCase{"http://h:65535/", true, "http", "", "", "h", 65535, "/", "", "", true},
        ParseCase{"http://u:pa:ss@h/", true, "http", "u", "pa:ss", "h", 0, "/", "", "", true},
        ParseCase{"http://:pw@h/", true, "http", "", "pw", "h", 0, "/", "", "", true},
        ParseCase{"http://u@h", true, "http", "u", "", "h", 0, "", "", "", true},
        ParseCase{"", true, "", "", "", "", 0, "", "", "", true},
        ParseCase{"/redfish/v1?$top=2", true, "", "", "", "", 0, "/redfish/v1", "?$top=2", "", true},
        ParseCase{"#only", true, "", "", "", "", 0, "", "", "#only", true},
        ParseCase{"http:", true, "http", "", "", "", 0, "", "", "", false},
        ParseCase{"http://h?a#b?c", true, "http", "", "", "h", 0, "", "?a", "#b?c", true},
        fails(":443"), fails("http://h:0/"), fails("http://h:65536/"),
        fails("http://h:/"), fails("http://h:44a/"),
        fails("http://h:99999999999999999999/"), fails("http://[::1]:80/"),
        // The example URIs of RFC 3986 section 1.1.2.
        ParseCase{"ftp://ftp.is.co.za/rfc/rfc1808.txt", true, "ftp", "", "", "ftp.is.co.za", 0,
                  "/rfc/rfc1808.txt", "", "", true},
        ParseCase{"http://www.ietf.org/rfc/rfc2396.txt", true, "http", "", "", "www.ietf.org", 0,
                  "/rfc/rfc2396.txt", "", "", true},
        fails("ldap://[2001:db8::7]/c=GB?objectClass?one"),
        ParseCase{"mailto:John.Doe@example.com", true, "mailto", "", "", "John.Doe@example.com", 0, "",
                  "", "", false},
        ParseCase{"news:comp.infosystems.www.servers.unix", true, "news", "", "",
                  "comp.infosystems.www.servers.unix", 0, "", "", "", false},
        ParseCase{"tel:+1-816-555-1212", true, "tel", "", "", "+1-816-555-1212", 0, "", "", "", false},
        ParseCase{"telnet://192.0.2.16:80/", true, "telnet", "", "", "192.0.2.16", 80, "/", "", "", true},
        fails("urn:oasis:names:specification:docbook:dtd:xml:4.1.2")));

TEST(UrlParse, FailureLeavesNoStaleParts)
{
    Url url;
    ASSERT_TRUE(url.Parse("https://u:p@h:8443/x?q#f"));
    EXPECT_FALSE(url.Parse("http://other:0/"));
    ASSERT_TRUE(url.Parse("/y"));
    EXPECT_STREQ(url.ToString().CStr(), "/y");
    EXPECT_TRUE(url.m_user.IsEmpty());
    EXPECT_EQ(url.m_port, 0u);
}

TEST(UrlBuild, AddsMissingMarksAndSkipsEmptyRecords)
{
    Url url;
    EXPECT_STREQ(url.ToString().CStr(), "");
    url.m_scheme = "https";
    url.m_port = 443;
    EXPECT_STREQ(url.ToString().CStr(), ""); // neither host, path nor fragment
    url.m_host = "h";
    url.m_query = "a=1";
    url.m_fragment = "f";
    EXPECT_STREQ(url.ToString().CStr(), "https://h:443?a=1#f");
}

TEST(UrlRequestTarget, PathAndQueryOrSlash)
{
    Url url;
    ASSERT_TRUE(url.Parse("https://h?x=1"));
    EXPECT_STREQ(url.RequestTarget().CStr(), "/");
    ASSERT_TRUE(url.Parse("https://h/redfish/v1/Systems?$expand=*#frag"));
    EXPECT_STREQ(url.RequestTarget().CStr(), "/redfish/v1/Systems?$expand=*");
    url.m_query = "a=b";
    EXPECT_STREQ(url.RequestTarget().CStr(), "/redfish/v1/Systems?a=b");
}

struct EscapeCase
{
    std::string in;
    const char *out;
};
// Bytes other than letters and digits print as <XX>: the case name then holds
// no quote, bracket, separator or control byte.
void PrintTo(const EscapeCase &c, std::ostream *os)
{
    static const char hex[] = "0123456789ABCDEF";
    *os << (c.in.empty() ? "in nothing" : "in ");
    for (const unsigned char ch : c.in) {
        if (std::isalnum(ch))
            *os << ch;
        else
            *os << '<' << hex[ch >> 4] << hex[ch & 15] << '>';
    }
}

class UrlEscapeTable : public testing::TestWithParam<EscapeCase> {};

TEST_P(UrlEscapeTable, Encodes)
{
    const String in(GetParam().in.data(), uint32_t(GetParam().in.size()));
    EXPECT_STREQ(dwosrv::UrlEscape(in).CStr(), GetParam().out);
    EXPECT_EQ(dwosrv::UrlNeedsEscape(in), GetParam().in != GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlEscapeTable,
    testing::Values(EscapeCase{"a b/c", "a%20b%2Fc"}, EscapeCase{"\xE9", "%E9"},
                    EscapeCase{"\x7F", "\x7F"}, EscapeCase{"", ""},
                    EscapeCase{"AZaz09-._~<>\"{}|\\^`", "AZaz09-._~<>\"{}|\\^`"},
                    EscapeCase{"!*'();:@&=+$,/?%#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
                    EscapeCase{std::string("\x00\x1F\x20\x80\xFF", 5), "%00%1F%20%80%FF"}));

struct MaskCase
{
    const char *in;
    const char *out;
};
void PrintTo(const MaskCase &c, std::ostream *os) { *os << "gives \"" << c.out << '"'; }

class UrlMaskTable : public testing::TestWithParam<MaskCase> {};

TEST_P(UrlMaskTable, HidesUserInformationUpToTheLastAt)
{
    EXPECT_STREQ(dwosrv::MaskUrlCredentials(String(GetParam().in)).CStr(), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlMaskTable,
    testing::Values(MaskCase{"https://admin:TopSecret99@127.0.0.1:1/", "https://<********>127.0.0.1:1/"},
                    MaskCase{"https://admin:Top@Secret99@127.0.0.1/x", "https://<********>127.0.0.1/x"},
                    MaskCase{"https://admin:pa/ss@host/p", "https://<********>host/p"},
                    MaskCase{"https://user@host", "https://<********>host"},
                    MaskCase{"//user:pw@host/", "//<********>host/"},
                    MaskCase{"admin:pw@host", "<********>host"},
                    MaskCase{"Secret@127.0.0.1", "<********>127.0.0.1"},
                    MaskCase{"https://127.0.0.1:443/redfish/v1/", "https://127.0.0.1:443/redfish/v1/"},
                    MaskCase{"kvar:", "kvar:"}, MaskCase{"", ""}));

} // namespace
