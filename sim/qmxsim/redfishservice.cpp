/*
 * Plays a management processor's REST service: it takes the text of an HTTP request and returns
 * the text of the answer. A request is parsed, decompressed, held if need be, logged, matched
 * against scripts and faults, and then dispatched by method to handlers that read or change a tree
 * of JSON resources. Tree, log, scripts, faults and tokens sit in one shared Service behind one
 * mutex; the helpers that are handed the Service do not lock it, so their caller must hold the
 * mutex. The control commands at the end change the same state under the same mutex, and those
 * that alter the stored tree or its settings save it before they report success.
 */
#include "redfishservice.h"

#include "blobstore.h"
#include "ctl.h"
#include "processor.h"
#include "redfishholds.h"
#include "redfishpresets.h"
#include "redfishrules.h"
#include "redfishstate.h"
#include "redfishstore.h"
#include "repository.h"

#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <openssl/rand.h>
#include <strings.h>
#include <thread>
#include <utility>
#include <zlib.h>

namespace qmxsim {

namespace {

constexpr char kSessions[] = "/redfish/v1/SessionService/Sessions";
// Once the log is longer than this its oldest entry goes; sequence numbers keep rising, so a log
// that starts above 1 shows that entries were dropped or cleared.
constexpr size_t kLogLimit = 10000;
// 32 MiB (33,554,432 bytes). gunzip() tests it after appending a chunk of at most 16 KiB, so the
// output can pass the limit by one chunk before it stops.
constexpr size_t kMaxInflated = 32u << 20;
// The Production security state: the host channel is trusted without a session.
constexpr uint8_t kProductionState = 3;

// Gives 16 random bytes as 32 lower-case hex digits. An empty string means the generator failed,
// and callers must test for it before they use the token.
std::string randomToken()
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return std::string();
    std::string out;
    // Two digits and the NUL that snprintf adds.
    char hex[3];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

// The names show up as "via" in the request log; whatever came by neither the channel nor HTTPS is
// logged as "control".
const char *originName(RedfishOrigin origin)
{
    switch (origin) {
    case RedfishOrigin::kChannel: return "channel";
    case RedfishOrigin::kHttps: return "https";
    default: return "control";
    }
}

// Text that jq can read: valid UTF-8 without NUL bytes.
bool printable(const std::string &text)
{
    // The index moves by whole characters, so a pass starts at a lead byte. A continuation byte or
    // a NUL found there matches none of the ranges, keeps length 0 and fails the text. For example
    // C3 A9 passes: C3 >> 5 is 6, which gives length 2, and A9 >> 6 is 2.
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        if (c >= 0x01 && c < 0x80)
            length = 1;
        else if ((c >> 5) == 0x6)
            length = 2;
        else if ((c >> 4) == 0xE)
            length = 3;
        else if ((c >> 3) == 0x1E)
            length = 4;
        // The second test catches a character cut off by the end of the text, before the loop
        // below would read past it.
        if (length == 0 || i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2)
                return false;
        }
        i += length;
    }
    return true;
}

// Writes to these paths are spared the provider-id header in handle(), even while that header is
// required elsewhere.
bool isSessionPath(const std::string &key)
{
    return RedfishStore::isBelow(key, RedfishStore::key(kSessions));
}

// Inflates a gzip body; false when it is not whole, valid gzip.
bool gunzip(const std::string &in, std::string *out)
{
    z_stream z{};
    // 15 is zlib's largest window (32 KiB); adding 16 makes it expect a gzip header and trailer,
    // so a plain zlib stream is refused.
    if (inflateInit2(&z, 15 + 16) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    z.avail_in = uInt(in.size());
    char buffer[16384];
    int status = Z_OK;
    out->clear();
    // Each pass offers inflate() the whole buffer again. Z_OK means there may be more to come;
    // every other status ends the loop, and the code below it decides whether that end was a good
    // one.
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        // What zlib left unused in the buffer is avail_out, so the difference is what this pass
        // produced.
        out->append(buffer, sizeof buffer - z.avail_out);
        // The two statuses set here are borrowed to leave the loop through its condition, so that
        // inflateEnd() still runs. An oversized body fails even if its stream has just ended.
        // Input that is used up while the buffer is exactly full is not yet an error: zlib may
        // hold more output, so one more pass is made.
        if (out->size() > kMaxInflated)
            status = Z_MEM_ERROR;
        else if (status == Z_OK && z.avail_in == 0 && z.avail_out != 0)
            status = Z_DATA_ERROR; // input ended inside the stream
    }
    // Bytes after the end of the gzip stream count as a failure too, so two gzip streams joined
    // together are refused.
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole;
}

// Writes the request down before it is answered; finish() later adds the status to this entry,
// which it finds by "seq". The caller passes the decompressed body, or the raw bytes when they
// could not be decoded.
void logRequest(Service &s, const HttpRequestText &request, const std::string &body, const std::string &encoding)
{
    Json::Value entry(Json::objectValue);
    entry["seq"] = Json::UInt64(++s.logSequence);
    entry["via"] = originName(request.origin);
    entry["method"] = request.method;
    entry["path"] = request.path;
    entry["headers"] = Json::Value(Json::arrayValue);
    // Headers are kept as an array of pairs rather than an object, so their order and any repeated
    // names survive.
    for (const auto &h : request.headers) {
        Json::Value pair(Json::arrayValue);
        pair.append(h.first);
        pair.append(h.second);
        entry["headers"].append(pair);
    }
    if (!encoding.empty())
        entry["encoding"] = encoding;
    Json::Value parsed;
    if (!body.empty() && parseJson(body, &parsed)) {
        // The password of a login stays out of the log.
        const bool secret = parsed.isObject() && parsed.isMember("Password");
        if (secret)
            parsed["Password"] = "********";
        entry["json"] = parsed;
        // The text form would still show the password, so for a login it is rebuilt from the
        // masked JSON. Other bodies are logged exactly as they came.
        entry["body"] = secret ? compact(parsed) : body;
    } else {
        // A log line has to stay readable as JSON text, so a binary body of 57 bytes is logged as
        // "(57 bytes that are not text)".
        entry["body"] = printable(body) ? body : "(" + std::to_string(body.size()) + " bytes that are not text)";
    }
    // The new entry goes to the back and trimming takes from the front, which finish() relies on
    // when it looks for its entry at the back.
    s.log.push_back(entry);
    if (s.log.size() > kLogLimit)
        s.log.pop_front();
}

