/*
 * Holds a key's algorithm, size and bytes within the object itself, so there is no separate memory
 * to free.
 */
#pragma once
#include "dwosrv/symmetrickey.h"

namespace dwosrv {
namespace crypto {

class SymmetricKeyImpl : public SymmetricKey::ImplBase
{
public:
    explicit SymmetricKeyImpl(uint32_t algorithm);
    ~SymmetricKeyImpl() override;

    int SetAlgorithm(uint32_t algorithm) override;
    uint32_t Algorithm() const override { return m_algorithm; }
    size_t KeySize() const override { return m_keySize; }
    int Generate() override;
    int SetBytes(const void *bytes, size_t length) override;
    int GetBytes(void *output, size_t capacity) const override;
    // Points into this object and is valid only while it lives; KeySize() tells how many bytes
    // count.
    const unsigned char *KeyPointer() const override { return m_bytes; }

private:
    uint32_t m_algorithm = 0;
    size_t m_keySize = 0;
    unsigned char m_bytes[SymmetricKey::kMaxKeySize] = {};
};

} // namespace crypto
} // namespace dwosrv
