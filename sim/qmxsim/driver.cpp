// Serves the channel nodes as FUSE files and keeps one packet queue per node for the host to read.
// A write passes its packet to the responder, the replies go to the node's queue, and a blocked
// read or a registered poll is woken to fetch them. The file operations, the control commands and
// the Driver calls share one State behind one non-recursive mutex, so code running under that lock
// must not call Driver::log or Driver::deliver. File handles carry a generation number, which lets
// a late close or read from an earlier opener be told from the present one.
#define FUSE_USE_VERSION 31
#include "driver.h"

#include "ctl.h"
#include "redfishholds.h"
#include "responder.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fuse.h>
#include <mutex>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/types.h>

namespace qmxsim {

namespace {

// Starts with a slash because FUSE passes paths relative to the mount root; fsReaddir skips that
// slash, since directory entries are bare names.
constexpr const char *kPrefix = "/dwoqmx-d0ccb";
constexpr size_t kLogLimit = 20000;
// Limits the hex dump in a write's log line; the logged size is still the full one.
constexpr size_t kLoggedBytes = 64;

struct Node
{
    // Independent of denyAccess: a denied node still shows in listings and stat, while an absent
    // one answers ENOENT.
    bool present = false;
    bool denyAccess = false;
    bool open = false;
    // The thread group that opened the node: a close by any other process
    // (a child's copy of the descriptor at its exec or exit) leaves the channel.
    pid_t opener = 0;
    // Bumped at each open and removal: a handle of an older generation is dead.
    uint64_t generation = 0;
    // Packets waiting for the host, oldest first. It is emptied at open, close and removal, so one
    // session's answers don't reach the next.
    std::deque<Bytes> toHost;
    // Used up by one open, which queues this many stale packets and sets it back to 0.
    int staleAtOpen = 0;
    // The three counters below go down by one with each failure they cause, so a value of 2 fails
    // two calls and lets the third through.
    int busyWrites = 0;
    int eioReads = 0;
    int eioWrites = 0;
    // Owned by the node while set: whoever replaces or clears it must destroy it. There is one per
    // node, so a newer poll displaces the older.
    fuse_pollhandle *pollHandle = nullptr;
};

struct State
{
    std::mutex mutex;
    // Shared by the readers of all nodes, so a wake-up says nothing about which node changed and a
    // reader has to check its own again.
    std::condition_variable arrived;
    Node nodes[kMaxNodes];
    int readWaitMs = 2000;
    bool poll = true;
    std::deque<std::string> log;
};

State &state()
{
    // Built on first use, which makes it independent of the order in which source files run their
    // static initialisers.
    static State instance;
    return instance;
}

void logLocked(State &s, const std::string &line)
{
    s.log.push_back(line);
    if (s.log.size() > kLogLimit)
        s.log.pop_front();
}

// The node index of a path, or -1.
int nodeIndex(const char *path)
{
    const size_t prefix = std::strlen(kPrefix);
    if (std::strncmp(path, kPrefix, prefix) != 0)
        return -1;
    const char *digits = path + prefix;
    // Gives each node exactly one name: "7" and "31" pass, while "07", "" and "100" are refused.
    // The two-digit cap also keeps the sum below from overflowing.
    if (!*digits || std::strlen(digits) > 2 || (digits[0] == '0' && digits[1]))
        return -1;
    int index = 0;
    for (const char *p = digits; *p; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        index = index * 10 + (*p - '0');
    }
    // Two digits can still be too large: "32" parses but is past the last node, 31.
    return index < kMaxNodes ? index : -1;
}

// Packs the node into the low 8 bits and the generation above them: node 3 at generation 2 gives
// 0x203. This holds while kMaxNodes is at most 256.
uint64_t handleFor(int index, uint64_t generation)
{
    return generation << 8 | uint64_t(index);
}

int handleIndex(uint64_t fh) { return int(fh & 0xFF); }
uint64_t handleGeneration(uint64_t fh) { return fh >> 8; }

// Both tests are needed: a plain close clears open but leaves the generation, while a reopen sets
// open again under a new generation.
bool alive(const Node &node, uint64_t fh)
{
    return node.present && node.open && node.generation == handleGeneration(fh);
}

// A poll handle serves for one notification, so it is destroyed after use; the kernel polls again
// and brings a fresh one. The caller holds the mutex.
void wakePoller(Node &node)
{
    if (node.pollHandle) {
        fuse_notify_poll(node.pollHandle);
        fuse_pollhandle_destroy(node.pollHandle);
        node.pollHandle = nullptr;
    }
}

// The caller holds s.mutex and has checked that the node is open. A new packet must wake both
// kinds of waiter: pollers through the handle, blocked reads through the condition variable.
void pushLocked(State &s, int index, const Bytes &packet)
{
    Node &node = s.nodes[index];
    node.toHost.push_back(packet);
    wakePoller(node);
    s.arrived.notify_all();
}

Bytes stalePacket(int number)
{
    // An answer nobody waits for: a ping reply with a sequence number no
    // request uses.
    Bytes packet(16, 0);
    put16(packet, 0, 16);
    // The number keeps the packets of one open apart: the third, number 2, carries 0x5A02.
    put16(packet, 2, uint16_t(0x5A00 + number));
    put16(packet, 4, 0x0FFF);
    return packet;
}

// The thread group of a caller's thread, or the id itself when /proc no longer
// tells (0, a caller outside the simulator's process namespace, stays 0).
pid_t threadGroupOf(pid_t pid)
{
    // FUSE reports the calling thread's id. A program may open in one thread and close in another,
    // so raw ids would make its own close look foreign.
    if (pid <= 0)
        return pid;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 5, "Tgid:") == 0) {
            // Skips the five characters of "Tgid:"; strtol passes over the tab that follows, so
            // "Tgid:", a tab and "1234" give 1234.
            const long tgid = std::strtol(line.c_str() + 5, nullptr, 10);
            return tgid > 0 ? pid_t(tgid) : pid;
        }
    }
    return pid;
}

