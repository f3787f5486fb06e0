#pragma once
// Request and answer records of the simulated processor's Redfish service,
// and the helpers its parts share to build answers.

#include <json/json.h>
#include <string>
#include <utility>
#include <vector>

namespace qmxsim {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Where a request came from: the host channel (BLOB carriage), HTTPS on
// loopback, or a control command standing in for a client.
enum class RedfishOrigin { kChannel, kHttps, kControl };

struct HttpRequestText
{
    std::string method;
    std::string path;
    Headers headers;
    std::string body;
    RedfishOrigin origin = RedfishOrigin::kControl;

    // The value of the first header of that name (any case); "" when absent.
    std::string header(const char *name) const;
    bool hasHeader(const char *name) const;
    // The query's "$expand=." (also percent-encoded).
    bool expandAll() const;
};

struct Reply
{
    int status = 200;
    Headers headers;
    std::string body;
    std::string contentType = "application/json; charset=utf-8";
    // No answer at all: the channel sends no BLOB reply, HTTPS closes.
    bool dropped = false;
};

bool parseRequest(const std::string &text, HttpRequestText *request);
std::string formatReply(const Reply &reply);

bool parseJson(const std::string &text, Json::Value *value);
std::string compact(const Json::Value &value);

Reply jsonReply(int status, const Json::Value &body, const std::string &etag = std::string());
// The error body of the Redfish base registry: error.code, error.message and
// error.@Message.ExtendedInfo[0].MessageId.
Reply errorReply(int status, const std::string &messageId, const std::string &message);
Reply emptyReply(int status);

// The host clock plus seconds, as ISO 8601 UTC ("2024-05-01T10:20:30Z").
std::string isoTime(long offsetSeconds);

bool readWhole(const std::string &path, std::string *text);
// A JSON argument of a control command: inline text, or "@FILE".
bool jsonArgument(const std::string &argument, Json::Value *value, std::string *error);

} // namespace qmxsim
