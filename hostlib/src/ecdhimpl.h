/*
 * Declares the OpenSSL-backed ECDH implementation, whose members carry the state from one step of
 * the agreement to the next.
 */
#pragma once
#include "dwosrv/ecdh.h"
#include "opensslapi.h"

namespace dwosrv {
namespace crypto {

// Objects are built in ECDH's fixed storage, so added members must still fit ECDH::kStorageSize.
class ECDHImpl : public ECDH::ImplBase
{
public:
    ECDHImpl() = default;
    ~ECDHImpl() override;

    int SetCurve(uint32_t curve) override;
    int GenerateKey() override;
    int GetPublicKey(void *output, size_t *length) const override;
    int SetPeerKey(const void *data, size_t length) override;
    int ComputeSecret() override;
    int DeriveKey(uint32_t method, SymmetricKey *key) override;

private:
    int DeriveChannelKey(unsigned char *output, size_t keySize) const;

    int m_curve = 0; // OpenSSL curve number
    EC_KEY *m_key = nullptr;
    EC_KEY *m_peerKey = nullptr;
    EC_POINT *m_peerPoint = nullptr;
    unsigned char m_secret[ECDH::kMaxSecretSize] = {};
    // Zero until ComputeSecret succeeds.
    size_t m_secretLength = 0;
};

} // namespace crypto
} // namespace dwosrv
