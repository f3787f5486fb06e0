// The processor's blackbox service (service 17): the class and feeder
// registry, code and field descriptors, data records, and a small file area
// with 512-byte reads and writes and directory listings. Every request is
// kept in a log that `ctl blackbox log` shows, descriptors and records in hex.
#include "ctl.h"
#include "processor.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qmxsim {

namespace {

// Requests have one fixed size. A data record starts at byte 32, so the largest one, 976 bytes,
// ends exactly at byte 1008.
constexpr size_t kRequestSize = 1008;
// File data sits at byte 80 of a reply, so a full read of 512 bytes ends exactly at 592. Raising
// kFileIoMax alone would let fileIo copy past the end of the reply.
constexpr size_t kResponseSize = 592;
constexpr size_t kMaxData = 976;
constexpr size_t kFileIoMax = 512;
constexpr size_t kDescriptorSize = 96;

// Result codes of the service.
constexpr uint32_t kOk = 0;
constexpr uint32_t kBadFunction = 1;
constexpr uint32_t kNotFound = 2;
constexpr uint32_t kInvalidHandle = 5;
constexpr uint32_t kBadArgument = 7;
constexpr uint32_t kNoSpace = 12;
constexpr uint32_t kNotAllowed = 13;
// Seek and class allocation answer a number; their failure is -1.
constexpr uint32_t kNoNumber = 0xFFFFFFFFu;

constexpr uint32_t kFirstFeederHandle = 0x00B10001;
// Classes get the numbers 16 to 255, so 240 different names fit before allocation answers
// kNoNumber.
constexpr uint32_t kFirstClass = 16;
constexpr uint32_t kMaxClass = 255;

// Registration fills the first five fields by position from a braced list, so their order here
// must match the order in feederRequest. The code starts at 0 and is changed by function 3.
struct Feeder
{
    std::string name;
    uint32_t classNumber;
    uint32_t flags;
    uint32_t recordSize;
    uint32_t count;
    uint32_t code = 0;
};

// Holds the path and not a pointer to the bytes; fileIo looks the data up on each call. Several
// handles may be open on one path, each with its own position, so a handle can find the file
// shorter than it left it.
struct OpenFile
{
    std::string path;
    bool read;
    bool write;
    bool append;
    uint32_t position = 0;
};

// The field next is an index into a listing that is rebuilt for each read, not into a stored
// snapshot, so entries added between two reads can shift what it points at.
struct OpenDir
{
    std::string path;
    size_t next = 0;
};

// At most one fault is armed at a time, and a count of 0 means none.
struct Fault
{
    int function = -1; // the feeder function code it hits (area 2)
    uint32_t code = 0;
    int count = 0;
};

// The service and the control command share this state and both lock the mutex before they touch
// it. The helpers below take no lock and rely on their caller for it.
struct State
{
    std::mutex mutex;
    std::map<std::string, uint32_t> classes;
    uint32_t nextClass = kFirstClass;
    std::map<uint32_t, Feeder> feeders;
    // Only counts up, also across `forget`, so a feeder that registers again gets a new handle and
    // its old one stays invalid.
    uint32_t nextFeeder = kFirstFeederHandle;
    std::vector<std::string> log;