pid_t callerThreadGroup()
{
    const fuse_context *context = fuse_get_context();
    return threadGroupOf(context ? context->pid : 0);
}

// --- file-system operations -------------------------------------------------

void *fsInit(fuse_conn_info *, fuse_config *config)
{
    // Node removal and access changes must show at once.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    // Bypasses the page cache, so each read reaches fsRead with the caller's size. Nodes report a
    // size of 0, at which cached reads would see end of file.
    config->direct_io = 1;
    return nullptr;
}

int fsGetattr(const char *path, struct stat *st, fuse_file_info *)
{
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    // The path is parsed before locking because nodeIndex touches no shared state. A bad name and
    // an absent node give the same ENOENT.
    const int index = nodeIndex(path);
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (index < 0 || !s.nodes[index].present)
        return -ENOENT;
    st->st_mode = S_IFREG | 0666;
    st->st_nlink = 1;
    return 0;
}

int fsReaddir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *,
              fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0)
        return -ENOENT;
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags(0));
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags(0));
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Lists present nodes even when access is denied or they are open, matching what fsGetattr
    // answers.
    for (int i = 0; i < kMaxNodes; ++i) {
        if (s.nodes[i].present) {
            char name[32];
            std::snprintf(name, sizeof name, "%s%d", kPrefix + 1, i);
            fill(buffer, name, nullptr, 0, fuse_fill_dir_flags(0));
        }
    }
    return 0;
}

int fsOpen(const char *path, fuse_file_info *fi)
{
    const int index = nodeIndex(path);
    State &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (index < 0 || !s.nodes[index].present)
        return -ENOENT;
    Node &node = s.nodes[index];
    // Tested ahead of the open check, so a node that is both denied and in use reports EACCES.
    // Handles opened before the denial keep working.
    if (node.denyAccess) {
        logLocked(s, "open " + std::to_string(index) + " EACCES");
        return -EACCES;
    }
    if (node.open) {
        logLocked(s, "open " + std::to_string(index) + " EBUSY");
        return -EBUSY;
    }
    // The node is claimed and its queue reset under one lock, so of two racing opens one wins and
    // the other gets EBUSY.
    node.open = true;
    node.opener = callerThreadGroup();
    // Must come before handleFor below, as the handle has to carry the new generation.
    ++node.generation;
    node.toHost.clear();
    for (int i = 0; i < node.staleAtOpen; ++i)
        node.toHost.push_back(stalePacket(i));
    node.staleAtOpen = 0;
    logLocked(s, "open " + std::to_string(index));
    fi->fh = handleFor(index, node.generation);
    fi->direct_io = 1;
    fi->nonseekable = 1;
    lock.unlock();
    resetChannel(index);
    return 0;
}

