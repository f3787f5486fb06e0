#pragma once
// The library's wide string (32-bit characters). Capacity 0 means no own
// storage; the data is then a shared empty text.

#include <cstdint>
#include <cwchar>

namespace dwosrv {

struct Guid;

class WString
{
public:
    WString();
    explicit WString(const Guid &guid, bool braces = false);
    WString(const WString &other);
    WString(WString &&other) noexcept;
    ~WString();
    WString &operator=(const WString &other);
    WString &operator=(WString &&other) noexcept;

    uint32_t Length() const { return m_length; }
    uint32_t Capacity() const { return m_capacity; }
    const wchar_t *Data() const { return m_data; }
    wchar_t *MutableData() { return m_data; }

    // Null, a count of 0 or a first character of 0 give the empty string.
    void Assign(const wchar_t *characters, uint32_t count);
    void Reserve(uint32_t n, bool exact = false);
    void Resize(uint32_t n, bool exact = false);
    void Clear();
    void Swap(WString &other) noexcept;

private:
    uint32_t m_length;
    uint32_t m_capacity;
    wchar_t *m_data;
};

} // namespace dwosrv