// A scripted answer for this request, if one is due.
bool scripted(Service &s, const HttpRequestText &request, const std::string &requestText, std::string *answer)
{
    // Scripts are tried in the order they were added and the first that fits answers. A redirect
    // fits only its own path and is passed over otherwise; the other kinds fit whatever request
    // comes next.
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
            // 308 asks the client to repeat the same method and body at the new place, unlike 302,
            // after which many clients switch to GET.
            Reply reply;
            reply.status = 308;
            reply.headers.emplace_back("Location", it->text);
            *answer = formatReply(reply);
        }
        // A script added with count 0 fails the first test and so stays for ever; one added with 1
        // drops to 0 here and is removed. The erase invalidates the iterator, which is why the
        // function returns at once.
        if (it->remaining > 0 && --it->remaining == 0)
            s.scripts.erase(it);
        return true;
    }
    return false;
}

// Tokens come from two places: logins, kept with the stored tree as token to session path, and
// channel tokens, kept in memory in the Service. Before the first login "sessions" may be null,
// which has no members and so matches nothing.
bool tokenValid(Service &s, const std::string &token)
{
    return s.store.extra()["sessions"].isMember(token) || s.channelTokens.count(token);
}

// Decides whether a request may go on; the order of the tests matters. A token that is sent
// settles the matter, so a stale one is refused even for the service root or in a state where the
// channel needs no session.
bool authorised(Service &s, const HttpRequestText &request, bool trusted)
{
    if (trusted || s.store.extra()["authOff"].asBool())
        return true;
    const std::string token = request.header("X-Auth-Token");
    if (!token.empty())
        return tokenValid(s, token);
    // Without a token, the two root pages can still be read and a login can still be posted; a
    // client could not start otherwise.
    const std::string key = RedfishStore::key(request.path);
    if (request.method == "GET" && (key == "/redfish/v1" || key == "/redfish"))
        return true;
    if (request.method == "POST" && key == RedfishStore::key(kSessions))
        return true;
    return request.origin == RedfishOrigin::kChannel && facts().securityState == kProductionState;
}

// The tag inside an ETag text, without a weak prefix and quotes.
std::string opaqueTag(std::string text)
{
    // W/"5", "5" and 5 all come down to 5, so tags compare equal whichever form the client was
    // given.
    if (text.compare(0, 2, "W/") == 0)
        text.erase(0, 2);
    // The length test keeps a lone quote from being taken for both the opening and the closing
    // one.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    return text;
}

// A client may send back the tag in any of the forms it was given.
bool ifMatchFails(const HttpRequestText &request, const RedfishStore::Resource &resource)
{
    // No If-Match means no condition, and "*" accepts whatever tag the page has now.
    const std::string condition = request.header("If-Match");
    return !condition.empty() && condition != "*" && opaqueTag(condition) != opaqueTag(resource.etag);
}

// The ETag header as the processor is set to write it: weak (W/"n", the
// default), strong ("n") or bare (n).
void applyEtagForm(Service &s, Reply &reply)
{
    // Only the header is rewritten here; the store keeps its own form of the tag. Changing the
    // setting between a read and a write therefore does no harm, as ifMatchFails() strips both
    // sides. With no setting the header goes out as the store wrote it.
    const std::string form = s.store.extra()["etagForm"].asString();
    if (form.empty() || form == "weak")
        return;
    for (auto &h : reply.headers) {
        if (h.first == "ETag")
            h.second = form == "strong" ? "\"" + opaqueTag(h.second) + "\"" : opaqueTag(h.second);
    }
}

// Checks the credentials, adds a session resource and ties a new token to its path. That link lets
// a DELETE of the session resource end the token as well, through dropSession().
Reply login(Service &s, const Json::Value &body)
{
    const Json::Value &users = s.store.extra()["users"];
    // A POST without a body arrives here as JSON null, so the object test has to come before the
    // members are looked at.
    if (!body.isObject() || !body["UserName"].isString() || !body["Password"].isString())
        return errorReply(400, "Base.1.0.PropertyMissing", "UserName and Password are required.");
    const std::string user = body["UserName"].asString();
    // An unknown user and a wrong password get the same answer. With no users set up, every login
    // ends here.
    if (!users.isMember(user) || users[user].asString() != body["Password"].asString())
        return errorReply(401, "Base.1.0.NoValidSession", "Invalid user name or password.");
    const std::string token = randomToken();
    // Tested before addMember(), so a failure leaves no session resource without a token.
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
    // dropSession() runs after every DELETE that found a resource; a path that belongs to no
    // session simply matches nothing. Paths are compared by key, and getMemberNames() returns its
    // own list, so removing a member does not disturb the loop.
    Json::Value &sessions = s.store.extra()["sessions"];
    for (const std::string &token : sessions.getMemberNames()) {
        if (RedfishStore::key(sessions[token].asString()) == RedfishStore::key(path))
            sessions.removeMember(token);
    }
}

