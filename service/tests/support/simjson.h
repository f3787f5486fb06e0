#pragma once
// JSON as the service tests meet it: texts the simulator's control socket
// prints (its pages, its request log) and bodies the agent sent.
#include "support/qmxsim.h"

#include <json/json.h>

#include <string>
#include <vector>

namespace zuvtest {

// A text that is not JSON fails the test and gives null.
Json::Value parseJson(const std::string &text);
std::string compactJson(const Json::Value &value);
// The simulator's Redfish request log, oldest first, one object per request.
std::vector<Json::Value> requestLog(const QmxSim &sim);

} // namespace zuvtest
