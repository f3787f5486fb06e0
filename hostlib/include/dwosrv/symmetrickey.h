#pragma once
// An AES-256 key held inside the object; wiped when the object goes away.

#include <cstddef>
#include <cstdint>

namespace dwosrv {
namespace crypto {

class SymmetricKey
{
public:
    static constexpr size_t kMaxKeySize = 32;

    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual int SetAlgorithm(uint32_t algorithm) = 0;
        virtual uint32_t Algorithm() const = 0;
        virtual size_t KeySize() const = 0;
        virtual int Generate() = 0;
        virtual int SetBytes(const void *bytes, size_t length) = 0;
        virtual int GetBytes(void *output, size_t capacity) const = 0;
        virtual const unsigned char *KeyPointer() const = 0;
    };

    // Identifier 0 leaves the algorithm unset; the key bytes start as zero.
    explicit SymmetricKey(uint32_t algorithm = 0);
    ~SymmetricKey();
    SymmetricKey(const SymmetricKey &) = delete;
    SymmetricKey &operator=(const SymmetricKey &) = delete;

    // The key size is identifier >> 19 bytes (32 for AES-256); -19 above 32.
    int SetAlgorithm(uint32_t algorithm) { return m_impl->SetAlgorithm(algorithm); }
    uint32_t Algorithm() const { return m_impl->Algorithm(); }
    size_t KeySize() const { return m_impl->KeySize(); }
    // Fresh random key bytes.
    int Generate() { return m_impl->Generate(); }
    // Exactly KeySize() bytes in (-17 otherwise); out into at least KeySize() bytes (-18).
    int SetBytes(const void *bytes, size_t length) { return m_impl->SetBytes(bytes, length); }
    int GetBytes(void *output, size_t capacity) const { return m_impl->GetBytes(output, capacity); }
    const unsigned char *KeyPointer() const { return m_impl->KeyPointer(); }

    static constexpr size_t kStorageSize = 64;

private:
    ImplBase *m_impl;
    alignas(std::max_align_t) unsigned char m_storage[kStorageSize];
};

} // namespace crypto
} // namespace dwosrv
