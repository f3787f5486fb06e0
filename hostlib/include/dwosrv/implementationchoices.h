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

// Channel session-key derivation (ECDH secret to AES-256-GCM key of a Kvar
// channel): the 8-character label and the 14-character context string placed in
// the HMAC-SHA-512 input. No published layout gives them; they are chosen here
// and the simulated processor uses the same.
constexpr char kChannelKdfLabel[] = "KVARSKEY";
constexpr char kChannelKdfContext[] = "QMX-HOST-CHAN1";
static_assert(sizeof(kChannelKdfLabel) == 8 + 1, "label is 8 characters");
static_assert(sizeof(kChannelKdfContext) == 14 + 1, "context is 14 characters");

// Issuer of the management processor's factory-default certificate, as the host
// library prints it (one line, RFC 2253 escapes, ", " between the parts, in
// certificate order). A certificate from this issuer is never trusted. Chosen
// here; the simulator issues its default certificate under the same name.
constexpr char kFactoryDefaultIssuer[] =
    "C=US, ST=Texas, L=Houston, O=Dwo Enterprise Company, OU=Qmx Management, CN=Qmx Default Issuer CA1";
static_assert(sizeof(kFactoryDefaultIssuer) == 97 + 1, "the factory-default issuer is 97 characters");

// Model line of the processor's virtual floppy as the host lists its block
// device (/sys/block/<drive>/device/model), beside one of the vendors of its
// virtual DVD-ROM. The host takes the configuration medium only from a drive
// that says so; the simulator lists its floppy under the same name.
constexpr char kVirtualFloppyModel[] = "Virtual Floppy";

} // namespace choices
} // namespace dwosrv
