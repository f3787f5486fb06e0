// The update service: the update task queue, whose items the processor
// creates (here through ctl) and moves on by itself (steps due after a number
// of reads), and which a client updates by PATCH (each PATCH is recorded in
// order); and the component repository, whose members describe the files the
// channel's repository download serves.
#include "redfishrules.h"
#include "repository.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qmxsim {

namespace {

// Members of these two collections are found through isMemberOf and memberPath, which compare in
// different forms: the first lower-cases the collection's name with key, the second leaves the
// case of a member's name as it is.
constexpr char kQueue[] = "/redfish/v1/UpdateService/UpdateTaskQueue";
constexpr char kRepository[] = "/redfish/v1/UpdateService/ComponentRepository";

// key must already be in lookup form. Only direct children count: for the queue,
// ".../updatetaskqueue/5" is one, while the queue itself and ".../updatetaskqueue/5/log" are not.
// The child's name begins at top.size() + 1, so the size test also asks for at least one character
// after the "/".
bool isMemberOf(const std::string &key, const char *collection)
{
    const std::string top = RedfishStore::key(collection);
    return key.size() > top.size() + 1 && RedfishStore::isBelow(key, top) &&
           key.find('/', top.size() + 1) == std::string::npos;
}

// Returns a reference into the store's extra state, so callers append to or replace the stored
// list itself. A missing entry is null in jsoncpp and becomes an empty array here, which spares
// the callers a check.
Json::Value &taskPatches(RedfishStore &store)
{
    Json::Value &patches = store.extra()["taskPatches"];
    if (!patches.isArray())
        patches = Json::Value(Json::arrayValue);
    return patches;
}

// Only plain names inside the repository directory.
bool fileNameOk(const std::string &name)
{
    // "." and ".." would name the directory or its parent, and a "/" would lead to another
    // directory. Only these exact names are refused; "a..b" passes.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The bytes go to a ".tmp" neighbour first and take the final name by rename, so a chunk read
// going on at the same time opens either the old file or the whole new one. An empty source gives
// an empty file. On failure why is filled; size is set on success only.
bool copyInto(const std::string &from, const std::string &to, long long *size, std::string *why)
{
    std::string bytes;
    if (!readWhole(from, &bytes)) {
        *why = "cannot read " + from;
        return false;
    }
    const std::string temporary = to + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    bool ok = fd >= 0;
    // write may take fewer bytes than asked, so done moves on by what was accepted: of 5000 bytes
    // with 4096 taken first, the second call asks for the other 904.
    for (size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        ok = n > 0;
        done += ok ? size_t(n) : 0;
    }
    // The data is forced to disk before the rename, or a crash could leave the final name on an
    // incomplete file. The result of close counts too, since some file systems report write errors
    // only there.
    ok = ok && ::fsync(fd) == 0;
    if (fd >= 0 && ::close(fd) != 0)
        ok = false;
    if (ok && ::rename(temporary.c_str(), to.c_str()) != 0)
        ok = false;
    if (!ok) {
        *why = to + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    *size = static_cast<long long>(bytes.size());
    return true;
}

// The member of a collection whose Id (or whose path's last part) is id.
std::string memberPath(RedfishStore &store, const char *collection, const std::string &id)
{
    const RedfishStore::Resource *c = store.find(collection);
    if (!c)
        return std::string();
    for (const Json::Value &link : c->body["Members"]) {
        // canonical drops a trailing "/", without which the last part compared below would be
        // empty.
        const std::string path = RedfishStore::canonical(link.get("@odata.id", "").asString());
        const RedfishStore::Resource *member = store.find(path);
        // A member matches by its body's Id or by the last part of its link, the latter even when
        // the resource itself is not in the store. The first match in list order wins.
        if ((member && member->body.get("Id", "").asString() == id) || path.substr(path.rfind('/') + 1) == id)
            return path;
    }
    return std::string();
}

// Seconds added to the time written into items. Without a stored clock entry jsoncpp yields null,
// which converts to 0.
long clockOffset(RedfishStore &store)
{
    return long(store.extra()["clock"]["offset"].asInt64());
}

// Maps an item's lookup key to an array of {change, reads} in the order they fall due. taskCommand
// fills it under RedfishStore::key(path) and readTaskItem looks it up by key, so both must use
// that same form.
Json::Value &taskSteps(RedfishStore &store)
{
    Json::Value &steps = store.extra()["taskSteps"];
    if (!steps.isObject())
        steps = Json::Value(Json::objectValue);
    return steps;
}

// What the processor writes into an item it queues, unless told otherwise.
void fillItem(Json::Value &item, long offset)
{
    // One reading of the clock serves Created, Modified and StartAfter, so the three agree; Expire
    // lies seven days later.
    const std::string now = isoTime(offset);
    Json::Value defaults(Json::objectValue);
    defaults["@odata.type"] = "#FyxUpdateTaskQueue.v1_1_0.FyxUpdateTaskQueue";
    defaults["Name"] = "Queued task";
    defaults["State"] = "Pending";
    defaults["Command"] = "ApplyUpdate";
    defaults["UpdatableBy"].append("RuntimeAgent");
    defaults["Created"] = now;
    defaults["Modified"] = now;
    defaults["StartAfter"] = now;
    defaults["Expire"] = isoTime(offset + 7 * 24 * 3600);
    defaults["ExecutionTimeoutMinutes"] = 0;
    defaults["ResultLog"] = "";
    defaults["Result"]["MessageId"] = "";
    defaults["TPMOverride"] = false;
    // Only missing top-level members are filled. A given Result object without a MessageId stays
    // without one, and a given UpdatableBy list is not extended.
    for (const std::string &name : defaults.getMemberNames()) {
        if (!item.isMember(name))
            item[name] = defaults[name];
    }
}

// args[0] is the command's own name, so "add JSON" has size 3. A wrong count or an unknown word
// matches no branch and ends at the usage text. The caller must hold the service's mutex.
CtlReply taskCommand(Service &s, const CtlArgs &args)
{
    const std::string what = args.size() > 1 ? args[1] : "";
    Json::Value value;
    std::string error;
    long reads = 0;
    if (what == "add" && args.size() == 3) {
        // error is empty when the text parsed but is not an object, which is why that case brings
        // its own message.
        if (!jsonArgument(args[2], &value, &error) || !value.isObject())
            return CtlReply::fail(error.empty() ? "the item must be a JSON object" : error);
        fillItem(value, clockOffset(s.store));
        const std::string path = s.store.addMember(kQueue, value);
        return savedReply(s, path + "/\n");
    }
    // The range check of READS is part of the condition, so 0 or a word instead of a number gives
    // the usage text, before the item is looked up.
    if (what == "step" && args.size() == 5 && ctlNumber(args[4], 1, 1000000, &reads)) {
        const std::string path = memberPath(s.store, kQueue, args[2]);
        if (path.empty())
            return CtlReply::fail("no queue item " + args[2]);
        if (!jsonArgument(args[3], &value, &error) || !value.isObject())
            return CtlReply::fail(error.empty() ? "the change must be a JSON object" : error);
        Json::Value step(Json::objectValue);
        step["change"] = value;
        step["reads"] = Json::Int64(reads);
        // Steps queue up behind each other, and only the first one counts down: steps of 3 and
        // then 2 reads fall due at the third and the fifth read.
        taskSteps(s.store)[RedfishStore::key(path)].append(step);
        return savedReply(s);
    }
    if (what == "set" && args.size() == 4) {
        const std::string path = memberPath(s.store, kQueue, args[2]);
        if (path.empty())
            return CtlReply::fail("no queue item " + args[2]);
        if (!jsonArgument(args[3], &value, &error) || !value.isObject())
            return CtlReply::fail(error.empty() ? "the change must be a JSON object" : error);
        // Takes effect at once and, unlike a step, adds no Modified stamp of its own.
        s.store.patch(path, value);
        return savedReply(s);
    }
    if (what == "remove" && args.size() == 3) {
        const std::string path = memberPath(s.store, kQueue, args[2]);
        if (path.empty())
            return CtlReply::fail("no queue item " + args[2]);
        s.store.remove(path);
        // Steps left behind would be applied to a later item that got the same path. The recorded
        // patches stay; only clear drops them.
        taskSteps(s.store).removeMember(RedfishStore::key(path));
        return savedReply(s);
    }
    if (what == "clear" && args.size() == 2) {
        // The list is copied because the loop removes resources from the store that holds it.
        const Json::Value members = s.store.find(kQueue)->body["Members"];
        for (const Json::Value &link : members)
            s.store.remove(link.get("@odata.id", "").asString());
        taskPatches(s.store) = Json::Value(Json::arrayValue);
        taskSteps(s.store) = Json::Value(Json::objectValue);
        return savedReply(s);
    }
    if (what == "patches" && args.size() == 2) {
        std::string out;
        for (const Json::Value &patch : taskPatches(s.store))
            out += compact(patch) + "\n";
        return CtlReply::ok(out);
    }
    return CtlReply::fail("usage: redfish-task add JSON|@FILE | set ID JSON|@FILE | step ID JSON|@FILE READS |"
                          " remove ID | clear | patches");
}

CtlReply componentCommand(Service &s, const CtlArgs &args)
{
    const std::string what = args.size() > 1 ? args[1] : "";
    // Takes and releases the repository's own lock while the service's mutex is held, so code
    // holding the repository's lock must not ask for the service's.
    const std::string directory = repositoryDirectory();
    if (what == "add" && (args.size() == 3 || args.size() == 4)) {
        // "/tmp/fw.bin" gives "fw.bin". Without a "/" rfind returns npos, and npos + 1 is 0, so
        // the whole argument is kept; a path ending in "/" gives an empty name, refused below.
        const std::string name = args[2].substr(args[2].rfind('/') + 1);
        Json::Value fields(Json::objectValue);
        std::string error;
        // Checked before the file is copied, so that bad JSON leaves the repository as it was.
        if (args.size() == 4 && (!jsonArgument(args[3], &fields, &error) || !fields.isObject()))
            return CtlReply::fail(error.empty() ? "the fields must be a JSON object" : error);
        if (!fileNameOk(name) || directory.empty())
            return CtlReply::fail("bad file name or no repository directory");
        ::mkdir(directory.c_str(), 0755);
        long long size = 0;
        if (!copyInto(args[2], directory + "/" + name, &size, &error))
            return CtlReply::fail(error);
        Json::Value member(Json::objectValue);
        member["@odata.type"] = "#FyxComponent.v1_0_0.FyxComponent";
        member["Name"] = name;
        member["Filename"] = name;
        member["ComponentUri"] = "/fwrepo/" + name;
        member["SizeBytes"] = Json::Int64(size);
        member["Locked"] = false;
        member["Version"] = "1.0";
        member["ComponentType"] = "Fw";
        member["Activates"] = "AfterReboot";
        member["Criticality"] = "Recommended";
        member["UpdatableBy"] = Json::Value(Json::arrayValue);
        member["UpdatableBy"].append("RuntimeAgent");
        // Given fields win over the defaults above and replace them whole, lists included.
        for (const std::string &field : fields.getMemberNames())
            member[field] = fields[field];
        const std::string earlier = memberPath(s.store, kRepository, name);
        if (!earlier.empty())
            s.store.remove(earlier);
        const std::string path = s.store.addMember(kRepository, member);
        return savedReply(s, path + "/\n");
    }
    if (what == "remove" && args.size() == 3) {
        const RedfishStore::Resource *c = s.store.find(kRepository);
        // The loop returns right after its removal, so it does not walk on through a list that may
        // have changed under it.
        for (const Json::Value &link : c->body["Members"]) {
            const std::string path = link.get("@odata.id", "").asString();
            const RedfishStore::Resource *member = s.store.find(path);
            if (member && member->body.get("Filename", "").asString() == args[2]) {
                s.store.remove(path);
                // Filename comes from the member's body, where any text may stand, so it is
                // checked again before it becomes part of a path to delete.
                if (fileNameOk(args[2]) && !directory.empty())
                    ::unlink((directory + "/" + args[2]).c_str());
                return savedReply(s);
            }
        }
        return CtlReply::fail("no component " + args[2]);
    }
    return CtlReply::fail("usage: redfish-component add FILE [JSON|@FILE] | remove FILENAME");
}

} // namespace

bool isTaskQueueItem(const std::string &key)
{
    return isMemberOf(key, kQueue);
}

// Counts one read of the item at key against its first step. When the count reaches 0 the change
// goes both into the store and into body, the copy being answered, so the very read that makes a
// step due already shows it.
void readTaskItem(RedfishStore &store, const std::string &key, Json::Value &body)
{
    Json::Value &steps = taskSteps(store);
    if (!steps.isMember(key) || steps[key].empty())
        return;
    Json::Value &next = steps[key][0];
    next["reads"] = Json::Int64(next["reads"].asInt64() - 1);
    if (next["reads"].asInt64() > 0)
        return;
    Json::Value change = next["change"];
    // Replaces any Modified the queued change brought along.
    change["Modified"] = isoTime(clockOffset(store));
    store.patch(key, change);
    RedfishStore::merge(body, change);
    // Drops the step just applied; the next one starts counting at the following read. An item
    // without steps loses its entry altogether.
    Json::Value rest(Json::arrayValue);
    for (Json::ArrayIndex i = 1; i < steps[key].size(); ++i)
        rest.append(steps[key][i]);
    if (rest.empty())
        steps.removeMember(key);
    else
        steps[key] = rest;
}

// path comes without a trailing "/", which is added for the record. The stamp is written straight
// into the item's body and draws no new ETag here; a missing item is still recorded.
void recordTaskPatch(RedfishStore &store, const std::string &path, const Json::Value &body)
{
    Json::Value entry(Json::objectValue);
    entry["path"] = path + "/";
    entry["body"] = body;
    taskPatches(store).append(entry);
    if (RedfishStore::Resource *item = store.findMutable(path))
        item->body["Modified"] = isoTime(clockOffset(store));
}

} // namespace qmxsim

QMXSIM_CTL(redfishTask, "redfish-task",
           "add JSON|@FILE | set ID JSON|@FILE | step ID JSON|@FILE READS | remove ID | clear | patches"
           "  - the update task queue's items (step: the processor applies JSON at the READS-th read from now);"
           " patches lists clients' PATCHes of items in order")
{
    qmxsim::Service &s = qmxsim::redfishState();
    // RedfishStore is not thread-safe, so the lock covers the whole command, the saving included.
    std::lock_guard<std::mutex> lock(s.mutex);
    return qmxsim::taskCommand(s, args);
}

QMXSIM_CTL(redfishComponent, "redfish-component",
           "add FILE [JSON|@FILE] | remove FILENAME  - a component repository file (served by the repository"
           " download) and its member, with optional fields")
{
    qmxsim::Service &s = qmxsim::redfishState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return qmxsim::componentCommand(s, args);
}
