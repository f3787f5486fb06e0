/*
 * Runs a P-384 key agreement through the OpenSSL functions in g_ssl and turns the shared secret
 * into a symmetric key. The order is SetCurve, then GenerateKey and SetPeerKey in either order,
 * then ComputeSecret, then DeriveKey; steps after SetCurve that come too early return
 * kResultInvalidOperation. An object takes one key pair and one peer key, and a second of either
 * is refused.
 */
#include "ecdhimpl.h"

#include "cryptosupport.h"
#include "dwosrv/debuglog.h"
#include "dwosrv/memory.h"
#include "dwosrv/result.h"
#include "dwosrv/crypto.h"
#include "dwosrv/implementationchoices.h"
#include "dwosrv/symmetrickey.h"

#include <cstring>

namespace dwosrv {
namespace crypto {

namespace {
const char kComponent[] = "crypto::ECDHImpl";
constexpr size_t kChannelKeySize = 32;

// Stores the value low byte first whatever the host's byte order: 512 becomes 00 02 00 00.
void PutLe32(unsigned char *at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}
} // namespace

ECDHImpl::~ECDHImpl()
{
    if (m_key)
        g_ssl.EC_KEY_free(m_key);
    if (m_peerKey)
        g_ssl.EC_KEY_free(m_peerKey);
    // The point was allocated on its own and does not belong to m_peerKey, so it needs its own
    // free.
    if (m_peerPoint)
        g_ssl.EC_POINT_free(m_peerPoint);
    Wipe(m_secret, sizeof m_secret, 0xFF);
}

int ECDHImpl::SetCurve(uint32_t curve)
{
    if (curve != kAlgEcP384 || !IsReady())
        return kResultGeneralFailure;
    // A nonzero m_curve is what GenerateKey and SetPeerKey test to see that a curve was chosen.
    m_curve = ossl::kNidSecp384r1;
    return 0;
}

int ECDHImpl::GenerateKey()
{
    if (!m_curve || m_key)
        return kResultInvalidOperation;
    m_key = g_ssl.EC_KEY_new_by_curve_name(m_curve);
    if (m_key && g_ssl.EC_KEY_generate_key(m_key) == 1)
        return 0;
    DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: EC key generation failed\n", kComponent);
    LogErrors(kComponent);
    if (m_key)
        g_ssl.EC_KEY_free(m_key);
    // Back to null, so that the destructor does not free the key twice and GenerateKey may be
    // tried again.
    m_key = nullptr;
    return kResultGeneralFailure;
}

// Writes the public point in uncompressed form: one marker byte and two 48-byte coordinates, 97
// bytes for P-384. *length gives the room on entry and is changed only on success.
int ECDHImpl::GetPublicKey(void *output, size_t *length) const
{
    if (!m_key)
        return kResultInvalidOperation;
    if (!length)
        return kResultInvalidParameter;
    const EC_GROUP *group = g_ssl.EC_KEY_get0_group(m_key);
    const EC_POINT *point = g_ssl.EC_KEY_get0_public_key(m_key);
    // With a null buffer, EC_POINT_point2oct only reports the size it needs.
    size_t needed = g_ssl.EC_POINT_point2oct(group, point, ossl::kPointUncompressed, nullptr, 0, nullptr);
    if (needed == 0) {
        LogErrors(kComponent);
        return kResultGeneralFailure;
    }
    if (*length < needed || !output)
        return kResultBufferTooSmall;
    if (g_ssl.EC_POINT_point2oct(group, point, ossl::kPointUncompressed, static_cast<unsigned char *>(output),
                                 needed, nullptr)
        != needed) {
        LogErrors(kComponent);
        return kResultGeneralFailure;
    }
    *length = needed;
    return 0;
}

// Accepts the other side's public point in encoded form. The key object is created only to supply
// the curve group for decoding the point.
int ECDHImpl::SetPeerKey(const void *data, size_t length)
{
    if (!m_curve || m_peerPoint)
        return kResultInvalidOperation;
    if (!data || !length)
        return kResultGeneralFailure;
    EC_KEY *peer = g_ssl.EC_KEY_new_by_curve_name(m_curve);
    EC_POINT *point = peer ? g_ssl.EC_POINT_new(g_ssl.EC_KEY_get0_group(peer)) : nullptr;
    // oct2point refuses a point that is not on the curve.
    if (point
        && g_ssl.EC_POINT_oct2point(g_ssl.EC_KEY_get0_group(peer), point, static_cast<const unsigned char *>(data),
                                    length, nullptr)
               == 1) {
        // The members take ownership only here. On failure both objects are freed below and the
        // members stay null, so another key can be offered.
        m_peerKey = peer;
        m_peerPoint = point;
        return 0;
    }
    DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: Invalid peer key\n", kComponent);
    LogErrors(kComponent);
    if (point)
        g_ssl.EC_POINT_free(point);
    if (peer)
        g_ssl.EC_KEY_free(peer);
    return kResultGeneralFailure;
}

int ECDHImpl::ComputeSecret()
{
    if (!m_key || !m_peerPoint)
        return kResultInvalidOperation;
    int degree = g_ssl.EC_GROUP_get_degree(g_ssl.EC_KEY_get0_group(m_key));
    // Rounds the field's bits up to whole bytes: (384 + 7) / 8 gives 48.
    size_t size = static_cast<size_t>(degree + 7) / 8;
    if (degree <= 0 || size > sizeof m_secret)
        return kResultGeneralFailure;
    // With no derivation function passed, OpenSSL stores the raw shared x coordinate; any hashing
    // is left to DeriveKey.
    int written = g_ssl.ECDH_compute_key(m_secret, size, m_peerPoint, m_key, nullptr);
    if (written <= 0) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "%s: ECDH_compute_key failed\n", kComponent);
        LogErrors(kComponent);
        Wipe(m_secret, sizeof m_secret, 0xFF);
        // A zero length makes DeriveKey refuse to work from a failed computation.
        m_secretLength = 0;
        return kResultGeneralFailure;
    }
    m_secretLength = static_cast<size_t>(written);
    return 0;
}

