#pragma once
// Message digest (SHA-1/256/384/512) or, with a key, HMAC over the same digests.

#include <cstddef>
#include <cstdint>

namespace dwosrv {
namespace crypto {

class MsgDigest
{
public:
    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual size_t Size() const = 0;
        virtual int Update(const void *data, size_t length) = 0;
        virtual int Finish(void *output, size_t capacity) = 0;
    };

    // A digest, or an HMAC when key is given with a non-zero length. An
    // identifier that names no digest leaves an object whose operations give -19.
    explicit MsgDigest(uint32_t algorithm, const void *key = nullptr, size_t keyLength = 0);
    ~MsgDigest();
    MsgDigest(const MsgDigest &) = delete;
    MsgDigest &operator=(const MsgDigest &) = delete;

    // Digest size in bytes, 0 when unusable.
    size_t Size() const { return m_impl->Size(); }
    int Update(const void *data, size_t length) { return m_impl->Update(data, length); }
    // Writes Size() bytes; -18 when capacity is smaller.
    int Finish(void *output, size_t capacity) { return m_impl->Finish(output, capacity); }

    static constexpr size_t kStorageSize = 64;

private:
    ImplBase *m_impl;
    alignas(std::max_align_t) unsigned char m_storage[kStorageSize];
};

} // namespace crypto
} // namespace dwosrv
