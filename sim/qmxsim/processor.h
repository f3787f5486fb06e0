#pragma once
// The simulated processor behind the driver: parses each packet's 8-byte
// header, applies the scripted faults, and routes the request by service and
// command to a handler. Services register handlers from their own files:
//
//     QMXSIM_SERVICE(getStatus, 0, 2)   // service 0 (YULN), command 2
//     {
//         Bytes reply = makeReply(request, 100);
//         ...
//         return reply;
//     }
//
// A handler for command kAnyCommand takes every command of its service that
// has no handler of its own (the blackbox service, for one).

#include "bytes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qmxsim {

constexpr uint16_t kAnyCommand = 0xFFFF;
constexpr uint16_t kErrorCommand = 0xFFFF;
// The code of the error packet for a command nobody handles.
constexpr uint32_t kUnknownCommandError = 0xFFFF0001u;

struct Request
{
    int node;
    Bytes packet;
    uint16_t length() const { return get16(packet, 0) & 0x3FFF; }
    uint16_t sequence() const { return get16(packet, 2); }
    uint16_t command() const { return get16(packet, 4); }
    uint8_t service() const { return packet[6]; }
    uint8_t flags() const { return packet[7]; }
};

// An empty optional: no answer at all.
using ServiceHandler = std::optional<Bytes> (*)(const Request &request);

bool registerServiceHandler(uint8_t service, uint16_t command, ServiceHandler handler);

// Called when a node is opened afresh: per-channel state (sessions, keys)
// of that node starts over.
using ChannelResetHandler = void (*)(int node);
bool registerChannelResetHandler(ChannelResetHandler handler);

// A reply of `length` zero bytes with the request's header (length field set).
Bytes makeReply(const Request &request, size_t length);
// A 12-byte error packet with the code at offset 8.
Bytes errorPacket(const Request &request, uint32_t code);

// The processor's facts that GetStatus reports; `ctl set` changes them.
struct Facts
{
    uint8_t processorType = 6;
    uint8_t generation = 5; // "Qmx 5": the version text the agent accepts
    uint8_t major = 2;
    uint8_t minor = 10;
    uint32_t buildWord = 0;
    uint8_t securityState = 3;
};
Facts facts();

// The directory where the processor keeps what must survive a restart (its
// facts so far); loads what is there.
void setStateDirectory(const std::string &directory);
std::string stateDirectory();

} // namespace qmxsim

#define QMXSIM_SERVICE(id, service, command)                                                       \
    static std::optional<::qmxsim::Bytes> qmxsimService_##id(const ::qmxsim::Request &request);   \
    static const bool qmxsimServiceRegistered_##id [[maybe_unused]] =                              \
        ::qmxsim::registerServiceHandler(service, command, qmxsimService_##id);                    \
    static std::optional<::qmxsim::Bytes> qmxsimService_##id(                                      \
        [[maybe_unused]] const ::qmxsim::Request &request)
