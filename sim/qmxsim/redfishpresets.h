#pragma once
// Named set-ups of the processor and of Tarvel ("preset NAME"), and the one
// standing rule one of them leaves: Tarvel puts its idle pages whenever the
// branch they live in is open and they are missing.

namespace qmxsim {

// Called after each request is answered, without the service's lock.
void putTarvelPagesWhenDue();

} // namespace qmxsim
