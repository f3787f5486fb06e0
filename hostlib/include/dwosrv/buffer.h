#pragma once
// The library's growable byte buffer. Layout (relied on by callers): data
// pointer, then length, then capacity. Capacity 0 means it owns nothing.

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace dwosrv {

class Buffer
{
public:
    Buffer();
    explicit Buffer(uint64_t length);
    Buffer(const void *bytes, uint64_t size);
    Buffer(const Buffer &other);
    Buffer(Buffer &&other) noexcept;
    ~Buffer();
    Buffer &operator=(const Buffer &other);
    Buffer &operator=(Buffer &&other) noexcept;

    uint8_t *Data() { return m_data; }
    const uint8_t *Data() const { return m_data; }
    uint64_t Length() const { return m_length; }
    uint64_t Capacity() const { return m_capacity; }
    bool IsEmpty() const { return m_length == 0; }

    // Length 0, capacity kept.
    void Clear() { m_length = 0; }
    // Takes over a block from MallocOrThrow; length = capacity = size.
    void Attach(void *block, uint64_t size);
    // Gives up the block to the caller (free with FreeMemory); the buffer is empty.
    void *Detach();
    // Refers to the caller's bytes without owning them; any growth copies.
    void Borrow(const void *bytes, uint64_t size);
    void Assign(const void *bytes, uint64_t size);
    void Append(const void *bytes, uint64_t size);
    void Reserve(uint64_t n, bool exact = false);
    // The new bytes are not cleared.
    void Resize(uint64_t n, bool exact = false);
    // As Resize, with the new bytes set to zero.
    void ResizeZeroed(uint64_t n);
    void Free();
    void MakeOwned();
    void ShrinkToFit();
    // Grows the length by count, moving the tail up; returns the position.
    uint64_t InsertGap(uint64_t position, uint64_t count);
    // Removes up to count bytes at the position; returns the position.
    uint64_t Erase(uint64_t position, uint64_t count);
    void Swap(Buffer &other) noexcept;

private:
    uint8_t *m_data;
    uint64_t m_length;
    uint64_t m_capacity;
};

// A Buffer of fixed-size entries of type T, which must be relocatable by a
// byte copy (String is). Entries are destroyed with the list.
template <class T>
class BufferOf
{
public:
    BufferOf() = default;
    BufferOf(const BufferOf &) = delete;
    BufferOf &operator=(const BufferOf &) = delete;
    BufferOf(BufferOf &&other) noexcept { m_buffer.Swap(other.m_buffer); }
    BufferOf &operator=(BufferOf &&other) noexcept
    {
        if (this != &other) {
            Clear();
            m_buffer.Swap(other.m_buffer);
        }
        return *this;
    }
    ~BufferOf() { Clear(); }

    uint64_t Count() const { return m_buffer.Length() / sizeof(T); }
    T &At(uint64_t index) { return Items()[index]; }
    const T &At(uint64_t index) const { return Items()[index]; }
    T &operator[](uint64_t index) { return At(index); }
    const T &operator[](uint64_t index) const { return At(index); }

    T &Append(T &&value)
    {
        const uint64_t index = Count();
        m_buffer.Resize((index + 1) * sizeof(T));
        return *new (Items() + index) T(std::move(value));
    }
    T &Append(const T &value) { return Append(T(value)); }

    void Clear()
    {
        for (uint64_t i = 0; i < Count(); ++i)
            Items()[i].~T();
        m_buffer.Clear();
    }

    const Buffer &Bytes() const { return m_buffer; }

private:
    T *Items() { return reinterpret_cast<T *>(m_buffer.Data()); }
    const T *Items() const { return reinterpret_cast<const T *>(m_buffer.Data()); }

    Buffer m_buffer;
};

} // namespace dwosrv
