/*
 * Owns the OpenSSL implementation of the socket and tells address literals from host names by
 * their characters alone, so "1.2" already counts as IPv4.
 */
#include "dwosrv/netsocket.h"

#include "netsocketimpl.h"

#include <cctype>

namespace dwosrv {

NetSocket::NetSocket() : m_impl(new NetSocketImpl_OpenSSL()) {}

NetSocket::~NetSocket()
{
    delete m_impl;
}

bool IsIPv4Literal(const char *host)
{
    if (!host || !*host)
        return false;
    bool dot = false;
    for (const char *c = host; *c; ++c) {
        if (*c == '.')
            dot = true;
        else if (!isdigit(static_cast<unsigned char>(*c)))
            return false;
    }
    return dot;
}

// At least one colon is needed, so the host name "cafe" does not pass, while "[fe80::1%2]" does.
bool IsIPv6Literal(const char *host)
{
    if (!host || !*host)
        return false;
    bool colon = false;
    for (const char *c = host; *c; ++c) {
        if (*c == ':')
            colon = true;
        else if (!isxdigit(static_cast<unsigned char>(*c)) && *c != '[' && *c != ']' && *c != '%')
            return false;
    }
    return colon;
}

bool IsAddressLiteral(const char *host)
{
    return IsIPv4Literal(host) || IsIPv6Literal(host);
}

} // namespace dwosrv
