/*
 * Keeps the named responder factories and the one responder in use, and passes packets and channel
 * resets to it. Factories register during static initialisation; selecting a name builds a new
 * responder from its factory. The registry's mutex guards the map and the selection but is not
 * held while a responder runs.
 */
#include "responder.h"

#include "ctl.h"

#include <map>
#include <mutex>

namespace qmxsim {

namespace {
struct Registry
{
    std::mutex mutex;
    std::map<std::string, ResponderFactory> factories;
    std::string currentName;
    std::shared_ptr<Responder> current;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

// Hands out a shared owner, so a responder replaced in the middle of a packet lives until its call
// returns.
std::shared_ptr<Responder> current()
{
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.current;
}

// Drops every packet: the host's reads time out.
class SilentResponder : public Responder
{
public:
    void onPacket(int, const Bytes &, std::vector<Bytes> &) override {}
};

// Returns each packet unchanged.
class EchoResponder : public Responder
{
public:
    void onPacket(int, const Bytes &packet, std::vector<Bytes> &replies) override
    {
        replies.push_back(packet);
    }
};
} // namespace

QMXSIM_RESPONDER(silent, "silent", SilentResponder);
QMXSIM_RESPONDER(echo, "echo", EchoResponder);

// The result exists so that QMXSIM_RESPONDER can call this from a static initialiser. A name
// registered twice keeps the later factory.
bool registerResponder(const char *name, ResponderFactory factory)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.factories[name] = factory;
    return true;
}

bool selectResponder(const std::string &name)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.factories.find(name);
    if (it == r.factories.end())
        return false;
    // Selecting the current name again also builds a new object, which drops the old one's state.
    r.current = it->second();
    r.currentName = name;
    return true;
}

std::string currentResponderName()
{
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.currentName;
}

std::vector<std::string> responderNames()
{
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<std::string> names;
    for (const auto &entry : r.factories)
        names.push_back(entry.first);
    return names;
}

void respond(int node, const Bytes &packet, std::vector<Bytes> &replies)
{
    // Until a responder is selected, packets get no reply.
    if (const auto responder = current())
        responder->onPacket(node, packet, replies);
}

void resetChannel(int node)
{
    if (const auto responder = current())
        responder->onChannelReset(node);
}

QMXSIM_CTL(responder, "responder", "[NAME]  - show or switch what answers packets")
{
    if (args.size() == 1)
        return CtlReply::ok(currentResponderName());
    if (args.size() != 2 || !selectResponder(args[1])) {
        std::string names;
        for (const auto &name : responderNames())
            names += (names.empty() ? "" : " ") + name;
        return CtlReply::fail("responders: " + names);
    }
    return CtlReply::ok();
}

} // namespace qmxsim
