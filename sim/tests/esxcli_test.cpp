// labels: unit
// The fake hypervisor command line: the uptime from the boot epoch or the
// scenario, reboot calls kept argument by argument, a refused reboot, the
// maintenance-mode answers and a wait point before the reboot's answer.
#include "support/host.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/time.h>
#include <thread>

// Runs the source tree's sim/bin/esxcli as a child program and checks its exit status, standard
// output and standard error. The fixture names a fresh scenario folder to it through
// ZUV_SCENARIO_DIR; a test first writes small files there to choose the answers, then makes its
// calls, then reads back the calls and the pending reboot recorded there. The boot epoch alone
// lies outside that folder, at a fixed path, so the fixture removes it around every test.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::ProgramRun;
using zuvtest::readFile;
using zuvtest::TempDir;
using zuvtest::writeFile;

constexpr char kEpoch[] = "/var/vqz/boot-epoch";

// Wall-clock time since the Unix epoch. The cast comes before the multiplication so that the
// product is computed in long long: 5 s and 250000 us give 5250000.
long long nowMicroseconds()
{
    timeval now {};
    gettimeofday(&now, nullptr);
    return (long long)now.tv_sec * 1000000 + now.tv_usec;
}

// Splits a record in which a NUL ends each argument, so empty arguments survive: "a", NUL, NUL
// gives {"a", ""}. The Empty message case depends on this.
std::vector<std::string> splitNul(const std::string &record)
{
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t end; (end = record.find('\0', start)) != std::string::npos; start = end + 1)
        args.push_back(record.substr(start, end - start));
    // Text after the last NUL never reaches args; this check reports it instead of losing it
    // silently. An empty record passes and gives no arguments.
    EXPECT_EQ(start, record.size()) << "a record ends with a NUL";
    return args;
}

class Esxcli : public testing::Test
{
protected:
    // Programs started by the test inherit the variable. A leftover epoch would change the answer
    // of rows that expect none, such as NoEpochNoScenario, so it goes first; its absence is no
    // error.
    void SetUp() override
    {
        setenv("ZUV_SCENARIO_DIR", scenario.path().c_str(), 1);
        ::unlink(kEpoch);
    }
    void TearDown() override
    {
        unsetenv("ZUV_SCENARIO_DIR");
        ::unlink(kEpoch);
    }
    // The vector is taken by value, so the program's path can be put in front without touching the
    // caller's arguments.
    ProgramRun esxcli(std::vector<std::string> args) const
    {
        args.insert(args.begin(), zuvtest::sourceDir() + "/sim/bin/esxcli");
        return zuvtest::runProgram(args);
    }
    void set(const std::string &name, const std::string &value) const { writeFile(scenario.file(name), value); }
    // Every call's arguments, in call order.
    std::vector<std::vector<std::string>> records() const
    {
        std::vector<std::vector<std::string>> out;
        // Each call has a file of its own. The order of the result is that of directoryEntries,
        // which the order test below relies on.
        for (const std::string &name : zuvtest::directoryEntries(scenario.file("esxcli-calls")))
            out.push_back(splitNul(readFile(scenario.file("esxcli-calls/" + name))));
        return out;
    }
    // GoogleTest builds a new fixture object for each test, so no answers or records carry over
    // from one test to the next.
    TempDir scenario;
};

// ---- uptime ----

struct UptimeCase
{
    const char *name;
    const char *scenarioValue; // nullptr: no "uptime-us"
    // Zero is a real age, an epoch written as the current time, so the test compares with >= 0.
    long long epochAgoUs;      // -1: no boot epoch
    int status;
    const char *out;           // nullptr: the epoch's age
};

// GoogleTest finds this overload by the argument's type and shows the row's name in messages
// instead of the struct's bytes.
void PrintTo(const UptimeCase &c, std::ostream *os) { *os << c.name; }

// Esxcli already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class EsxcliUptime : public Esxcli, public testing::WithParamInterface<UptimeCase> {};

TEST_P(EsxcliUptime, Answers)
{
    const UptimeCase &c = GetParam();
    if (c.scenarioValue)
        set("uptime-us", c.scenarioValue);
    // The two clock readings enclose the call, so the uptime may exceed the epoch's age by no more
    // than the time between them. With an age of 5000000 and 30000 us spent, anything from 5000000
    // to 5030000 passes.
    const long long before = nowMicroseconds();
    if (c.epochAgoUs >= 0)
        writeFile(kEpoch, std::to_string(before - c.epochAgoUs) + "\n");
    const ProgramRun run = esxcli({"system", "stats", "uptime", "get"});
    const long long after = nowMicroseconds();
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.out) {
        EXPECT_EQ(run.out, c.out);
    } else {
        const long long uptime = std::atoll(run.out.c_str());
        EXPECT_GE(uptime, c.epochAgoUs);
        EXPECT_LE(uptime, c.epochAgoUs + (after - before));
    }
}