    std::map<std::string, std::vector<uint8_t>> files;
    // The root is present from the start and nothing here removes a directory, so a path once
    // found in this set stays valid, the current directory included.
    std::set<std::string> directories{"/"};
    // There is one current directory for all requests, and the control command resolves its
    // relative paths against it too.
    std::string cwd = "/";
    std::map<uint32_t, OpenFile> openFiles;
    uint32_t nextFile = 1;
    std::map<uint32_t, OpenDir> openDirs;
    uint32_t nextDir = 1;
    size_t capacity = 65536;
    Fault fault;
};

State &state()
{
    static State s;
    return s;
}

// Reads at most field bytes, so a text that fills its whole field needs no closing 0. It doesn't
// check the packet's size; the service's length test has to come first.
std::string cString(const Bytes &packet, size_t at, size_t field)
{
    const char *begin = reinterpret_cast<const char *>(packet.data() + at);
    return std::string(begin, strnlen(begin, field));
}

std::string hex32(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

size_t storeUsed(const State &s)
{
    size_t used = 0;
    for (const auto &file : s.files)
        used += file.second.size();
    return used;
}

// "/a/b" from a name relative to the current directory; ".." stops at the root.
std::string resolve(const State &s, const std::string &name)
{
    std::vector<std::string> parts;
    // With the root as current directory this gives "//name"; the loop skips empty parts, so
    // doubled and trailing slashes do no harm. From "/a", the name "../b/" splits into a, .., b
    // and ends as "/b".
    const std::string full = !name.empty() && name[0] == '/' ? name : s.cwd + "/" + name;
    std::stringstream in(full);
    std::string part;
    while (std::getline(in, part, '/')) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string path;
    for (const std::string &p : parts)
        path += "/" + p;
    return path.empty() ? "/" : path;
}

// Expects a path as resolve returns it, with a leading slash and none at the end. "/a/b" gives
// "/a", while "/a" has its only slash at 0 and gives "/". The root is its own parent.
std::string parentOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// Names directly inside a directory, directories first, each in name order.
std::vector<std::string> entriesOf(const State &s, const std::string &dir)
{
    std::vector<std::string> names;
    // The root has to be left out by name: its parent is itself, so it would otherwise appear in
    // its own listing.
    for (const std::string &d : s.directories)
        if (d != "/" && parentOf(d) == dir)
            names.push_back(d);
    for (const auto &file : s.files)
        if (parentOf(file.first) == dir)
            names.push_back(file.first);
    return names;
}

// Handles area 2. The return value becomes the reply's result word, except that class allocation
// returns the class number there; a new feeder's handle goes into word 12.
uint32_t feederRequest(State &s, const Request &request, Bytes &reply, std::ostringstream &line)
{
    const Bytes &p = request.packet;
    const uint32_t function = get32(p, 12);
    const uint32_t handle = get32(p, 16);
    // An armed fault answers before any case runs, so the request it hits changes nothing in the
    // registry. With a count of 2, the next two requests of that function fail and the third works
    // again.
    if (s.fault.count > 0 && s.fault.function == static_cast<int>(function)) {
        --s.fault.count;
        line << "fault function=" << function << " result=" << s.fault.code;
        return s.fault.code;
    }
    // Looked up for each function, although registration and class allocation keep other things at
    // byte 16; both return before the result is used.
    auto feeder = s.feeders.find(handle);
    switch (function) {
    case 13: { // allocate class
        const std::string name = cString(p, 20, 32);
        line << "class " << name;
        if (name.empty())
            return kNoNumber;
        auto known = s.classes.find(name);
        // Asking again for a known name gives the same number and uses up none, and this still
        // works after the numbers have run out. The first name gets 16, a second one 17.
        if (known != s.classes.end())
            return known->second;
        if (s.nextClass > kMaxClass)
            return kNoNumber;
        s.classes[name] = s.nextClass;
        return s.nextClass++;
    }
    case 1: { // register
        Feeder f{cString(p, 16, 32), get32(p, 48), get32(p, 52), get32(p, 56), get32(p, 60)};
        line << "register " << f.name << " class=" << f.classNumber << " flags=0x" << hex32(f.flags)
             << " size=" << f.recordSize << " count=" << f.count;
        // The class map is keyed by name, so finding a number takes a walk over it. An unknown
        // class is reported before a bad name or size.
        bool classKnown = false;
        for (const auto &c : s.classes)
            classKnown = classKnown || c.second == f.classNumber;
        if (!classKnown)
            return kNotFound;
        // Holding the record size to kMaxData here bounds each later data record of this feeder,
        // since those are checked against recordSize.
        if (f.name.empty() || f.recordSize == 0 || f.recordSize > kMaxData)
            return kBadArgument;
        const uint32_t newHandle = s.nextFeeder++;
        s.feeders[newHandle] = f;
        put32(reply, 12, newHandle);
        line << " handle=" << hex32(newHandle);
        return kOk;
    }
    default:
        break;
    }
    line << hex32(handle) << " ";
    // No such feeder: functions 2 to 11 blame the handle, other numbers the function. For instance
    // 4 answers kInvalidHandle and 14 answers kBadFunction.
    if (feeder == s.feeders.end()) {
        line << "function=" << function;
        return function >= 2 && function <= 11 ? kInvalidHandle : kBadFunction;
    }
    switch (function) {
    case 2:
        line << "unregister";
        s.feeders.erase(feeder);
        return kOk;
    case 3:
        line << "code " << get32(p, 28);
        if (get32(p, 28) > 255)
            return kBadArgument;
        // The code stays with the feeder until it is set again; the data requests don't carry it,
        // and their log lines take it from here.
        feeder->second.code = get32(p, 28);
        return kOk;
    case 4: {
        const uint32_t kind = get32(p, 20);
        const uint32_t size = get32(p, 24);
        static const char *const kinds[] = {"?", "class", "code", "field"};
        // The line is written before the arguments are checked, so an unknown kind must be mapped
        // to entry 0 or it would index past the array.
        line << "describe " << kinds[kind <= 3 ? kind : 0] << " size=" << size;
        // Takes one to ten whole descriptors: 192 bytes are two, 100 are refused. Ten end at byte
        // 28 + 960 = 988, inside the request.
        if (kind < 1 || kind > 3 || size == 0 || size % kDescriptorSize != 0 || size > 10 * kDescriptorSize)
            return kBadArgument;
        line << " " << toHex(p.data() + 28, size);
        return kOk;
    }
    case 5: {
        const uint32_t count = get32(p, 24);
        line << "filter type=" << get32(p, 20) << " count=" << count;
        // Only the count is checked; the filter itself is neither kept nor applied to later
        // records.
        return count <= 245 ? kOk : kBadArgument;
    }
    case 6: case 7: case 8: case 9: case 11: {
        const uint32_t size = get32(p, 20);
        line << "data fn=" << function << " code=" << feeder->second.code << " instance=" << get32(p, 24)
             << " field=" << get32(p, 28) << " size=" << size;
        // The size comes from the request, so it must be checked before toHex reads that many
        // bytes from byte 32 on.
        if (size > kMaxData || size > feeder->second.recordSize)
            return kBadArgument;
        line << " " << toHex(p.data() + 32, size);
        return kOk;
    }
    default:
        line << "function=" << function;
        return kBadFunction;
    }
}

// Checks the mode, then the path, and touches the file area only when both pass. A failed open
// therefore creates and empties nothing and uses up no handle.
uint32_t openFile(State &s, const Bytes &p, Bytes &reply, std::ostringstream &line)
{
    const std::string path = resolve(s, cString(p, 24, 32));
    const std::string mode = cString(p, 60, 8);
    line << "open " << path << " " << mode;
    if (mode.empty() || std::string("rwa").find(mode[0]) == std::string::npos)
        return kBadArgument;
    const bool plus = mode.find('+') != std::string::npos;
    // The first letter gives the basic access and a '+' adds the other one: "r" only reads, "r+"
    // reads and writes, "a+" reads and writes with each write going to the end.
    OpenFile f{path, mode[0] == 'r' || plus, mode[0] != 'r' || plus, mode[0] == 'a'};
    if (s.directories.count(path))
        return kNotAllowed;
    auto existing = s.files.find(path);
    if (mode[0] == 'r' && existing == s.files.end())
        return kNotFound;
    if (mode[0] != 'r') {
        if (!s.directories.count(parentOf(path)))
            return kNotFound;
        // Mode 'w' empties an existing file at once, also for other handles open on it. Mode 'a'
        // only makes sure that the entry exists and keeps its bytes.
        if (mode[0] == 'w')
            s.files[path].clear();
        else
            s.files[path];
    }
    const uint32_t handle = s.nextFile++;
    s.openFiles[handle] = f;
    put32(reply, 20, handle);
    line << " handle=" << handle;
    return kOk;
}

// Serves close, read, write and seek, functions 2 to 5, which share the handle at byte 20. Seek
// alone returns its value as the result word, so its failures are kNoNumber and not a result code.
uint32_t fileIo(State &s, const Bytes &p, uint32_t function, Bytes &reply, std::ostringstream &line)
{
    const uint32_t handle = get32(p, 20);
    line << (function == 3 ? "read " : function == 4 ? "write " : function == 5 ? "seek " : "close ") << handle;
    auto open = s.openFiles.find(handle);
    if (open == s.openFiles.end())
        return function == 5 ? kNoNumber : kInvalidHandle;
    OpenFile &f = open->second;
    // This always finds an existing entry: opening creates or requires the file, and delete
    // refuses a path that is still open. Without those rules the lookup would quietly create an
    // empty file.
    std::vector<uint8_t> &data = s.files[f.path];
    if (function == 2) {
        // Erasing ends the life of f, so nothing may use it after this line.
        s.openFiles.erase(open);
        return kOk;
    }
    if (function == 5) {
        // The offset is signed and the sums are done in 64 bits, so a negative offset can't wrap.
        // With 100 bytes in the file, origin 2 and offset -20 give position 80.
        const int64_t offset = static_cast<int32_t>(get32(p, 72));
        const uint32_t origin = get32(p, 76);
        const int64_t base = origin == 0 ? 0 : origin == 1 ? f.position : static_cast<int64_t>(data.size());
        line << " offset=" << offset << " origin=" << origin;
        // The end itself is a valid position, anything past it is not. An origin above 2 has taken
        // the size as its base and is refused here. A failed seek leaves the position alone.
        if (origin > 2 || base + offset < 0 || base + offset > static_cast<int64_t>(data.size()))
            return kNoNumber;
        f.position = static_cast<uint32_t>(base + offset);
        line << " position=" << f.position;
        return f.position;
    }
    const uint32_t length = get32(p, 68);
    line << " length=" << length;
    if (length > kFileIoMax)
        return kBadArgument;
    if (function == 3) {
        if (!f.read)
            return kNotAllowed;
        // The position can lie past the end after another handle or a `put` shortened the file;
        // the test keeps the subtraction from wrapping. A read at or past the end succeeds with 0
        // bytes.
        const uint32_t actual =
            static_cast<uint32_t>(std::min<size_t>(length, data.size() > f.position ? data.size() - f.position : 0));
        std::memcpy(reply.data() + 80, data.data() + f.position, actual);
        f.position += actual;
        put32(reply, 16, actual);
        line << " actual=" << actual;
        return kOk;
    }
    if (!f.write)
        return kNotAllowed;
    // Done at each write, so an earlier seek moves only where an append handle reads, not where it
    // writes.
    if (f.append)
        f.position = static_cast<uint32_t>(data.size());
    // The `put` and `capacity` commands can leave more bytes stored than the capacity allows; the
    // comparison makes that 0 room and not a huge unsigned number.
    const size_t room = s.capacity > storeUsed(s) ? s.capacity - storeUsed(s) : 0;
    const size_t growth = f.position + length > data.size() ? f.position + length - data.size() : 0;
    const uint32_t actual = static_cast<uint32_t>(growth <= room ? length : length - (growth - room));
    if (f.position + actual > data.size())
        data.resize(f.position + actual);
    std::memcpy(data.data() + f.position, p.data() + 80, actual);
    f.position += actual;
    // The result is kOk whatever the number of bytes taken, so a caller learns of a short write
    // only from this word.
    put32(reply, 16, actual);
    line << " actual=" << actual << " " << toHex(p.data() + 80, actual);
    return kOk;
}

// Functions 7 and 10 name a directory by path, 8, 9 and 12 an open one by handle. Closing a
// directory forgets only the handle.
uint32_t dirRequest(State &s, const Bytes &p, uint32_t function, Bytes &reply, std::ostringstream &line)
{
    if (function == 7 || function == 10) {
        const std::string path = resolve(s, cString(p, 16, 64));
        line << (function == 7 ? "opendir " : "chdir ") << path;
        if (!s.directories.count(path))
            return kNotFound;
        if (function == 10) {
            s.cwd = path;
            return kOk;
        }
        const uint32_t handle = s.nextDir++;
        s.openDirs[handle] = OpenDir{path};
        put32(reply, 80, handle);
        line << " handle=" << handle;
        return kOk;
    }
    const uint32_t handle = get32(p, 80);
    line << (function == 8 ? "readdir " : function == 9 ? "closedir " : "rewinddir ") << handle;
    auto open = s.openDirs.find(handle);
    if (open == s.openDirs.end())
        return kInvalidHandle;
    if (function == 9) {
        s.openDirs.erase(open);
        return kOk;
    }
    if (function == 12) {
        open->second.next = 0;
        return kOk;
    }
    const std::vector<std::string> names = entriesOf(s, open->second.path);
    // The end of a listing is no error: the result is kOk and word 84 is 0, where an entry sets it
    // to 1. Further reads say the same until a rewind.
    if (open->second.next >= names.size()) {
        put32(reply, 84, 0);
        line << " end";
        return kOk;
    }
    const std::string &path = names[open->second.next++];
    // At most 63 characters are kept, so the length fits its single byte and the name ends well
    // inside the reply.
    const std::string name = baseOf(path).substr(0, 63);
    const bool isDir = s.directories.count(path) != 0;
    put32(reply, 84, 1);
    put32(reply, 88, isDir ? 0 : static_cast<uint32_t>(s.files[path].size()));
    reply[88 + 4] = isDir ? 0x10 : 0x20;
    reply[88 + 7] = static_cast<uint8_t>(name.size());
    std::memcpy(reply.data() + 88 + 8, name.data(), name.size());
    line << " " << name;
    return kOk;
}

uint32_t fileRequest(State &s, const Request &request, Bytes &reply, std::ostringstream &line)
{
    const Bytes &p = request.packet;
    const uint32_t function = get32(p, 12);
    line << "file ";
    switch (function) {
    case 1:
        return openFile(s, p, reply, line);
    case 2: case 3: case 4: case 5:
        return fileIo(s, p, function, reply, line);
    case 6: {
        const std::string path = resolve(s, cString(p, 24, 32));
        line << "delete " << path;
        // Open handles keep only the path, so deleting a file under them would break the lookup in
        // fileIo.
        for (const auto &open : s.openFiles)
            if (open.second.path == path)
                return kNotAllowed;
        return s.files.erase(path) ? kOk : kNotFound;
    }
    case 11: {
        const std::string path = resolve(s, cString(p, 24, 32));
        line << "size " << path;
        auto file = s.files.find(path);
        if (file == s.files.end())
            return kNotFound;
        put32(reply, 68, static_cast<uint32_t>(file->second.size()));
        return kOk;
    }
    case 7: case 8: case 9: case 10: case 12:
        return dirRequest(s, p, function, reply, line);
    default:
        line << "function=" << function;
        return kBadFunction;
    }
}

} // namespace

// Takes the lock for the whole request, so each one sees and leaves a consistent state, and adds
// one line to the log whether it succeeds or not.
QMXSIM_SERVICE(blackbox, 17, kAnyCommand)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::ostringstream line;
    line << "seq=" << request.sequence() << " ";
    // The handlers read at fixed offsets up to byte 1008 without checking again, so nothing may be
    // dispatched before this test. A request refused here is still logged.
    if (request.packet.size() < kRequestSize || request.length() != kRequestSize) {
        line << "bad length " << request.packet.size();
        s.log.push_back(line.str());
        return errorPacket(request, kBadArgument);
    }
    Bytes reply = makeReply(request, kResponseSize);
    const uint32_t area = get32(request.packet, 8);
    uint32_t result = kBadFunction;
    if (area == 2)
        result = feederRequest(s, request, reply, line);
    else if (area == 1)
        result = fileRequest(s, request, reply, line);
    else
        line << "area=" << area;
    // Word 8 belongs to the result; the handlers put their own values at byte 12 and above.
    put32(reply, 8, result);
    line << " -> " << result;
    s.log.push_back(line.str());
    return reply;
}

