/*
 * Builds the key implementation inside the wrapper's own storage; the destructor therefore
 * destroys it in place and frees no memory.
 */
#include "dwosrv/symmetrickey.h"

#include "symmetrickeyimpl.h"

#include <new>

namespace dwosrv {
namespace crypto {

static_assert(sizeof(SymmetricKeyImpl) <= SymmetricKey::kStorageSize, "SymmetricKey storage too small");

SymmetricKey::SymmetricKey(uint32_t algorithm) : m_impl(new (m_storage) SymmetricKeyImpl(algorithm)) {}

SymmetricKey::~SymmetricKey() { m_impl->~ImplBase(); }

} // namespace crypto
} // namespace dwosrv
