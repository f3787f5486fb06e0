#pragma once
// The control socket's command table. Any source file of the simulator adds
// commands with QMXSIM_CTL; the server looks them up by their first word.
//
//     QMXSIM_CTL(readwait, "readwait", "MS  - blocking read time before EAGAIN")
//     {
//         ...args[0] is the command word...
//         return CtlReply::ok("...");
//     }

#include <string>
#include <vector>

namespace qmxsim {

using CtlArgs = std::vector<std::string>;

struct CtlReply
{
    bool success;
    std::string text;
    static CtlReply ok(std::string body = {}) { return {true, std::move(body)}; }
    static CtlReply fail(std::string why) { return {false, std::move(why)}; }
};

using CtlHandler = CtlReply (*)(const CtlArgs &args);

bool registerCtlCommand(const char *name, const char *usage, CtlHandler handler);
CtlReply runCtlCommand(const CtlArgs &args);

// Parses a decimal argument; false when it is not a whole number in range.
bool ctlNumber(const std::string &text, long min, long max, long *value);

// The server: one request per connection, arguments one per line ending with
// an empty line; the reply's first line is "ok" or "error: <why>".
bool startCtlServer(const std::string &socketPath, std::string *error);
void stopCtlServer();

// The client side of `qmxsim ctl`: returns the exit status.
int ctlClient(const std::string &socketPath, const CtlArgs &args);

} // namespace qmxsim

#define QMXSIM_CTL(id, name, usage)                                                                \
    static ::qmxsim::CtlReply qmxsimCtl_##id(const ::qmxsim::CtlArgs &args);                      \
    static const bool qmxsimCtlRegistered_##id [[maybe_unused]] =                                  \
        ::qmxsim::registerCtlCommand(name, usage, qmxsimCtl_##id);                                 \
    static ::qmxsim::CtlReply qmxsimCtl_##id([[maybe_unused]] const ::qmxsim::CtlArgs &args)
