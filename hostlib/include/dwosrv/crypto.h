#pragma once
// The host library's cryptography module: run-time loading of the system's
// OpenSSL and the one-shot helpers. The classes live in msgdigest.h,
// symmetrickey.h, symmetriccipher.h, ecdh.h and publickeycontext.h.
//
// Every function returns a library result code (0 or a negative code, see
// dwosrv::GetErrorText); before Initialize has succeeded each operation that
// needs OpenSSL returns -1.

#include <cstddef>
#include <cstdint>

namespace dwosrv {
namespace crypto {

// Algorithm identifiers: bits 16-31 the size in bits, 8-15 the variant, 0-7 the family.
constexpr uint32_t kAlgSha1 = 0x00A00002;
constexpr uint32_t kAlgHmacSha1 = 0x00A00102;
constexpr uint32_t kAlgSha256 = 0x01000002;
constexpr uint32_t kAlgHmacSha256 = 0x01000102;
constexpr uint32_t kAlgSha384 = 0x01800002;
constexpr uint32_t kAlgHmacSha384 = 0x01800102;
constexpr uint32_t kAlgSha512 = 0x02000002;
constexpr uint32_t kAlgHmacSha512 = 0x02000102;
constexpr uint32_t kAlgMd5 = 0x00800001; // only reported for certificate signatures
constexpr uint32_t kAlgAes256Cbc = 0x01000103;
constexpr uint32_t kAlgAes256Gcm = 0x01000203;
constexpr uint32_t kAlgEcP384 = 0x01808006;

// Ways ECDH::DeriveKey turns the shared secret into a symmetric key.
constexpr uint32_t kDeriveCopy = 0x108;        // the secret's first bytes
constexpr uint32_t kDeriveChannelKey = 0x208;  // the channel session-key derivation

// Loads and initialises OpenSSL once per process; 0 when ready, else -1
// (also on every later call after a failed first one).
int Initialize();

// Pops OpenSSL's error queue into the debug log, each line prefixed by component.
void LogErrors(const char *component);

// "openssl"; kept for callers that report the provider.
const char *ProviderName();

// Fills buffer with cryptographically strong random bytes.
int RandomBytes(void *buffer, size_t length);

// One-shot digest, or HMAC when key is given with a non-zero length.
int ComputeDigest(uint32_t algorithm, const void *data, size_t length, void *output,
                  size_t outputCapacity, const void *key = nullptr, size_t keyLength = 0);

} // namespace crypto
} // namespace dwosrv
