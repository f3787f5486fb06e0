/*
 * Keeps a counted, NUL-terminated wide string in one heap block that it owns, or in a static empty
 * array when it owns nothing. A capacity of 0 marks that second state, and each release tests it
 * first, so the shared array is never freed. Assign and Resize get their room through Reserve,
 * which asks byteSizeFor for the block size, while moves only swap fields.
 */
#include "dwosrv/wstring.h"

#include "dwosrv/guid.h"
#include "dwosrv/memory.h"
#include "dwosrv/textutil.h"

#include <cstring>
#include <new>
#include <utility>

namespace dwosrv {

namespace {
wchar_t g_sharedEmptyWide[1] = {0};

uint64_t byteSizeFor(uint32_t n, bool exact)
{
    // The size includes the NUL, and the strict comparison skips a block that would be filled
    // exactly: n = 2 needs 12 bytes and gets 16, n = 3 needs 16 and gets 32.
    const uint64_t bytes = uint64_t(n) * 4 + 4;
    for (uint64_t block = 16; block <= 64; block += 16) {
        if (bytes < block)
            return block;
    }
    if (exact)
        return bytes;
    if (bytes > 0xFFFFFFFFull)
        throw std::bad_alloc();
    return NextPowerOfTwo(uint32_t(bytes));
}
} // namespace

WString::WString() : m_length(0), m_capacity(0), m_data(g_sharedEmptyWide) {}

WString::WString(const Guid &guid, bool braces) : WString()
{
    wchar_t text[40];
    guid.FormatWide(text, 40, braces);
    Assign(text, uint32_t(std::wcslen(text)));
}

WString::WString(const WString &other) : WString()
{
    Assign(other.m_data, other.m_length);
}

WString::WString(WString &&other) noexcept : WString()
{
    Swap(other);
}

WString::~WString()
{
    if (m_capacity > 0)
        FreeMemory(m_data);
}

WString &WString::operator=(const WString &other)
{
    if (this != &other)
        Assign(other.m_data, other.m_length);
    return *this;
}

WString &WString::operator=(WString &&other) noexcept
{
    if (this != &other) {
        // After the swap, gone holds the old text and frees it at the end of this block; other is
        // already empty.
        WString gone(std::move(other));
        Swap(gone);
    }
    return *this;
}

void WString::Clear()
{
    if (m_capacity > 0)
        FreeMemory(m_data);
    m_length = 0;
    m_capacity = 0;
    m_data = g_sharedEmptyWide;
}

void WString::Assign(const wchar_t *characters, uint32_t count)
{
    if (!characters || count == 0 || characters[0] == 0) {
        Clear();
        return;
    }
    // Reserve could move the block under a source that lies inside it, so such text is copied
    // aside first.
    if (m_capacity > 0 && characters >= m_data && characters < m_data + m_capacity + 1) {
        WString copy;
        copy.Assign(characters, count);
        Swap(copy);
        return;
    }
    Reserve(count, false);
    std::memcpy(m_data, characters, size_t(count) * sizeof(wchar_t));
    m_length = count;
    m_data[count] = 0;
}

void WString::Reserve(uint32_t n, bool exact)
{
    if (m_capacity >= n && m_capacity > 0)
        return;
    // From this n on, 4 * n + 4 no longer fits in 32 bits.
    if (n >= 0x3FFFFFFFu)
        throw std::bad_alloc();
    const uint64_t bytes = byteSizeFor(n, exact);
    wchar_t *data = static_cast<wchar_t *>(
        m_capacity > 0 ? ReallocOrThrow(m_data, bytes) : MallocOrThrow(bytes));
    if (m_capacity == 0)
        data[0] = 0;
    m_data = data;
    m_capacity = uint32_t((bytes - 1) / 4);
    m_data[m_capacity] = 0;
}

void WString::Resize(uint32_t n, bool exact)
{
    if (n == 0) {
        Clear();
        return;
    }
    Reserve(n, exact);
    // Characters between the old length and n are not set here; the caller fills them.
    m_length = n;
    m_data[n] = 0;
}

void WString::Swap(WString &other) noexcept
{
    std::swap(m_length, other.m_length);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_data, other.m_data);
}

} // namespace dwosrv