// Ends both kinds of token first and then removes the session resources. Channel tokens go too, so
// a channel client has to have its token added again.
void expireSessions(Service &s)
{
    s.store.extra()["sessions"] = Json::Value(Json::objectValue);
    s.channelTokens.clear();
    const RedfishStore::Resource *collection = s.store.find(kSessions);
    // The member list is copied because removing a session may change the collection it was taken
    // from.
    const Json::Value members = collection ? collection->body["Members"] : Json::Value(Json::arrayValue);
    for (const Json::Value &member : members)
        s.store.remove(member.get("@odata.id", "").asString());
}

// The body as the processor reads it: decompressed, when it came compressed.
bool decodeBody(const HttpRequestText &request, std::string *body, std::string *encoding, Reply *refusal)
{
    *encoding = request.header("Content-Encoding");
    // "identity" is treated like a missing header: the name is cleared, so the page is later
    // recorded as having come uncompressed.
    if (encoding->empty() || strcasecmp(encoding->c_str(), "identity") == 0) {
        encoding->clear();
        *body = request.body;
        return true;
    }
    // The comparison ignores case, so "GZIP" is accepted too and is recorded in lower case.
    if (strcasecmp(encoding->c_str(), "gzip") != 0) {
        *refusal = errorReply(415, "Base.1.0.UnsupportedMediaType", "Content-Encoding " + *encoding + " is not supported.");
        return false;
    }
    *encoding = "gzip";
    // The refusal is only prepared here. The caller logs the request and lets scripts and faults
    // have their turn before it is sent.
    if (!gunzip(request.body, body)) {
        *refusal = errorReply(400, "Base.1.0.MalformedJSON", "The gzip-compressed body cannot be decompressed.");
        return false;
    }
    return true;
}

