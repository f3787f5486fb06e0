#pragma once
// Values the agent and the management processor must agree on but that no
// published layout fixes. They are chosen once, here, and included by the host
// library, by the common runtime and by the simulator, so that all three agree.
// Changing one breaks what an installed agent has stored, so never do.

#include <cstdint>

namespace dwosrv {
namespace choices {

// Credential-text encoding: the checksum starts from this seed and, per text byte
// b, becomes checksum * factor + b (mod 2^32). The host library and the common
// runtime share it so a text encoded by one decodes on the other.
constexpr uint32_t kCredentialChecksumSeed = 0x5A17C3E9u;
constexpr uint32_t kCredentialChecksumFactor = 0x01000193u;

} // namespace choices
} // namespace dwosrv
