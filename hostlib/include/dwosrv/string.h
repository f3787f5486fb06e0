#pragma once
// The library's narrow string. Capacity 0 means the string owns nothing: its
// data is then the shared empty text or a caller's text it only borrows.
// Any change first takes an own copy (MakeOwned).

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace dwosrv {

struct Guid;

class String
{
public:
    static constexpr uint32_t npos = 0x7fffffff;

    String();
    String(uint32_t capacity, bool exact);
    String(const char *text);
    String(const char *bytes, uint32_t count);
    String(const String &other);
    String(String &&other) noexcept;
    String(const String &source, uint32_t position, uint32_t count);
    explicit String(const Guid &guid, bool braces = false);
    ~String();

    String &operator=(const String &other);
    String &operator=(String &&other) noexcept;
    String &operator=(const char *text);

    // A new string from a printf-style format.
    static String FromFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));

    uint32_t Length() const { return m_length; }
    uint32_t Capacity() const { return m_capacity; }
    bool IsEmpty() const { return m_length == 0; }
    bool IsBorrowed() const;
    const char *CStr() const { return m_data; }
    const char *Data() const { return m_data; }
    // Writable characters; takes an own copy first.
    char *MutableData();
    char operator[](uint32_t index) const { return m_data[index]; }

    void MakeOwned();
    void Reserve(uint32_t n, bool exact = false);
    void Resize(uint32_t n, bool exact = false);
    void SetLength(uint32_t n);
    void Clear() { SetLength(0); }

    void Assign(const char *bytes, uint32_t count);
    void Assign(const char *text);
    void Assign(const String &other);
    void Assign(const String &other, uint32_t position, uint32_t count);
    void Borrow(const char *text);

    void Append(const char *bytes, uint32_t count);
    void Append(const char *text);
    void Append(const String &other);
    void Append(char character) { Append(&character, 1); }
    void AppendChar(char character) { Append(&character, 1); }

    // Returns the formatted length, or -1 when the format is invalid (the
    // string is then empty).
    int Format(const char *format, ...) __attribute__((format(printf, 2, 3)));
    int FormatV(const char *format, va_list arguments);
    int AppendFormat(const char *format, ...) __attribute__((format(printf, 2, 3)));
    int AppendFormatV(const char *format, va_list arguments);

    int CompareNoCase(const char *text) const;
    int Compare(const char *text) const;
    bool operator==(const char *text) const { return Compare(text) == 0; }
    bool operator==(const String &other) const;
    bool operator!=(const char *text) const { return !(*this == text); }
    bool operator!=(const String &other) const { return !(*this == other); }

    uint32_t Find(char character, uint32_t from = 0) const;
    uint32_t ReverseFind(char character, uint32_t from = npos) const;
    // The last position at or before from of any character of set.
    uint32_t FindLastOf(const char *set, uint32_t from = npos) const;
    // First position at or after from of any character of the NUL-terminated set.
    uint32_t FindFirstOf(const char *set, uint32_t from = 0) const;
    uint32_t FindText(const char *bytes, uint32_t count, uint32_t from = 0) const;
    uint32_t FindText(const char *text, uint32_t from = 0) const;

    void Erase(uint32_t position, uint32_t count);
    uint32_t ReplaceAll(const char *find, const char *replacement);

    void Swap(String &other) noexcept;

private:
    bool Overlaps(const char *bytes, uint32_t count) const;
    void SetShared();

    uint32_t m_length;
    uint32_t m_capacity;
    char *m_data;
};

} // namespace dwosrv
