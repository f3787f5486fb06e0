/*
 * A length-counted, zero-terminated string that is in one of three states: the shared empty byte,
 * a borrowed text it doesn't own, or its own heap block. A capacity of zero marks the first two,
 * and only a block with capacity is freed. Changes pass through MakeOwned or Reserve, which move
 * the text into own storage before it is written. Assign and Append first copy input that lies in
 * the own block, since growing could move that block.
 */
#include "dwosrv/string.h"

#include "dwosrv/guid.h"
#include "dwosrv/memory.h"
#include "dwosrv/textutil.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>
#include <utility>

namespace dwosrv {

namespace {
// Never written: every change takes own storage first.
char g_sharedEmpty[1] = {0};

// Small blocks come in steps of 16 bytes, and the test is strict: 14 characters need 15 bytes and
// get 16, while 15 need 16 and get 32. The exact flag matters only from 64 needed bytes on.
uint64_t blockSizeFor(uint32_t n, bool exact)
{
    const uint64_t needed = uint64_t(n) + 1;
    for (uint64_t block = 16; block <= 64; block += 16) {
        if (needed < block)
            return block;
    }
    return exact ? needed : NextPowerOfTwo(uint32_t(needed));
}

uint32_t textLength(const char *text)
{
    if (!text)
        return 0;
    const size_t length = std::strlen(text);
    // Lengths are 32-bit and npos means not found, so no text may reach that length.
    if (length >= String::npos)
        throw std::bad_alloc();
    return uint32_t(length);
}
} // namespace

String::String() : m_length(0), m_capacity(0), m_data(g_sharedEmpty) {}

String::String(uint32_t capacity, bool exact) : String()
{
    Reserve(capacity, exact);
}

String::String(const char *text) : String()
{
    Assign(text);
}

String::String(const char *bytes, uint32_t count) : String()
{
    Assign(bytes, count);
}

String::String(const String &other) : String()
{
    Assign(other.m_data, other.m_length);
}

// The source takes over the empty state, so it stays usable. A borrowed text moves as borrowed,
// whereas copying one makes an own block.
String::String(String &&other) noexcept : String()
{
    Swap(other);
}

String::String(const String &source, uint32_t position, uint32_t count) : String()
{
    Assign(source, position, count);
}

String::String(const Guid &guid, bool braces) : String()
{
    // The usual GUID text has 36 characters, or 38 with braces, so 40 bytes also hold the
    // terminator.
    char text[40];
    guid.Format(text, sizeof text, braces);
    Assign(text);
}

String::~String()
{
    if (m_capacity > 0)
        FreeMemory(m_data);
}

String &String::operator=(const String &other)
{
    if (this != &other)
        Assign(other);
    return *this;
}

String &String::operator=(String &&other) noexcept
{
    if (this != &other) {
        // The temporary empties the source, and after the swap it carries the old text away and
        // frees it.
        String gone(std::move(other));
        Swap(gone);
    }
    return *this;
}

String &String::operator=(const char *text)
{
    Assign(text);
    return *this;
}

String String::FromFormat(const char *format, ...)
{
    String result;
    va_list arguments;
    va_start(arguments, format);
    result.FormatV(format, arguments);
    va_end(arguments);
    return result;
}

bool String::IsBorrowed() const
{
    return m_capacity == 0 && m_data != g_sharedEmpty;
}

// Only existing characters may be overwritten: an empty String may still return the shared byte
// here.
char *String::MutableData()
{
    MakeOwned();
    return m_data;
}

void String::SetShared()
{
    m_length = 0;
    m_capacity = 0;
    m_data = g_sharedEmpty;
}

// Afterwards the String either has its own block or is the shared empty one, so callers must still
// check for capacity 0.
void String::MakeOwned()
{
    if (m_capacity > 0)
        return;
    if (!m_data || m_length == 0 || m_data[0] == 0) {
        SetShared();
        return;
    }
    Reserve(m_length, false);
}

// Makes room for n characters plus the terminator. Asking for 0 drops the text and frees the
// block.
void String::Reserve(uint32_t n, bool exact)
{
    if (n == 0) {
        if (m_capacity > 0)
            FreeMemory(m_data);
        SetShared();
        return;
    }
    if (m_capacity >= n)
        return;
    if (n >= npos)
        throw std::bad_alloc();
    const uint64_t block = blockSizeFor(n, exact);
    char *data;
    if (m_capacity > 0) {
        data = static_cast<char *>(ReallocOrThrow(m_data, block));
    } else {
        data = static_cast<char *>(MallocOrThrow(block));
        // A borrowed text longer than the new block is cut. With 100 borrowed characters,
        // Reserve(10) gets a 16-byte block and keeps 15 of them.
        const uint64_t copy = std::min<uint64_t>(block, uint64_t(m_length) + 1);
        std::memcpy(data, m_data, copy);
        m_length = uint32_t(std::min<uint64_t>(m_length, block - 1));
    }
    m_data = data;
    m_capacity = uint32_t(block - 1);
    m_data[m_capacity] = 0;
    m_data[m_length] = 0;
}

// Growing doesn't fill the new characters; the caller must write them before reading the text.
void String::Resize(uint32_t n, bool exact)
{
    MakeOwned();
    Reserve(n, exact);
    if (m_capacity == 0)
        return;
    m_length = n;
    m_data[n] = 0;
}

void String::SetLength(uint32_t n)
{
    // Handled apart so that a borrowed text isn't copied just to be dropped.
    if (n == 0 && m_capacity == 0) {
        SetShared();
        return;
    }
    Resize(n, false);
}

bool String::Overlaps(const char *bytes, uint32_t count) const
{
    if (m_capacity == 0 || !bytes)
        return false;
    // The block is one byte longer than the capacity, and the terminator counts as part of it.
    return bytes < m_data + m_capacity + 1 && bytes + count > m_data;
}

void String::Assign(const char *bytes, uint32_t count)
{
    if (!bytes || count == 0) {
        Clear();
        return;
    }
    if (Overlaps(bytes, count)) {
        // The bytes lie in the own block, which Reserve may move, so they are copied out before
        // anything changes.
        String copy(bytes, count);
        Swap(copy);
        return;
    }
    if (m_capacity == 0)
        SetShared(); // a borrowed text is replaced, not copied first
    Reserve(count, false);
    std::memcpy(m_data, bytes, count);
    m_length = count;
    m_data[count] = 0;
}

void String::Assign(const char *text)
{
    Assign(text, textLength(text));
}

void String::Assign(const String &other)
{
    if (this != &other)
        Assign(other.m_data, other.m_length);
}

// The position is clamped first, so the subtraction can't wrap. From a text of length 5, position
// 3 and count 10 take the last 2 characters. The source may be this String itself.
void String::Assign(const String &other, uint32_t position, uint32_t count)
{
    position = std::min(position, other.m_length);
    count = std::min(count, other.m_length - position);
    Assign(other.m_data + position, count);
}

// Keeps the pointer without copying, so the text must stay alive and unchanged while it is
// borrowed. Null or empty text gives the shared empty state.
void String::Borrow(const char *text)
{
    if (m_capacity > 0)
        FreeMemory(m_data);
    SetShared();
    const uint32_t length = textLength(text);
    if (length == 0)
        return;
    m_length = length;
    m_data = const_cast<char *>(text);
}

void String::Append(const char *bytes, uint32_t count)
{
    if (!bytes || count == 0)
        return;
    if (Overlaps(bytes, count)) {
        String copy(bytes, count);
        Append(copy);
        return;
    }
    // The sum is taken in 64 bits, because in 32 bits it could wrap and pass the test.
    if (uint64_t(m_length) + count >= npos)
        throw std::bad_alloc();
    MakeOwned();
    Reserve(m_length + count, false);
    std::memcpy(m_data + m_length, bytes, count);
    m_length += count;
    m_data[m_length] = 0;
}

void String::Append(const char *text)
{
    Append(text, textLength(text));
}

void String::Append(const String &other)
{
    if (this == &other) {
        String copy(other);
        Append(copy.m_data, copy.m_length);
        return;
    }
    Append(other.m_data, other.m_length);
}

int String::Format(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int length = FormatV(format, arguments);
    va_end(arguments);
    return length;
}

// Returns the length, or -1 after clearing the text when formatting fails.
int String::FormatV(const char *format, va_list arguments)
{
    MakeOwned();
    if (m_capacity == 0)
        Reserve(15, false);
    for (;;) {
        va_list copy;
        // vsnprintf uses up its argument list, and a second pass needs it again.
        va_copy(copy, arguments);
        const int length = std::vsnprintf(m_data, size_t(m_capacity) + 1, format, copy);
        va_end(copy);
        if (length < 0 || uint32_t(length) >= npos) {
            Clear();
            return -1;
        }
        if (uint32_t(length) <= m_capacity) {
            m_length = uint32_t(length);
            return length;
        }
        // The first pass measured the length. A fresh String has room for 31 characters, so a
        // result of 40 fails once, gets a 48-byte block and fits on the second pass.
        Reserve(uint32_t(length), false);
    }
}

int String::AppendFormat(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int length = AppendFormatV(format, arguments);
    va_end(arguments);
    return length;
}

// The piece is built apart, so arguments may point into this String's own text. On failure nothing
// is appended.
int String::AppendFormatV(const char *format, va_list arguments)
{
    String piece;
    const int length = piece.FormatV(format, arguments);
    if (length > 0)
        Append(piece);
    return length;
}

int String::CompareNoCase(const char *text) const
{
    const uint32_t other = textLength(text);
    const uint32_t common = std::min(m_length, other);
    if (common > 0) {
        const int result = strncasecmp(m_data, text, common);
        if (result != 0)
            return result;
    }
    // With an equal common part the shorter text sorts first: "ab" comes before "abc". Null counts
    // as empty.
    return m_length < other ? -1 : (m_length > other ? 1 : 0);
}

int String::Compare(const char *text) const
{
    const uint32_t other = textLength(text);
    const uint32_t common = std::min(m_length, other);
    if (common > 0) {
        const int result = std::memcmp(m_data, text, common);
        if (result != 0)
            return result;
    }
    return m_length < other ? -1 : (m_length > other ? 1 : 0);
}

bool String::operator==(const String &other) const
{
    return m_length == other.m_length && std::memcmp(m_data, other.m_data, m_length) == 0;
}

uint32_t String::Find(char character, uint32_t from) const
{
    // A start past the end is clamped to the end, so the search covers no bytes and gives npos.
    from = std::min(from, m_length);
    const void *hit = std::memchr(m_data + from, character, m_length - from);
    return hit ? uint32_t(static_cast<const char *>(hit) - m_data) : npos;
}

uint32_t String::FindFirstOf(const char *set, uint32_t from) const
{
    if (!set || !*set)
        return npos;
    for (uint32_t i = from; i < m_length; ++i) {
        // strchr would also match the terminating NUL of the set.
        if (m_data[i] != 0 && std::strchr(set, m_data[i]))
            return i;
    }
    return npos;
}

uint32_t String::ReverseFind(char character, uint32_t from) const
{
    if (m_length == 0)
        return npos;
    // from is the last position tested, and npos means the whole text. With length 5 the loop
    // starts at 5 and tests 4 down to 0; the decrement in the condition ends it without wrapping.
    for (uint32_t i = std::min(from, m_length - 1) + 1; i-- > 0;) {
        if (m_data[i] == character)
            return i;
    }
    return npos;
}

uint32_t String::FindLastOf(const char *set, uint32_t from) const
{
    if (m_length == 0 || !set || !*set)
        return npos;
    for (uint32_t i = std::min(from, m_length - 1) + 1; i-- > 0;) {
        if (m_data[i] && std::strchr(set, m_data[i]))
            return i;
    }
    return npos;
}

uint32_t String::FindText(const char *bytes, uint32_t count, uint32_t from) const
{
    // An empty search text is never found. Testing the remaining length by subtraction is sound
    // because from is already known to be below the length.
    if (count == 0 || !bytes || from >= m_length || m_length - from < count)
        return npos;
    for (uint32_t i = from; i + count <= m_length; ++i) {
        if (std::memcmp(m_data + i, bytes, count) == 0)
            return i;
    }
    return npos;
}

uint32_t String::FindText(const char *text, uint32_t from) const
{
    return FindText(text, textLength(text), from);
}

void String::Erase(uint32_t position, uint32_t count)
{
    position = std::min(position, m_length);
    count = std::min(count, m_length - position);
    if (count == 0)
        return;
    // A borrowed text is copied before the tail moves, so the caller's bytes stay untouched.
    MakeOwned();
    std::memmove(m_data + position, m_data + position + count, m_length - position - count);
    m_length -= count;
    m_data[m_length] = 0;
}

// Matches don't overlap and replacements aren't searched again: replacing "aa" with "a" in "aaa"
// gives "aa" and returns 1.
uint32_t String::ReplaceAll(const char *find, const char *replacement)
{
    const uint32_t findLength = textLength(find);
    if (findLength == 0)
        return 0;
    // The result grows in a separate String, so both arguments may point into this one until the
    // swap. Without a match, a borrowed text stays borrowed.
    String result;
    uint32_t replaced = 0;
    uint32_t start = 0;
    for (uint32_t hit; (hit = FindText(find, findLength, start)) != npos; start = hit + findLength) {
        result.Append(m_data + start, hit - start);
        result.Append(replacement);
        ++replaced;
    }
    if (replaced == 0)
        return 0;
    result.Append(m_data + start, m_length - start);
    Swap(result);
    return replaced;
}

void String::Swap(String &other) noexcept
{
    std::swap(m_length, other.m_length);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_data, other.m_data);
}

} // namespace dwosrv
