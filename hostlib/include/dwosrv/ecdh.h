#pragma once
// Elliptic-curve Diffie-Hellman on P-384 and the derivation of a symmetric
// key from the shared secret. Steps run in order: SetCurve, GenerateKey,
// SetPeerKey, ComputeSecret, DeriveKey; a step out of order gives -20.

#include <cstddef>
#include <cstdint>

namespace dwosrv {
namespace crypto {

class SymmetricKey;

class ECDH
{
public:
    static constexpr size_t kMaxSecretSize = 128;

    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual int SetCurve(uint32_t curve) = 0;
        virtual int GenerateKey() = 0;
        virtual int GetPublicKey(void *output, size_t *length) const = 0;
        virtual int SetPeerKey(const void *data, size_t length) = 0;
        virtual int ComputeSecret() = 0;
        virtual int DeriveKey(uint32_t method, SymmetricKey *key) = 0;
    };

    ECDH();
    ~ECDH();
    ECDH(const ECDH &) = delete;
    ECDH &operator=(const ECDH &) = delete;

    // Only kAlgEcP384; anything else gives -1.
    int SetCurve(uint32_t curve) { return m_impl->SetCurve(curve); }
    int GenerateKey() { return m_impl->GenerateKey(); }
    // The own public point, uncompressed (97 bytes for P-384); *length is the
    // capacity on entry (-18 when smaller) and the point's size on return.
    int GetPublicKey(void *output, size_t *length) const { return m_impl->GetPublicKey(output, length); }
    // The peer's point in any encoding OpenSSL accepts for the curve; -1 when invalid.
    int SetPeerKey(const void *data, size_t length) { return m_impl->SetPeerKey(data, length); }
    int ComputeSecret() { return m_impl->ComputeSecret(); }
    // kDeriveCopy or kDeriveChannelKey (the latter into a 32-byte key only, else -17);
    // any other method gives -19.
    int DeriveKey(uint32_t method, SymmetricKey *key) { return m_impl->DeriveKey(method, key); }

    static constexpr size_t kStorageSize = 192;

private:
    ImplBase *m_impl;
    alignas(std::max_align_t) unsigned char m_storage[kStorageSize];
};

} // namespace crypto
} // namespace dwosrv
