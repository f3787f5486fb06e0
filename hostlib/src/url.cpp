/*
 * Splits a URL into parts and joins them again, escapes text and masks credentials. Parse goes
 * from left to right: each part ends at the first delimiter that can follow it, and pos moves on
 * to the next part. Query and fragment are stored with their leading "?" and "#", and the joining
 * code adds the sign only when it is missing. A port of 0 stands for no port.
 */
#include "dwosrv/url.h"

#include <cstring>

namespace dwosrv {

namespace {

const char kReserved[] = "!*'();:@&=+$,/?%#[]";

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The end of the part that starts at from: the first of the set, or the end.
uint32_t partEnd(const String &text, const char *set, uint32_t from)
{
    const uint32_t hit = text.FindFirstOf(set, from);
    return hit == String::npos ? text.Length() : hit;
}

// Takes digits only, from 1 to 65535: "80" passes, while an empty port, "0" and "8x" fail. port is
// written only on success.
bool parsePort(const String &text, uint32_t from, uint32_t end, uint32_t &port)
{
    if (from == end)
        return false;
    uint32_t value = 0;
    for (uint32_t i = from; i < end; ++i) {
        if (!isDigit(text[i]))
            return false;
        value = value * 10 + uint32_t(text[i] - '0');
        // Stops before a long digit run could wrap around.
        if (value > 65535)
            return false;
    }
    if (value == 0)
        return false;
    port = value;
    return true;
}

bool needsEscape(unsigned char byte)
{
    return byte <= 0x20 || byte >= 0x80 || (byte != 0 && std::strchr(kReserved, byte));
}

} // namespace

void Url::Clear()
{
    m_scheme.Clear();
    m_user.Clear();
    m_password.Clear();
    m_host.Clear();
    m_port = 0;
    m_path.Clear();
    m_query.Clear();
    m_fragment.Clear();
}

// Returns false on an empty scheme or a bad port. Parts read before that stay set, so the fields
// describe the whole text only after true.
bool Url::Parse(const String &text)
{
    Clear();
    const uint32_t length = text.Length();
    uint32_t pos = 0;

    // A colon followed by a digit belongs to "host:port", not to a scheme.
    const uint32_t first = text.FindFirstOf(":/?#");
    if (first != String::npos && text[first] == ':') {
        if (first == 0)
            return false;
        if (first + 1 == length || !isDigit(text[first + 1])) {
            m_scheme.Assign(text, 0, first);
            pos = first + 1;
        }
    }

    if (pos + 1 < length && text[pos] == '/' && text[pos + 1] == '/') {
        pos += 2;
        // An "@" counts only when it comes before any "/", "?" or "#"; one in the path or query
        // does not mark credentials.
        const uint32_t at = text.FindFirstOf("@/?#", pos);
        if (at != String::npos && text[at] == '@') {
            // This search can't fail, as it stops at the "@" at the latest, and then the password
            // stays empty. The first colon divides: "u:p:q@h" has the password "p:q".
            const uint32_t colon = text.FindFirstOf(":@", pos);
            m_user.Assign(text, pos, colon - pos);
            if (text[colon] == ':')
                m_password.Assign(text, colon + 1, at - colon - 1);
            pos = at + 1;
        }
    }

    const uint32_t hostEnd = partEnd(text, ":/?#", pos);
    m_host.Assign(text, pos, hostEnd - pos);
    pos = hostEnd;

    if (pos < length && text[pos] == ':') {
        const uint32_t portEnd = partEnd(text, "/?#", pos + 1);
        if (!parsePort(text, pos + 1, portEnd, m_port))
            return false;
        pos = portEnd;
    }

    const uint32_t pathEnd = partEnd(text, "?#", pos);
    m_path.Assign(text, pos, pathEnd - pos);
    pos = pathEnd;

    if (pos < length && text[pos] == '?') {
        const uint32_t queryEnd = partEnd(text, "#", pos);
        m_query.Assign(text, pos, queryEnd - pos);
        pos = queryEnd;
    }

    if (pos < length && text[pos] == '#') {
        m_fragment.Assign(text, pos, length - pos);
        pos = length;
    }
    return pos == length;
}

String Url::ToString() const
{
    String out;
    // A scheme, user, port or query alone gives an empty string.
    if (m_host.IsEmpty() && m_path.IsEmpty() && m_fragment.IsEmpty())
        return out;
    if (!m_scheme.IsEmpty()) {
        out.Append(m_scheme);
        out.AppendChar(':');
    }
    if (!m_scheme.IsEmpty() || !m_host.IsEmpty())
        out.Append("//");
    if (!m_host.IsEmpty()) {
        out.Append(m_user);
        if (!m_password.IsEmpty()) {
            out.AppendChar(':');
            out.Append(m_password);
        }
        // A password without a user name still needs the "@", or it would
        // run into the host name.
        if (!m_user.IsEmpty() || !m_password.IsEmpty())
            out.AppendChar('@');
        out.Append(m_host);
        if (m_port != 0)
            out.AppendFormat(":%u", m_port);
    }
    out.Append(m_path);
    if (!m_query.IsEmpty()) {
        if (m_query[0] != '?')
            out.AppendChar('?');
        out.Append(m_query);
    }
    if (!m_fragment.IsEmpty()) {
        if (m_fragment[0] != '#')
            out.AppendChar('#');
        out.Append(m_fragment);
    }
    return out;
}

// Leaves out credentials, host and fragment, which have no place in the path form of an HTTP
// request target.
String Url::RequestTarget() const
{
    if (m_path.IsEmpty())
        return String("/");
    String out(m_path);
    if (!m_query.IsEmpty()) {
        if (m_query[0] != '?')
            out.AppendChar('?');
        out.Append(m_query);
    }
    return out;
}

bool UrlNeedsEscape(const String &text)
{
    for (uint32_t i = 0; i < text.Length(); ++i) {
        if (needsEscape(static_cast<unsigned char>(text[i])))
            return true;
    }
    return false;
}

// Meant for a single part, not a whole URL, since "/" and ":" are escaped too. So is "%", which
// means that escaped text is escaped again: "%20" becomes "%2520".
String UrlEscape(const String &text)
{
    if (!UrlNeedsEscape(text))
        return text;
    String out;
    // A byte takes three characters at most, as in "%2F".
    out.Reserve(text.Length() * 3);
    for (uint32_t i = 0; i < text.Length(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (needsEscape(byte))
            out.AppendFormat("%%%02X", byte);
        else
            out.AppendChar(char(byte));
    }
    return out;
}

String MaskUrlCredentials(const String &text)
{
    const uint32_t firstAt = text.Find('@');
    if (firstAt == String::npos)
        return text;
    const uint32_t scheme = text.FindText("://");
    uint32_t authority = 0;
    // A "://" behind the first "@" is not the one that opens the authority.
    if (scheme != String::npos && scheme < firstAt)
        authority = scheme + 3;
    else if (text.Length() >= 2 && text[0] == '/' && text[1] == '/')
        authority = 2;
    const uint32_t end = partEnd(text, "/?#", firstAt);
    // A password may hold an "@" itself, so the last one before the path, query or fragment is the
    // boundary. end lies beyond firstAt, so the backward search meets at least that one.
    const uint32_t lastAt = text.ReverseFind('@', end - 1);
    String masked(text, 0, authority);
    masked.Append("<********>");
    masked.Append(String(text, lastAt + 1, text.Length() - lastAt - 1));
    return masked;
}

} // namespace dwosrv