namespace {

CtlReply listing(State &s)
{
    std::ostringstream out;
    for (const auto &c : s.classes)
        out << "class " << c.second << " " << c.first << "\n";
    for (const auto &f : s.feeders)
        out << "feeder " << hex32(f.first) << " " << f.second.name << " class=" << f.second.classNumber
            << " flags=0x" << hex32(f.second.flags) << " size=" << f.second.recordSize
            << " code=" << f.second.code << "\n";
    return CtlReply::ok(out.str());
}

// Runs under the lock its caller holds. Relative paths depend on the last successful chdir
// request, so scripts are better off with absolute ones.
CtlReply fileCommand(State &s, const CtlArgs &args)
{
    const std::string &what = args[1];
    if (what == "files") {
        std::ostringstream out;
        for (const std::string &d : s.directories)
            out << "dir " << d << "\n";
        for (const auto &f : s.files)
            out << "file " << f.first << " " << f.second.size() << "\n";
        return CtlReply::ok(out.str());
    }
    if (args.size() < 3)
        return CtlReply::fail("missing path");
    const std::string path = resolve(s, args[2]);
    if (what == "mkdir") {
        if (!s.directories.count(parentOf(path)))
            return CtlReply::fail("no parent directory");
        s.directories.insert(path);
        return CtlReply::ok();
    }
    if (what == "put") {
        Bytes data;
        if (args.size() < 4 || !fromHex(args[3], &data))
            return CtlReply::fail("usage: blackbox put PATH HEX");
        if (!s.directories.count(parentOf(path)))
            return CtlReply::fail("no parent directory");
        // Replaces the whole content without looking at the capacity. Handles open on the path
        // stay valid and see the new bytes.
        s.files[path] = data;
        return CtlReply::ok();
    }
    // Only "get" is left here, because the caller passes on no other word than the four it lists.
    auto file = s.files.find(path);
    if (file == s.files.end())
        return CtlReply::fail("no such file");
    return CtlReply::ok(toHex(file->second) + "\n");
}

} // namespace