// Ends the channel on a node unless the node has moved on to a newer opener.
void closeHandle(uint64_t fh, const char *event)
{
    const int index = handleIndex(fh);
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Node &node = s.nodes[index];
    // Logged ahead of the check, so an ordinary close leaves two lines, "close" and "release",
    // though the first already ended the channel.
    logLocked(s, std::string(event) + " " + std::to_string(index));
    // Suppose generation 4 was closed and the node reopened as 5: the late release of 4 stops here
    // and leaves the new opener's channel alone.
    if (node.generation != handleGeneration(fh) || !node.open)
        return;
    node.open = false;
    node.toHost.clear();
    if (node.pollHandle) {
        fuse_pollhandle_destroy(node.pollHandle);
        node.pollHandle = nullptr;
    }
    // A read still blocked on this node wakes, finds its handle dead and returns ENODEV instead of
    // waiting out its time.
    s.arrived.notify_all();
    // The processor ends the channel's session with it; under the lock, so a
    // new opener's session cannot be ended by a late close.
    resetChannel(index);
}

// Whether a flush comes from another process than the node's opener.
bool foreignFlush(uint64_t fh)
{
    // Looked up before locking, so reading /proc doesn't hold up the other operations.
    const pid_t caller = callerThreadGroup();
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const int index = handleIndex(fh);
    const Node &node = s.nodes[index];
    // A dead handle counts as not foreign; closeHandle then logs the close and stops at its own
    // generation check.
    if (!alive(node, fh) || node.opener == caller)
        return false;
    logLocked(s, "flush " + std::to_string(index) + " of another process");
    return true;
}

// close() waits for flush but not for release: the node must be free again
// when the opener's close returns, as with the real device. Every process
// holding a copy flushes at its close, so only the opener's ends the channel;
// the release after the last copy ends it in any case.
int fsFlush(const char *, fuse_file_info *fi)
{
    if (!foreignFlush(fi->fh))
        closeHandle(fi->fh, "close");
    return 0;
}

int fsRelease(const char *, fuse_file_info *fi)
{
    closeHandle(fi->fh, "release");
    return 0;
}

int fsRead(const char *, char *buffer, size_t size, off_t, fuse_file_info *fi)
{
    const int index = handleIndex(fi->fh);
    State &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    Node &node = s.nodes[index];
    const std::string tag = "read " + std::to_string(index);
    if (!alive(node, fi->fh)) {
        logLocked(s, tag + " ENODEV");
        return -ENODEV;
    }
    // Injected faults come before the queue is looked at, so a waiting packet survives the EIO and
    // the next good read gets it.
    if (node.eioReads > 0) {
        --node.eioReads;
        logLocked(s, tag + " EIO");
        return -EIO;
    }
    // A non-blocking read of an empty node answers at once, as the real driver's does.
    if ((fi->flags & O_NONBLOCK) && node.toHost.empty()) {
        logLocked(s, tag + " EAGAIN at once");
        return -EAGAIN;
    }
    // Fixed once before the loop, so wake-ups meant for other nodes don't lengthen the wait. A
    // later readwait command affects new reads, not this one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.readWaitMs);
    while (alive(node, fi->fh) && node.toHost.empty()) {
        if (s.arrived.wait_until(lock, deadline) == std::cv_status::timeout)
            break;
    }
    // The lock was released during the wait, so the node may have been closed, removed or
    // reopened; the handle must be checked again before the queue is touched.
    if (!alive(node, fi->fh)) {
        logLocked(s, tag + " ENODEV");
        return -ENODEV;
    }
    // Tested again after a timeout too, so a packet that came just at the deadline is still
    // returned. Another reader may also have taken the one that woke this read.
    if (node.toHost.empty()) {
        logLocked(s, tag + " EAGAIN");
        return -EAGAIN;
    }
    Bytes packet = std::move(node.toHost.front());
    node.toHost.pop_front();
    // One packet per read: what does not fit is lost, as with the real device.
    const size_t count = std::min(size, packet.size());
    std::memcpy(buffer, packet.data(), count);
    logLocked(s, tag + " " + std::to_string(count));
    return int(count);
}

