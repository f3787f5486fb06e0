// Store providers: a POST of a provider description to the providers
// collection registers the resources its "Resources" list names. Each named
// resource is a page of the provider's branch: never written it answers 204,
// and anything below it may be written by PUT (404 until then). A resource's
// "Type" is the service's to show: a client's write of the resource's page
// gets "@odata.type" from it, as every Redfish resource names its type.
// Deleting the provider's member, or a processor reset, removes the branch
// with its pages and their types.
#include "redfishrules.h"

#include <strings.h>

namespace qmxsim {

namespace {

constexpr char kProviders[] = "/redfish/v1/Providers";
// Where PUT creates resources outside every branch.
const char *const kOpenStores[] = {"/redfish/v1/registrystore", "/redfish/v1/schemastore"};

// The registrations by the store key of the provider's member. An entry holds "path" (the member's
// path), "resources" (the list of registered keys), "types" (key to type) and "providerId". The
// object lives in the store's extra data, so changes through the reference stay there.
Json::Value &registrations(RedfishStore &store)
{
    Json::Value &all = store.extra()["providers"];
    if (!all.isObject())
        all = Json::Value(Json::objectValue);
    return all;
}

// The resource keys a description names, and the "Type" each is registered
// with (by key; none when absent or not a text); false when the list is malformed.
bool resourceKeys(const Json::Value &description, Json::Value *keys, Json::Value *types, std::string *why)
{
    const Json::Value &resources = description["Resources"];
    // A missing list reads as null and is refused here too. On any false return the two results
    // may be partly filled, so they must not be used.
    if (!resources.isArray() || resources.empty()) {
        *why = "The provider description needs a non-empty Resources list.";
        return false;
    }
    *keys = Json::Value(Json::arrayValue);
    *types = Json::Value(Json::objectValue);
    for (const Json::Value &resource : resources) {
        // href wins over "@odata.id" when both are given. A list item that is no object becomes
        // null and fails the next check. The expression yields a copy, which the const reference
        // keeps alive for the round.
        const Json::Value &href = resource.isObject() ? (resource.isMember("href") ? resource["href"] : resource["@odata.id"])
                                                      : Json::Value();
        if (!href.isString() || href.asString().empty() || href.asString()[0] != '/') {
            *why = "Every resource of a provider needs an absolute href.";
            return false;
        }
        const std::string key = RedfishStore::key(href.asString());
        // Stored in key form, so branchOf and registeredType can compare a request's key with it
        // directly.
        keys->append(key);
        const Json::Value &type = resource["Type"];
        // "Type": "Page.v1_0_0.Page" is kept as "#Page.v1_0_0.Page", the form "@odata.type" has.
        // If a resource is listed twice, the later type wins.
        if (type.isString() && !type.asString().empty())
            (*types)[key] = "#" + type.asString();
    }
    return true;
}

// The registration holding any of keys, or "".
std::string registrationWith(RedfishStore &store, const Json::Value &keys)
{
    const Json::Value &all = registrations(store);
    for (const std::string &member : all.getMemberNames()) {
        for (const Json::Value &owned : all[member]["resources"]) {
            // One shared key is enough: a registration of /a and /b is found by a description that
            // names /b and /c.
            for (const Json::Value &wanted : keys) {
                if (owned == wanted)
                    return member;
            }
        }
    }
    return std::string();
}

// A registration taken over with other types: the pages kept so far show
// the types they are registered with now.
void retypeKeptPages(RedfishStore &store, const Json::Value &types)
{
    // Only resources with a type in the new description are visited; a page registered without one
    // keeps the type it shows.
    for (const std::string &key : types.getMemberNames()) {
        RedfishStore::Resource *page = store.findMutable(key);
        // A page never written is not in the store and is skipped, and one that already shows the
        // right type is not touched.
        if (!page || !page->body.isObject() || page->body["@odata.type"] == types[key])
            continue;
        page->body["@odata.type"] = types[key];
        store.touch(*page);
    }
}

} // namespace

std::string providersKey()
{
    return RedfishStore::key(kProviders);
}

Reply registerProvider(RedfishStore &store, const HttpRequestText &request, const Json::Value &body)
{
    // The description is checked in full before the store changes, so a refused POST leaves no
    // trace.
    if (!body.isObject())
        return errorReply(400, "Base.1.0.MalformedJSON", "The provider description must be a JSON object.");
    Json::Value keys, types;
    std::string why;
    if (!resourceKeys(body, &keys, &types, &why))
        return errorReply(400, "Base.1.0.PropertyMissing", why);
    // The same resources registered again take over the earlier member and
    // keep the pages written so far.
    const std::string earlier = registrationWith(store, keys);
    std::string path;
    int status = 201;
    if (!earlier.empty()) {
        // The path is copied out, because the entry it comes from is removed below while the path
        // is still needed.
        path = registrations(store)[earlier]["path"].asString();
        Json::Value replacement = body;
        const RedfishStore::Resource *member = store.find(path);
        if (member) {
            // The member keeps its own address and Id, whatever the client sent for them, so links
            // to the earlier registration stay valid.
            replacement["@odata.id"] = member->body["@odata.id"];
            replacement["Id"] = member->body["Id"];
        }
        store.put(path, replacement);
        // The old entry goes as a whole, so none of its resources or types linger; a new one is
        // filled below from this description.
        registrations(store).removeMember(earlier);
        retypeKeptPages(store, types);
        // 200 marks a registration taken over, 201 one newly made.
        status = 200;
    } else {
        path = store.addMember(kProviders, body);
    }
    // Filed under the key form of the path, which isProviderMember and removeProvider look up. The
    // path itself is kept as spelled for the store calls and the Location header.
    Json::Value &entry = registrations(store)[RedfishStore::key(path)];
    entry["path"] = path;
    entry["resources"] = keys;
    entry["types"] = types;
    // A request without the header leaves "" here.
    entry["providerId"] = request.header("X-KRTL-VSQ-PROVIDER-ID");
    // Read back from the store, so the answer carries the body and ETag as stored, not as sent.
    const RedfishStore::Resource *member = store.find(path);
    Reply reply = jsonReply(status, member->body, member->etag);
    reply.headers.emplace_back("Location", path + "/");
    return reply;
}

bool isProviderMember(RedfishStore &store, const std::string &key)
{
    return registrations(store).isMember(key);
}

void removeProvider(RedfishStore &store, const std::string &key)
{
    Json::Value &all = registrations(store);
    if (!all.isMember(key))
        return;
    // The entry is read for its resources and then for its path, so it must be removed last. Each
    // tree goes whole, with the pages written below the registered resource.
    for (const Json::Value &resource : all[key]["resources"])
        store.removeTree(resource.asString());
    store.remove(all[key]["path"].asString());
    all.removeMember(key);
}

void forgetProviders(RedfishStore &store)
{
    // getMemberNames returns a list of its own, so removing entries during the loop does not
    // disturb it.
    for (const std::string &key : registrations(store).getMemberNames())
        removeProvider(store, key);
}

Branch branchOf(RedfishStore &store, const std::string &key)
{
    Branch found = Branch::kOutside;
    const Json::Value &all = registrations(store);
    for (const std::string &member : all.getMemberNames()) {
        for (const Json::Value &resource : all[member]["resources"]) {
            // An exact match settles the question at once, while a match below is only noted,
            // because a later registration may name the key itself. With /a registered by one
            // provider and /a/b by another, /a/b is kRegistered whichever comes first.
            if (key == resource.asString())
                return Branch::kRegistered;
            if (RedfishStore::isBelow(key, resource.asString()))
                found = Branch::kBelow;
        }
    }
    return found;
}

std::string registeredType(RedfishStore &store, const std::string &key)
{
    // Read through a const reference, so looking for a missing type adds no empty members. The
    // answer is "" for an unregistered key as well as for one without a type.
    const Json::Value &all = registrations(store);
    for (const std::string &member : all.getMemberNames()) {
        const Json::Value &type = all[member]["types"][key];
        if (type.isString())
            return type.asString();
    }
    return std::string();
}

bool creatable(RedfishStore &store, const std::string &key)
{
    for (const char *open : kOpenStores) {
        const std::string top = RedfishStore::key(open);
        // The top of an open store does not pass here; only what lies below it does.
        if (key != top && RedfishStore::isBelow(key, top))
            return true;
    }
    // A registered resource and anything below it both count as creatable.
    return branchOf(store, key) != Branch::kOutside;
}

bool providerIdRequired(RedfishStore &store)
{
    // Off until set: a missing value reads as false.
    return store.extra()["providerIdRequired"].asBool();
}

int deleteAnswerStatus(RedfishStore &store)
{
    // A missing value reads as 0, so 204 is the answer unless 200 was chosen.
    return store.extra()["deleteAnswer"].asInt() == 200 ? 200 : 204;
}

void tarvelWriteAfterRead(RedfishStore &store, const HttpRequestText &request, const Reply &reply)
{
    Json::Value &pending = store.extra()["tarvelAfterRead"];
    const std::string key = RedfishStore::key(request.path);
    // Only a GET answered with 200 counts, and never one of control origin, so Tarvel's own reads
    // do not use up the count. The reply is already made by now, so the reader has the page as it
    // was before the change.
    if (request.method != "GET" || request.origin == RedfishOrigin::kControl || reply.status != 200 ||
        !pending.isObject() || !pending.isMember(key))
        return;
    Json::Value &write = pending[key];
    // With "reads" at 3, the first read stores 2 and the second 1; the third leaves 0 and goes on
    // to the write.
    const Json::Int64 left = write["reads"].asInt64() - 1;
    if (left > 0) {
        write["reads"] = left;
        return;
    }
    // A copy, because removing the entry destroys what write refers to. The entry goes before the
    // patch, so the change happens once.
    const Json::Value changes = write["changes"];
    pending.removeMember(key);
    store.patch(request.path, changes);
}

std::string tarvelRequestText(const std::string &method, const std::string &page, const std::string *body)
{
    // Builds the text of a request as Tarvel would send it, with its provider id, so it takes the
    // same way through the service as one from a client. Without a body, as for GET and DELETE,
    // the content headers are left out too.
    std::string text = method + " " + kServerSettings + page + "/ HTTP/1.1\r\nHost: qmx\r\n" +
                       "X-KRTL-VSQ-PROVIDER-ID: " + kTarvelProviderId + "\r\n";
    if (body)
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body->size()) + "\r\n";
    return text + "\r\n" + (body ? *body : std::string());
}

} // namespace qmxsim