// Used for two decisions: whether handle() may ask for the provider-id header, and whether
// finish() saves the store after a success.
bool isWrite(const std::string &method)
{
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// Puts the members' full bodies in place of their links, one level deep: links inside those bodies
// stay links. A body without a "Members" array comes back unchanged.
Json::Value expanded(Service &s, const Json::Value &body)
{
    Json::Value out = body;
    if (!body["Members"].isArray())
        return out;
    out["Members"] = Json::Value(Json::arrayValue);
    for (const Json::Value &link : body["Members"]) {
        const std::string path = link.get("@odata.id", "").asString();
        const RedfishStore::Resource *member = s.store.find(path);
        // A link whose resource does not exist is kept as it is, so the list has as many entries
        // as before.
        if (!member) {
            out["Members"].append(link);
            continue;
        }
        Json::Value full = member->body;
        // Members need the values computed at read time as well, just as if they had been read one
        // by one.
        decorateResource(s.store, RedfishStore::key(path), full);
        out["Members"].append(full);
    }
    return out;
}

// The legacy view: collections list their members as links.Member[].href,
// every resource links to itself with links.self.href.
Json::Value legacyView(const std::string &path, const Json::Value &body)
{
    Json::Value out = body;
    // Indexing creates the objects that are missing on the way, and other entries under "links"
    // are kept.
    out["links"]["self"]["href"] = RedfishStore::toLegacy(path);
    if (!body["Members"].isArray())
        return out;
    Json::Value members(Json::arrayValue);
    Json::Value items(Json::arrayValue);
    for (const Json::Value &member : body["Members"]) {
        Json::Value link(Json::objectValue);
        link["href"] = RedfishStore::toLegacy(member.get("@odata.id", "").asString());
        members.append(link);
        // A plain link holds nothing but its "@odata.id" and has size 1; a larger one was expanded
        // before and is also listed in full. Two expanded members give Total 2 and two Items, two
        // plain links give Total 2 and no "Items".
        if (member.size() > 1)
            items.append(member);
    }
    out.removeMember("Members");
    out.removeMember("Members@odata.count");
    out["links"]["Member"] = members;
    out["Total"] = Json::UInt(members.size());
    if (!items.empty())
        out["Items"] = items;
    return out;
}

// Builds the answer that shows a resource. It works on a copy, so computed values, expanded
// members and the legacy form do not get into the store.
Reply resourceReply(Service &s, const HttpRequestText &request, const RedfishStore::Resource &resource, int status = 200)
{
    Json::Value body = resource.body;
    decorateResource(s.store, RedfishStore::key(resource.path), body);
    // Expansion has to come before the legacy view, which takes "Members" apart and removes it.
    if (request.method == "GET" && request.expandAll())
        body = expanded(s, body);
    if (RedfishStore::isLegacy(request.path))
        body = legacyView(resource.path, body);
    return jsonReply(status, body, resource.etag);
}

// Logins and provider registrations have rules of their own and are picked out first; other POSTs
// add a member to an existing collection.
Reply handlePost(Service &s, const HttpRequestText &request, const std::string &key, const Json::Value &body)
{
    if (key == RedfishStore::key(kSessions))
        return login(s, body);
    if (key == providersKey())
        return registerProvider(s.store, request, body);
    if (!s.store.find(request.path))
        return errorReply(404, "Base.1.0.ResourceMissingAtURI", "No resource at " + request.path + ".");
    // An empty body was left as JSON null by handle() and is refused here.
    if (!body.isObject())
        return errorReply(400, "Base.1.0.MalformedJSON", "The request body must be a JSON object.");
    // An empty path is how the store says that the target takes no members.
    const std::string path = s.store.addMember(request.path, body);
    if (path.empty())
        return errorReply(405, "Base.1.0.ActionNotSupported", "Not a collection.");
    // The answer shows the new member, not the collection that was posted to. For a legacy request
    // finish() rewrites the Location added below.
    Reply reply = resourceReply(s, request, *s.store.find(path), 201);
    reply.headers.emplace_back("Location", path + "/");
    return reply;
}

Reply handleDelete(Service &s, const std::string &key, const RedfishStore::Resource &resource)
{
    // Copied first, because the resource reference does not outlive the removal below, and the
    // path is needed once more for the sessions.
    const std::string path = resource.path;
    // Deleting a provider takes the pages below its resources with it, which a plain remove() of
    // the one path would not be asked to do.
    if (isProviderMember(s.store, key))
        removeProvider(s.store, key);
    else
        s.store.remove(path);
    dropSession(s, path);
    if (deleteAnswerStatus(s.store) == 200) {
        Json::Value message(Json::objectValue);
        message["Messages"][0]["MessageID"] = "Base.1.0.Success";
        return jsonReply(200, message);
    }
    return emptyReply(204);
}

// Carries out PUT and PATCH: PUT replaces the page, PATCH merges into it, and either may create
// one in certain places. The request is checked first, then a missing page is created, and from
// there old and new pages take the same steps.
Reply handleWrite(Service &s, const HttpRequestText &request, const std::string &key, const Json::Value &body,
                  const std::string &encoding)
{
    if (!body.isObject())
        return errorReply(400, "Base.1.0.MalformedJSON", "The request body must be a JSON object.");
    const RedfishStore::Resource *resource = s.store.find(request.path);
    if (!resource) {
        // PUT follows the wider rule of creatable(); PATCH creates a page only where branchOf()
        // answers kRegistered.
        const bool created = request.method == "PUT" ? creatable(s.store, key)
                                                     : branchOf(s.store, key) == Branch::kRegistered;
        if (!created)
            return errorReply(404, "Base.1.0.ResourceMissingAtURI", "No resource at " + request.path + ".");
        // A page that does not exist has no tag to match, so a specific tag fails, while "*" or no
        // condition lets the creation go on.
        if (request.header("If-Match").size() > 0 && request.header("If-Match") != "*")
            return errorReply(412, "Base.1.0.PreconditionFailed", "The ETag does not match.");
        // The page starts out empty or with just its "@odata.id", and the client's members come in
        // through the common steps below. Whether the id is there matters for PUT, which carries
        // it over only from a page that has one.
        Json::Value fresh(Json::objectValue);
        if (!s.store.extra()["bareCreatedPages"].asBool())
            fresh["@odata.id"] = RedfishStore::canonical(request.path) + "/";
        resource = &s.store.put(request.path, fresh);
    } else if (ifMatchFails(request, *resource)) {
        return errorReply(412, "Base.1.0.PreconditionFailed", "The ETag does not match.");
    }
    // The path is copied so that the page can be looked up again after the store has changed it.
    const std::string path = resource->path;
    // A registered resource's type is the service's: what a client sends
    // for it is ignored, as for the page's own "@odata.id".
    const std::string type = registeredType(s.store, key);
    // Only this copy is edited; the task queue record and the virtual-media rule get the body as
    // it was sent.
    Json::Value changes = body;
    if (!type.empty())
        changes.removeMember("@odata.type");
    if (request.method == "PATCH") {
        // Virtual media have their own handling, so nothing is merged here for them. A 200 from it
        // is answered with the page as it now stands, other results go back unchanged.
        if (std::optional<Reply> media = patchVirtualMedia(s.store, key, body))
            return media->status == 200 ? resourceReply(s, request, *s.store.find(path)) : *media;
        s.store.patch(path, changes);
        if (isTaskQueueItem(key))
            recordTaskPatch(s.store, path, body);
    } else {
        // PUT would drop whatever the client left out, so the page's own id, and the type of a
        // registered resource, are copied from the old page into the new body before it is stored.
        if (resource->body.isMember("@odata.id"))
            changes["@odata.id"] = resource->body["@odata.id"];
        if (!type.empty() && resource->body["@odata.type"].isString())
            changes["@odata.type"] = resource->body["@odata.type"];
        s.store.put(path, changes);
    }
    // Looked up afresh, since the store has just rewritten the page and an earlier pointer should
    // not be relied on.
    RedfishStore::Resource *written = s.store.findMutable(path);
    // Fills in the type when the page has none yet, as on its first write: the client's value was
    // taken out above, and the registered one takes its place.
    if (!type.empty() && !written->body["@odata.type"].isString())
        written->body["@odata.type"] = type;
    written->encoding = encoding;
    // The size is that of the compressed body as it arrived; 0 stands for a body that came
    // uncompressed.
    written->receivedBytes = encoding.empty() ? 0 : request.body.size();
    return resourceReply(s, request, *written);
}

// How the processor answers a write it has taken ("redfish-write-answer"):
// with the page as it now stands (the default), with a success message and
// no ETag, with "204 No Content", or with 200 and no body. The write is
// stored either way; a login's answer carries its token and stays as it is.
Reply writeAnswer(Service &s, const HttpRequestText &request, Reply reply)
{
    const std::string form = s.store.extra()["writeAnswer"].asString();
    // DELETE is missing on purpose from this list: its answer follows deleteAnswerStatus().
    const bool write = request.method == "PATCH" || request.method == "PUT" || request.method == "POST";
    if (form.empty() || form == "page" || !write || reply.status < 200 || reply.status > 299 ||
        (request.method == "POST" && RedfishStore::key(request.path) == RedfishStore::key(kSessions)))
        return reply;
    // The answer is built anew and takes over Location alone, which is how the ETag is lost. A
    // client then has to read the page again to learn its new tag.
    Reply answer;
    if (form == "message") {
        Json::Value body(Json::objectValue);
        body["error"]["code"] = "Base.1.0.Success";
        body["error"]["message"] = "Successfully Completed Request";
        body["error"]["@Message.ExtendedInfo"][0]["MessageId"] = "Base.1.0.Success";
        answer = jsonReply(200, body);
    } else {
        // "204" needs no test of its own: whatever is neither "message" nor "200-empty" ends up as
        // 204.
        answer = emptyReply(form == "200-empty" ? 200 : 204);
    }
    for (const auto &h : reply.headers) {
        if (h.first == "Location")
            answer.headers.push_back(h);
    }
    return answer;
}

// A component repository file by its ComponentUri ("/fwrepo/NAME").
Reply componentFile(const std::string &path)
{
    const size_t prefix = std::strlen("/fwrepo/");
    // The prefix is 8 characters long and "/fwrepo" has only 7; substr() would throw for it, so a
    // path that short gives an empty name and a 404.
    const std::string name = path.size() > prefix ? path.substr(prefix) : std::string();
    std::string bytes;
    const std::string directory = repositoryDirectory();
    // The name has to be a single path component, so the file is looked up directly in the
    // repository directory. No directory and an unreadable file give the same 404.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos || directory.empty() ||
        !readWhole(directory + "/" + name, &bytes))
        return errorReply(404, "Base.1.0.ResourceMissingAtURI", "No component file " + name + ".");
    Reply reply;
    reply.body = bytes;
    reply.contentType = "application/octet-stream";
    return reply;
}

