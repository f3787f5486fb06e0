/*
 * Holds a byte sequence that is either an owned heap block or a borrowed range, told apart by
 * m_capacity: it is 0 for borrowed or absent memory and above 0 for an owned block. Growing or
 * editing goes through Reserve, directly or by way of Resize or MakeOwned, which copies a borrowed
 * range before it is changed. Free gives back only owned memory.
 */
#include "dwosrv/buffer.h"

#include "dwosrv/memory.h"

#include <algorithm>
#include <cstring>

namespace dwosrv {

namespace {
// Gives the next power strictly above n: 16 becomes 32 and 0 becomes 2. From 2^63 on no such power
// fits, so the largest value stands in.
uint64_t nextPowerOfTwo64(uint64_t n)
{
    if (n >= (1ull << 63))
        return ~0ull;
    uint64_t power = 2;
    while (power <= n)
        power <<= 1;
    return power;
}

// Never returns 0, so a reserved block always counts as owned. Exact sizes below 64 go to the next
// multiple of 16, so 20 gives 32; inexact, 20 first becomes 32 and then 48.
uint64_t blockSizeFor(uint64_t n, bool exact)
{
    if (!exact)
        n = nextPowerOfTwo64(n);
    for (uint64_t block = 16; block <= 64; block += 16) {
        if (n < block)
            return block;
    }
    return n;
}
} // namespace

Buffer::Buffer() : m_data(nullptr), m_length(0), m_capacity(0) {}

Buffer::Buffer(uint64_t length) : Buffer()
{
    Resize(length, true);
}

Buffer::Buffer(const void *bytes, uint64_t size) : Buffer()
{
    Assign(bytes, size);
}

Buffer::Buffer(const Buffer &other) : Buffer()
{
    Assign(other.m_data, other.m_length);
}

Buffer::Buffer(Buffer &&other) noexcept : Buffer()
{
    Swap(other);
}

Buffer::~Buffer()
{
    Free();
}

Buffer &Buffer::operator=(const Buffer &other)
{
    if (this != &other) {
        Buffer copy(other);
        Swap(copy);
    }
    return *this;
}

Buffer &Buffer::operator=(Buffer &&other) noexcept
{
    if (this != &other) {
        // Takes over the other content first; after the swap, gone holds this buffer's old block
        // and frees it.
        Buffer gone(std::move(other));
        Swap(gone);
    }
    return *this;
}

// Takes ownership, so the block must be one that FreeMemory can release. With size 0 it is freed
// at once.
void Buffer::Attach(void *block, uint64_t size)
{
    if (size != 0 && !block)
        throw std::bad_alloc();
    Free();
    if (size == 0) {
        FreeMemory(block);
        return;
    }
    m_data = static_cast<uint8_t *>(block);
    m_length = size;
    m_capacity = size;
}

void *Buffer::Detach()
{
    // A borrowed range is copied first, so the caller never receives memory it may not free.
    MakeOwned();
    void *block = m_data;
    m_data = nullptr;
    m_length = 0;
    m_capacity = 0;
    return block;
}

// The bytes must outlive the borrowing, since only the pointer is kept.
void Buffer::Borrow(const void *bytes, uint64_t size)
{
    Free();
    if (!bytes || size == 0)
        return;
    m_data = static_cast<uint8_t *>(const_cast<void *>(bytes));
    m_length = size;
}

void Buffer::Assign(const void *bytes, uint64_t size)
{
    if (!bytes || size == 0) {
        // Keeps an owned block for later use.
        m_length = 0;
        return;
    }
    // The source lies in this buffer's own block, which growing could move, so it is copied first.
    if (m_capacity > 0 && bytes >= m_data && bytes < m_data + m_capacity) {
        Buffer copy(bytes, size);
        Swap(copy);
        return;
    }
    if (m_capacity == 0)
        Free(); // a borrowed range is replaced, not copied first
    Reserve(size, true);
    std::memcpy(m_data, bytes, size);
    m_length = size;
}

void Buffer::Append(const void *bytes, uint64_t size)
{
    if (!bytes || size == 0)
        return;
    if (m_capacity > 0 && bytes >= m_data && bytes < m_data + m_capacity) {
        Buffer copy(bytes, size);
        Append(copy.m_data, copy.m_length);
        return;
    }
    if (m_length + size < m_length)
        throw std::bad_alloc();
    const uint64_t at = m_length;
    Resize(m_length + size);
    std::memcpy(m_data + at, bytes, size);
}

void Buffer::Reserve(uint64_t n, bool exact)
{
    if (m_capacity >= n && (m_capacity > 0 || n == 0))
        return;
    const uint64_t block = blockSizeFor(n, exact);
    if (block > SIZE_MAX)
        throw std::bad_alloc();
    uint8_t *data;
    if (m_capacity > 0) {
        data = static_cast<uint8_t *>(ReallocOrThrow(m_data, size_t(block)));
    } else {
        data = static_cast<uint8_t *>(MallocOrThrow(size_t(block)));
        // A block smaller than a borrowed range cuts the content.
        m_length = std::min(m_length, block);
        if (m_length)
            std::memcpy(data, m_data, m_length);
    }
    m_data = data;
    m_capacity = block;
}

void Buffer::Resize(uint64_t n, bool exact)
{
    // Passing at least m_length keeps a borrowed range whole while it is copied. Bytes gained by
    // growing aren't initialised.
    if (m_capacity < n || (m_capacity == 0 && m_data))
        Reserve(std::max<uint64_t>(n, m_capacity == 0 ? m_length : 0), exact);
    m_length = n;
}

void Buffer::ResizeZeroed(uint64_t n)
{
    const uint64_t old = m_length;
    Resize(n);
    if (n > old)
        std::memset(m_data + old, 0, n - old);
}

void Buffer::Free()
{
    if (m_capacity > 0)
        FreeMemory(m_data);
    m_data = nullptr;
    m_length = 0;
    m_capacity = 0;
}

void Buffer::MakeOwned()
{
    if (m_capacity == 0 && m_data)
        Reserve(m_length, true);
}

void Buffer::ShrinkToFit()
{
    MakeOwned();
    if (m_length == 0) {
        Free();
        return;
    }
    if (m_capacity > m_length) {
        m_data = static_cast<uint8_t *>(ReallocOrThrow(m_data, size_t(m_length)));
        m_capacity = m_length;
    }
}

// A position past the end means the end. With 10 bytes, a gap of 3 at 4 moves the last 6 bytes to
// 7; the gap keeps old bytes until the caller fills it.
uint64_t Buffer::InsertGap(uint64_t position, uint64_t count)
{
    position = std::min(position, m_length);
    if (count == 0)
        return position;
    if (m_length + count < m_length)
        throw std::bad_alloc();
    const uint64_t tail = m_length - position;
    Resize(m_length + count);
    std::memmove(m_data + position + count, m_data + position, tail);
    return position;
}

uint64_t Buffer::Erase(uint64_t position, uint64_t count)
{
    position = std::min(position, m_length);
    // With 10 bytes, erasing 5 at 8 removes only 2.
    count = std::min(count, m_length - position);
    if (count == 0)
        return position;
    MakeOwned();
    std::memmove(m_data + position, m_data + position + count, m_length - position - count);
    m_length -= count;
    return position;
}

void Buffer::Swap(Buffer &other) noexcept
{
    std::swap(m_data, other.m_data);
    std::swap(m_length, other.m_length);
    std::swap(m_capacity, other.m_capacity);
}

} // namespace dwosrv
