// The YULN service's channel-level commands: ping and GetStatus.
#include "processor.h"

namespace qmxsim {

namespace {
// Both handlers size their reply through makeReply; a ping asks for 16, just where the first
// GetStatus field starts.
constexpr uint16_t kPing = 0x0FFF;
constexpr uint16_t kGetStatus = 2;
constexpr size_t kStatusLength = 100;
} // namespace

QMXSIM_SERVICE(ping, 0, kPing)
{
    return makeReply(request, 16);
}

QMXSIM_SERVICE(getStatus, 0, kGetStatus)
{
    const Facts f = facts();
    // The offsets below stay under kStatusLength; positions not written here keep what makeReply
    // gave them.
    Bytes reply = makeReply(request, kStatusLength);
    reply[16] = f.minor;
    reply[17] = f.major;
    put32(reply, 18, f.buildWord);
    reply[68] = f.processorType;
    reply[71] = f.generation;
    reply[72] = f.securityState;
    return reply;
}

} // namespace qmxsim
