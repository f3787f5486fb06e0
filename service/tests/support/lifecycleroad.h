#pragma once
// One sandbox set up for the whole lifecycle of a baseline request on the
// update manager's road ("drav-road": the processor's queue cannot be read),
// for tests that run zuv itself: a baseline of two components (one rpm, one
// vnpak) in either layout, its image served over loopback HTTP, the agent
// registered, and the request seeded in Settings through the simulator as an
// administrator leaves it (UriBaseline, "Pending", one stage retry a second
// apart) with the staging directory outside /tmp, which a host reboot may
// empty. The stand-in update manager stages both components, installs them
// with a reboot required and verifies with an empty report, its service
// process running while it works; esxcli accepts the reboot. The sandbox has
// a process namespace of its own: the agent's check for a running update
// manager sees no other sandbox's.
//
//     std::string all;
//     ASSERT_EQ(0, zuvtest::LifecycleRoad::run(zuvtest::LifecycleRoad::NewLayout, R"SH(
//     road_zuv deploy -deployreboot
//     road_snapshot deploy
//     road_reboot
//     road_zuv verify -verify
//     )SH", &all)) << all;
//     const auto facts = zuvtest::factsOf(all);   // "deploy-exit", "deploy-state", ...
//
// The script is bash and runs after the setup, with the shell of
// tests/support/prelude.sh (ctl, page, field, the pages' paths, $SCEN,
// request_states, ...) and these at hand:
//   $S                   the staging directory
//   $ROAD_BUILD          the baseline's build directory (answers/, medium/)
//   $ROAD_URI            the baseline's URL as served now
//   road_serve           (re)starts the image server: a host reboot ends it
//   road_request         seeds a new request as the setup did (a repair's new road)
//   road_zuv NAME ARGS   runs zuv ARGS: its output in /var/vqz/road/NAME.out,
//                        "NAME-exit=N" printed
//   road_snapshot NAME   "NAME-KEY=VALUE" lines: state, message, verify, boot,
//                        mode, staging, requestor, via, tarvel (Tarvel's
//                        InstallState.State), documents ("equal" when the
//                        four vital documents hold what the store pages hold),
//                        agents and dravs (processes left), drav-input (input
//                        files left in $S), media (the DVD's Inserted),
//                        mounted (the local mount point's lines)
//   road_messages        each write's MessageID with its ten additional
//                        MessageIDs' keys, one write a line, in order
//   road_reboot          a host reboot: the boot epoch moves, the image server
//                        is started again
//   road_drav_runs       each run of the update manager: operation, argv and
//                        its decrypted input, one "drav-run N KEY VALUE" a line
//   road_background NAME ARGS  zuv ARGS in the background (output as road_zuv's),
//                        its pid in $road_pid
//   road_wait FILE [TEXT]  waits until FILE exists or holds TEXT (at most four
//                        minutes, no longer than the background zuv lives)
//   road_hold [TEXT] NAME  holds the store's next write of Settings (holding
//                        TEXT); road_held NAME waits for it, road_release NAME
//                        lets it go on
//   road_drav_hold OP NAME  holds the stand-in update manager's run of OP at
//                        wait point NAME (its service process running);
//                        road_drav_held NAME waits for it, road_drav_plain
//                        gives later runs the setup's answers again
#include <string>

namespace zuvtest {

class LifecycleRoad
{
public:
    enum Layout { NewLayout, OlderLayout };

    // The baseline's description for the fixture builder.
    static std::string baselineDescription(Layout layout);
    // The bash setup that the scripts run after (functions and variables
    // above); baselineChanges is JSON merged into the baseline's description
    // (jq's "*": objects member by member, anything else replaced).
    static std::string setupScript(Layout layout, const std::string &baselineChanges = "{}");
    // Runs setup and script in a fresh sandbox over this build; the output,
    // standard error included, and the exit status of the script.
    static int run(Layout layout, const std::string &script, std::string *output,
                   const std::string &baselineChanges = "{}");
    // Runs a bash script in a fresh sandbox of its own process namespace
    // (no setup); output and exit status as run's.
    static int runInOwnProcesses(const std::string &script, std::string *output);
    static const char *layoutName(Layout layout);
};

} // namespace zuvtest
