/*
 * Builds the ECDHImpl inside the ECDH object's own storage, so its destructor is called directly,
 * without delete.
 */
#include "dwosrv/ecdh.h"

#include "ecdhimpl.h"

#include <new>

namespace dwosrv {
namespace crypto {

static_assert(sizeof(ECDHImpl) <= ECDH::kStorageSize, "ECDH storage too small");

ECDH::ECDH() : m_impl(new (m_storage) ECDHImpl()) {}

ECDH::~ECDH() { m_impl->~ImplBase(); }

} // namespace crypto
} // namespace dwosrv