// Checks the session, then the provider header, then the JSON, and only then looks at the method,
// so a request with several faults is answered for the first in that order.
Reply handle(Service &s, const HttpRequestText &request, bool trusted, const std::string &body,
             const std::string &encoding)
{
    if (!authorised(s, request, trusted))
        return errorReply(401, "Base.1.0.NoValidSession", "No valid session was found.");
    const std::string key = RedfishStore::key(request.path);
    if (isWrite(request.method) && !isSessionPath(key) && providerIdRequired(s.store) &&
        request.header("X-KRTL-VSQ-PROVIDER-ID").empty())
        return errorReply(403, "Base.1.0.InsufficientPrivilege", "A store write needs the provider-id header.");
    // With no body this stays null; the handlers that need an object test for that themselves.
    Json::Value json;
    if (!body.empty() && !parseJson(body, &json))
        return errorReply(400, "Base.1.0.MalformedJSON", "The request body is not valid JSON.");
    if (request.method == "POST")
        return handlePost(s, request, key, json);
    const RedfishStore::Resource *resource = s.store.find(request.path);
    // Component files come from the disk, so this goes before the lookup result is used, which
    // would turn a missing resource into a 404.
    if (request.method == "GET" && RedfishStore::isBelow(key, "/fwrepo"))
        return componentFile(RedfishStore::canonical(request.path));
    if (request.method == "GET") {
        if (resource)
            return resourceReply(s, request, *resource);
        // A registered place that has no page yet answers 204, so a client can tell it from a path
        // nobody registered, which gives 404.
        if (branchOf(s.store, key) == Branch::kRegistered)
            return emptyReply(204);
        return errorReply(404, "Base.1.0.ResourceMissingAtURI", "No resource at " + request.path + ".");
    }
    if (request.method == "DELETE") {
        if (!resource)
            return errorReply(404, "Base.1.0.ResourceMissingAtURI", "No resource at " + request.path + ".");
        return handleDelete(s, key, *resource);
    }
    // GET, POST and DELETE have returned by now, so HEAD and other methods end here.
    if (request.method != "PUT" && request.method != "PATCH")
        return errorReply(405, "Base.1.0.ActionNotSupported", request.method + " is not supported.");
    return handleWrite(s, request, key, json, encoding);
}

// Completes a reply once its content is settled: the form of its headers, its log entry and the
// save. It runs for dropped and injected replies as well, but not for scripted ones.
void finish(Service &s, const HttpRequestText &request, Reply &reply, unsigned long sequence, bool handled,
            unsigned long generation)
{
    applyEtagForm(s, reply);
    if (RedfishStore::isLegacy(request.path)) {
        for (auto &h : reply.headers) {
            if (h.first == "Location")
                h.second = RedfishStore::toLegacy(h.second);
        }
    }
    // The mutex may have been open during a delay, so the last entry can belong to another request
    // by now, or the log may be empty; the sequence number keeps this status off a foreign entry.
    if (!s.log.empty() && s.log.back()["seq"].asUInt64() == sequence) {
        Json::Value &entry = s.log.back();
        // "dropped" means that the request was not carried out at all. A status together with
        // "lost" means that it was, and that its effects stand although the client heard nothing.
        entry["status"] = handled ? Json::Value(reply.status) : Json::Value("dropped");
        if (handled && reply.dropped)
            entry["lost"] = true; // handled, but the answer never left
    }
    // Reads can change things too (a queue item the processor advances).
    if ((isWrite(request.method) && reply.status < 300) || s.store.generation() != generation) {
        // A failed save is only reported: the client still gets its answer and the change stays in
        // memory.
        std::string error;
        if (!s.store.save(&error))
            std::fprintf(stderr, "qmxsim: redfish: %s\n", error.c_str());
    }
}

} // namespace

// The one Service of the process, created at first use; the language guarantees a single
// initialisation even when threads arrive together. Callers take its mutex themselves.
Service &redfishState()
{
    static Service s;
    return s;
}

// Ends a control command that changed stored state; the caller holds the mutex. If the save fails
// the command fails, but the change remains in memory.
CtlReply savedReply(Service &s, std::string text)
{
    std::string error;
    if (!s.store.save(&error))
        return CtlReply::fail(error);
    return CtlReply::ok(std::move(text));
}

