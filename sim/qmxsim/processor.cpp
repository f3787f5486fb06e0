/*
 * Answers the packets of the driver: a packet passes the security guard, then the scripted faults,
 * then goes to the handler registered for its service and command, and the reply is sealed if the
 * request came in sealed. Handlers, facts and faults live in one shared state behind one mutex,
 * which is released while a handler runs. The control commands change facts and faults in that
 * same state. Facts are saved to the state directory when set and loaded again by
 * setStateDirectory; faults stay in memory and are used up by requests.
 */
#include "processor.h"

#include "ctl.h"
#include "driver.h"
#include "responder.h"
#include "security.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace qmxsim {

namespace {

// A fault with its uses left and one parameter. A count of 0 means it is off.
struct Counted
{
    int count = 0;
    uint32_t value = 0;
    // Takes one use; false when none is left.
    bool take()
    {
        if (count <= 0)
            return false;
        --count;
        return true;
    }
};

// Several may be armed at once. onPacket tries silence, error, shortError and runt in that order,
// and the first one armed decides; oversize and incomplete change a handler's reply and may both
// hit the same one.
struct Faults
{
    Counted silence;
    Counted error;      // value: the code
    Counted shortError; // value: 8..11 bytes
    Counted runt;       // value: 1..7 bytes
    Counted incomplete;
    Counted oversize;   // value: the reply size
    // Not a number of requests but of extra replies: the next answered request gets them all.
    int wrongSequence = 0;
};

struct ProcessorState
{
    // Guards all the fields below. It is not recursive, so code holding it must not call facts(),
    // stateDirectory() or the register functions.
    std::mutex mutex;
    std::map<uint32_t, ServiceHandler> handlers;
    std::vector<ChannelResetHandler> resetHandlers;
    Facts facts;
    Faults faults;
    std::string stateDirectory;
};

// Built on first use, so handlers that register from static initialisers of other files find it
// ready whatever order those run in.
ProcessorState &processor()
{
    static ProcessorState instance;
    return instance;
}

uint32_t key(uint8_t service, uint16_t command)
{
    // Service in the upper half, command in the lower: service 1, command 2 gives 0x00010002.
    return uint32_t(service) << 16 | command;
}

ServiceHandler handlerFor(uint8_t service, uint16_t command)
{
    ProcessorState &p = processor();
    std::lock_guard<std::mutex> lock(p.mutex);
    // The exact command wins over kAnyCommand. The function pointer is returned by value, so the
    // caller can use it after the lock is gone.
    auto it = p.handlers.find(key(service, command));
    if (it == p.handlers.end())
        it = p.handlers.find(key(service, kAnyCommand));
    return it == p.handlers.end() ? nullptr : it->second;
}

// An empty optional from the handler passes through and means no answer; a command without a
// handler gets an error packet instead.
std::optional<Bytes> answer(const Request &request)
{
    if (const ServiceHandler handler = handlerFor(request.service(), request.command()))
        return handler(request);
    return errorPacket(request, kUnknownCommandError);
}

class ProcessorResponder : public Responder
{
public:
    void onChannelReset(int node) override
    {
        // The list is copied under the lock and called without it, so a reset handler may itself
        // use functions that lock the processor.
        std::vector<ChannelResetHandler> handlers;
        {
            ProcessorState &p = processor();
            std::lock_guard<std::mutex> lock(p.mutex);
            handlers = p.resetHandlers;
        }
        for (const ChannelResetHandler handler : handlers)
            handler(node);
    }