// A scenario value wins over the epoch and is passed on unparsed, with exactly one newline at its
// end whether or not the file had one. With neither source the answer is one hour in microseconds.
INSTANTIATE_TEST_SUITE_P(
    Sources, EsxcliUptime,
    testing::Values(UptimeCase{"NoEpochNoScenario", nullptr, -1, 0, "3600000000\n"},
                    UptimeCase{"FromTheEpoch", nullptr, 5000000, 0, nullptr},
                    UptimeCase{"EpochJustNow", nullptr, 0, 0, nullptr},
                    UptimeCase{"ScenarioNumberOverEpoch", "7200500000\n", 5000000, 0, "7200500000\n"},
                    UptimeCase{"ScenarioZero", "0", 5000000, 0, "0\n"},
                    UptimeCase{"ScenarioGarbage", "twelve o'clock", -1, 0, "twelve o'clock\n"},
                    UptimeCase{"ScenarioError", "error", 5000000, 1, ""}),
    [](const testing::TestParamInfo<UptimeCase> &info) { return std::string(info.param.name); });

TEST_F(Esxcli, UptimeErrorSaysWhyOnStandardError)
{
    set("uptime-us", "error");
    const ProgramRun run = esxcli({"system", "stats", "uptime", "get"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Unable to get system uptime\n");
}

// ---- reboot ----

struct MessageCase
{
    const char *name;
    const char *message;
};

void PrintTo(const MessageCase &c, std::ostream *os) { *os << c.name; }

class EsxcliRebootMessage : public Esxcli, public testing::WithParamInterface<MessageCase> {};

TEST_P(EsxcliRebootMessage, KeptAsOneArgument)
{
    const std::string message = GetParam().message;
    const ProgramRun run = esxcli({"system", "shutdown", "reboot", "-d", "10", "-r", message});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    const auto calls = records();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"system", "shutdown", "reboot", "-d", "10", "-r", message}));
    // The pending reboot: the delay, then the message ended by a NUL.
    EXPECT_EQ(readFile(scenario.file("reboot-pending")), "10\n" + message + std::string(1, '\0'));
}

// The messages hold characters that a shell would split at, expand or run if the script evaluated
// them again. Empty must still arrive as a seventh argument.
INSTANTIATE_TEST_SUITE_P(
    Messages, EsxcliRebootMessage,
    testing::Values(MessageCase{"Blanks", "Rebooting to activate the new firmware"},
                    MessageCase{"DoubleQuotes", "say \"now\" please"},
                    MessageCase{"Semicolon", "first; reboot"},
                    MessageCase{"CommandSubstitution", "$(reboot) `reboot`"},
                    MessageCase{"Tab", "column\tcolumn"},
                    MessageCase{"LineBreak", "line one\nline two"},
                    MessageCase{"Empty", ""}),
    [](const testing::TestParamInfo<MessageCase> &info) { return std::string(info.param.name); });

TEST_F(Esxcli, RebootCallsKeepTheirOrder)
{
    ASSERT_EQ(esxcli({"system", "shutdown", "reboot", "-d", "1", "-r", "first"}).status, 0);
    ASSERT_EQ(esxcli({"system", "maintenanceMode", "get"}).status, 0);
    ASSERT_EQ(esxcli({"system", "shutdown", "reboot", "--delay", "2", "--reason", "second"}).status, 0);
    // The maintenance-mode query is recorded too, hence three calls. The pending file holds the
    // second reboot alone, so a later call replaces the earlier one.
    const auto calls = records();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].back(), "first");
    EXPECT_EQ(calls[1].back(), "get");
    EXPECT_EQ(calls[2].back(), "second");
    EXPECT_EQ(readFile(scenario.file("reboot-pending")), std::string("2\nsecond") + '\0');
}

