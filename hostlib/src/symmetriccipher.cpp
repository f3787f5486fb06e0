/*
 * Builds the cipher implementation by placement new inside the wrapper's own storage, so the
 * destructor ends it by hand and no heap is used.
 */
#include "dwosrv/symmetriccipher.h"

#include "symmetriccipherimpl.h"

#include <new>

namespace dwosrv {
namespace crypto {

static_assert(sizeof(SymmetricCipherImpl) <= SymmetricCipher::kStorageSize, "SymmetricCipher storage too small");

SymmetricCipher::SymmetricCipher(const SymmetricKey *key) : m_impl(new (m_storage) SymmetricCipherImpl(key)) {}

SymmetricCipher::~SymmetricCipher() { m_impl->~ImplBase(); }

} // namespace crypto
} // namespace dwosrv
