// The module's one-shot helpers.
#include "dwosrv/crypto.h"
#include "dwosrv/msgdigest.h"

#include "cryptosupport.h"
#include "dwosrv/debuglog.h"
#include "dwosrv/memory.h"
#include "dwosrv/result.h"

#include <climits>

namespace dwosrv {
namespace crypto {

const EVP_MD *DigestOf(uint32_t algorithm)
{
    if (!IsReady())
        return nullptr;
    // Clearing bits 8 to 15 makes identifiers that differ only there select the same digest:
    // 0x00128034 and 0x00120034 would both be compared as 0x00120034. The digest returned belongs
    // to OpenSSL and is not freed.
    switch (algorithm & ~0x0000FF00u) {
    case kAlgMd5:
        return g_ssl.EVP_md5();
    case kAlgSha1:
        return g_ssl.EVP_sha1();
    case kAlgSha256:
        return g_ssl.EVP_sha256();
    case kAlgSha384:
        return g_ssl.EVP_sha384();
    case kAlgSha512:
        return g_ssl.EVP_sha512();
    default:
        return nullptr;
    }
}

int RandomBytes(void *buffer, size_t length)
{
    if (!IsReady())
        return kResultGeneralFailure;
    // RAND_bytes takes an int, so the cast below could not hold a larger length.
    if (length > INT_MAX)
        return kResultInvalidSize;
    std::lock_guard<std::recursive_mutex> lock(ModuleMutex());
    // Only 1 means success; OpenSSL reports failure as 0 or -1.
    if (g_ssl.RAND_bytes(static_cast<unsigned char *>(buffer), static_cast<int>(length)) == 1)
        return 0;
    LogErrors("crypto::RandomBytes");
    return kResultGeneralFailure;
}

// Runs MsgDigest in one go: a single Update, then Finish. A failed Update is returned at once, so
// Finish never runs on incomplete data.
int ComputeDigest(uint32_t algorithm, const void *data, size_t length, void *output, size_t outputCapacity,
                  const void *key, size_t keyLength)
{
    if (!IsReady())
        return kResultGeneralFailure;
    MsgDigest digest(algorithm, key, keyLength);
    int result = digest.Update(data, length);
    if (result != 0)
        return result;
    return digest.Finish(output, outputCapacity);
}

} // namespace crypto
} // namespace dwosrv