int fsWrite(const char *, const char *buffer, size_t size, off_t, fuse_file_info *fi)
{
    const int index = handleIndex(fi->fh);
    State &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    Node &node = s.nodes[index];
    const std::string tag = "write " + std::to_string(index);
    if (!alive(node, fi->fh)) {
        logLocked(s, tag + " ENODEV");
        return -ENODEV;
    }
    // Busy is used up before EIO: with one of each set, the first write gets EBUSY, the second
    // EIO, and the third is delivered.
    if (node.busyWrites > 0) {
        --node.busyWrites;
        logLocked(s, tag + " EBUSY");
        return -EBUSY;
    }
    if (node.eioWrites > 0) {
        --node.eioWrites;
        logLocked(s, tag + " EIO");
        return -EIO;
    }
    const Bytes packet(buffer, buffer + size);
    logLocked(s, tag + " " + std::to_string(size) + " " +
                     toHex(packet.data(), std::min(size, kLoggedBytes)));
    // Remembered before unlocking, so the replies can be matched to the session that asked. The
    // lock is dropped because the responder may take long, and reads, polls and commands on any
    // node need the mutex meanwhile.
    const uint64_t generation = node.generation;
    lock.unlock();

    std::vector<Bytes> replies;
    {
        // A writer killed meanwhile interrupts its write: a held request of it is dropped.
        const ClientAliveScope client([](const void *) { return !fuse_interrupted(); }, nullptr);
        respond(index, packet, replies);
    }

    lock.lock();
    // A reply to a channel that has since closed or reopened is dropped.
    if (node.generation == generation && node.open) {
        for (const Bytes &reply : replies)
            pushLocked(s, index, reply);
    }
    // Reports the whole packet as written even when its replies were dropped; a short count would
    // invite the caller to send the rest as a new packet.
    return int(size);
}

int fsPoll(const char *, fuse_file_info *fi, fuse_pollhandle *handle, unsigned *revents)
{
    const int index = handleIndex(fi->fh);
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.poll) {
        // The kernel then stops asking and reports the node always ready.
        if (handle)
            fuse_pollhandle_destroy(handle);
        logLocked(s, "poll " + std::to_string(index) + " ENOSYS");
        return -ENOSYS;
    }
    Node &node = s.nodes[index];
    *revents = POLLOUT;
    // A dead handle reports an error condition, so a poller wakes up and learns of the removal
    // instead of sleeping on.
    if (!alive(node, fi->fh))
        *revents |= POLLERR;
    else if (!node.toHost.empty())
        *revents |= POLLIN;
    // Null when the caller wants no later notification. Otherwise the handle is now ours: keep it,
    // and free the one it replaces.
    if (handle) {
        if (node.pollHandle)
            fuse_pollhandle_destroy(node.pollHandle);
        node.pollHandle = handle;
        // The node is ready already, so the notification goes out at once and the handle isn't
        // kept.
        if (*revents & (POLLIN | POLLERR))
            wakePoller(node);
    }
    logLocked(s, "poll " + std::to_string(index));
    return 0;
}

// Accepts a size change and ignores it, leaving queued packets in place; without a handler libfuse
// would answer ENOSYS.
int fsTruncate(const char *, off_t, fuse_file_info *)
{
    return 0;
}

fuse_operations makeOperations()
{
    // Zeroed first, because libfuse takes a null entry as an operation the file system doesn't
    // offer.
    fuse_operations ops{};
    ops.init = fsInit;
    ops.getattr = fsGetattr;
    ops.readdir = fsReaddir;
    ops.open = fsOpen;
    ops.flush = fsFlush;
    ops.release = fsRelease;
    ops.read = fsRead;
    ops.write = fsWrite;
    ops.poll = fsPoll;
    ops.truncate = fsTruncate;
    return ops;
}