    void onPacket(int node, const Bytes &packet, std::vector<Bytes> &replies) override
    {
        if (packet.size() < 8)
            return; // not a packet; the real device refuses these anyway
        Bytes plain = packet;
        bool opened = false;
        // A refusal goes out as it is and uses up no fault.
        if (std::optional<Bytes> refusal = security::guard(node, plain, &opened)) {
            replies.push_back(std::move(*refusal));
            return;
        }
        const Request request{node, std::move(plain)};
        ProcessorState &p = processor();
        // A unique_lock, because it has to be opened around the handler below.
        std::unique_lock<std::mutex> lock(p.mutex);
        Faults &f = p.faults;
        if (f.silence.take())
            return;
        Bytes reply;
        // The three faults that follow replace the handler: the request changes nothing, and their
        // replies are not sealed.
        if (f.error.take()) {
            reply = errorPacket(request, f.error.value);
        } else if (f.shortError.take()) {
            reply = errorPacket(request, 0xFFFF0002u);
            // With 10, the 12-byte error packet is cut to 10 bytes and its length field says 10,
            // leaving half of the code at offset 8.
            reply.resize(f.shortError.value);
            put16(reply, 0, uint16_t(reply.size()));
        } else if (f.runt.take()) {
            reply = makeReply(request, 8);
            // The length field is not corrected: with 5, five bytes go out whose header claims 8.
            reply.resize(f.runt.value);
        } else {
            // A handler may call facts(), which takes the same mutex and would deadlock here.
            // Faults may change meanwhile, so oversize and incomplete are looked at after locking
            // again.
            lock.unlock();
            std::optional<Bytes> normal = answer(request);
            lock.lock();
            // Without an answer, the remaining faults stay armed for a later request.
            if (!normal)
                return;
            reply = std::move(*normal);
            if (f.oversize.take()) {
                // Grows the reply with zero bytes or cuts it, before sealing, so the seal is made
                // over the changed reply.
                reply.resize(f.oversize.value);
                put16(reply, 0, uint16_t(reply.size()));
            }
            if (opened)
                security::seal(node, reply);
            // Comes after sealing so the false length is the last word: a reply of 100 bytes
            // claims 116.
            if (f.incomplete.take())
                put16(reply, 0, uint16_t(reply.size() + 16));
        }
        // Flips the top bit of the sequence number, 0x0012 to 0x8012, and puts these copies ahead
        // of the true reply, so the reader has to skip them to find its own.
        for (; f.wrongSequence > 0; --f.wrongSequence) {
            Bytes wrong = reply;
            put16(wrong, 2, uint16_t(request.sequence() ^ 0x8000));
            replies.push_back(wrong);
        }
        replies.push_back(std::move(reply));
    }
};

// Shared by the set command and the loading of the saved file. The build takes 32 bits, the others
// 0 to 255; an unknown name or a value out of range gives false and leaves the facts as they were.
bool applyFact(Facts &f, const std::string &fact, long value)
{
    if (fact == "build") {
        f.buildWord = uint32_t(value);
        return true;
    }
    if (value < 0 || value > 255)
        return false;
    uint8_t *field = fact == "processor-type" ? &f.processorType
                     : fact == "generation"   ? &f.generation
                     : fact == "major"        ? &f.major
                     : fact == "minor"        ? &f.minor
                     : fact == "security"     ? &f.securityState
                                              : nullptr;
    if (!field)
        return false;
    *field = uint8_t(value);
    return true;
}

// Writes the names that applyFact reads, one "NAME VALUE" a line, since this text is also the
// saved file. The casts to int keep the bytes from being printed as characters.
std::string factsText(const Facts &f)
{
    std::ostringstream out;
    out << "processor-type " << int(f.processorType) << "\ngeneration " << int(f.generation)
        << "\nmajor " << int(f.major) << "\nminor " << int(f.minor) << "\nbuild " << f.buildWord
        << "\nsecurity " << int(f.securityState) << "\n";
    return out.str();
}

// Written whole to a temporary file and renamed, so a kill leaves the old or the new.
bool saveFacts(const ProcessorState &p)
{
    // With no directory set, the facts live in memory only and that counts as saved.
    if (p.stateDirectory.empty())
        return true;
    const std::string path = p.stateDirectory + "/facts";
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << factsText(p.facts);
        // A failed write must stop here, before the rename would replace the good file. The block
        // closes the stream before the rename.
        if (!out.flush())
            return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

} // namespace

void setStateDirectory(const std::string &directory)
{
    ProcessorState &p = processor();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.stateDirectory = directory;
    std::ifstream in(directory + "/facts");
    std::string fact;
    long value = 0;
    // A missing file leaves the facts at their present values. Reading stops at the first pair
    // that is not a word and a number; pairs that applyFact refuses are passed over.
    while (in >> fact >> value)
        applyFact(p.facts, fact, value);
}

std::string stateDirectory()
{
    ProcessorState &p = processor();
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.stateDirectory;
}

QMXSIM_RESPONDER(processor, "processor", ProcessorResponder);

// A second registration for the same service and command replaces the first. The result exists so
// that QMXSIM_SERVICE can call this from a static initialiser.
bool registerServiceHandler(uint8_t service, uint16_t command, ServiceHandler handler)
{
    ProcessorState &p = processor();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.handlers[key(service, command)] = handler;
    return true;
}

bool registerChannelResetHandler(ChannelResetHandler handler)
{
    ProcessorState &p = processor();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.resetHandlers.push_back(handler);
    return true;
}

// Copies bytes 2 to 7, so sequence, command, service and flags match the request. The length must
// be at least 8, since the copy writes up to byte 7.
Bytes makeReply(const Request &request, size_t length)
{
    Bytes reply(length, 0);
    for (size_t i = 2; i < 8 && i < request.packet.size(); ++i)
        reply[i] = request.packet[i];
    put16(reply, 0, uint16_t(length));
    return reply;
}

Bytes errorPacket(const Request &request, uint32_t code)
{
    Bytes reply = makeReply(request, 12);
    // Replaces the command copied from the request; the sequence number stays, so the driver can
    // still match the error to its request.
    put16(reply, 4, kErrorCommand);
    put32(reply, 8, code);
    return reply;
}

Facts facts()
{
    ProcessorState &p = processor();
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.facts;
}

QMXSIM_CTL(set, "set",
           "processor-type|generation|major|minor|build|security VALUE  - the processor's facts")
{
    long value = 0;
    if (args.size() != 3 || !ctlNumber(args[2], 0, 0xFFFFFFFFL, &value))
        return CtlReply::fail("usage: set FACT VALUE");
    ProcessorState &p = processor();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (!applyFact(p.facts, args[1], value))
        return CtlReply::fail("unknown fact " + args[1] + " or value out of range");
    if (!saveFacts(p))
        return CtlReply::fail("cannot save the facts in " + p.stateDirectory);
    return CtlReply::ok();
}

QMXSIM_CTL(facts, "facts", " - the processor's facts")
{
    return CtlReply::ok(factsText(facts()));
}

QMXSIM_CTL(fault, "fault",
           "silence N | error CODE [N] | short-error 8..11 [N] | runt 1..7 [N] | incomplete [N] |"
           " oversize SIZE [N] | wrong-sequence N | clear  - scripted answers of the next requests")
{
    ProcessorState &p = processor();
    std::lock_guard<std::mutex> lock(p.mutex);
    Faults &f = p.faults;
    const std::string what = args.size() > 1 ? args[1] : "";
    long value = 0, count = 1;
    // An absent count leaves the default of 1, so "fault error 5" hits one request; a count of 0
    // turns the fault off.
    auto countAt = [&](size_t index) {
        return args.size() <= index || ctlNumber(args[index], 0, 1000000, &count);
    };
    // A branch writes its fault only after all its arguments have passed, so a bad command leaves
    // the armed faults alone.
    if (what == "clear" && args.size() == 2) {
        f = Faults{};
    } else if (what == "silence" && args.size() == 3 && countAt(2)) {
        f.silence = {int(count), 0};
    } else if (what == "error" && args.size() >= 3 && ctlNumber(args[2], 0, 0xFFFFFFFFL, &value) && countAt(3)) {
        f.error = {int(count), uint32_t(value)};
    } else if (what == "short-error" && args.size() >= 3 && ctlNumber(args[2], 8, 11, &value) && countAt(3)) {
        f.shortError = {int(count), uint32_t(value)};
    } else if (what == "runt" && args.size() >= 3 && ctlNumber(args[2], 1, 7, &value) && countAt(3)) {
        f.runt = {int(count), uint32_t(value)};
    } else if (what == "incomplete" && countAt(2)) {
        f.incomplete = {int(count), 0};
    } else if (what == "oversize" && args.size() >= 3 && ctlNumber(args[2], 8, 4096, &value) && countAt(3)) {
        f.oversize = {int(count), uint32_t(value)};
    } else if (what == "wrong-sequence" && args.size() == 3 && countAt(2)) {
        f.wrongSequence = int(count);
    } else {
        return CtlReply::fail("usage: fault silence N | error CODE [N] | short-error LEN [N] | runt LEN [N] |"
                              " incomplete [N] | oversize SIZE [N] | wrong-sequence N | clear");
    }
    return CtlReply::ok();
}

} // namespace qmxsim