// Fills key from the secret by the chosen method. The key object sets the size, and the secret is
// kept, so several keys can be derived from it.
int ECDHImpl::DeriveKey(uint32_t method, SymmetricKey *key)
{
    if (!m_secretLength)
        return kResultInvalidOperation;
    if (!key)
        return kResultInvalidParameter;
    size_t keySize = key->KeySize();
    if (keySize == 0 || keySize > SymmetricKey::kMaxKeySize)
        return kResultInvalidSize;
    unsigned char derived[SymmetricKey::kMaxKeySize] = {};
    int result = 0;
    // Copies the leading secret bytes. If the key is longer than the secret, the remaining bytes
    // stay zero from the initializer.
    if (method == kDeriveCopy)
        std::memcpy(derived, m_secret, keySize < m_secretLength ? keySize : m_secretLength);
    else if (method == kDeriveChannelKey)
        result = DeriveChannelKey(derived, keySize);
    else
        result = kResultInvalidAlgorithm;
    if (result == 0)
        result = key->SetBytes(derived, keySize);
    // Success and failure both pass through here, so the local key copy is wiped either way.
    Wipe(derived, sizeof derived, 0xFF);
    return result;
}

// K = SHA-384(secret) zero-padded to 64 bytes; the key is the first 32 bytes of
// HMAC-SHA-512(K, counter 1 | label | 0 | context | 512), numbers little-endian.
int ECDHImpl::DeriveChannelKey(unsigned char *output, size_t keySize) const
{
    if (keySize != kChannelKeySize)
        return kResultInvalidSize;
    unsigned char digest[64] = {};
    unsigned char input[256] = {};
    unsigned char mac[64] = {};
    // SHA-384 fills 48 of the 64 bytes. The other 16 keep their initial zeros and are the padding
    // of K, which is why the whole array is passed as the HMAC key.
    int result = ComputeDigest(kAlgSha384, m_secret, m_secretLength, digest, sizeof digest);
    if (result == 0) {
        // The message takes 31 bytes: counter at 0, label at 4, zero byte at 12, context at 13 and
        // the number 512 at 27. Changing a length means moving each later offset and the total.
        PutLe32(input, 1);
        std::memcpy(input + 4, choices::kChannelKdfLabel, 8);
        input[12] = 0;
        std::memcpy(input + 13, choices::kChannelKdfContext, 14);
        PutLe32(input + 27, 512);
        result = ComputeDigest(kAlgHmacSha512, input, 31, mac, sizeof mac, digest, sizeof digest);
    }
    if (result == 0)
        std::memcpy(output, mac, kChannelKeySize);
    Wipe(digest, sizeof digest, 0xFF);
    Wipe(input, sizeof input, 0xFF);
    Wipe(mac, sizeof mac, 0xFF);
    return result;
}

} // namespace crypto
} // namespace dwosrv
