/*
 * Holds a tree of JSON resources in memory, in a table keyed by normalised lower-case path, and
 * keeps it in a file on request. The methods that take a resource path turn it into such a key
 * first, so aliases, letter case, query strings and trailing slashes all lead to the same entry.
 * Construction fills the table with the built-in tree, and setFile() then names the file and loads
 * it if it can be opened. Changes stay in memory until save() writes out the whole state. One
 * generation counter supplies the ETags for every resource and is stored with the tree.
 */
#include "redfishstore.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qmxsim {

namespace {

// The tree a fresh processor starts with.
const char kDefaultTree[] = R"({
 "/redfish/v1": {
  "@odata.id": "/redfish/v1/", "@odata.type": "#ServiceRoot.v1_5_0.ServiceRoot",
  "Id": "RootService", "Name": "Root Service", "RedfishVersion": "1.6.0",
  "UUID": "8d7c0f44-4a61-4f0e-9a8e-2d0c6a1b5e01",
  "SessionService": {"@odata.id": "/redfish/v1/SessionService/"},
  "Systems": {"@odata.id": "/redfish/v1/Systems/"},
  "Managers": {"@odata.id": "/redfish/v1/Managers/"},
  "UpdateService": {"@odata.id": "/redfish/v1/UpdateService/"},
  "Links": {"Sessions": {"@odata.id": "/redfish/v1/SessionService/Sessions/"}}
 },
 "/redfish/v1/SessionService": {
  "@odata.id": "/redfish/v1/SessionService/", "@odata.type": "#SessionService.v1_1_6.SessionService",
  "Id": "SessionService", "Name": "Session Service", "ServiceEnabled": true, "SessionTimeout": 1800,
  "Sessions": {"@odata.id": "/redfish/v1/SessionService/Sessions/"}
 },
 "/redfish/v1/SessionService/Sessions": {
  "@odata.id": "/redfish/v1/SessionService/Sessions/", "@odata.type": "#SessionCollection.SessionCollection",
  "Name": "Sessions", "Members": [], "Members@odata.count": 0
 },
 "/redfish/v1/Providers": {
  "@odata.id": "/redfish/v1/Providers/", "@odata.type": "#ProviderCollection.ProviderCollection",
  "Name": "Store Providers", "Members": [], "Members@odata.count": 0
 },
 "/redfish/v1/Systems": {
  "@odata.id": "/redfish/v1/Systems/", "@odata.type": "#ComputerSystemCollection.ComputerSystemCollection",
  "Name": "Computer Systems", "Members": [{"@odata.id": "/redfish/v1/Systems/1/"}], "Members@odata.count": 1
 },
 "/redfish/v1/Systems/1": {
  "@odata.id": "/redfish/v1/Systems/1/", "@odata.type": "#ComputerSystem.v1_10_0.ComputerSystem",
  "Id": "1", "Name": "Computer System", "PowerState": "On", "Status": {"State": "Enabled", "Health": "OK"}
 },
 "/redfish/v1/Managers": {
  "@odata.id": "/redfish/v1/Managers/", "@odata.type": "#ManagerCollection.ManagerCollection",
  "Name": "Managers", "Members": [{"@odata.id": "/redfish/v1/Managers/1/"}], "Members@odata.count": 1
 },
 "/redfish/v1/Managers/1": {
  "@odata.id": "/redfish/v1/Managers/1/", "@odata.type": "#Manager.v1_5_1.Manager",
  "Id": "1", "Name": "Manager", "ManagerType": "BMC", "FirmwareVersion": "2.10",
  "VirtualMedia": {"@odata.id": "/redfish/v1/Managers/1/VirtualMedia/"},
  "DateTime": "",
  "Oem": {"Fyx": {"Links": {"DateTime": {"@odata.id": "/redfish/v1/Managers/1/DateTime/"},
                            "SecurityService": {"@odata.id": "/redfish/v1/Managers/1/SecurityService/"}}}}
 },
 "/redfish/v1/Managers/1/DateTime": {
  "@odata.id": "/redfish/v1/Managers/1/DateTime/", "@odata.type": "#FyxDateTime.v2_0_0.FyxDateTime",
  "Id": "DateTime", "Name": "Management Processor Date and Time", "DateTime": "", "TimeZone": {"Name": "UTC"}
 },
 "/redfish/v1/Managers/1/VirtualMedia": {
  "@odata.id": "/redfish/v1/Managers/1/VirtualMedia/", "@odata.type": "#VirtualMediaCollection.VirtualMediaCollection",
  "Name": "Virtual Media Services",
  "Members": [{"@odata.id": "/redfish/v1/Managers/1/VirtualMedia/1/"}, {"@odata.id": "/redfish/v1/Managers/1/VirtualMedia/2/"}],
  "Members@odata.count": 2
 },
 "/redfish/v1/Managers/1/VirtualMedia/1": {
  "@odata.id": "/redfish/v1/Managers/1/VirtualMedia/1/", "@odata.type": "#VirtualMedia.v1_2_0.VirtualMedia",
  "Id": "1", "Name": "Virtual Removable Media", "MediaTypes": ["Floppy", "USBStick"],
  "Inserted": false, "Image": "", "ImageName": "", "ConnectedVia": "NotConnected", "WriteProtected": true
 },
 "/redfish/v1/Managers/1/VirtualMedia/2": {
  "@odata.id": "/redfish/v1/Managers/1/VirtualMedia/2/", "@odata.type": "#VirtualMedia.v1_2_0.VirtualMedia",
  "Id": "2", "Name": "Virtual Removable Media", "MediaTypes": ["CD", "DVD"],
  "Inserted": false, "Image": "", "ImageName": "", "ConnectedVia": "NotConnected", "WriteProtected": true,
  "Oem": {"Fyx": {"BootOnNextServerReset": false}}
 },
 "/redfish/v1/Managers/1/SecurityService": {
  "@odata.id": "/redfish/v1/Managers/1/SecurityService/", "@odata.type": "#FyxSecurityService.v2_3_0.FyxSecurityService",
  "Id": "SecurityService", "Name": "Security Service",
  "CertificateAuthentication": {"@odata.id": "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/"}
 },
 "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication": {
  "@odata.id": "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/",
  "@odata.type": "#FyxCertAuth.v1_1_0.FyxCertAuth", "Id": "CertificateAuthentication",
  "Name": "Certificate Authentication", "CertificateLoginEnabled": false, "StrictCACModeEnabled": false
 },
 "/redfish/v1/UpdateService": {
  "@odata.id": "/redfish/v1/UpdateService/", "@odata.type": "#UpdateService.v1_1_1.UpdateService",
  "Id": "UpdateService", "Name": "Update Service", "ServiceEnabled": true,
  "Oem": {"Fyx": {"ComponentRepository": {"@odata.id": "/redfish/v1/UpdateService/ComponentRepository/"},
                  "UpdateTaskQueue": {"@odata.id": "/redfish/v1/UpdateService/UpdateTaskQueue/"}}}
 },
 "/redfish/v1/UpdateService/UpdateTaskQueue": {
  "@odata.id": "/redfish/v1/UpdateService/UpdateTaskQueue/", "@odata.type": "#FyxUpdateTaskQueueCollection.FyxUpdateTaskQueueCollection",
  "Name": "Update Task Queue", "Members": [], "Members@odata.count": 0
 },
 "/redfish/v1/UpdateService/ComponentRepository": {
  "@odata.id": "/redfish/v1/UpdateService/ComponentRepository/", "@odata.type": "#FyxComponentCollection.FyxComponentCollection",
  "Name": "Component Repository", "Members": [], "Members@odata.count": 0
 },
 "/redfish/v1/registrystore": {
  "@odata.id": "/redfish/v1/registrystore/", "Name": "Registry Store"
 },
 "/redfish/v1/schemastore": {
  "@odata.id": "/redfish/v1/schemastore/", "Name": "Schema Store"
 }
})";

