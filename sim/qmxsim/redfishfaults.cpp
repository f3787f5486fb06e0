// Faults on demand for requests of one method and path pattern: an error
// status (with a MessageId of choice), a delay, a dropped request (never
// handled, never answered), a lost answer (handled, never answered), 200 with
// a body that is not JSON, a member of the answer's body set to another value
// or removed, the body replaced by a text or emptied, or text put before it.
// Every matching fault applies, so a status and a body change can combine.
#include "redfishrules.h"

#include <cctype>
#include <fnmatch.h>
#include <sstream>

namespace qmxsim {

namespace {

// The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
std::string lower(std::string text)
{
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The member at "A/B/C" of body, created when create is set; null when absent.
Json::Value *memberAt(Json::Value &body, const std::string &path, bool create, std::string *last)
{
    // Gives the parent of the named member, as setting and removing both work on the parent: for
    // "A/B/C" the object at A/B, with "C" in last.
    Json::Value *at = &body;
    std::istringstream parts(path);
    std::vector<std::string> names;
    for (std::string name; std::getline(parts, name, '/');)
        names.push_back(name);
    if (names.empty())
        return nullptr;
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        if (!at->isObject() || (!create && !at->isMember(names[i])))
            return nullptr;
        at = &(*at)[names[i]];
    }
    *last = names.back();
    return at->isObject() ? at : nullptr;
}

// Gives the same words that parseFault takes, for the list command.
const char *kindName(Fault::Kind kind)
{
    switch (kind) {
    case Fault::kStatus: return "status";
    case Fault::kDelay: return "delay";
    case Fault::kDrop: return "drop";
    case Fault::kLose: return "lose";
    case Fault::kNonJson: return "nonjson";
    case Fault::kField: return "field";
    case Fault::kMissing: return "missing";
    case Fault::kBody: return "body";
    case Fault::kPrefix: return "prefix";
    default: return "empty";
    }
}

// "METHOD PATTERN KIND [ARGS] COUNT" into a fault; "" or why not.
std::string parseFault(const CtlArgs &args, Fault *fault)
{
    // The command's own name is args[0], so the shortest form, "redfish-fault GET PATTERN drop 1",
    // has five.
    if (args.size() < 5)
        return "too few arguments";
    fault->method = args[1];
    // takeFaults compares methods exactly, so "get" has to become "GET"; "*" stays as it is.
    for (char &c : fault->method)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    // Brings the pattern into the form it is matched in: "/Redfish/V1/" becomes "/redfish/v1". A
    // lone "/" is kept.
    fault->pattern = lower(args[2]);
    while (fault->pattern.size() > 1 && fault->pattern.back() == '/')
        fault->pattern.pop_back();
    const std::string &kind = args[3];
    const size_t n = args.size();
    // The count is the last argument whatever the kind, so it is read first. Zero means the fault
    // is never used up.
    if (!ctlNumber(args[n - 1], 0, 1000000, &fault->remaining))
        return "bad count " + args[n - 1];
    long number = 0;
    // Six arguments are "status 503 1" after method and pattern; a seventh puts a MessageId before
    // the count. A wrong number of arguments for a kind falls through to the error at the end.
    if (kind == "status" && (n == 6 || n == 7) && ctlNumber(args[4], 100, 999, &number)) {
        fault->kind = Fault::kStatus;
        fault->status = int(number);
        fault->text = n == 7 ? args[5] : std::string();
    } else if ((kind == "body" || kind == "prefix") && n == 6) {
        fault->kind = kind == "body" ? Fault::kBody : Fault::kPrefix;
        fault->text = args[4];
    } else if (kind == "empty" && n == 5) {
        fault->kind = Fault::kEmpty;
    } else if (kind == "delay" && n == 6 && ctlNumber(args[4], 0, 3600000, &fault->milliseconds)) {
        fault->kind = Fault::kDelay;
    } else if ((kind == "drop" || kind == "lose" || kind == "nonjson") && n == 5) {
        fault->kind = kind == "drop" ? Fault::kDrop : kind == "lose" ? Fault::kLose : Fault::kNonJson;
    } else if (kind == "field" && n == 7) {
        fault->kind = Fault::kField;
        fault->member = args[4];
        // Parsed now, so bad JSON fails the command and not a later request.
        if (!parseJson(args[5], &fault->value))
            return "the value must be JSON text: " + args[5];
    } else if (kind == "missing" && n == 6) {
        fault->kind = Fault::kMissing;
        fault->member = args[4];
    } else {
        return "unknown fault " + kind + " or wrong arguments";
    }
    return std::string();
}

} // namespace

// Gives copies in the order the faults were armed, because a spent one is erased from the list
// here. It locks nothing itself: the caller must hold s.mutex, under which redfish-fault changes
// the same list.
std::vector<Fault> takeFaults(Service &s, const HttpRequestText &request)
{
    const std::string key = RedfishStore::key(request.path);
    // A pattern may also name the query ("*expand*"), to fail an expanded read alone.
    const size_t query = request.path.find('?');
    const std::string withQuery = query == std::string::npos ? std::string() : key + lower(request.path.substr(query));
    std::vector<Fault> taken;
    for (auto it = s.faults.begin(); it != s.faults.end();) {
        const bool matches = fnmatch(it->pattern.c_str(), key.c_str(), 0) == 0 ||
                             (!withQuery.empty() && fnmatch(it->pattern.c_str(), withQuery.c_str(), 0) == 0);
        if ((it->method != "*" && it->method != request.method) || !matches) {
            ++it;
            continue;
        }
        taken.push_back(*it);
        // A count of 2 goes to 1 on the first match and is erased on the second. A count of 0
        // fails the first test, is never lowered and so lasts until cleared.
        if (it->remaining > 0 && --it->remaining == 0)
            it = s.faults.erase(it);
        else
            ++it;
    }
    return taken;
}

// Changes the reply as it stands, so the order matters when several faults are applied to one
// reply. Status, delay and drop change nothing here.
void applyBodyFault(const Fault &fault, Reply &reply)
{
    if (fault.kind == Fault::kLose) {
        // The request has been handled by now; only its answer is marked as not to be sent.
        reply.dropped = true;
        return;
    }
    if (fault.kind == Fault::kNonJson) {
        // The status says success, so the client finds the trouble only when it parses the body.
        reply.status = 200;
        reply.headers.clear();
        reply.contentType = "text/html";
        reply.body = "<html><body>Service temporarily unavailable</body></html>";
        return;
    }
    if (fault.kind == Fault::kBody || fault.kind == Fault::kEmpty) {
        // Status and headers stay, which lets this combine with a status fault.
        reply.body = fault.kind == Fault::kBody ? fault.text : std::string();
        return;
    }
    if (fault.kind == Fault::kPrefix) {
        reply.body = fault.text + reply.body;
        return;
    }
    if (fault.kind != Fault::kField && fault.kind != Fault::kMissing)
        return;
    Json::Value body;
    // A body that is no JSON object has no members to change and stays as it was.
    if (!parseJson(reply.body, &body) || !body.isObject())
        return;
    std::string name;
    // Only a field fault may create members on the way; a missing fault whose path is absent
    // leaves the body untouched.
    Json::Value *parent = memberAt(body, fault.member, fault.kind == Fault::kField, &name);
    if (!parent)
        return;
    if (fault.kind == Fault::kField)
        (*parent)[name] = fault.value;
    else
        parent->removeMember(name);
    // The whole body is written anew, so its spacing may change along with the one member.
    reply.body = compact(body);
}

} // namespace qmxsim

