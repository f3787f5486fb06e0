#include "redfishservice.h"

#include "blobstore.h"
#include "ctl.h"
#include "processor.h"
#include "redfishstore.h"

#include <cctype>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <openssl/rand.h>
#include <set>
#include <sstream>
#include <strings.h>
#include <utility>
#include <vector>

namespace qmxsim {

namespace {

constexpr char kSessions[] = "/redfish/v1/SessionService/Sessions";
constexpr size_t kLogLimit = 1000;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequestText
{
    std::string method;
    std::string path;
    Headers headers;
    std::string body;

    std::string header(const char *name) const
    {
        for (const auto &h : headers) {
            if (strcasecmp(h.first.c_str(), name) == 0)
                return h.second;
        }
        return std::string();
    }
};

struct Reply
{
    int status = 200;
    Headers headers;
    std::string body;
};

// Scripted answers, used before the tree is consulted.
struct Script
{
    enum Kind { kStatus, kRaw, kRedirect, kEcho } kind = kStatus;
    int status = 0;
    std::string text;     // raw answer, or the redirect's Location
    std::string pathKey;  // redirects only
    long remaining = 1;   // 0: for ever
};

struct Service
{
    std::mutex mutex;
    RedfishStore store;
    std::deque<Script> scripts;
    std::deque<Json::Value> log;
    std::set<std::string> channelTokens;
};

Service &service()
{
    static Service s;
    return s;
}

std::string trim(const std::string &text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

bool parseRequest(const std::string &text, HttpRequestText *request)
{
    const size_t lineEnd = text.find("\r\n");
    if (lineEnd == std::string::npos)
        return false;
    std::istringstream line(text.substr(0, lineEnd));
    std::string version;
    if (!(line >> request->method >> request->path >> version) || version != "HTTP/1.1")
        return false;
    size_t position = lineEnd + 2;
    for (;;) {
        const size_t end = text.find("\r\n", position);
        if (end == std::string::npos)
            return false;
        if (end == position)
            break;
        const std::string header = text.substr(position, end - position);
        const size_t colon = header.find(':');
        if (colon == std::string::npos)
            return false;
        request->headers.emplace_back(trim(header.substr(0, colon)), trim(header.substr(colon + 1)));
        position = end + 2;
    }
    request->body = text.substr(position + 2);
    const std::string length = request->header("Content-Length");
    if (!length.empty()) {
        char *end = nullptr;
        const unsigned long n = std::strtoul(length.c_str(), &end, 10);
        if (*end || n > request->body.size())
            return false;
        request->body.resize(n);
    }
    return true;
}

std::string reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 412: return "Precondition Failed";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

std::string compact(const Json::Value &value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

bool parseJson(const std::string &text, Json::Value *value)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string why;
    return reader->parse(text.data(), text.data() + text.size(), value, &why);
}

std::string formatReply(const Reply &reply)
{
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonOf(reply.status) + "\r\n";
    out += "OData-Version: 4.0\r\n";
    for (const auto &h : reply.headers)
        out += h.first + ": " + h.second + "\r\n";
    if (!reply.body.empty())
        out += "Content-Type: application/json; charset=utf-8\r\n";
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
    return out;
}

Reply jsonReply(int status, const Json::Value &body, const std::string &etag = std::string())
{
    Reply reply;
    reply.status = status;
    reply.body = compact(body);
    if (!etag.empty())
        reply.headers.emplace_back("ETag", etag);
    return reply;
}

// The error body of the Redfish base registry.
Reply errorReply(int status, const std::string &messageId, const std::string &message)
{
    Json::Value info(Json::objectValue);
    info["@odata.type"] = "#Message.v1_0_0.Message";
    info["MessageId"] = messageId;
    info["Message"] = message;
    Json::Value body(Json::objectValue);
    body["error"]["code"] = messageId;
    body["error"]["message"] = message;
    body["error"]["@Message.ExtendedInfo"].append(info);
    return jsonReply(status, body);
}

std::string randomToken()
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return std::string();
    std::string out;
    char hex[3];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

void logRequest(Service &s, const HttpRequestText &request)
{
    Json::Value entry(Json::objectValue);
    entry["method"] = request.method;
    entry["path"] = request.path;
    entry["headers"] = Json::Value(Json::arrayValue);
    for (const auto &h : request.headers) {
        Json::Value pair(Json::arrayValue);
        pair.append(h.first);
        pair.append(h.second);
        entry["headers"].append(pair);
    }
    entry["body"] = request.body;
    s.log.push_back(entry);
    if (s.log.size() > kLogLimit)
        s.log.pop_front();
}

// A scripted answer for this request, if one is due.
bool scripted(Service &s, const HttpRequestText &request, const std::string &requestText, std::string *answer)
{
    for (auto it = s.scripts.begin(); it != s.scripts.end(); ++it) {
        if (it->kind == Script::kRedirect && it->pathKey != RedfishStore::key(request.path))
            continue;
        if (it->kind == Script::kRaw) {
            *answer = it->text;
        } else if (it->kind == Script::kEcho) {
            *answer = requestText;
        } else if (it->kind == Script::kStatus) {
            *answer = formatReply(errorReply(it->status, "Base.1.0.GeneralError", "Scripted failure."));
        } else {
            Reply reply;
            reply.status = 308;
            reply.headers.emplace_back("Location", it->text);
            *answer = formatReply(reply);
        }
        if (it->remaining > 0 && --it->remaining == 0)
            s.scripts.erase(it);
        return true;
    }
    return false;
}

bool authorised(Service &s, const HttpRequestText &request)
{
    if (s.store.extra()["authOff"].asBool())
        return true;
    const std::string key = RedfishStore::key(request.path);
    if (request.method == "GET" && (key == "/redfish/v1" || key == "/redfish"))
        return true;
    if (request.method == "POST" && key == RedfishStore::key(kSessions))
        return true;
    const std::string token = request.header("X-Auth-Token");
    return !token.empty() && (s.store.extra()["sessions"].isMember(token) || s.channelTokens.count(token));
}

bool ifMatchFails(const HttpRequestText &request, const RedfishStore::Resource &resource)
{
    const std::string condition = request.header("If-Match");
    return !condition.empty() && condition != "*" && condition != resource.etag;
}

Reply login(Service &s, const Json::Value &body)
{
    const Json::Value &users = s.store.extra()["users"];
    if (!body.isObject() || !body["UserName"].isString() || !body["Password"].isString())
        return errorReply(400, "Base.1.0.PropertyMissing", "UserName and Password are required.");
    const std::string user = body["UserName"].asString();
    if (!users.isMember(user) || users[user].asString() != body["Password"].asString())
        return errorReply(401, "Base.1.0.NoValidSession", "Invalid user name or password.");
    const std::string token = randomToken();
    if (token.empty())
        return errorReply(500, "Base.1.0.InternalError", "No random token.");
    Json::Value session(Json::objectValue);
    session["@odata.type"] = "#Session.v1_0_0.Session";
    session["Name"] = "User Session";
    session["UserName"] = user;
    const std::string path = s.store.addMember(kSessions, session);
    s.store.extra()["sessions"][token] = path;
    Reply reply = jsonReply(201, s.store.find(path)->body, s.store.find(path)->etag);
    reply.headers.emplace_back("X-Auth-Token", token);
    reply.headers.emplace_back("Location", path + "/");
    return reply;
}

// Ends the sessions whose resource is gone.
void dropSession(Service &s, const std::string &path)
{
    Json::Value &sessions = s.store.extra()["sessions"];
    for (const std::string &token : sessions.getMemberNames()) {
        if (RedfishStore::key(sessions[token].asString()) == RedfishStore::key(path))
            sessions.removeMember(token);
    }
}

Reply handle(Service &s, const HttpRequestText &request)
{
    if (!authorised(s, request))
        return errorReply(401, "Base.1.0.NoValidSession", "No valid session was found.");
    const RedfishStore::Resource *resource = s.store.find(request.path);
    Json::Value body;
    const bool hasBody = !request.body.empty();
    if (hasBody && !parseJson(request.body, &body))
        return errorReply(400, "Base.1.0.MalformedJSON", "The request body is not valid JSON.");
    if (request.method == "POST") {
        if (RedfishStore::key(request.path) == RedfishStore::key(kSessions))
            return login(s, body);
        if (!resource)
            return errorReply(404, "Base.1.0.ResourceMissingAtURI", "No resource at " + request.path + ".");
        if (!body.isObject())
            return errorReply(400, "Base.1.0.MalformedJSON", "The request body must be a JSON object.");
        const std::string path = s.store.addMember(request.path, body);
        if (path.empty())
            return errorReply(405, "Base.1.0.ActionNotSupported", "Not a collection.");
        Reply reply = jsonReply(201, s.store.find(path)->body, s.store.find(path)->etag);
        reply.headers.emplace_back("Location", path + "/");
        return reply;
    }
    if (!resource)
        return errorReply(404, "Base.1.0.ResourceMissingAtURI", "No resource at " + request.path + ".");
    if (request.method == "GET")
        return jsonReply(200, resource->body, resource->etag);
    if (request.method == "DELETE") {
        const std::string path = resource->path;
        s.store.remove(path);
        dropSession(s, path);
        Reply reply;
        reply.status = 204;
        return reply;
    }
    if (request.method != "PUT" && request.method != "PATCH")
        return errorReply(405, "Base.1.0.ActionNotSupported", request.method + " is not supported.");
    if (!body.isObject())
        return errorReply(400, "Base.1.0.MalformedJSON", "The request body must be a JSON object.");
    if (ifMatchFails(request, *resource))
        return errorReply(412, "Base.1.0.PreconditionFailed", "The ETag does not match.");
    if (request.method == "PUT") {
        if (resource->body.isMember("@odata.id"))
            body["@odata.id"] = resource->body["@odata.id"];
        resource = &s.store.put(resource->path, body);
    } else {
        resource = s.store.patch(resource->path, body);
    }
    return jsonReply(200, resource->body, resource->etag);
}

bool isChange(const std::string &method)
{
    return method != "GET";
}

CtlReply saved(Service &s, std::string text = {})
{
    std::string error;
    if (!s.store.save(&error))
        return CtlReply::fail(error);
    return CtlReply::ok(std::move(text));
}

bool readWhole(const std::string &path, std::string *text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream buffer;
    buffer << in.rdbuf();
    *text = buffer.str();
    return true;
}

// Answers a scripted "reply KIND" names.
bool rawKind(const std::string &kind, std::string *text)
{
    static const std::pair<const char *, const char *> kKinds[] = {
        {"http10", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n{}"},
        {"nocolon", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nA header line without a colon\r\n\r\n{}"},
        {"noheaders", "HTTP/1.1 200 OK\r\n\r\n{}"},
        {"badstatus", "HTTP/1.1 2x0 OK\r\nContent-Length: 2\r\n\r\n{}"},
        {"garbage", "garbage\r\n\r\n"},
    };
    for (const auto &k : kKinds) {
        if (kind == k.first) {
            *text = k.second;
            return true;
        }
    }
    return false;
}

} // namespace

bool startRedfish(const std::string &stateDirectory, std::string *error)
{
    setHttpHandler(answerRedfish);
    Service &s = service();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.store.setFile(stateDirectory.empty() ? std::string() : stateDirectory + "/redfish.json", error);
}

std::string answerRedfish(const std::string &text)
{
    Service &s = service();
    std::lock_guard<std::mutex> lock(s.mutex);
    HttpRequestText request;
    if (!parseRequest(text, &request))
        return formatReply(errorReply(400, "Base.1.0.GeneralError", "Malformed HTTP/1.1 request."));
    logRequest(s, request);
    std::string answer;
    if (scripted(s, request, text, &answer))
        return answer;
    const Reply reply = handle(s, request);
    if (isChange(request.method) && reply.status < 300) {
        std::string error;
        if (!s.store.save(&error))
            std::fprintf(stderr, "qmxsim: redfish: %s\n", error.c_str());
    }
    return formatReply(reply);
}

void redfishAcceptChannelToken(const std::string &token)
{
    std::lock_guard<std::mutex> lock(service().mutex);
    service().channelTokens.insert(token);
}

void redfishForgetChannelToken(const std::string &token)
{
    std::lock_guard<std::mutex> lock(service().mutex);
    service().channelTokens.erase(token);
}

} // namespace qmxsim

using qmxsim::CtlReply;

// The host's probe that the channel reaches a processor with a REST service.
QMXSIM_SERVICE(getFenloxInfo, 0, 292)
{
    return ::qmxsim::makeReply(request, 24);
}

QMXSIM_CTL(redfishRequest, "redfish-request", "IN OUT  - answer the request text in file IN into file OUT")
{
    std::string request;
    if (args.size() != 3 || !qmxsim::readWhole(args[1], &request))
        return CtlReply::fail("usage: redfish-request IN OUT");
    const std::string answer = qmxsim::answerRedfish(request);
    std::ofstream out(args[2], std::ios::binary | std::ios::trunc);
    if (!(out << answer) || !out.flush())
        return CtlReply::fail("cannot write " + args[2]);
    return CtlReply::ok();
}

QMXSIM_CTL(redfishSeed, "redfish-seed", "FILE [replace]  - add (or replace all with) {path: body} resources")
{
    std::string text;
    Json::Value resources;
    if (args.size() < 2 || args.size() > 3 || !qmxsim::readWhole(args[1], &text) ||
        (args.size() == 3 && args[2] != "replace"))
        return CtlReply::fail("usage: redfish-seed FILE [replace]");
    if (!qmxsim::parseJson(text, &resources))
        return CtlReply::fail(args[1] + ": invalid JSON");
    qmxsim::Service &s = qmxsim::service();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string error;
    if (!s.store.seed(resources, args.size() == 3, &error))
        return CtlReply::fail(error);
    return qmxsim::saved(s);
}

QMXSIM_CTL(redfishDump, "redfish-dump", "[PATH]  - the tree as {path: body}, or one resource's body and ETag")
{
    qmxsim::Service &s = qmxsim::service();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (args.size() == 1)
        return CtlReply::ok(qmxsim::compact(s.store.dump()) + "\n");
    const qmxsim::RedfishStore::Resource *resource = s.store.find(args[1]);
    if (!resource)
        return CtlReply::fail("no resource " + args[1]);
    return CtlReply::ok(resource->etag + "\n" + qmxsim::compact(resource->body) + "\n");
}

QMXSIM_CTL(redfishUser, "redfish-user", "NAME [PASSWORD]  - add or change a user; without a password remove it")
{
    if (args.size() < 2 || args.size() > 3 || args[1].empty())
        return CtlReply::fail("usage: redfish-user NAME [PASSWORD]");
    qmxsim::Service &s = qmxsim::service();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (args.size() == 3)
        s.store.extra()["users"][args[1]] = args[2];
    else
        s.store.extra()["users"].removeMember(args[1]);
    return qmxsim::saved(s);
}

QMXSIM_CTL(redfishAuth, "redfish-auth", "on|off  - whether requests need a session")
{
    if (args.size() != 2 || (args[1] != "on" && args[1] != "off"))
        return CtlReply::fail("usage: redfish-auth on|off");
    qmxsim::Service &s = qmxsim::service();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.store.extra()["authOff"] = args[1] == "off";
    return qmxsim::saved(s);
}

QMXSIM_CTL(redfishChannelToken, "redfish-channel-token", "add|remove TOKEN  - a channel session token")
{
    if (args.size() != 3 || (args[1] != "add" && args[1] != "remove"))
        return CtlReply::fail("usage: redfish-channel-token add|remove TOKEN");
    if (args[1] == "add")
        qmxsim::redfishAcceptChannelToken(args[2]);
    else
        qmxsim::redfishForgetChannelToken(args[2]);
    return CtlReply::ok();
}

QMXSIM_CTL(redfishScript, "redfish-script",
           "status N COUNT | reply KIND|@FILE COUNT | redirect PATH LOCATION COUNT | echo COUNT | clear"
           "  - scripted answers (COUNT 0: for ever; KIND http10, nocolon, noheaders, badstatus, garbage;"
           " echo answers with the request text itself)")
{
    qmxsim::Script script;
    long number = 0;
    const size_t n = args.size();
    if (n == 2 && args[1] == "clear") {
        std::lock_guard<std::mutex> lock(qmxsim::service().mutex);
        qmxsim::service().scripts.clear();
        return CtlReply::ok();
    }
    if (n == 4 && args[1] == "status" && qmxsim::ctlNumber(args[2], 100, 999, &number) &&
        qmxsim::ctlNumber(args[3], 0, 1000000, &script.remaining)) {
        script.status = int(number);
    } else if (n == 4 && args[1] == "reply" && qmxsim::ctlNumber(args[3], 0, 1000000, &script.remaining) &&
               (args[2][0] == '@' ? qmxsim::readWhole(args[2].substr(1), &script.text)
                                  : qmxsim::rawKind(args[2], &script.text))) {
        script.kind = qmxsim::Script::kRaw;
    } else if (n == 3 && args[1] == "echo" && qmxsim::ctlNumber(args[2], 0, 1000000, &script.remaining)) {
        script.kind = qmxsim::Script::kEcho;
    } else if (n == 5 && args[1] == "redirect" && qmxsim::ctlNumber(args[4], 0, 1000000, &script.remaining)) {
        script.kind = qmxsim::Script::kRedirect;
        script.pathKey = qmxsim::RedfishStore::key(args[2]);
        script.text = args[3];
    } else {
        return CtlReply::fail("usage: redfish-script status N COUNT | reply KIND|@FILE COUNT | "
                              "redirect PATH LOCATION COUNT | echo COUNT | clear");
    }
    std::lock_guard<std::mutex> lock(qmxsim::service().mutex);
    qmxsim::service().scripts.push_back(script);
    return CtlReply::ok();
}

QMXSIM_CTL(redfishLog, "redfish-log", "[clear]  - requests seen, one JSON object a line (method, path, headers, body)")
{
    qmxsim::Service &s = qmxsim::service();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (args.size() == 2 && args[1] == "clear") {
        s.log.clear();
        return CtlReply::ok();
    }
    std::string out;
    for (const Json::Value &entry : s.log)
        out += qmxsim::compact(entry) + "\n";
    return CtlReply::ok(out);
}

QMXSIM_CTL(redfishReset, "redfish-reset", " - the default tree, no users, sessions, scripts or log")
{
    qmxsim::Service &s = qmxsim::service();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.store.reset();
    s.scripts.clear();
    s.log.clear();
    s.channelTokens.clear();
    return qmxsim::saved(s);
}