// Alias prefixes (lower case) and the Redfish names they stand for; the
// first match wins, so the longer names come first.
const std::pair<const char *, const char *> kAliases[] = {
    {"/rest/v1/sessions", "/redfish/v1/SessionService/Sessions"},
    {"/redfish/v1/sessions", "/redfish/v1/SessionService/Sessions"},
    {"/rest/v1", "/redfish/v1"},
};

// Ignores letter case and matches whole path segments only. The last test matters for the aliases:
// "/redfish/v1/SessionService" begins with the letters of "/redfish/v1/sessions", and only the "e"
// that follows, where a "/" or the end is required, stops it from being rewritten.
bool hasPrefix(const std::string &text, const std::string &prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        // std::tolower is undefined for negative values other than EOF, and a plain char above 127
        // may be negative, hence the casts.
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return text.size() == prefix.size() || text[prefix.size()] == '/';
}

bool parseJson(const std::string &text, Json::Value *value, std::string *error)
{
    Json::CharReaderBuilder builder;
    // Comments in the input are not attached to the values, so they cannot reappear when the tree
    // is written out again.
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string why;
    if (!reader->parse(text.data(), text.data() + text.size(), value, &why)) {
        if (error)
            *error = "invalid JSON: " + why;
        return false;
    }
    return true;
}

