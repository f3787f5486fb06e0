/*
 * Constructs the key implementation inside the context's own storage and ends it there by an
 * explicit destructor call, not delete.
 */
#include "dwosrv/publickeycontext.h"

#include "publickeyimpl.h"

#include <new>

namespace dwosrv {
namespace crypto {

static_assert(sizeof(PublicKeyImpl) <= PublicKeyContext::kStorageSize, "PublicKeyContext storage too small");

PublicKeyContext::PublicKeyContext() : m_impl(new (m_storage) PublicKeyImpl()) {}

PublicKeyContext::~PublicKeyContext() { m_impl->~ImplBase(); }

} // namespace crypto
} // namespace dwosrv
