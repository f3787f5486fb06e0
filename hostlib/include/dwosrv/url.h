#pragma once
// A URL kept as its eight parts. The query and the fragment keep their
// leading "?" and "#", the path its leading "/".

#include <cstdint>

#include "dwosrv/string.h"

namespace dwosrv {

class Url
{
public:
    // Fills every part; true when the whole text was taken. A bracketed IPv6
    // host is not understood (its first colon reads as the port separator).
    bool Parse(const String &text);
    // Empty unless there is a host, a path or a fragment.
    String ToString() const;
    // What goes on an HTTP request line: path and query, or "/".
    String RequestTarget() const;
    void Clear();

    String m_scheme;
    String m_user;
    String m_password;
    String m_host;
    uint32_t m_port = 0; // 0 when the text has none
    String m_path;
    String m_query;
    String m_fragment;
};

// Percent-encodes controls, space, bytes from 0x80 and the reserved
// characters !*'();:@&=+$,/?%#[] as %XX (upper-case hex).
String UrlEscape(const String &text);
bool UrlNeedsEscape(const String &text);

// The text with its user information (up to the last "@" of the authority,
// so a password holding "@" or "/" goes whole) replaced by "<********>", for
// logging a URL or server name as given.
String MaskUrlCredentials(const String &text);

} // namespace dwosrv