// Expects a path without a trailing slash, as canonical() gives it: "/redfish/v1/Systems/1" yields
// "/redfish/v1/Systems". A top-level path such as "/redfish" has no parent and yields "".
std::string parentOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// write() may take fewer bytes than it was offered, so the loop goes on from where the last call
// stopped. An interrupted call is repeated; a result of zero counts as failure, since going on
// could loop for ever.
bool writeWhole(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

RedfishStore::RedfishStore()
{
    reset();
}

// Cuts the query or fragment, then trailing slashes, then replaces at most one alias prefix.
// "/rest/v1/Sessions/3/?x=1" becomes "/redfish/v1/SessionService/Sessions/3". Outside the alias
// the caller's letter case is kept; key() is the form to compare.
std::string RedfishStore::canonical(const std::string &path)
{
    std::string out = path.substr(0, path.find_first_of("?#"));
    // The size test keeps the root path "/" from shrinking to nothing.
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    for (const auto &alias : kAliases) {
        // The slashes have to be gone by now, and the rest of the path is appended as it stands,
        // starting with "/" or empty.
        if (hasPrefix(out, alias.first))
            return alias.second + out.substr(std::strlen(alias.first));
    }
    return out;
}

bool RedfishStore::isLegacy(const std::string &path)
{
    return hasPrefix(path, "/rest");
}

// The reverse of the alias step in canonical(), which runs first so that both spellings are
// accepted. A path outside "/redfish/v1" comes back in canonical form.
std::string RedfishStore::toLegacy(const std::string &path)
{
    std::string out = canonical(path);
    // Must be tested before the shorter prefix, which also matches and would give
    // "/rest/v1/SessionService/Sessions/3" instead of "/rest/v1/Sessions/3".
    if (hasPrefix(out, "/redfish/v1/SessionService/Sessions"))
        return "/rest/v1/Sessions" + out.substr(std::strlen("/redfish/v1/SessionService/Sessions"));
    if (hasPrefix(out, "/redfish/v1"))
        return "/rest/v1" + out.substr(std::strlen("/redfish/v1"));
    return out;
}

// Compares exactly, so both arguments must already be in key() form. The prefix counts as below
// itself, and "/a/bc" is not below "/a/b".
bool RedfishStore::isBelow(const std::string &key, const std::string &prefix)
{
    return key.size() >= prefix.size() && key.compare(0, prefix.size(), prefix) == 0 &&
           (key.size() == prefix.size() || key[prefix.size()] == '/');
}

// The table's key for a path. Lower case serves lookup only; the spelling to show is kept in the
// resource's path field.
std::string RedfishStore::key(const std::string &path)
{
    std::string out = canonical(path);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// Gives a weak ETag from the counter, which is raised first: a counter at 4 yields W/"5". Since
// reset() leaves the counter alone, the built-in tree gets fresh tags when it is restored.
std::string RedfishStore::nextEtag()
{
    return "W/\"" + std::to_string(++m_generation) + "\"";
}

const RedfishStore::Resource *RedfishStore::find(const std::string &path) const
{
    const auto it = m_resources.find(key(path));
    return it == m_resources.end() ? nullptr : &it->second;
}

RedfishStore::Resource *RedfishStore::findMutable(const std::string &path)
{
    const auto it = m_resources.find(key(path));
    return it == m_resources.end() ? nullptr : &it->second;
}

// Creates the resource or replaces its whole body. The returned reference points into the table,
// so it is good only until that resource is removed or the table is cleared.
const RedfishStore::Resource &RedfishStore::put(const std::string &path, const Json::Value &body)
{
    Resource &resource = m_resources[key(path)];
    // An existing resource keeps the spelling it was first stored with, whatever case later
    // callers use.
    if (resource.path.empty())
        resource.path = canonical(path);
    resource.body = body;
    resource.etag = nextEtag();
    // Encoding and byte count describe the body just replaced, so they must not outlive it.
    resource.encoding.clear();
    resource.receivedBytes = 0;
    return resource;
}

// Objects are merged member by member, at any depth; everything else, arrays included, is replaced
// whole. {"A": {"x": 1, "y": 2}} changed by {"A": {"y": 3}} gives {"A": {"x": 1, "y": 3}}. A null
// in the changes is stored as null and does not delete the member.
void RedfishStore::merge(Json::Value &target, const Json::Value &changes)
{
    if (!target.isObject() || !changes.isObject()) {
        target = changes;
        return;
    }
    // For a new name, target[name] first creates a null member, which the recursive call then
    // overwrites with the change.
    for (const std::string &name : changes.getMemberNames())
        merge(target[name], changes[name]);
}

// Unlike put(), never creates a resource: an unknown path returns nullptr. The ETag moves on even
// if the changes are empty, and the encoding and byte count are kept.
const RedfishStore::Resource *RedfishStore::patch(const std::string &path, const Json::Value &changes)
{
    const auto it = m_resources.find(key(path));
    if (it == m_resources.end())
        return nullptr;
    merge(it->second.body, changes);
    it->second.etag = nextEtag();
    return &it->second;
}

// Rebuilds the collection's member list without the given path. The resource itself need not exist
// any more, as only its path is used.
void RedfishStore::removeFromParent(const std::string &path)
{
    const auto parent = m_resources.find(key(parentOf(canonical(path))));
    if (parent == m_resources.end() || !parent->second.body["Members"].isArray())
        return;
    Json::Value kept(Json::arrayValue);
    for (const Json::Value &member : parent->second.body["Members"]) {
        // Comparing keys lets a link "/redfish/v1/Systems/1/" match the path
        // "/redfish/v1/systems/1". Every link to the path goes, duplicates included, and a member
        // without "@odata.id" is kept.
        if (key(member.get("@odata.id", "").asString()) != key(path))
            kept.append(member);
    }
    parent->second.body["Members"] = kept;
    // The count has to follow the list, and the new ETag tells clients that the collection
    // changed.
    parent->second.body["Members@odata.count"] = Json::UInt(kept.size());
    parent->second.etag = nextEtag();
}

// Takes out one resource and its link in the parent collection; resources below it stay, and
// removeTree() is the call for those. An unknown path returns false before the parent is touched.
bool RedfishStore::remove(const std::string &path)
{
    if (m_resources.erase(key(path)) == 0)
        return false;
    removeFromParent(path);
    return true;
}

// Removes the resource at the prefix and everything below it, and returns how many there were; 0
// if nothing matched.
size_t RedfishStore::removeTree(const std::string &prefix)
{
    const std::string top = key(prefix);
    // Paths are copied out first because erasing would invalidate the running iteration. They must
    // be copies also because remove() still reads its argument after the erase, when a reference
    // to the stored path would dangle.
    std::vector<std::string> doomed;
    for (const auto &entry : m_resources) {
        if (isBelow(entry.first, top))
            doomed.push_back(entry.second.path);
    }
    for (const std::string &path : doomed)
        remove(path);
    return doomed.size();
}

// Stores the body as a new member of a collection and returns its path without a trailing slash,
// or "" if the collection is unknown or has no "Members" array. The body must be an object or
// null; its "@odata.id" and "Id" are overwritten.
std::string RedfishStore::addMember(const std::string &collection, Json::Value body)
{
    const auto it = m_resources.find(key(collection));
    if (it == m_resources.end() || !it->second.body["Members"].isArray())
        return std::string();
    // The stored spelling is used, so a member added through an alias still gets the canonical
    // path.
    const std::string base = it->second.path;
    // The search starts one past the member count and skips ids in use. With members 1 and 3 left
    // it starts at 3, finds that taken and settles on 4. With 1 and 2 left it gives 3, even if an
    // earlier 3 was removed, so ids can be reused.
    unsigned long id = it->second.body["Members"].size() + 1;
    while (find(base + "/" + std::to_string(id)))
        ++id;
    const std::string path = base + "/" + std::to_string(id);
    body["@odata.id"] = path + "/";
    body["Id"] = std::to_string(id);
    Json::Value link(Json::objectValue);
    link["@odata.id"] = path + "/";
    Resource &parent = it->second;
    parent.body["Members"].append(link);
    parent.body["Members@odata.count"] = Json::UInt(parent.body["Members"].size());
    parent.etag = nextEtag();
    put(path, body);
    return path;
}

// Gives bodies only, as path: body, which is the form seed() accepts. ETags, encodings and the
// extra data are left out.
Json::Value RedfishStore::dump() const
{
    Json::Value out(Json::objectValue);
    for (const auto &entry : m_resources)
        out[entry.second.path] = entry.second.body;
    return out;
}

// Puts each given body in the tree, over the present one or, with replace, in place of the whole
// tree. Collections are not adjusted: the "Members" lists are whatever the bodies say.
bool RedfishStore::seed(const Json::Value &resources, bool replace, std::string *error)
{
    if (!resources.isObject()) {
        if (error)
            *error = "resources must be a JSON object of path: body";
        return false;
    }
    // All entries are checked before the first change, so a bad one leaves the tree as it was.
    for (const std::string &path : resources.getMemberNames()) {
        if (path.empty() || path[0] != '/' || !resources[path].isObject()) {
            if (error)
                *error = "bad resource " + path;
            return false;
        }
    }
    if (replace)
        m_resources.clear();
    for (const std::string &path : resources.getMemberNames())
        put(path, resources[path]);
    return true;
}

// Goes back to the built-in tree and drops the extra data. The file name stays set and the file is
// not written; that takes a save().
void RedfishStore::reset()
{
    m_resources.clear();
    m_extra = Json::Value(Json::objectValue);
    Json::Value tree;
    parseJson(kDefaultTree, &tree, nullptr);
    seed(tree, true, nullptr);
}

// An empty path means the tree lives in memory only, and save() then succeeds without doing
// anything. If the file cannot be opened, the present tree stays and the call succeeds, which
// covers a first start.
bool RedfishStore::setFile(const std::string &path, std::string *error)
{
    m_file = path;
    if (path.empty())
        return true;
    std::ifstream in(path);
    if (!in)
        return true;
    std::stringstream text;
    text << in.rdbuf();
    Json::Value state;
    // Parsing goes into a separate value, so text that is not JSON returns false with the tree
    // still intact.
    if (!parseJson(text.str(), &state, error))
        return false;
    m_resources.clear();
    const Json::Value &resources = state["resources"];
    for (const std::string &name : resources.getMemberNames()) {
        // Fills the entries directly rather than through put(), which would issue new ETags and
        // clear the encoding. Tags that clients already hold thus stay good across a restart.
        Resource &resource = m_resources[key(name)];
        resource.path = canonical(name);
        resource.body = resources[name]["body"];
        resource.etag = resources[name]["etag"].asString();
        // save() omits the encoding and byte count when there is no encoding; the missing members
        // read as null, which converts to "" here and to 0 below.
        resource.encoding = resources[name]["encoding"].asString();
        resource.receivedBytes = size_t(resources[name]["receivedBytes"].asUInt64());
    }
    // Continuing from the stored counter keeps new ETags from repeating those just loaded.
    m_generation = state["generation"].asUInt64();
    m_extra = state["extra"].isObject() ? state["extra"] : Json::Value(Json::objectValue);
    return true;
}

// Writes a temporary file, syncs it and renames it over the real one, so a crash leaves either the
// old state or the new one, not a half-written file.
bool RedfishStore::save(std::string *error) const
{
    if (m_file.empty())
        return true;
    Json::Value state(Json::objectValue);
    for (const auto &entry : m_resources) {
        // Stored under the display path; setFile() works out the lower-case key again on loading.
        Json::Value &stored = state["resources"][entry.second.path];
        stored["body"] = entry.second.body;
        stored["etag"] = entry.second.etag;
        if (!entry.second.encoding.empty()) {
            stored["encoding"] = entry.second.encoding;
            stored["receivedBytes"] = Json::UInt64(entry.second.receivedBytes);
        }
    }
    state["generation"] = Json::UInt64(m_generation);
    state["extra"] = m_extra;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = " ";
    const std::string text = Json::writeString(builder, state) + "\n";
    // Lies in the same directory as the target, since rename() replaces a file atomically only
    // within one file system.
    const std::string temporary = m_file + ".tmp";
    // Mode 0600 lets only the owner read the state, and truncation discards what an interrupted
    // save may have left.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The contents must reach the disk before the rename, or a crash could leave the new name on
    // an incomplete file.
    bool ok = fd >= 0 && writeWhole(fd, text) && ::fsync(fd) == 0;
    // close() can report a late write error, so its failure also prevents the rename.
    if (fd >= 0 && ::close(fd) != 0)
        ok = false;
    if (ok && ::rename(temporary.c_str(), m_file.c_str()) != 0)
        ok = false;
    if (ok) {
        // The rename itself must survive a crash too.
        const size_t slash = m_file.rfind('/');
        // "state/redfish.json" gives "state", a bare "redfish.json" gives ".", and
        // "/redfish.json", with its slash at 0, gives "/" and not an empty name.
        const std::string directory = slash == std::string::npos ? "." : m_file.substr(0, slash ? slash : 1);
        const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0 || ::fsync(dirFd) != 0)
            ok = false;
        if (dirFd >= 0)
            ::close(dirFd);
    }
    // A failure does not prove that the old file is still in place: if only the directory sync
    // failed, the rename is already done and there is no temporary file left to unlink.
    if (!ok) {
        if (error)
            *error = m_file + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
    }
    return ok;
}

} // namespace qmxsim
