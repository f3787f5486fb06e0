/*
 * Encrypts and decrypts whole buffers with AES-256 in CBC or GCM mode, calling OpenSSL through
 * g_ssl. SetKey chooses the mode and makes the cipher context; the four public calls pack their
 * arguments into a Request for Run, which has Check test them before OpenSSL sees them. Run sets
 * up the same context anew for each request, so calls on one object must not overlap in time. The
 * key is used by pointer and has to stay alive as long as it is set here.
 */
#include "symmetriccipherimpl.h"

#include "cryptosupport.h"
#include "dwosrv/debuglog.h"
#include "dwosrv/memory.h"
#include "dwosrv/result.h"
#include "dwosrv/crypto.h"
#include "dwosrv/symmetrickey.h"

#include <climits>
#include <cstring>

namespace dwosrv {
namespace crypto {

namespace {
constexpr size_t kBlockSize = 16;
constexpr size_t kMaxTagSize = 16;
const char kComponent[] = "crypto::SymmetricCipherImpl";
} // namespace

SymmetricCipherImpl::SymmetricCipherImpl(const SymmetricKey *key)
{
    // The result of SetKey is lost here; after a failure the first cipher call returns
    // kResultInvalidOperation.
    if (key)
        SetKey(key);
}

SymmetricCipherImpl::~SymmetricCipherImpl() { FreeContext(); }

void SymmetricCipherImpl::FreeContext()
{
    if (!m_context)
        return;
    // An inline context is part of this object, so it is cleaned up and wiped but must not be
    // passed to EVP_CIPHER_CTX_free.
    if (m_contextInline) {
        g_ssl.EVP_CIPHER_CTX_cleanup(m_context);
        Wipe(m_inlineContext, sizeof m_inlineContext, 0);
    } else {
        g_ssl.EVP_CIPHER_CTX_free(m_context);
    }
    m_context = nullptr;
    m_contextInline = false;
}

int SymmetricCipherImpl::SetKey(const SymmetricKey *key)
{
    // The old key goes first, so any failure below leaves the object without a key instead of with
    // the previous one.
    FreeContext();
    m_key = nullptr;
    if (!IsReady())
        return kResultGeneralFailure;
    if (!key)
        return kResultInvalidParameter;
    uint32_t algorithm = key->Algorithm();
    if (algorithm != kAlgAes256Cbc && algorithm != kAlgAes256Gcm) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Invalid algorithm (0x%08X)\n", kComponent, algorithm);
        return kResultInvalidAlgorithm;
    }
    if (g_ssl.EVP_CIPHER_CTX_new) {
        m_context = g_ssl.EVP_CIPHER_CTX_new();
        if (!m_context) {
            LogErrors(kComponent);
            return kResultGeneralFailure;
        }
    } else {
        m_context = reinterpret_cast<EVP_CIPHER_CTX *>(m_inlineContext);
        m_contextInline = true;
        g_ssl.EVP_CIPHER_CTX_init(m_context);
    }
    // Set only once the context exists: a non-null m_key therefore also means a usable m_context,
    // which Run relies on.
    m_key = key;
    // GCM is chosen when bits 8 to 15 of the algorithm hold 2.
    m_gcm = ((algorithm >> 8) & 0xFF) == 2;
    return 0;
}

int SymmetricCipherImpl::Encrypt(const void *input, size_t inputLength, void *output, size_t *outputLength,
                                 const void *iv, size_t ivLength)
{
    return Run({true, false, input, inputLength, output, outputLength, iv, ivLength, nullptr, 0});
}

int SymmetricCipherImpl::EncryptGCM(const void *input, size_t inputLength, void *output, size_t *outputLength,
                                    const void *iv, size_t ivLength, void *tag, size_t tagLength)
{
    return Run({true, true, input, inputLength, output, outputLength, iv, ivLength, tag, tagLength});
}

int SymmetricCipherImpl::Decrypt(const void *input, size_t inputLength, void *output, size_t *outputLength,
                                 const void *iv, size_t ivLength)
{
    return Run({false, false, input, inputLength, output, outputLength, iv, ivLength, nullptr, 0});
}

int SymmetricCipherImpl::DecryptGCM(const void *input, size_t inputLength, void *output, size_t *outputLength,
                                    const void *iv, size_t ivLength, const void *tag, size_t tagLength)
{
    return Run({false, true, input, inputLength, output, outputLength, iv, ivLength, const_cast<void *>(tag),
                tagLength});
}

// OpenSSL reads the IV and tag and writes the output without knowing their
// sizes, so every length is checked before it is called.
int SymmetricCipherImpl::Check(const Request &r) const
{
    if (!m_key)
        return kResultInvalidOperation;
    // The mode belongs to the key, so Encrypt with a GCM key is refused, and so is EncryptGCM with
    // a CBC key.
    if (r.gcm != m_gcm)
        return kResultNotSupported;
    if (!r.outputLength || (r.inputLength && (!r.input || !r.output)) || !r.iv)
        return kResultInvalidParameter;
    // OpenSSL takes lengths as int; the spare block leaves room for the padding in the total.
    if (r.inputLength > INT_MAX - kBlockSize)
        return kResultInvalidSize;
    if (r.gcm ? (r.ivLength == 0 || r.ivLength > INT_MAX) : r.ivLength != kBlockSize)
        return kResultInvalidSize;
    if (r.gcm && (!r.tag || r.tagLength == 0 || r.tagLength > kMaxTagSize))
        return kResultInvalidSize;
    size_t needed = r.inputLength;
    // CBC padding adds 1 to 16 bytes, a full block when the input already ends on one: 15 bytes
    // need 16, 16 bytes need 32.
    if (r.encrypt && !r.gcm)
        needed = (r.inputLength / kBlockSize + 1) * kBlockSize;
    if (*r.outputLength < needed)
        return kResultBufferTooSmall;
    return 0;
}

// Passes result through, so that a failing step can log and return in one statement.
int SymmetricCipherImpl::Fail(const char *step, int result)
{
    DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: %s failed\n", kComponent, step);
    LogErrors(kComponent);
    return result;
}

int SymmetricCipherImpl::Run(const Request &r)
{
    int checked = Check(r);
    if (checked != 0)
        return checked;
    const int direction = r.encrypt ? 1 : 0;
    const EVP_CIPHER *cipher = r.gcm ? g_ssl.EVP_aes_256_gcm() : g_ssl.EVP_aes_256_cbc();
    // The first call sets only cipher and direction, because the GCM IV length must be known
    // before the second call hands over the IV.
    if (g_ssl.EVP_CipherInit_ex(m_context, cipher, nullptr, nullptr, nullptr, direction) != 1)
        return Fail("EVP_CipherInit_ex[1]", kResultGeneralFailure);
    if (r.gcm && g_ssl.EVP_CIPHER_CTX_ctrl(m_context, ossl::kGcmSetIvLength, static_cast<int>(r.ivLength), nullptr) != 1)
        return Fail("EVP_CTRL_GCM_SET_IVLEN", kResultGeneralFailure);
    if (g_ssl.EVP_CipherInit_ex(m_context, nullptr, nullptr, m_key->KeyPointer(),
                                static_cast<const unsigned char *>(r.iv), direction)
        != 1)
        return Fail("EVP_CipherInit_ex[2]", kResultGeneralFailure);
    unsigned char *out = static_cast<unsigned char *>(r.output);
    int written = 0;
    if (g_ssl.EVP_CipherUpdate(m_context, out, &written, static_cast<const unsigned char *>(r.input),
                               static_cast<int>(r.inputLength))
        != 1)
        return Fail("EVP_CipherUpdate", kResultGeneralFailure);
    // The expected tag has to be in place before EVP_CipherFinal_ex, which compares it.
    if (r.gcm && !r.encrypt
        && g_ssl.EVP_CIPHER_CTX_ctrl(m_context, ossl::kGcmSetTag, static_cast<int>(r.tagLength), r.tag) != 1)
        return Fail("EVP_CTRL_GCM_SET_TAG", kResultGeneralFailure);
    int last = 0;
    // The last block goes behind what the update wrote: 20 bytes in CBC encryption give 16 from
    // the update and 16 here.
    if (g_ssl.EVP_CipherFinal_ex(m_context, out + written, &last) != 1) {
        // Plain text of a failed authentication must not reach the caller.
        Wipe(r.output, static_cast<size_t>(written), 0);
        *r.outputLength = 0;
        return Fail("EVP_CipherFinal_ex", r.gcm && !r.encrypt ? kResultIncorrectGcmTag : kResultGeneralFailure);
    }
    // The tag is complete only after the final step, so it can't be fetched earlier.
    if (r.gcm && r.encrypt
        && g_ssl.EVP_CIPHER_CTX_ctrl(m_context, ossl::kGcmGetTag, static_cast<int>(r.tagLength), r.tag) != 1)
        return Fail("EVP_CTRL_GCM_GET_TAG", kResultGeneralFailure);
    *r.outputLength = static_cast<size_t>(written) + static_cast<size_t>(last);
    return 0;
}

} // namespace crypto
} // namespace dwosrv
