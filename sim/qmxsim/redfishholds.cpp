/*
 * Stops a chosen request before it is handled, so that a test can act while it is pending. The
 * redfish-hold command arms holds in a shared list; passHolds lets a request go on or makes it
 * wait in its own thread on the first armed hold that matches. A hold goes from armed to held and
 * then to released or dropped, and never back to armed. One mutex guards the list, and one
 * condition variable tells waiting requests and waiting commands of a change. Holds are found
 * again by name after a wait, since the list may have changed.
 */
#include "redfishholds.h"

#include "ctl.h"
#include "redfishstore.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <fnmatch.h>
#include <mutex>
#include <vector>

namespace qmxsim {

namespace {

// A client that goes away notifies nobody here, so a held request wakes this often to ask the
// probe.
constexpr long kProbeEveryMs = 20;
constexpr long kLongestWaitMs = 600000;

// Catches one request at most. It stays in the list afterwards, with its name taken, until clear,
// so that list and wait can still report on it.
struct Hold
{
    enum State { kArmed, kHeld, kReleased, kDropped } state = kArmed;
    std::string method;  // upper case, or "*"
    std::string pattern; // glob over the lower-case path without trailing "/"
    std::string bodyText;
    std::string name;
    std::string caught;  // "METHOD PATH" of the request it holds or held
    // Kept apart from the state: the held request itself turns it into kReleased, after checking
    // that its client is still there.
    bool releaseAsked = false;
};

struct Holds
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Hold> holds;
};

Holds &holds()
{
    static Holds instance;
    return instance;
}

// One per thread, so each request asks about its own client.
thread_local ClientAliveProbe t_probe = nullptr;
thread_local const void *t_context = nullptr;

bool clientAlive()
{
    // Without a probe the client counts as present, and the request waits until release or clear.
    return !t_probe || t_probe(t_context);
}

std::string lower(std::string text)
{
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Looks at armed holds only, so a hold that has caught a request takes no second one. When
// BODY-TEXT was not given, any body passes the last test.
bool matches(const Hold &hold, const HttpRequestText &request, const std::string &body)
{
    if (hold.state != Hold::kArmed || (hold.method != "*" && hold.method != request.method))
        return false;
    const std::string key = RedfishStore::key(request.path);
    const size_t query = request.path.find('?');
    const std::string withQuery = query == std::string::npos ? std::string() : key + lower(request.path.substr(query));
    const bool pathMatches = fnmatch(hold.pattern.c_str(), key.c_str(), 0) == 0 ||
                             (!withQuery.empty() && fnmatch(hold.pattern.c_str(), withQuery.c_str(), 0) == 0);
    return pathMatches && body.find(hold.bodyText) != std::string::npos;
}

// The pointer is good only while the mutex is held and the list unchanged: a push_back may move
// the holds and a clear destroys them.
Hold *named(Holds &h, const std::string &name)
{
    for (Hold &hold : h.holds) {
        if (hold.name == name)
            return &hold;
    }
    return nullptr;
}

const char *stateName(Hold::State state)
{
    switch (state) {
    case Hold::kArmed: return "armed";
    case Hold::kHeld: return "held";
    case Hold::kReleased: return "released";
    default: return "dropped";
    }
}

} // namespace

// Saves what was set before, so scopes may nest. The context is kept as a bare pointer and must
// outlive the scope, which must end on the thread that began it.
ClientAliveScope::ClientAliveScope(ClientAliveProbe probe, const void *context)
    : m_savedProbe(t_probe), m_savedContext(t_context)
{
    t_probe = probe;
    t_context = context;
}

ClientAliveScope::~ClientAliveScope()
{
    t_probe = m_savedProbe;
    t_context = m_savedContext;
}

bool passHolds(const HttpRequestText &request, const std::string &body)
{
    // Control requests (Tarvel's writes, the processor's own) are never held:
    // the control socket that would release them answers one at a time.
    if (request.origin == RedfishOrigin::kControl)
        return true;
    Holds &h = holds();
    // Held through the whole function except inside wait_for, which gives it up so that the
    // control command can get in.
    std::unique_lock<std::mutex> lock(h.mutex);
    size_t index = 0;
    // Holds are tried in the order they were armed; a request waits on one at most, even when
    // others match.
    while (index < h.holds.size() && !matches(h.holds[index], request, body))
        ++index;
    if (index == h.holds.size())
        return true;
    // A copy, because a reference into the list could dangle once the mutex is given up.
    const std::string name = h.holds[index].name;
    h.holds[index].state = Hold::kHeld;
    h.holds[index].caught = request.method + " " + request.path;
    // Wakes a "wait" command that is looking for this hold to leave the armed state.
    h.changed.notify_all();
    for (;;) {
        Hold *hold = named(h, name);
        if (!hold)
            return true; // cleared: handled as usual
        // Asked before the release, so a request that is released after its client has gone is
        // still dropped and not applied.
        if (!clientAlive()) {
            hold->state = Hold::kDropped;
            h.changed.notify_all();
            return false;
        }
        if (hold->releaseAsked) {
            hold->state = Hold::kReleased;
            h.changed.notify_all();
            return true;
        }
        // Returns on a notification or after 20 ms; an early wake does no harm, as the loop tests
        // everything again.
        h.changed.wait_for(lock, std::chrono::milliseconds(kProbeEveryMs));
    }
}

} // namespace qmxsim

