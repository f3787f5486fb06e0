/*
 * Keeps one symmetric key in a fixed buffer, with its size derived from the algorithm number. The
 * algorithm has to be set first: Generate and SetBytes refuse to work while the size is 0.
 */
#include "symmetrickeyimpl.h"

#include "cryptosupport.h"
#include "dwosrv/debuglog.h"
#include "dwosrv/memory.h"
#include "dwosrv/result.h"
#include "dwosrv/crypto.h"

#include <cstring>

namespace dwosrv {
namespace crypto {

SymmetricKeyImpl::SymmetricKeyImpl(uint32_t algorithm)
{
    if (algorithm)
        SetAlgorithm(algorithm);
}

SymmetricKeyImpl::~SymmetricKeyImpl() { Wipe(m_bytes, sizeof m_bytes, 0); }

int SymmetricKeyImpl::SetAlgorithm(uint32_t algorithm)
{
    // The bits from 16 up count key bits; shifting by 3 more divides by 8 to get bytes: 0x01000000
    // >> 19 is 32, a 256-bit key.
    size_t keySize = algorithm >> 19;
    if (keySize > sizeof m_bytes) {
        DWOSRV_DEBUG(DEBUGLOG_ERROR, "crypto::SymmetricKeyImpl: Invalid algorithm (0x%08X)\n", algorithm);
        return kResultInvalidAlgorithm;
    }
    m_algorithm = algorithm;
    m_keySize = keySize;
    return 0;
}

int SymmetricKeyImpl::Generate()
{
    if (!m_keySize)
        return kResultInvalidOperation;
    return RandomBytes(m_bytes, m_keySize);
}

int SymmetricKeyImpl::SetBytes(const void *bytes, size_t length)
{
    if (!m_keySize)
        return kResultInvalidOperation;
    // Short keys are not padded and long ones not cut.
    if (length != m_keySize)
        return kResultInvalidSize;
    std::memcpy(m_bytes, bytes, m_keySize);
    return 0;
}

int SymmetricKeyImpl::GetBytes(void *output, size_t capacity) const
{
    if (capacity < m_keySize)
        return kResultBufferTooSmall;
    std::memcpy(output, m_bytes, m_keySize);
    return 0;
}

} // namespace crypto
} // namespace dwosrv