using qmxsim::CtlReply;

QMXSIM_CTL(redfishFault, "redfish-fault",
           "METHOD|* PATTERN status N [MESSAGEID]|delay MS|drop|lose|nonjson|field A/B JSON|missing A/B|body TEXT|"
           "prefix TEXT|empty COUNT | list | clear  - faults for matching requests, all that match apply"
           " (PATTERN a glob over the lower-case Redfish path, or that path with its query; COUNT 0: for ever)")
{
    qmxsim::Service &s = qmxsim::redfishState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (args.size() == 2 && args[1] == "clear") {
        s.faults.clear();
        return CtlReply::ok();
    }
    if (args.size() == 2 && args[1] == "list") {
        std::string out;
        // The number shown is the uses left, with 0 for a fault without end.
        for (const qmxsim::Fault &f : s.faults)
            out += f.method + " " + f.pattern + " " + qmxsim::kindName(f.kind) + " " + std::to_string(f.remaining) + "\n";
        return CtlReply::ok(out);
    }
    // Built apart and appended only when the parse succeeds, so a bad command leaves no
    // half-filled fault in the list.
    qmxsim::Fault fault;
    const std::string why = qmxsim::parseFault(args, &fault);
    if (!why.empty())
        return CtlReply::fail(why + " (usage: redfish-fault METHOD PATTERN KIND [ARGS] COUNT | list | clear)");
    s.faults.push_back(fault);
    return CtlReply::ok();
}
