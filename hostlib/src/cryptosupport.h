#pragma once
// Helpers shared by the crypto units; not part of the library's interface.

#include "opensslapi.h"

#include <cstddef>
#include <mutex>

namespace dwosrv {
namespace crypto {

// Overwrites secrets in a way the compiler may not drop.
void Wipe(void *buffer, size_t length, unsigned char value);

// The module's recursive mutex (RandomBytes runs under it).
std::recursive_mutex &ModuleMutex();

// Logs why a certificate did not verify, when the library can say.
void LogVerifyError(X509_STORE_CTX *context, const char *component);

// The digest of a digest identifier (plain or HMAC form, or MD5); null for any other.
const EVP_MD *DigestOf(uint32_t algorithm);

// Drops what OpenSSL queued for a probe whose failure is expected.
void ClearErrors();

} // namespace crypto
} // namespace dwosrv