// The whole way of one request. An empty result means that no answer is to be sent. The trusted
// flag skips the session check and nothing else.
std::string answerRedfishAs(const std::string &text, RedfishOrigin origin, bool trusted)
{
    Service &s = redfishState();
    HttpRequestText request;
    request.origin = origin;
    // A text that cannot be parsed is answered at once, so it gets no log entry and uses up no
    // script or fault.
    if (!parseRequest(text, &request))
        return formatReply(errorReply(400, "Base.1.0.GeneralError", "Malformed HTTP/1.1 request."));
    std::string body, encoding;
    Reply refusal;
    // A body that cannot be decoded does not end the request yet: it is still logged, and scripts
    // and faults go before the prepared refusal.
    const bool decoded = decodeBody(request, &body, &encoding, &refusal);
    // Before the service sees it, and without its lock.
    if (!passHolds(request, decoded ? body : request.body))
        return std::string();
    // A unique_lock, because the lock is opened for a delay and again before the end.
    std::unique_lock<std::mutex> lock(s.mutex);
    logRequest(s, request, decoded ? body : request.body, encoding);
    // Both numbers are noted while the lock is held: finish() uses the first to find the log entry
    // and the second to see whether the store has changed since.
    const unsigned long sequence = s.logSequence;
    const unsigned long generation = s.store.generation();
    std::string answer;
    // A scripted answer goes out as it is: no session check, no handling and no finish(), so its
    // log entry has no status.
    if (scripted(s, request, text, &answer))
        return answer;
    // Every matching fault takes one use; they apply together, in order.
    const std::vector<Fault> faults = takeFaults(s, request);
    long delay = 0;
    const Fault *status = nullptr;
    bool drop = false;
    for (const Fault &f : faults) {
        // Delays add up, so faults of 200 and 300 ms wait 500 ms. Of several status faults the
        // first one counts, and one drop is enough.
        delay += f.kind == Fault::kDelay ? f.milliseconds : 0;
        drop = drop || f.kind == Fault::kDrop;
        if (f.kind == Fault::kStatus && !status)
            status = &f;
    }
    if (delay > 0) {
        // Sleeping with the lock held would stall every other request and command. The store may
        // change meanwhile, so the resource is looked up only after the lock is back; the faults
        // are copies and stay valid.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        lock.lock();
    }
    Reply reply;
    bool handled = true;
    // A dropped request is not carried out, so a write that meets this fault leaves the store as
    // it was.
    if (drop) {
        reply.dropped = true;
        handled = false;
    } else {
        // An injected status takes the place of handling, so nothing is stored then either.
        // Otherwise a decoded request is handled, and a body that could not be decoded gets its
        // refusal.
        reply = status ? errorReply(status->status, status->text.empty() ? "Base.1.0.InternalError" : status->text,
                                    "Injected failure.")
                       : decoded ? writeAnswer(s, request, handle(s, request, trusted, body, encoding)) : refusal;
        for (const Fault &f : faults)
            applyBodyFault(f, reply);
        // Runs after the reply is built, so the answer still carries the old page and tag, and
        // before finish(), which decides whether the store is saved.
        tarvelWriteAfterRead(s.store, request, reply);
    }
    finish(s, request, reply, sequence, handled, generation);
    const std::string out = reply.dropped ? std::string() : formatReply(reply);
    // Opened before the next call, since a std::mutex must not be taken twice by one thread.
    lock.unlock();
    // Tarvel puts its idle pages once the agent's registration opened their branch.
    putTarvelPagesWhenDue();
    return out;
}

bool startRedfish(const std::string &stateDirectory, std::string *error)
{
    // Requests that reach the processor through the host channel come in here, marked with that
    // origin, which authorised() looks at.
    setHttpHandler([](const std::string &request) { return answerRedfish(request, RedfishOrigin::kChannel); });
    Service &s = redfishState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Without a state directory the store gets an empty file name; with "/tmp/sim" it gets
    // "/tmp/sim/redfish.json".
    return s.store.setFile(stateDirectory.empty() ? std::string() : stateDirectory + "/redfish.json", error);
}

// The usual way in, with the session rules in force; answerRedfishAs() is for callers that have to
// set the trusted flag.
std::string answerRedfish(const std::string &text, RedfishOrigin origin)
{
    return answerRedfishAs(text, origin, false);
}

// From now on the token counts like that of a login, until it is forgotten, the sessions expire or
// everything is reset. It is held in memory and nothing is saved here.
void redfishAcceptChannelToken(const std::string &token)
{
    std::lock_guard<std::mutex> lock(redfishState().mutex);
    redfishState().channelTokens.insert(token);
}

void redfishForgetChannelToken(const std::string &token)
{
    std::lock_guard<std::mutex> lock(redfishState().mutex);
    redfishState().channelTokens.erase(token);
}

