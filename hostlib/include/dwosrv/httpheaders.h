#pragma once
// HTTP header list and the request and response records that the Redfish
// client, its transports and the HTTP client share.

#include <cstdint>

#include "dwosrv/buffer.h"
#include "dwosrv/string.h"

namespace dwosrv {

struct HttpHeader
{
    String name;
    String value;
};

// Entries in insertion order; names compare case-insensitively.
class HttpHeaders
{
public:
    HttpHeaders() = default;
    HttpHeaders(const HttpHeaders &other);
    HttpHeaders &operator=(const HttpHeaders &other);
    HttpHeaders(HttpHeaders &&) noexcept = default;
    HttpHeaders &operator=(HttpHeaders &&) noexcept = default;
    ~HttpHeaders() = default;

    // Appends a copy of both texts, leading white space of each skipped.
    void Add(const char *name, const char *value);
    // No entry of that name: Add. Otherwise, with replace, a multi-valued name
    // gets another entry and any other name its value replaced.
    void Set(const char *name, const char *value, bool replace);
    // Set with replace for every entry of other, in its order.
    void SetAll(const HttpHeaders &other);
    const HttpHeader *Find(const char *name) const;
    // A copy of the first value of that name, or an empty text.
    String Get(const char *name) const;
    // The bytes the entries take as "name: value\r\n" lines.
    uint64_t TextSize() const;
    static bool IsMultiValued(const char *name);
    void Clear() { m_entries.Clear(); }

    uint64_t Count() const { return m_entries.Count(); }
    const HttpHeader &At(uint64_t index) const { return m_entries.At(index); }

private:
    HttpHeader *FindEntry(const char *name);

    BufferOf<HttpHeader> m_entries;
};

struct HttpRequest
{
    String method;
    String path;
    HttpHeaders headers;
    String body;
};

struct HttpResponse
{
    int32_t statusCode = 0;
    String statusText;
    HttpHeaders headers;
    String body;
    int32_t result = 0;
};

} // namespace dwosrv
