// The manager's resources that the processor computes or guards: its clock
// (the host clock plus an offset, or a fixed text), the firmware version
// from the processor's facts, and virtual media, which an image URL inserts
// and a null Image ejects, refused while all connections are taken.
#include "processor.h"
#include "redfishrules.h"
#include "virtualdvd.h"

#include <cstdio>

namespace qmxsim {

namespace {

// Spelled as store keys, since decorateResource compares them with a key directly.
constexpr char kDateTime[] = "/redfish/v1/managers/1/datetime";
constexpr char kManager[] = "/redfish/v1/managers/1";
constexpr char kVirtualMedia[] = "/redfish/v1/managers/1/virtualmedia";
constexpr char kBusyMessage[] = "Maximum number of connections are already established.";

// Gives the clock record inside the store's extra data, made an empty object on first use. It is a
// reference, so what redfish-clock sets through it is what clockText reads later.
Json::Value &clock(RedfishStore &store)
{
    Json::Value &c = store.extra()["clock"];
    if (!c.isObject())
        c = Json::Value(Json::objectValue);
    return c;
}

std::string clockText(RedfishStore &store)
{
    const Json::Value &c = clock(store);
    // A fixed text wins over the offset, even an empty one, which gives an empty DateTime. With
    // neither set, the missing offset reads as 0 and the host clock shows.
    if (c["text"].isString())
        return c["text"].asString();
    return isoTime(long(c["offset"].asInt64()));
}

bool isMediaDevice(const std::string &key)
{
    // sizeof counts the closing zero, so it is the index just behind the slash that follows the
    // collection's path. The path has 35 characters and sizeof is 36: ".../virtualmedia/2" has 37
    // and no further slash, so it is a device. The collection itself is too short, and
    // ".../virtualmedia/2/x" has a slash at 37.
    return key.size() > sizeof kVirtualMedia && RedfishStore::isBelow(key, kVirtualMedia) &&
           key.find('/', sizeof kVirtualMedia) == std::string::npos;
}

std::string imageName(const std::string &url)
{
    // "/images/boot.iso" gives "boot.iso"; a text without a slash is its own name, and one ending
    // in a slash gives "".
    const size_t slash = url.find_last_of('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

void setMedia(Json::Value &device, const Json::Value &image)
{
    // Null and "" both eject. The four properties are set together so that they cannot contradict
    // each other.
    const bool inserted = image.isString() && !image.asString().empty();
    device["Image"] = inserted ? image : Json::Value("");
    device["ImageName"] = inserted ? imageName(image.asString()) : "";
    device["Inserted"] = inserted;
    device["ConnectedVia"] = inserted ? "URI" : "NotConnected";
}

} // namespace

void decorateResource(RedfishStore &store, const std::string &key, Json::Value &body)
{
    if (key == kDateTime || key == kManager) {
        body["DateTime"] = clockText(store);
    }
    if (key == kManager) {
        const Facts f = facts();
        char version[16];
        // The minor number is padded to two digits: major 2 and minor 7 give "2.07".
        std::snprintf(version, sizeof version, "%d.%02d", f.major, f.minor);
        body["FirmwareVersion"] = version;
        body["Model"] = "Qmx " + std::to_string(int(f.generation));
    }
    if (isTaskQueueItem(key)) {
        readTaskItem(store, key, body);
        // Set after readTaskItem has worked on the body, and from the manager's clock, so an
        // offset or a fixed text shows in tasks too.
        body["CurrentTime"] = clockText(store);
    }
}

std::optional<Reply> patchVirtualMedia(RedfishStore &store, const std::string &key, const Json::Value &body)
{
    // No value means the key is not a virtual-media device, as opposed to a patch that was
    // refused.
    if (!isMediaDevice(key))
        return std::nullopt;
    RedfishStore::Resource *device = store.findMutable(key);
    if (!device || !device->body.isMember("MediaTypes"))
        return std::nullopt;
    // All the checks come before the first change, so a refused patch leaves the device as it was.
    // The body must be an object or null, or getMemberNames fails.
    for (const std::string &name : body.getMemberNames()) {
        if (name != "Image" && name != "Oem" && name != "WriteProtected")
            return errorReply(400, "Base.1.0.PropertyNotWritable", "The property " + name + " is read only.");
    }
    // On a const value a missing member reads as null without being added. Null is also the
    // request to eject, so isMember has to tell the two apart.
    const Json::Value &image = body["Image"];
    if (body.isMember("Image") && !image.isString() && !image.isNull())
        return errorReply(400, "Base.1.0.PropertyValueTypeError", "Image must be a URL text or null.");
    const bool inserting = image.isString() && !image.asString().empty();
    // Only an insert is refused while the connections are taken; an eject, or a patch of other
    // properties, goes through.
    if (inserting && store.extra()["vmediaBusy"].asBool())
        return errorReply(400, "Fyx.1.0.MaxVirtualMediaConnectionEstablished", kBusyMessage);
    // Oem is merged, so members the patch does not name stay, while WriteProtected is replaced.
    if (body.isMember("Oem"))
        RedfishStore::merge(device->body["Oem"], body["Oem"]);
    if (body.isMember("WriteProtected"))
        device->body["WriteProtected"] = body["WriteProtected"];
    if (body.isMember("Image")) {
        setMedia(device->body, image);
        // Told after setMedia, so that it gets the device in its new state.
        hostMediaChanged(device->body);
    }
    store.touch(*device);
    return emptyReply(200);
}

void ejectAllMedia(RedfishStore &store)
{
    // The keys are collected first, so the walk over the store is over before any device is
    // changed.
    std::vector<std::string> devices;
    for (const auto &entry : store.resources()) {
        if (isMediaDevice(entry.first) && entry.second.body["Inserted"].asBool())
            devices.push_back(entry.first);
    }
    for (const std::string &key : devices) {
        RedfishStore::Resource *device = store.findMutable(key);
        setMedia(device->body, Json::Value());
        hostMediaChanged(device->body);
        store.touch(*device);
    }
}

} // namespace qmxsim

using qmxsim::CtlReply;

QMXSIM_CTL(redfishClock, "redfish-clock",
           "offset SECONDS | text TEXT | empty | host | fail STATUS COUNT | hang MS COUNT"
           "  - the manager's DateTime (host clock plus offset, or a fixed text); failing or hanging reads")
{
    qmxsim::Service &s = qmxsim::redfishState();
    long number = 0, count = 0;
    const std::string what = args.size() > 1 ? args[1] : "";
    // A number out of range makes this condition false, and the command ends in the usage text. A
    // status may be 100 to 999, a delay at most 3600000 ms, which is an hour.
    if ((what == "fail" || what == "hang") && args.size() == 4 &&
        qmxsim::ctlNumber(args[2], what == "fail" ? 100 : 0, what == "fail" ? 999 : 3600000, &number) &&
        qmxsim::ctlNumber(args[3], 0, 1000000, &count)) {
        qmxsim::Fault fault;
        fault.kind = what == "fail" ? qmxsim::Fault::kStatus : qmxsim::Fault::kDelay;
        fault.method = "GET";
        fault.pattern = qmxsim::kDateTime;
        // The one number goes into both fields; kind records whether it was given as a status or
        // as a delay.
        fault.status = int(number);
        fault.milliseconds = number;
        fault.remaining = count;
        // Locked only once the fault is complete. This path returns before the lock further down,
        // since a std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> lock(s.mutex);
        s.faults.push_back(fault);
        return CtlReply::ok();
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    Json::Value &c = qmxsim::clock(s.store);
    if (what == "offset" && args.size() == 3 && qmxsim::ctlNumber(args[2], -4000000000L, 4000000000L, &number)) {
        c["offset"] = Json::Int64(number);
        // A text left behind would hide the new offset, because clockText looks at the text first.
        c.removeMember("text");
    } else if (what == "text" && args.size() == 3) {
        // The offset stays stored underneath but has no effect while there is a text.
        c["text"] = args[2];
    } else if (what == "empty" && args.size() == 2) {
        // A DateTime without text: the control protocol carries no empty argument.
        c["text"] = "";
    } else if (what == "host" && args.size() == 2) {
        // Drops text and offset together, which brings the plain host clock back.
        c = Json::Value(Json::objectValue);
    } else {
        return CtlReply::fail(
            "usage: redfish-clock offset SECONDS | text TEXT | empty | host | fail STATUS COUNT | hang MS COUNT");
    }
    return qmxsim::savedReply(s);
}

QMXSIM_CTL(redfishVirtualMedia, "redfish-vmedia",
           "busy on|off | insert N URL | eject N  - virtual media: all connections taken (inserts answer 400), "
           "or media changed by the processor's own user")
{
    qmxsim::Service &s = qmxsim::redfishState();
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::string what = args.size() > 1 ? args[1] : "";
    if (what == "busy" && args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
        // Only patchVirtualMedia looks at this flag; the insert below does not, so the processor's
        // own user can change media while clients are refused.
        s.store.extra()["vmediaBusy"] = args[2] == "on";
        return qmxsim::savedReply(s);
    }
    const bool insert = what == "insert" && args.size() == 4;
    if (insert || (what == "eject" && args.size() == 3)) {
        qmxsim::RedfishStore::Resource *device =
            s.store.findMutable(std::string(qmxsim::kVirtualMedia) + "/" + args[2]);
        // The same test as in patchVirtualMedia: a resource without MediaTypes is no device.
        if (!device || !device->body.isMember("MediaTypes"))
            return CtlReply::fail("no virtual-media device " + args[2]);
        qmxsim::setMedia(device->body, insert ? Json::Value(args[3]) : Json::Value());
        qmxsim::hostMediaChanged(device->body);
        s.store.touch(*device);
        return qmxsim::savedReply(s);
    }
    return CtlReply::fail("usage: redfish-vmedia busy on|off | insert N URL | eject N");
}