namespace {

// Answers a scripted "reply KIND" names.
bool rawKind(const std::string &kind, std::string *text)
{
    // Where a text states a Content-Length, 2 is the true length of its body "{}", so the oddity
    // it is named for is what a client trips over.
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

} // namespace qmxsim

using qmxsim::CtlReply;

// The host's probe that the channel reaches a processor with a REST service.
QMXSIM_SERVICE(getFenloxInfo, 0, 292)
{
    return ::qmxsim::makeReply(request, 24);
}

// Takes the same way as a real request, so it is logged and uses up scripts and faults. A dropped
// answer leaves OUT empty and the command still succeeds. As in the other commands, args[0] is the
// command itself, so two words after it make a size of 3.
QMXSIM_CTL(redfishRequest, "redfish-request", "IN OUT [channel|https]  - answer the request text in file IN into file OUT")
{
    std::string request;
    if (args.size() < 3 || args.size() > 4 || !qmxsim::readWhole(args[1], &request) ||
        (args.size() == 4 && args[3] != "channel" && args[3] != "https"))
        return CtlReply::fail("usage: redfish-request IN OUT [channel|https]");
    // Without a third word the origin is kControl, which has no access without a session in the
    // Production state as the channel does.
    const qmxsim::RedfishOrigin origin = args.size() < 4 ? qmxsim::RedfishOrigin::kControl
                                         : args[3] == "channel" ? qmxsim::RedfishOrigin::kChannel
                                                                : qmxsim::RedfishOrigin::kHttps;
    const std::string answer = qmxsim::answerRedfish(request, origin);
    std::ofstream out(args[2], std::ios::binary | std::ios::trunc);
    // The flush brings out errors that buffering would otherwise hide until the stream is closed.
    if (!(out << answer) || !out.flush())
        return CtlReply::fail("cannot write " + args[2]);
    return CtlReply::ok();
}

// The file is read and parsed before the lock is taken, so a bad file changes nothing and holds up
// no request.
QMXSIM_CTL(redfishSeed, "redfish-seed", "FILE [replace]  - add (or replace all with) {path: body} resources")
{
    std::string text;
    Json::Value resources;
    if (args.size() < 2 || args.size() > 3 || !qmxsim::readWhole(args[1], &text) ||
        (args.size() == 3 && args[2] != "replace"))
        return CtlReply::fail("usage: redfish-seed FILE [replace]");
    if (!qmxsim::parseJson(text, &resources))
        return CtlReply::fail(args[1] + ": invalid JSON");
    qmxsim::Service &s = qmxsim::redfishState();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string error;
    // The third word was checked above, so its mere presence means "replace".
    if (!s.store.seed(resources, args.size() == 3, &error))
        return CtlReply::fail(error);
    return qmxsim::savedReply(s);
}

// Shows bodies as stored, without the values that are computed when a client reads them.
QMXSIM_CTL(redfishDump, "redfish-dump", "[PATH]  - the tree as {path: body}, or one resource's ETag line and body")
{
    qmxsim::Service &s = qmxsim::redfishState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (args.size() == 1)
        return CtlReply::ok(qmxsim::compact(s.store.dump()) + "\n");
    const qmxsim::RedfishStore::Resource *resource = s.store.find(args[1]);
    if (!resource)
        return CtlReply::fail("no resource " + args[1]);
    return CtlReply::ok(resource->etag + "\n" + qmxsim::compact(resource->body) + "\n");
}

// The encoding and size are those of the latest PUT or PATCH from a client that recorded them; an
// uncompressed one shows an empty encoding and 0 bytes.
QMXSIM_CTL(redfishPage, "redfish-page", "PATH  - one resource as JSON: path, etag, encoding and size it came in, body")
{
    if (args.size() != 2)
        return CtlReply::fail("usage: redfish-page PATH");
    qmxsim::Service &s = qmxsim::redfishState();
    std::lock_guard<std::mutex> lock(s.mutex);
    const qmxsim::RedfishStore::Resource *resource = s.store.find(args[1]);
    if (!resource)
        return CtlReply::fail("no resource " + args[1]);
    Json::Value out(Json::objectValue);
    out["path"] = resource->path;
    out["etag"] = resource->etag;
    out["encoding"] = resource->encoding;
    out["receivedBytes"] = Json::UInt64(resource->receivedBytes);
    out["body"] = resource->body;
    return CtlReply::ok(qmxsim::compact(out) + "\n");
}

// Goes straight to the store, past the session, If-Match and registered-type rules that bind
// clients. A client that still holds the old tag then gets 412 on its next conditional write.
QMXSIM_CTL(redfishPatch, "redfish-patch", "PATH JSON|@FILE  - the processor itself merges JSON into a resource (new ETag)")
{
    Json::Value changes;
    std::string error;
    // An empty error means that the JSON was not the trouble but the word count or a value that is
    // not an object, so the usage is shown.
    if (args.size() != 3 || !qmxsim::jsonArgument(args[2], &changes, &error) || !changes.isObject())
        return CtlReply::fail(error.empty() ? "usage: redfish-patch PATH JSON|@FILE (an object)" : error);
    qmxsim::Service &s = qmxsim::redfishState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.store.patch(args[1], changes))
        return CtlReply::fail("no resource " + args[1]);
    return qmxsim::savedReply(s);
}

// Sessions that are already open are left alone: a token stays valid after its user is changed or
// removed.
QMXSIM_CTL(redfishUser, "redfish-user", "NAME [PASSWORD]  - add or change a user; without a password remove it")
{
    if (args.size() < 2 || args.size() > 3 || args[1].empty())
        return CtlReply::fail("usage: redfish-user NAME [PASSWORD]");
    qmxsim::Service &s = qmxsim::redfishState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (args.size() == 3)
        s.store.extra()["users"][args[1]] = args[2];
    else
        s.store.extra()["users"].removeMember(args[1]);
    return qmxsim::savedReply(s);
}

// Stored in the negative, so that a store without this setting asks for sessions.
QMXSIM_CTL(redfishAuth, "redfish-auth", "on|off  - whether requests need a session (on: by security state over the channel)")
{
    if (args.size() != 2 || (args[1] != "on" && args[1] != "off"))
        return CtlReply::fail("usage: redfish-auth on|off");
    qmxsim::Service &s = qmxsim::redfishState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.store.extra()["authOff"] = args[1] == "off";
    return qmxsim::savedReply(s);
}

QMXSIM_CTL(redfishCreatedPages, "redfish-created-pages",
           "odata-id|bare  - whether a page a write creates gets its \"@odata.id\" (default) or holds only what was written")
{
    if (args.size() != 2 || (args[1] != "odata-id" && args[1] != "bare"))
        return CtlReply::fail("usage: redfish-created-pages odata-id|bare");
    qmxsim::Service &s = qmxsim::redfishState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.store.extra()["bareCreatedPages"] = args[1] == "bare";
    return qmxsim::savedReply(s);
}

// Changes the answer alone, not what is stored. Logins and failed writes keep their own answers,
// as writeAnswer() passes them through.
QMXSIM_CTL(redfishWriteAnswer, "redfish-write-answer",
           "page|message|204|200-empty  - how a PATCH, PUT or POST that was stored is answered: the page (default),"
           " 200 with a success message, 204 without a body, or 200 without a body")
{
    if (args.size() != 2 ||
        (args[1] != "page" && args[1] != "message" && args[1] != "204" && args[1] != "200-empty"))
        return CtlReply::fail("usage: redfish-write-answer page|message|204|200-empty");
    qmxsim::Service &s = qmxsim::redfishState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.store.extra()["writeAnswer"] = args[1];
    return qmxsim::savedReply(s);
}

