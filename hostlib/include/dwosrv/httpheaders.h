#pragma once
// An HTTP header list in insertion order, and the request and response
// records that the Redfish client, its transports and the HTTP client share.
// Names compare case-insensitively; a few names may appear more than once
// (IsMultiValued).

#include <cstdint>

#include "dwosrv/buffer.h"
#include "dwosrv/result.h"
#include "dwosrv/string.h"

namespace dwosrv {

struct HttpHeader
{
    String name;
    String value;
};

class HttpHeaders
{
public:
    HttpHeaders() = default;
    HttpHeaders(const HttpHeaders &other);
    HttpHeaders &operator=(const HttpHeaders &other);
    HttpHeaders(HttpHeaders &&other) noexcept = default;
    HttpHeaders &operator=(HttpHeaders &&other) noexcept = default;
    ~HttpHeaders() = default;

    // Appends an entry; leading white space of name and value is dropped.
    void Add(const char *name, const char *value);
    void Add(const char *name, uint32_t nameLength, const char *value, uint32_t valueLength);
    // Without an entry of that name: Add. With one: nothing unless replace;
    // then a multi-valued name gets another entry, any other name a new value.
    void Set(const char *name, const char *value, bool replace);
    // Set with replace for every entry of other, in its order.
    void SetAll(const HttpHeaders &other);

    const HttpHeader *Find(const char *name) const;
    HttpHeader *Find(const char *name);
    // The first value of that name, or an empty text.
    String Get(const char *name) const;
    bool Has(const char *name) const { return Find(name) != nullptr; }

    // Bytes the entries take as request lines ("name: value\r\n").
    uint64_t TextSize() const;
    uint64_t Count() const { return m_entries.Count(); }
    const HttpHeader &At(uint64_t index) const { return m_entries.At(index); }

    void Clear() { m_entries.Clear(); }

    static bool IsMultiValued(const char *name);

private:
    BufferOf<HttpHeader> m_entries;
};

struct HttpRequest
{
    String method;
    String path; // the request target, e.g. "/redfish/v1/Systems/1/"
    HttpHeaders headers;
    String body;

    // A CR, LF or NUL in the method, the path or a header would end its line
    // and let the text start a header or a request of its own; a space would
    // end the path. Both transports send only a request that passes.
    bool HasSafeHead() const;
};

// No CR, LF or NUL anywhere in the text.
bool IsSingleLine(const String &text);
bool HeadersAreSingleLines(const HttpHeaders &headers);

struct HttpResponse
{
    int32_t statusCode = 0;
    String statusText;
    HttpHeaders headers;
    String body;
    int32_t result = kResultGeneralFailure;

    // Status 0, empty texts and headers, the given result.
    void Reset(int32_t newResult);
};

} // namespace dwosrv
