#pragma once
// The simulated processor's Redfish service: HTTP/1.1 request texts in,
// response texts out, over the resource tree of RedfishStore. Sessions are
// made by POST to the session collection and ended by DELETE; requests are
// authorised by a session's X-Auth-Token or by a channel session token, and
// in the Production security state requests over the host channel need
// neither. Every request is logged, and answers can be scripted or faulted
// through ctl.

#include "redfishhttp.h"

#include <string>

namespace qmxsim {

// Keeps the tree in DIRECTORY/redfish.json; loads what is there.
bool startRedfish(const std::string &stateDirectory, std::string *error);

// Answers one request text; "" means no answer at all (a dropped reply).
std::string answerRedfish(const std::string &request, RedfishOrigin origin = RedfishOrigin::kControl);

// Session tokens of secured channels, accepted as X-Auth-Token.
void redfishAcceptChannelToken(const std::string &token);
void redfishForgetChannelToken(const std::string &token);

} // namespace qmxsim