TEST_F(Esxcli, RefusedRebootGivesTheScenarioStatusAndText)
{
    set("reboot-status", "3");
    set("reboot-error", "Error: Host is not in maintenance mode\n");
    const ProgramRun run = esxcli({"system", "shutdown", "reboot", "-d", "10", "-r", "msg"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: Host is not in maintenance mode\n");
    // The shell's test exits with 1 when the file is absent.
    EXPECT_EQ(zuvtest::runShell("test -e " + scenario.file("reboot-pending")), 1) << "no reboot pending";
}

struct BadRebootCase
{
    const char *name;
    std::vector<std::string> options;
};

void PrintTo(const BadRebootCase &c, std::ostream *os) { *os << c.name; }

class EsxcliRebootUsage : public Esxcli, public testing::WithParamInterface<BadRebootCase> {};

TEST_P(EsxcliRebootUsage, Refused)
{
    std::vector<std::string> args = {"system", "shutdown", "reboot"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    const ProgramRun run = esxcli(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Usage: esxcli system shutdown reboot"), std::string::npos) << run.err;
    EXPECT_EQ(zuvtest::runShell("test -e " + scenario.file("reboot-pending")), 1);
}

// Each row breaks one thing: UnknownOption has a valid delay and reason, so only the extra -x can
// cause the refusal.
INSTANTIATE_TEST_SUITE_P(
    Options, EsxcliRebootUsage,
    testing::Values(BadRebootCase{"NoReason", {"-d", "10"}}, BadRebootCase{"NoDelay", {"-r", "m"}},
                    BadRebootCase{"DelayNotANumber", {"-d", "ten", "-r", "m"}},
                    BadRebootCase{"ReasonWithoutValue", {"-d", "10", "-r"}},
                    BadRebootCase{"UnknownOption", {"-d", "10", "-r", "m", "-x"}}),
    [](const testing::TestParamInfo<BadRebootCase> &info) { return std::string(info.param.name); });

TEST_F(Esxcli, RebootWaitsAtItsPointUntilReleased)
{
    set("esxcli-wait", "reboot\n");
    ProgramRun run;
    // runProgram returns only when the child has ended, so the held call needs its own thread
    // while this one watches and releases it.
    std::thread caller([&] { run = esxcli({"system", "shutdown", "reboot", "-d", "10", "-r", "held"}); });
    ASSERT_TRUE(zuvtest::waitForPoint(scenario.path(), "reboot", 20000));
    EXPECT_EQ(zuvtest::runShell("test -e " + scenario.file("reboot-pending")), 1) << "not answered while held";
    zuvtest::releasePoint(scenario.path(), "reboot");
    // The thread writes run, so it may be read only after the join.
    caller.join();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(readFile(scenario.file("reboot-pending")), std::string("10\nheld") + '\0');
}

// ---- maintenance mode ----

struct ModeCase
{
    const char *name;
    const char *answer; // nullptr: the default
    const char *status; // nullptr: the default
    int expectedStatus;
    const char *expectedOut;
};

void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }

class EsxcliMaintenanceMode : public Esxcli, public testing::WithParamInterface<ModeCase> {};

TEST_P(EsxcliMaintenanceMode, Answers)
{
    const ModeCase &c = GetParam();
    if (c.answer)
        set("maintenance-mode", c.answer);
    // Answer and status are set independently: a failing status still prints the answer, and the
    // text keeps its case.
    if (c.status)
        set("maintenance-mode-status", c.status);
    const ProgramRun run = esxcli({"system", "maintenanceMode", "get"});
    EXPECT_EQ(run.status, c.expectedStatus);
    EXPECT_EQ(run.out, c.expectedOut);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, EsxcliMaintenanceMode,
    testing::Values(ModeCase{"Default", nullptr, nullptr, 0, "Enabled\n"},
                    ModeCase{"Enabled", "Enabled\n", "0", 0, "Enabled\n"},
                    ModeCase{"Disabled", "Disabled\n", "0", 0, "Disabled\n"},
                    ModeCase{"LowerCaseDisabledFailing", "disabled\n", "1", 1, "disabled\n"},
                    ModeCase{"AnyText", "Unknown state\n", "2", 2, "Unknown state\n"}),
    [](const testing::TestParamInfo<ModeCase> &info) { return std::string(info.param.name); });

TEST_F(Esxcli, UnknownCommandIsRefused)
{
    const ProgramRun run = esxcli({"system", "frobnicate"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: Unknown command or namespace system frobnicate\n");
    // A refused command is logged as well, as the program's name and arguments separated by tabs.
    EXPECT_EQ(readFile(scenario.file("commands.log")), "esxcli\tsystem\tfrobnicate\n");
}

} // namespace
