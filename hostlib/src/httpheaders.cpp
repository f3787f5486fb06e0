#include "dwosrv/httpheaders.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace dwosrv {

namespace {

const char *SkipSpace(const char *text)
{
    while (*text && isspace(static_cast<unsigned char>(*text)))
        ++text;
    return text;
}

bool SameName(const String &name, const char *other)
{
    return name.Length() == strlen(other) && strncasecmp(name.CStr(), other, name.Length()) == 0;
}

} // namespace

HttpHeaders::HttpHeaders(const HttpHeaders &other)
{
    *this = other;
}

HttpHeaders &HttpHeaders::operator=(const HttpHeaders &other)
{
    if (this != &other) {
        m_entries.Clear();
        for (uint64_t i = 0; i < other.Count(); ++i)
            m_entries.Append(other.At(i));
    }
    return *this;
}

void HttpHeaders::Add(const char *name, const char *value)
{
    m_entries.Append(HttpHeader{String(SkipSpace(name)), String(SkipSpace(value))});
}

void HttpHeaders::Set(const char *name, const char *value, bool replace)
{
    value = SkipSpace(value);
    HttpHeader *entry = FindEntry(name);
    if (!entry || (replace && IsMultiValued(name)))
        Add(name, value);
    else if (replace)
        entry->value.Assign(value);
}

void HttpHeaders::SetAll(const HttpHeaders &other)
{
    // A copy first: other may be this list.
    const HttpHeaders source(other);
    for (uint64_t i = 0; i < source.Count(); ++i)
        Set(source.At(i).name.CStr(), source.At(i).value.CStr(), true);
}

HttpHeader *HttpHeaders::FindEntry(const char *name)
{
    for (uint64_t i = 0; i < m_entries.Count(); ++i) {
        if (SameName(m_entries.At(i).name, name))
            return &m_entries.At(i);
    }
    return nullptr;
}

const HttpHeader *HttpHeaders::Find(const char *name) const
{
    return const_cast<HttpHeaders *>(this)->FindEntry(name);
}

String HttpHeaders::Get(const char *name) const
{
    const HttpHeader *entry = Find(name);
    return entry ? entry->value : String();
}

uint64_t HttpHeaders::TextSize() const
{
    uint64_t size = 0;
    for (uint64_t i = 0; i < m_entries.Count(); ++i)
        size += m_entries.At(i).name.Length() + m_entries.At(i).value.Length() + 4;
    return size;
}

bool HttpHeaders::IsMultiValued(const char *name)
{
    for (const char *multi : {"Cookie", "Set-Cookie", "Connection", "Server-Timing", "Via"}) {
        if (strcasecmp(name, multi) == 0)
            return true;
    }
    return false;
}

} // namespace dwosrv
