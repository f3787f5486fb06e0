/*
 * Keeps header fields as an ordered list in which a name may occur more than once, and looks them
 * up without regard to case. Add appends unconditionally, while Set first searches and then
 * replaces, appends or leaves the entry alone. The checks at the end decide whether names, values
 * and the request line can be written out as single lines.
 */
#include "dwosrv/httpheaders.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace dwosrv {

namespace {

const char *SkipSpace(const char *text)
{
    while (*text && std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    return text;
}

// Works on a counted text that need not end in a NUL; the length is tested first, so an empty
// range is not read.
void SkipSpace(const char *&text, uint32_t &length)
{
    while (length > 0 && std::isspace(static_cast<unsigned char>(*text))) {
        ++text;
        --length;
    }
}

bool SameName(const String &name, const char *other)
{
    // Comparing the lengths first keeps "Host" from matching "Hostname".
    const size_t length = std::strlen(other);
    return name.Length() == length && strncasecmp(name.CStr(), other, length) == 0;
}

} // namespace

HttpHeaders::HttpHeaders(const HttpHeaders &other)
{
    *this = other;
}

HttpHeaders &HttpHeaders::operator=(const HttpHeaders &other)
{
    if (this == &other)
        return *this;
    // Clearing would destroy the source if it were this list, hence the test for self-assignment
    // above.
    m_entries.Clear();
    for (uint64_t i = 0; i < other.Count(); ++i)
        m_entries.Append(other.At(i));
    return *this;
}

void HttpHeaders::Add(const char *name, const char *value)
{
    name = SkipSpace(name ? name : "");
    value = SkipSpace(value ? value : "");
    Add(name, uint32_t(std::strlen(name)), value, uint32_t(std::strlen(value)));
}

void HttpHeaders::Add(const char *name, uint32_t nameLength, const char *value, uint32_t valueLength)
{
    SkipSpace(name, nameLength);
    SkipSpace(value, valueLength);
    HttpHeader entry;
    entry.name.Assign(name, nameLength);
    entry.value.Assign(value, valueLength);
    m_entries.Append(std::move(entry));
}

// With replace false an existing entry stays untouched, even for a multi-valued name. With replace
// true a second "Accept" overwrites the first, while a second "Cookie" is added behind it.
void HttpHeaders::Set(const char *name, const char *value, bool replace)
{
    if (!name)
        return;
    value = SkipSpace(value ? value : "");
    HttpHeader *entry = Find(name);
    if (!entry) {
        Add(name, value);
        return;
    }
    if (!replace)
        return;
    if (IsMultiValued(name))
        Add(name, value);
    else
        entry->value.Assign(value);
}

void HttpHeaders::SetAll(const HttpHeaders &other)
{
    // A copy first: other may be this list.
    const HttpHeaders source(other);
    // Walking this list itself would not end once it held a Cookie: each visit would append
    // another one to the list being walked.
    for (uint64_t i = 0; i < source.Count(); ++i)
        Set(source.At(i).name.CStr(), source.At(i).value.CStr(), true);
}

// Returns the first match, so later entries of the same name can only be reached through At. The
// pointer refers into the list and should not be kept across changes to it.
const HttpHeader *HttpHeaders::Find(const char *name) const
{
    if (!name)
        return nullptr;
    for (uint64_t i = 0; i < Count(); ++i) {
        if (SameName(m_entries.At(i).name, name))
            return &m_entries.At(i);
    }
    return nullptr;
}

HttpHeader *HttpHeaders::Find(const char *name)
{
    return const_cast<HttpHeader *>(static_cast<const HttpHeaders *>(this)->Find(name));
}

String HttpHeaders::Get(const char *name) const
{
    const HttpHeader *entry = Find(name);
    return entry ? entry->value : String();
}

uint64_t HttpHeaders::TextSize() const
{
    uint64_t size = 0;
    // The 4 stands for the colon, the space and the two characters of the line end: "Host" with
    // value "a" counts 4 + 1 + 4 = 9.
    for (uint64_t i = 0; i < Count(); ++i)
        size += uint64_t(At(i).name.Length()) + At(i).value.Length() + 4;
    return size;
}

bool HttpHeaders::IsMultiValued(const char *name)
{
    static const char *const kNames[] = {"Cookie", "Set-Cookie", "Connection", "Server-Timing", "Via"};
    if (!name)
        return false;
    for (const char *known : kNames) {
        if (strcasecmp(known, name) == 0)
            return true;
    }
    return false;
}

bool IsSingleLine(const String &text)
{
    // The length comparison catches an embedded NUL, behind which C string functions would not see
    // the rest. An empty text passes.
    return text.FindFirstOf("\r\n") == String::npos && std::strlen(text.CStr()) == text.Length();
}

bool HeadersAreSingleLines(const HttpHeaders &headers)
{
    for (uint64_t i = 0; i < headers.Count(); ++i) {
        if (!IsSingleLine(headers.At(i).name) || !IsSingleLine(headers.At(i).value))
            return false;
    }
    return true;
}

bool HttpRequest::HasSafeHead() const
{
    // The request line is put together with spaces between its parts, so a space inside the path
    // would split it in the wrong place.
    return !method.IsEmpty() && !path.IsEmpty() && IsSingleLine(method) && IsSingleLine(path)
        && path.Find(' ') == String::npos && HeadersAreSingleLines(headers);
}

void HttpResponse::Reset(int32_t newResult)
{
    statusCode = 0;
    statusText.Clear();
    headers.Clear();
    body.Clear();
    result = newResult;
}

} // namespace dwosrv