// --- control commands -------------------------------------------------------

// Applies fn to node "N" or to every present node for "all".
template <class Fn>
CtlReply forNodes(const std::string &which, Fn fn)
{
    State &s = state();
    // Held while fn runs, so fn may change nodes freely but must not lock the mutex again.
    std::lock_guard<std::mutex> lock(s.mutex);
    long index = 0;
    if (which == "all") {
        // Goes over all kMaxNodes slots, present or not: "node all add" can thus bring up absent
        // nodes, and a fault set on an absent node waits until it is added.
        for (Node &node : s.nodes)
            fn(node);
        return CtlReply::ok();
    }
    if (!ctlNumber(which, 0, kMaxNodes - 1, &index))
        return CtlReply::fail("bad node " + which);
    fn(s.nodes[index]);
    return CtlReply::ok();
}

} // namespace

void Driver::configure(const DriverOptions &options)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Adds to the nodes already present and takes none away; an index out of range is skipped.
    // Meant to run before mounting, so the first request sees the right nodes.
    for (int index : options.nodes) {
        if (index >= 0 && index < kMaxNodes)
            s.nodes[index].present = true;
    }
    s.readWaitMs = options.readWaitMs;
    s.poll = options.poll;
}

const fuse_operations *Driver::operations()
{
    static const fuse_operations ops = makeOperations();
    return &ops;
}

void Driver::deliver(int node, const Bytes &packet)
{
    if (node < 0 || node >= kMaxNodes)
        return;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A packet for a closed node is dropped, as there is no session it could belong to.
    if (s.nodes[node].open)
        pushLocked(s, node, packet);
}

void Driver::log(const std::string &line)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    logLocked(s, line);
}

bool parseNodeList(const std::string &text, std::vector<int> *nodes)
{
    nodes->clear();
    long value = 0;
    // A lone number is a count, so "3" means nodes 0, 1 and 2; "3," has a comma and means node 3
    // alone. "0" gives an empty list.
    if (text.find_first_of(",-") == std::string::npos) {
        if (!ctlNumber(text, 0, kMaxNodes, &value))
            return false;
        for (int i = 0; i < value; ++i)
            nodes->push_back(i);
        return true;
    }
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        // Empty items are passed over, so a doubled or trailing comma does no harm.
        if (item.empty())
            continue;
        const size_t dash = item.find('-');
        long first = 0, last = 0;
        if (!ctlNumber(item.substr(0, dash), 0, kMaxNodes - 1, &first))
            return false;
        last = first;
        // The range's start is the lower bound for its end, so "5-2" is refused. "0-2,5" gives 0,
        // 1, 2 and 5; with no dash, last stays equal to first.
        if (dash != std::string::npos && !ctlNumber(item.substr(dash + 1), first, kMaxNodes - 1, &last))
            return false;
        for (long i = first; i <= last; ++i)
            nodes->push_back(int(i));
    }
    return true;
}

QMXSIM_CTL(nodes, "nodes", " - list the nodes and their state")
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string text;
    for (int i = 0; i < kMaxNodes; ++i) {
        const Node &node = s.nodes[i];
        if (!node.present && !node.open)
            continue;
        text += std::to_string(i) + (node.present ? "" : " removed") + (node.open ? " open" : "") +
                (node.denyAccess ? " denied" : "") + " queued=" + std::to_string(node.toHost.size()) +
                "\n";
    }
    return CtlReply::ok(text);
}

QMXSIM_CTL(node, "node", "N|all deny|allow|remove|add  - access and presence of a node")
{
    if (args.size() != 3)
        return CtlReply::fail("usage: node N|all deny|allow|remove|add");
    const std::string &what = args[2];
    // Checked before any node is touched, which lets the last branch below stand for "add" without
    // testing it.
    if (what != "deny" && what != "allow" && what != "remove" && what != "add")
        return CtlReply::fail("unknown node action " + what);
    return forNodes(args[1], [&](Node &node) {
        if (what == "deny" || what == "allow") {
            node.denyAccess = what == "deny";
        } else if (what == "remove") {
            node.present = false;
            node.open = false;
            // Needed besides clearing open: once the node is added and opened again, the old
            // handle would otherwise match.
            ++node.generation; // open handles now fail with ENODEV
            node.toHost.clear();
            wakePoller(node);
        } else {
            node.present = true;
        }
        // The mutex is already held by forNodes, so this just signals; reads blocked on a removed
        // node then return ENODEV.
        state().arrived.notify_all();
    });
}

