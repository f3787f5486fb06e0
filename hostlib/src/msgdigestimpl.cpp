/*
 * Computes a plain digest or, when a non-empty key is given, an HMAC, through the OpenSSL
 * functions in g_ssl. The constructor starts one context, Update feeds it and Finish writes the
 * result once. m_state guards both calls: it starts as an error, becomes 0 after a successful
 * start and turns into kFinished after Finish, so a failed construction shows up as the result of
 * the later calls.
 */
#include "msgdigestimpl.h"

#include "cryptosupport.h"
#include "dwosrv/debuglog.h"
#include "dwosrv/memory.h"
#include "dwosrv/result.h"
#include "dwosrv/crypto.h"

#include <climits>

namespace dwosrv {
namespace crypto {

namespace {
// Big enough for the HMAC context of every OpenSSL that lacks HMAC_CTX_new.
constexpr size_t kOldHmacContextSize = 384;
constexpr int kFinished = kResultInvalidOperation;
} // namespace

MsgDigestImpl::MsgDigestImpl(uint32_t algorithm, const void *key, size_t keyLength)
{
    if (!IsReady())
        return;
    // Bits 8 to 15 play no part in the lookup: 0x1234 is looked up as 0x0034. MD5 is refused just
    // like an unknown algorithm.
    uint32_t plain = algorithm & ~0x0000FF00u;
    const EVP_MD *md = plain == kAlgMd5 ? nullptr : DigestOf(plain);
    if (!md) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "crypto::MsgDigestImpl: Invalid algorithm (0x%08X)\n", algorithm);
        m_state = kResultInvalidAlgorithm;
        return;
    }
    bool started = key && keyLength ? StartHmac(md, key, keyLength) : StartDigest(md);
    if (started) {
        m_size = static_cast<size_t>(g_ssl.EVP_MD_size(md));
        m_state = 0;
    }
}

bool MsgDigestImpl::StartDigest(const EVP_MD *md)
{
    m_digest = g_ssl.EVP_MD_CTX_new ? g_ssl.EVP_MD_CTX_new() : g_ssl.EVP_MD_CTX_create();
    if (m_digest && g_ssl.EVP_DigestInit_ex(m_digest, md, nullptr) == 1)
        return true;
    DWOSRV_DEBUG(DEBUGLOG_ERROR, "crypto::MsgDigestImpl: EVP_DigestInit_ex failed\n");
    LogErrors("crypto::MsgDigestImpl");
    return false;
}

bool MsgDigestImpl::StartHmac(const EVP_MD *md, const void *key, size_t keyLength)
{
    // HMAC_Init_ex takes the key length as an int, so a longer key would be cut by the cast.
    if (keyLength > INT_MAX) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "crypto::MsgDigestImpl: HMAC key too long\n");
        m_state = kResultInvalidSize;
        return false;
    }
    if (g_ssl.HMAC_CTX_new) {
        m_hmac = g_ssl.HMAC_CTX_new();
    } else {
        // Without HMAC_CTX_new the memory has to come from here; m_hmacAllocated tells the
        // destructor how to release it.
        m_hmac = static_cast<HMAC_CTX *>(CallocOrThrow(1, kOldHmacContextSize));
        m_hmacAllocated = true;
        g_ssl.HMAC_CTX_init(m_hmac);
    }
    if (m_hmac && g_ssl.HMAC_Init_ex(m_hmac, key, static_cast<int>(keyLength), md, nullptr) == 1)
        return true;
    DWOSRV_DEBUG(DEBUGLOG_ERROR, "crypto::MsgDigestImpl: HMAC_Init_ex failed\n");
    LogErrors("crypto::MsgDigestImpl");
    return false;
}

MsgDigestImpl::~MsgDigestImpl()
{
    if (m_digest)
        (g_ssl.EVP_MD_CTX_free ? g_ssl.EVP_MD_CTX_free : g_ssl.EVP_MD_CTX_destroy)(m_digest);
    if (m_hmac && m_hmacAllocated) {
        // Cleanup needs the context's contents, so it comes before the wipe, and the wipe before
        // the memory is given back.
        g_ssl.HMAC_CTX_cleanup(m_hmac);
        Wipe(m_hmac, kOldHmacContextSize, 0);
        FreeMemory(m_hmac);
    } else if (m_hmac) {
        g_ssl.HMAC_CTX_free(m_hmac);
    }
}

size_t MsgDigestImpl::Size() const { return m_size; }

int MsgDigestImpl::Update(const void *data, size_t length)
{
    if (m_state != 0)
        return m_state;
    int ok = m_hmac ? g_ssl.HMAC_Update(m_hmac, static_cast<const unsigned char *>(data), length)
                    : g_ssl.EVP_DigestUpdate(m_digest, data, length);
    if (ok == 1)
        return 0;
    LogErrors("crypto::MsgDigestImpl");
    return kResultGeneralFailure;
}

int MsgDigestImpl::Finish(void *output, size_t capacity)
{
    if (m_state != 0)
        return m_state;
    // A short buffer leaves m_state at 0, so Finish can be called again: for a 32-byte digest, a
    // capacity of 20 fails and a later 32 works.
    if (capacity < m_size) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "crypto::MsgDigestImpl::Finish: Buffer is too small (%lu < %lu)\n", static_cast<unsigned long>(capacity),
            static_cast<unsigned long>(m_size));
        return kResultBufferTooSmall;
    }
    unsigned int written = 0;
    unsigned char *out = static_cast<unsigned char *>(output);
    int ok = m_hmac ? g_ssl.HMAC_Final(m_hmac, out, &written) : g_ssl.EVP_DigestFinal_ex(m_digest, out, &written);
    // A context is spent once finished.
    m_state = kFinished;
    if (ok == 1)
        return 0;
    LogErrors("crypto::MsgDigestImpl");
    return kResultGeneralFailure;
}

} // namespace crypto
} // namespace dwosrv