// Takes effect from the next answer on. Tags handed out earlier in another form still match.
QMXSIM_CTL(redfishEtag, "redfish-etag", "weak|strong|bare  - the form of ETag headers: W/\"n\" (default), \"n\" or n")
{
    if (args.size() != 2 || (args[1] != "weak" && args[1] != "strong" && args[1] != "bare"))
        return CtlReply::fail("usage: redfish-etag weak|strong|bare");
    qmxsim::Service &s = qmxsim::redfishState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.store.extra()["etagForm"] = args[1];
    return qmxsim::savedReply(s);
}

// Takes no lock here because the two functions it calls take it themselves; locking twice would
// hang. Nothing is saved, as channel tokens live in memory.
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

// The list shows the paths of login sessions, not their tokens, and leaves out channel tokens,
// which have no resource; expire-all ends both kinds.
QMXSIM_CTL(redfishSessions, "redfish-sessions", "list | expire-all  - the open sessions; expired tokens answer 401")
{
    qmxsim::Service &s = qmxsim::redfishState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (args.size() == 2 && args[1] == "list") {
        std::string out;
        const Json::Value &sessions = s.store.extra()["sessions"];
        for (const std::string &token : sessions.getMemberNames())
            out += sessions[token].asString() + "\n";
        return CtlReply::ok(out);
    }
    if (args.size() == 2 && args[1] == "expire-all") {
        qmxsim::expireSessions(s);
        return qmxsim::savedReply(s);
    }
    return CtlReply::fail("usage: redfish-sessions list | expire-all");
}

QMXSIM_CTL(redfishScript, "redfish-script",
           "status N COUNT | reply KIND|@FILE COUNT | redirect PATH LOCATION COUNT | echo COUNT | clear"
           "  - scripted answers (COUNT 0: for ever; KIND http10, nocolon, noheaders, badstatus, garbage;"
           " echo answers with the request text itself)")
{
    // The script is filled in before the lock is taken. The branches parse straight into it, which
    // is harmless when one fails half-way, as the next that fits sets "remaining" again and
    // otherwise the script is thrown away.
    qmxsim::Script script;
    long number = 0;
    const size_t n = args.size();
    qmxsim::Service &s = qmxsim::redfishState();
    if (n == 2 && args[1] == "clear") {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.scripts.clear();
        return CtlReply::ok();
    }
    if (n == 4 && args[1] == "status" && qmxsim::ctlNumber(args[2], 100, 999, &number) &&
        qmxsim::ctlNumber(args[3], 0, 1000000, &script.remaining)) {
        // The status form sets no kind and so relies on the default that a new Script has.
        script.status = int(number);
    } else if (n == 4 && args[1] == "reply" && qmxsim::ctlNumber(args[3], 0, 1000000, &script.remaining) &&
               (args[2][0] == '@' ? qmxsim::readWhole(args[2].substr(1), &script.text)
                                  : qmxsim::rawKind(args[2], &script.text))) {
        script.kind = qmxsim::Script::kRaw;
    } else if (n == 3 && args[1] == "echo" && qmxsim::ctlNumber(args[2], 0, 1000000, &script.remaining)) {
        script.kind = qmxsim::Script::kEcho;
    } else if (n == 5 && args[1] == "redirect" && qmxsim::ctlNumber(args[4], 0, 1000000, &script.remaining)) {
        script.kind = qmxsim::Script::kRedirect;
        // Stored as a key because scripted() compares it with the key of each request's path.
        script.pathKey = qmxsim::RedfishStore::key(args[2]);
        script.text = args[3];
    } else {
        return CtlReply::fail("usage: redfish-script status N COUNT | reply KIND|@FILE COUNT | "
                              "redirect PATH LOCATION COUNT | echo COUNT | clear");
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    // Added at the end, so scripts play in the order they were given. One with count 0 that fits
    // every request hides those after it until "clear".
    s.scripts.push_back(script);
    return CtlReply::ok();
}

// Clearing empties the list but does not restart "seq", so later entries can still be told from
// earlier ones.
QMXSIM_CTL(redfishLog, "redfish-log",
           "[clear]  - requests seen, one JSON object a line (seq, via, method, path, headers, body, json, status)")
{
    qmxsim::Service &s = qmxsim::redfishState();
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

// Ends what a restart would lose, and does so in the store and in memory before one save. Scripts,
// faults and the log are not touched, so a test can go on across the restart.
QMXSIM_CTL(redfishProcessorReset, "redfish-processor-reset",
           " - the processor restarts: providers and their pages, sessions and inserted media are gone")
{
    qmxsim::Service &s = qmxsim::redfishState();
    std::lock_guard<std::mutex> lock(s.mutex);
    qmxsim::forgetProviders(s.store);
    qmxsim::expireSessions(s);
    qmxsim::ejectAllMedia(s.store);
    s.store.extra().removeMember("vmediaBusy");
    return qmxsim::savedReply(s);
}

// Goes further than a processor reset: the store returns to its defaults, and what the Service
// keeps outside the store has to be cleared piece by piece. A new list in the Service that should
// not survive a reset needs a line here. The log's sequence number runs on.
QMXSIM_CTL(redfishReset, "redfish-reset", " - the default tree, no users, sessions, providers, scripts, faults or log")
{
    qmxsim::Service &s = qmxsim::redfishState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.store.reset();
    s.scripts.clear();
    s.faults.clear();
    s.log.clear();
    s.channelTokens.clear();
    return qmxsim::savedReply(s);
}
