#pragma once
// What the simulated processor's Redfish service keeps, shared by its parts
// (sessions and pages, providers, manager resources, update service, faults)
// and their control commands. Every use holds the mutex.

#include "ctl.h"
#include "redfishhttp.h"
#include "redfishstore.h"

#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qmxsim {

// Scripted whole answers, used before the tree is consulted.
struct Script
{
    enum Kind { kStatus, kRaw, kRedirect, kEcho } kind = kStatus;
    int status = 0;
    std::string text;     // raw answer, or the redirect's Location
    std::string pathKey;  // redirects only
    long remaining = 1;   // 0: for ever
};

// A fault for requests of one method (or "*") whose path matches a pattern.
struct Fault
{
    enum Kind { kStatus, kDelay, kDrop, kLose, kNonJson, kField, kMissing, kBody, kPrefix, kEmpty } kind = kStatus;
    std::string method;  // upper case, or "*"
    std::string pattern; // glob over the lower-case Redfish path without trailing "/"
    int status = 0;
    std::string text;    // the status's MessageId, or the body text or prefix
    long milliseconds = 0;
    std::string member;  // "A/B/C": nested members
    Json::Value value;
    long remaining = 1;  // 0: for ever
};

struct Service
{
    std::mutex mutex;
    RedfishStore store;
    std::deque<Script> scripts;
    std::vector<Fault> faults;
    std::deque<Json::Value> log;
    unsigned long logSequence = 0;
    std::set<std::string> channelTokens;
};

Service &redfishState();

// Saves the tree; the control reply says whether that worked.
CtlReply savedReply(Service &s, std::string text = {});

// The answer to a request text as the whole service gives it (faults, log,
// rules). Takes the mutex itself: never call it while holding it.
std::string answerRedfishAs(const std::string &request, RedfishOrigin origin, bool trusted);

} // namespace qmxsim
