#pragma once
// The processor's channel security: certificate, key agreement (RSA key
// transport or ECDHE on P-384), AES-256-GCM on protected packets, logins and
// the refusal of unprotected or unauthenticated commands above state 3.
// The processor core calls guard() on every request before routing it and
// seal() on the reply of every request guard() opened.

#include "bytes.h"

#include <optional>

namespace qmxsim {
namespace security {

// Turns a protected request into its plain form in place (the length field
// without token and tag, flags bit 0 clear) and sets *opened. Returns the
// reply to send instead when the request is refused.
std::optional<Bytes> guard(int node, Bytes &packet, bool *opened);
// Protects the reply of a request guard() opened.
void seal(int node, Bytes &reply);

} // namespace security
} // namespace qmxsim
