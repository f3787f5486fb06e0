/*
 * Builds the implementation inside the object's own m_storage with placement new, so the
 * destructor calls its destructor directly and frees no memory.
 */
#include "dwosrv/msgdigest.h"

#include "msgdigestimpl.h"

#include <new>

namespace dwosrv {
namespace crypto {

static_assert(sizeof(MsgDigestImpl) <= MsgDigest::kStorageSize, "MsgDigest storage too small");

MsgDigest::MsgDigest(uint32_t algorithm, const void *key, size_t keyLength)
    : m_impl(new (m_storage) MsgDigestImpl(algorithm, key, keyLength))
{
}

MsgDigest::~MsgDigest() { m_impl->~ImplBase(); }

} // namespace crypto
} // namespace dwosrv