QMXSIM_CTL(busy, "busy", "N|all COUNT  - the next COUNT writes fail with EBUSY")
{
    long count = 0;
    if (args.size() != 3 || !ctlNumber(args[2], 0, 1000000, &count))
        return CtlReply::fail("usage: busy N|all COUNT");
    // Sets the counter instead of adding to it, so a second command replaces the first and 0
    // cancels it.
    return forNodes(args[1], [&](Node &node) { node.busyWrites = int(count); });
}

QMXSIM_CTL(eio, "eio", "N|all read|write COUNT  - the next COUNT reads or writes fail with EIO")
{
    long count = 0;
    if (args.size() != 4 || (args[2] != "read" && args[2] != "write") ||
        !ctlNumber(args[3], 0, 1000000, &count))
        return CtlReply::fail("usage: eio N|all read|write COUNT");
    const bool reads = args[2] == "read";
    return forNodes(args[1], [&](Node &node) { (reads ? node.eioReads : node.eioWrites) = int(count); });
}

QMXSIM_CTL(stale, "stale", "N|all COUNT  - COUNT old packets wait at the next open")
{
    long count = 0;
    if (args.size() != 3 || !ctlNumber(args[2], 0, 64, &count))
        return CtlReply::fail("usage: stale N|all COUNT");
    return forNodes(args[1], [&](Node &node) { node.staleAtOpen = int(count); });
}

QMXSIM_CTL(inject, "inject", "N HEX  - queue a packet for the host on an open node")
{
    long index = 0;
    Bytes packet;
    if (args.size() != 3 || !ctlNumber(args[1], 0, kMaxNodes - 1, &index) || !fromHex(args[2], &packet))
        return CtlReply::fail("usage: inject N HEX");
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Unlike Driver::deliver, which drops the packet silently, this tells the user that nobody has
    // the node open.
    if (!s.nodes[index].open)
        return CtlReply::fail("node not open");
    pushLocked(s, int(index), packet);
    return CtlReply::ok();
}

QMXSIM_CTL(readwait, "readwait", "[MS]  - how long a read blocks before EAGAIN")
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    long ms = 0;
    if (args.size() == 1)
        return CtlReply::ok(std::to_string(s.readWaitMs));
    if (args.size() != 2 || !ctlNumber(args[1], 0, 600000, &ms))
        return CtlReply::fail("usage: readwait MS");
    s.readWaitMs = int(ms);
    return CtlReply::ok();
}

QMXSIM_CTL(poll, "poll", "[on|off]  - off answers poll with ENOSYS (the kernel remembers that)")
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (args.size() == 1)
        return CtlReply::ok(s.poll ? "on" : "off");
    if (args.size() != 2 || (args[1] != "on" && args[1] != "off"))
        return CtlReply::fail("usage: poll on|off");
    // Matters until the first ENOSYS: after that the kernel stops sending polls for this mount,
    // and "on" doesn't bring them back.
    s.poll = args[1] == "on";
    return CtlReply::ok();
}

QMXSIM_CTL(log, "log", "[clear]  - what the driver saw, one event a line")
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (args.size() == 2 && args[1] == "clear") {
        s.log.clear();
        return CtlReply::ok();
    }
    std::string text;
    for (const std::string &line : s.log)
        text += line + "\n";
    return CtlReply::ok(text);
}

QMXSIM_CTL(faults, "faults", "clear  - drop every injected driver fault")
{
    if (args.size() != 2 || args[1] != "clear")
        return CtlReply::fail("usage: faults clear");
    // Clears denied access and the pending counters. Removed nodes stay removed, and queued
    // packets, the read wait and the poll switch are kept.
    return forNodes("all", [](Node &node) {
        node.denyAccess = false;
        node.busyWrites = node.eioReads = node.eioWrites = node.staleAtOpen = 0;
    });
}

} // namespace qmxsim