QMXSIM_CTL(blackbox, "blackbox",
           "log [clear] | registry | forget | fail FUNCTION CODE [COUNT] | capacity BYTES | files | "
           "mkdir PATH | put PATH HEX | get PATH  - the blackbox service")
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (args.size() < 2)
        return CtlReply::fail("usage: blackbox log|registry|forget|fail|capacity|files|mkdir|put|get");
    const std::string &what = args[1];
    if (what == "log") {
        if (args.size() > 2 && args[2] == "clear") {
            s.log.clear();
            return CtlReply::ok();
        }
        std::string out;
        for (const std::string &line : s.log)
            out += line + "\n";
        return CtlReply::ok(out);
    }
    if (what == "registry")
        return listing(s);
    if (what == "forget") {
        // As after a processor restart: every feeder handle becomes invalid.
        s.feeders.clear();
        return CtlReply::ok();
    }
    if (what == "fail") {
        long function = 0, code = 0, count = 1;
        if (args.size() < 4 || !ctlNumber(args[2], 1, 13, &function) ||
            !ctlNumber(args[3], 0, 0xFFFFFFFFL, &code) ||
            (args.size() > 4 && !ctlNumber(args[4], 0, 1000000, &count)))
            return CtlReply::fail("usage: blackbox fail FUNCTION CODE [COUNT]");
        // A new fault replaces the one before it, and a COUNT of 0 switches it off. "fail 6 5 2"
        // makes the next two requests of function 6 answer 5.
        s.fault = Fault{static_cast<int>(function), static_cast<uint32_t>(code), static_cast<int>(count)};
        return CtlReply::ok();
    }
    if (what == "capacity") {
        long bytes = 0;
        if (args.size() < 3 || !ctlNumber(args[2], 0, 1L << 30, &bytes))
            return CtlReply::fail("usage: blackbox capacity BYTES");
        // Lowering this removes no files; it only leaves later writes less room, or none, to grow.
        s.capacity = static_cast<size_t>(bytes);
        return CtlReply::ok();
    }
    if (what == "files" || what == "mkdir" || what == "put" || what == "get")
        return fileCommand(s, args);
    return CtlReply::fail("unknown blackbox command " + what);
}

} // namespace qmxsim
