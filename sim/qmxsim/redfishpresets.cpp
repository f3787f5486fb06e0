// Presets, each a list of what a test would otherwise send through ctl:
//   drav-road    a queue of one task whose expanded read answers a body that
//                is no JSON object: the agent cannot tell the queue's state
//                (status 1) and takes the update manager's road;
//   tarvel-bare  Tarvel present and idle: its baseline page (InstallState
//                "Uninitialized", no baseline) and an empty task list, put
//                by Tarvel as soon as the agent's registration opens their
//                branch, and again whenever they are gone.
#include "redfishpresets.h"

#include "ctl.h"
#include "redfishrules.h"
#include "redfishservice.h"
#include "redfishstate.h"

#include <string>
#include <vector>

namespace qmxsim {

namespace {

struct IdlePage
{
    const char *page;
    const char *body;
};

const IdlePage kIdlePages[] = {
    {"firmwaredriverbaselinesettings", R"({"BaselineUri": "", "InstallState": {"State": "Uninitialized"}})"},
    {"tasksettings", R"({"TaskSettings": []})"},
};

struct Preset
{
    const char *name;
    std::vector<CtlArgs> commands;
    bool tarvelIdle;
};

const std::vector<Preset> &presets()
{
    static const std::vector<Preset> table = {
        {"drav-road",
         {{"redfish-task", "clear"},
          {"redfish-task", "add", R"({"State": "Pending"})"},
          {"redfish-fault", "GET", "*expand*", "nonjson", "0"}},
         false},
        {"tarvel-bare", {}, true},
    };
    return table;
}

thread_local bool t_putting = false;

// The idle pages that are missing where Tarvel could put them now.
std::vector<const IdlePage *> duePages(Service &s)
{
    std::vector<const IdlePage *> due;
    if (!s.store.extra()["tarvelIdlePages"].asBool())
        return due;
    for (const IdlePage &idle : kIdlePages) {
        const std::string path = std::string(kServerSettings) + idle.page;
        if (!s.store.find(path) && branchOf(s.store, RedfishStore::key(path)) != Branch::kOutside)
            due.push_back(&idle);
    }
    return due;
}

} // namespace

void putTarvelPagesWhenDue()
{
    if (t_putting)
        return;
    std::vector<const IdlePage *> due;
    {
        Service &s = redfishState();
        std::lock_guard<std::mutex> lock(s.mutex);
        due = duePages(s);
    }
    t_putting = true;
    for (const IdlePage *idle : due) {
        const std::string body = idle->body;
        answerRedfishAs(tarvelRequestText("PUT", idle->page, &body), RedfishOrigin::kControl, true);
    }
    t_putting = false;
}

} // namespace qmxsim

using qmxsim::CtlReply;

QMXSIM_CTL(preset, "preset",
           "drav-road|tarvel-bare  - drav-road: one queued task whose expanded queue read is no JSON (the agent"
           " cannot tell the queue's state); tarvel-bare: Tarvel's idle baseline and task-settings pages, put by"
           " Tarvel whenever their branch is open and they are missing")
{
    if (args.size() == 2) {
        for (const qmxsim::Preset &preset : qmxsim::presets()) {
            if (args[1] != preset.name)
                continue;
            for (const qmxsim::CtlArgs &command : preset.commands) {
                const CtlReply reply = qmxsim::runCtlCommand(command);
                if (!reply.success)
                    return CtlReply::fail(command[0] + ": " + reply.text);
            }
            if (preset.tarvelIdle) {
                qmxsim::Service &s = qmxsim::redfishState();
                {
                    std::lock_guard<std::mutex> lock(s.mutex);
                    s.store.extra()["tarvelIdlePages"] = true;
                    const CtlReply saved = qmxsim::savedReply(s);
                    if (!saved.success)
                        return saved;
                }
                qmxsim::putTarvelPagesWhenDue();
            }
            return CtlReply::ok();
        }
    }
    std::string names;
    for (const qmxsim::Preset &preset : qmxsim::presets())
        names += std::string(names.empty() ? "" : "|") + preset.name;
    return CtlReply::fail("usage: preset " + names);
}