using qmxsim::CtlReply;

QMXSIM_CTL(redfishProviders, "redfish-providers",
           "list | require-id on|off | delete-answer 200|204  - registrations as JSON; whether store writes need"
           " X-KRTL-VSQ-PROVIDER-ID (403); the status of a successful DELETE (204 without body, the default)")
{
    qmxsim::Service &s = qmxsim::redfishState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Listing changes nothing, so it answers directly; the two settings answer through savedReply.
    if (args.size() == 2 && args[1] == "list")
        return CtlReply::ok(qmxsim::compact(qmxsim::registrations(s.store)) + "\n");
    if (args.size() == 3 && args[1] == "require-id" && (args[2] == "on" || args[2] == "off")) {
        s.store.extra()["providerIdRequired"] = args[2] == "on";
        return qmxsim::savedReply(s);
    }
    if (args.size() == 3 && args[1] == "delete-answer" && (args[2] == "200" || args[2] == "204")) {
        s.store.extra()["deleteAnswer"] = std::stoi(args[2]);
        return qmxsim::savedReply(s);
    }
    return CtlReply::fail("usage: redfish-providers list | require-id on|off | delete-answer 200|204");
}

QMXSIM_CTL(redfishTarvel, "redfish-tarvel",
           "put|patch PAGE JSON|@FILE | get PAGE | delete PAGE | after-get PAGE N JSON|@FILE  - Tarvel writes its"
           " dwoserversettings page (baseline, tasksettings or another name) with its provider id; prints STATUS"
           " ETAG and the body; after-get: Tarvel merges JSON into the page just after the N-th next read of it"
           " by the agent")
{
    const std::string verb = args.size() > 1 ? args[1] : "";
    long reads = 0;
    // after-get only leaves a note for tarvelWriteAfterRead, while the other verbs send a request
    // at once. A count outside 1 to 1000 ends in the usage text.
    if (verb == "after-get" && args.size() == 5 && qmxsim::ctlNumber(args[3], 1, 1000, &reads)) {
        Json::Value changes;
        std::string error;
        if (!qmxsim::jsonArgument(args[4], &changes, &error))
            return CtlReply::fail(error);
        if (!changes.isObject())
            return CtlReply::fail("after-get needs a JSON object");
        const std::string page = args[2] == "baseline" ? "firmwaredriverbaselinesettings" : args[2];
        // These characters would change the request: a slash leads to another resource, "?" or "#"
        // ends the path, and a blank or line break splits the request line. An empty name would
        // address the parent of the pages.
        if (page.empty() || page.find_first_of("/?# \r\n") != std::string::npos)
            return CtlReply::fail("bad page name " + args[2]);
        qmxsim::Service &s = qmxsim::redfishState();
        std::lock_guard<std::mutex> lock(s.mutex);
        // The key must be formed the way tarvelWriteAfterRead forms it, or the note is never
        // found. A second after-get for the same page replaces the first.
        Json::Value &write = s.store.extra()["tarvelAfterRead"][qmxsim::RedfishStore::key(qmxsim::kServerSettings + page)];
        write["reads"] = Json::Int64(reads);
        write["changes"] = changes;
        return qmxsim::savedReply(s);
    }
    const bool write = (verb == "put" || verb == "patch") && args.size() == 4;
    if (!write && !((verb == "get" || verb == "delete") && args.size() == 3))
        return CtlReply::fail("usage: redfish-tarvel put|patch PAGE JSON|@FILE | get PAGE | delete PAGE | "
                              "after-get PAGE N JSON|@FILE");
    std::string body;
    if (write) {
        Json::Value value;
        std::string error;
        // Broken JSON is refused here, before any request is made. The body sent is the value
        // written anew, so the blanks of the input are gone.
        if (!qmxsim::jsonArgument(args[3], &value, &error))
            return CtlReply::fail(error);
        body = qmxsim::compact(value);
    }
    const std::string page = args[2] == "baseline" ? "firmwaredriverbaselinesettings" : args[2];
    if (page.empty() || page.find_first_of("/?# \r\n") != std::string::npos)
        return CtlReply::fail("bad page name " + args[2]);
    std::string method = verb;
    for (char &c : method)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    // Called without the service's mutex held, as putTarvelPagesWhenDue does too.
    const std::string answer = qmxsim::answerRedfishAs(qmxsim::tarvelRequestText(method, page, write ? &body : nullptr),
                                                       qmxsim::RedfishOrigin::kControl, true);
    // "HTTP/1.1 NNN ...": the status, the ETag and the body.
    const size_t end = answer.find("\r\n\r\n");
    // "HTTP/1.1 " takes 9 characters and the status 3, so 12 is the least an answer can have. The
    // empty text of a dropped request ends here.
    if (answer.size() < 12 || end == std::string::npos)
        return CtlReply::fail("no answer");
    std::string etag = "-";
    const size_t at = answer.find("\r\nETag: ");
    // The name with its line break, colon and blank is 8 characters long, so the value starts at
    // at + 8. A match behind end lies in the body and is ignored; the answer then shows "-" for
    // the ETag.
    if (at != std::string::npos && at < end)
        etag = answer.substr(at + 8, answer.find("\r\n", at + 8) - at - 8);
    return CtlReply::ok(answer.substr(9, 3) + " " + etag + "\n" + answer.substr(end + 4) + "\n");
}
