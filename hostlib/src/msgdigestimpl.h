#pragma once
#include "dwosrv/msgdigest.h"
#include "dwosrv/result.h"
#include "opensslapi.h"

namespace dwosrv {
namespace crypto {

// Exactly one of the digest and HMAC contexts is set while the object is usable.
class MsgDigestImpl : public MsgDigest::ImplBase
{
public:
    MsgDigestImpl(uint32_t algorithm, const void *key, size_t keyLength);
    ~MsgDigestImpl() override;

    size_t Size() const override;
    int Update(const void *data, size_t length) override;
    int Finish(void *output, size_t capacity) override;

private:
    bool StartDigest(const EVP_MD *md);
    bool StartHmac(const EVP_MD *md, const void *key, size_t keyLength);

    EVP_MD_CTX *m_digest = nullptr;
    HMAC_CTX *m_hmac = nullptr;
    bool m_hmacAllocated = false; // allocated by us for HMAC_CTX_init
    size_t m_size = 0;
    int m_state = kResultGeneralFailure; // 0 usable, else the result every operation gives
};

} // namespace crypto
} // namespace dwosrv
