#pragma once
// What answers the packets the host writes. The driver hands every accepted
// packet to the current responder; a responder returns zero or more packets
// for the host to read on the same node. Responders register by name
// (QMXSIM_RESPONDER) and `ctl responder NAME` switches between them.

#include "bytes.h"

#include <memory>
#include <string>
#include <vector>

namespace qmxsim {

class Responder
{
public:
    virtual ~Responder() = default;
    // Called from a driver thread, without the driver's lock held.
    virtual void onPacket(int node, const Bytes &packet, std::vector<Bytes> &replies) = 0;
    // The node was opened afresh or closed: per-channel state starts over.
    virtual void onChannelReset(int node) { (void)node; }
};

using ResponderFactory = std::unique_ptr<Responder> (*)();

bool registerResponder(const char *name, ResponderFactory factory);
// Switches the current responder; false for an unknown name.
bool selectResponder(const std::string &name);
std::string currentResponderName();
std::vector<std::string> responderNames();
// Runs the current responder.
void respond(int node, const Bytes &packet, std::vector<Bytes> &replies);
void resetChannel(int node);

} // namespace qmxsim

#define QMXSIM_RESPONDER(id, name, Class)                                                          \
    static std::unique_ptr<::qmxsim::Responder> qmxsimMake_##id()                                  \
    {                                                                                              \
        return std::make_unique<Class>();                                                          \
    }                                                                                              \
    static const bool qmxsimResponder_##id [[maybe_unused]] =                                      \
        ::qmxsim::registerResponder(name, qmxsimMake_##id)