using qmxsim::CtlReply;

QMXSIM_CTL(redfishHold, "redfish-hold",
           "METHOD|* PATTERN [BODY-TEXT] NAME | wait NAME [MS] | release NAME | list | clear  - the next request of"
           " the host matching method, path (the glob of redfish-fault) and a body text waits, before the processor"
           " handles it, until released; wait returns once one is held (fails after MS, default 10000); a request"
           " whose client has gone is dropped unanswered and not applied")
{
    qmxsim::Holds &h = qmxsim::holds();
    std::unique_lock<std::mutex> lock(h.mutex);
    const std::string verb = args.size() > 1 ? args[1] : "";
    if (verb == "list" && args.size() == 2) {
        std::string out;
        for (const qmxsim::Hold &hold : h.holds)
            out += hold.name + " " + qmxsim::stateName(hold.state) + " " + hold.method + " " + hold.pattern +
                   (hold.caught.empty() ? "" : " " + hold.caught) + "\n";
        return CtlReply::ok(out);
    }
    if (verb == "clear" && args.size() == 2) {
        // Held requests wake, no longer find their name and go on as if released.
        h.holds.clear();
        h.changed.notify_all();
        return CtlReply::ok();
    }
    if (verb == "release" && args.size() == 3) {
        qmxsim::Hold *hold = qmxsim::named(h, args[2]);
        if (!hold)
            return CtlReply::fail("no hold " + args[2]);
        // For a held request this is only a wish; passHolds makes the change of state when it
        // wakes.
        hold->releaseAsked = true;
        if (hold->state == qmxsim::Hold::kArmed)
            hold->state = qmxsim::Hold::kReleased; // nothing caught yet: it catches nothing more
        h.changed.notify_all();
        return CtlReply::ok();
    }
    long waitMs = 10000;
    if (verb == "wait" && (args.size() == 3 || (args.size() == 4 && qmxsim::ctlNumber(args[3], 0, qmxsim::kLongestWaitMs, &waitMs)))) {
        const std::string name = args[2];
        if (!qmxsim::named(h, name))
            return CtlReply::fail("no hold " + name);
        // Gives up the mutex while waiting, so passHolds can mark the hold. True at once if the
        // hold has already left the armed state; a clear also ends the wait early, and the second
        // lookup then finds nothing and fails.
        const bool caught = h.changed.wait_for(lock, std::chrono::milliseconds(waitMs), [&] {
            const qmxsim::Hold *hold = qmxsim::named(h, name);
            return !hold || hold->state != qmxsim::Hold::kArmed;
        });
        const qmxsim::Hold *hold = qmxsim::named(h, name);
        if (!caught || !hold)
            return CtlReply::fail("nothing held by " + name + " after " + std::to_string(waitMs) + " ms");
        return CtlReply::ok(std::string(qmxsim::stateName(hold->state)) + " " + hold->caught + "\n");
    }
    // Keeps a misused verb from arming a hold: "wait a b c" has the five arguments of a hold and
    // would otherwise be taken for a method named WAIT.
    const bool verbMisused = verb == "wait" || verb == "release" || verb == "list" || verb == "clear";
    if (verbMisused || (args.size() != 4 && args.size() != 5))
        return CtlReply::fail("usage: redfish-hold METHOD PATTERN [BODY-TEXT] NAME | wait NAME [MS] | release NAME | "
                              "list | clear");
    qmxsim::Hold hold;
    hold.method = args[1];
    // Method and pattern get the same treatment as in redfish-fault, since matches() compares them
    // with the method as it stands and the lower-case path.
    for (char &c : hold.method)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    hold.pattern = qmxsim::lower(args[2]);
    while (hold.pattern.size() > 1 && hold.pattern.back() == '/')
        hold.pattern.pop_back();
    // The name is last either way: four arguments carry no body text, with five it stands before
    // the name.
    hold.bodyText = args.size() == 5 ? args[3] : std::string();
    hold.name = args.back();
    // Names must be unique, as a held request and the commands find their hold by name alone. A
    // hold already released still counts.
    if (qmxsim::named(h, hold.name))
        return CtlReply::fail("a hold named " + hold.name + " exists");
    h.holds.push_back(hold);
    return CtlReply::ok();
}
