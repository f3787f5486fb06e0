// labels: sim
// STATUS in the Tolvenra mode against the simulated processor: the update
// task queue and the component repository put through the simulator, the
// whole report (status report and inventory) as golden text, and the cases
// that decide the inventory as one table: which queue items count, the
// updaters, duplicate file names, activation, counts, failed reads and the
// queued item the repository does not describe.
#include "support/zuvmetadatasim.h"

#include "tolvenrastatuscommandexecutor.h"
#include "zuvsettingsdata.h"

#include "support/capture.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <algorithm>
#include <fstream>

// Builds an update queue and a component repository in the simulator, lets the STATUS executor
// read them back, and compares the text it prints with the expected text. TolvenraStatus supplies
// the seeding and the count of error lines. TolvenraReport runs the whole command for four
// statuses against golden files, while TolvenraInventory calls the executor's two reads and its
// inventory print directly. The expected inventory is put together by summary() and block(), both
// of which rest on line(). Seeding has to come before the reads, and the log is cleared in
// between, so that the error lines counted are the executor's own.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

// Compared with whole log lines, so the level word at the front belongs to the text, and a change
// of wording in the log has to be made here too.
const char kMissing[] = "ERROR The component mentioned in the update queue is not present in the component repository";

// Pads the label with dots to 40 characters and the value with spaces to 40: "State" gets 35 dots,
// "Pending" 33 spaces. A value of 40 or more characters is left as it is. A label must not exceed
// 40, since the unsigned subtraction would wrap and the string constructor throw.
std::string line(const std::string &label, const std::string &value)
{
    return label + std::string(40 - label.size(), '.') + ": " + value +
           std::string(value.size() < 40 ? 40 - value.size() : 0, ' ') + "\n";
}

// The head of the inventory. The three updater counts need not add up to the first number: an item
// with two updaters counts once under each, and one with an unknown updater counts under none.
std::string summary(int count, int agent, int uefi, int qmx, const char *reboot)
{
    return "\n--------------------\n[ INVENTORY REPORT ]\n--------------------\n\n" +
           line("ComponentCountInQmxTaskQueue", std::to_string(count)) +
           line("ZUVUpdateableComponents", std::to_string(agent)) +
           line("UEFIUpdateableComponents", std::to_string(uefi)) + line("QmxUpdateableComponents", std::to_string(qmx)) +
           line("RebootRequiredAfterDeploy", reboot);
}

// One component's paragraph, with its number starting at 1. For a queued item the repository does
// not describe, the expected reboot, version and criticality are empty strings, which line() still
// pads to 40 spaces.
std::string block(int number, const std::string &file, const std::string &name, const std::string &reboot,
                  const std::string &version, const std::string &state, const std::string &criticality,
                  const std::string &updaters)
{
    return "\nComponent " + std::to_string(number) + ")\n\n" + line("ComponentFileName", file) +
           line("ComponentName", name) + line("RebootRequired", reboot) + line("VersionInQmxTaskQueue", version) +
           line("State", state) + line("Criticality", criticality) + line("UpdatableBy", updaters);
}

struct Component
{
    // Name of the package file written to disk. The repository may know it by another name when
    // the fields carry a Filename of their own.
    std::string file;
    // JSON object text handed to the simulator unchanged, so it has to be valid JSON.
    std::string fields;
};

// Seeding helpers shared by both parameterised suites. Their ASSERT macros leave just the helper,
// not the test that called it; the failure is recorded and the test body goes on.
class TolvenraStatus : public zuvtest::ZuvMetadataSim
{
protected:
    void queue(const std::vector<std::string> &items)
    {
        // Emptied first, so that the queue holds exactly the given items in the given order. The
        // expected blocks are numbered in that order.
        ASSERT_TRUE(s_sim.ctl({"redfish-task", "clear"}));
        for (const std::string &item : items)
            ASSERT_TRUE(s_sim.ctl({"redfish-task", "add", item})) << item;
    }
    void repository(const std::vector<Component> &components)
    {
        for (const Component &c : components) {
            // The files live in the fixture's own temporary directory, which is a member and so
            // lasts until the test has ended.
            const std::string path = m_files.path() + "/" + c.file;
            // The stream is a temporary, closed at the end of this statement. The content is
            // therefore on disk before the simulator is given the path in the next one.
            std::ofstream(path) << "package " << c.file << "\n";
            ASSERT_TRUE(s_sim.ctl({"redfish-component", "add", path, c.fields})) << c.fields;
        }
    }
    int missingLines()
    {
        // Counts whole lines equal to the text, so a repeated message counts each time. The table
        // uses this to tell one line per missing component from several.
        const std::vector<std::string> lines = m_log.lines();
        return int(std::count(lines.begin(), lines.end(), std::string(kMissing)));
    }
    zuvtest::TempDir m_files;
};

// One status code and the two inputs that lead to it. 86 and 87 share the message and differ in
// the first item's state; 86 and 88 share the state and differ in the message.
struct GoldenCase
{
    int status;
    const char *firstState; // the first item's; the others are done
    const char *messageId;  // the agent's last message
};

// GoogleTest finds this overload through the type's namespace and prints the status in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const GoldenCase &c, std::ostream *os) { *os << c.status; }

class TolvenraReport : public TolvenraStatus, public testing::WithParamInterface<GoldenCase>
{
};

// Seeds page, queue and repository, checks that they give the intended status, then runs the
// complete command and compares all of its output with the golden file of that status.
TEST_P(TolvenraReport, WholeReportAgainstItsGoldenText)
{
    const GoldenCase &c = GetParam();
    // Starts from the default settings, so the page is complete and just the three values that
    // matter here differ from a fresh installation.
    Json::Value settings = zuvtest::parseJson(CZUVSettingsData().toJSONString().toStdString());
    settings["EnableQmxQueuedUpdates"] = true;
    settings["UriBaseline"] = "None";
    settings["MessageID"] = c.messageId;
    putPage(kSettings, zuvtest::compactJson(settings));
    // One item for each kind of updater and a reset command between them. The last item gives its
    // updater as plain text instead of a list. The first item's state is the only part that varies
    // between the cases.
    queue({std::string(R"({"Name":"NIC firmware","Filename":"nic-2.1.fwpkg","State":")") + c.firstState +
               R"(","UpdatableBy":["RuntimeAgent"]})",
           R"({"Name":"Reset","Command":"ResetServer","State":"Complete","UpdatableBy":["RuntimeAgent"]})",
           R"({"Name":"System ROM","Filename":"rom-1.4.fwpkg","State":"Complete","UpdatableBy":["Uefi"]})",
           R"({"Name":"Processor firmware","Filename":"qmx-3.0.bin","State":"Complete","UpdatableBy":"Bmc"})"});
    // The system ROM is the one package that activates after a reboot; the other two activate
    // immediately.
    repository({{"nic-2.1.fwpkg", R"({"Version":"2.1","Criticality":"Recommended","Activates":"Immediately"})"},
                {"rom-1.4.fwpkg", R"({"Version":"1.4","Criticality":"Critical","Activates":"AfterReboot"})"},
                {"qmx-3.0.bin", R"({"Version":"3.0","Criticality":"Optional","Activates":"Immediately"})"}});
    // Made anew after the page has been put, so that the metadata interface starts from the
    // changed settings and not from what the fixture's first start took in.
    makeMetadata();
    // A precondition: if the seeded state does not give the intended status, the test stops here
    // instead of failing later with a long difference against the wrong golden text.
    ASSERT_EQ(c.status, m_meta->checkQueuedUpdateStatus());
    m_log.clear();

    CTolvenraStatusCommandExecutor executor(false, true, m_meta.get(), false, false);
    zuvtest::OutputCapture console(1);
    EXPECT_EQ(executor.execute(), 0);
    const std::string text = console.finish();
    // The status is part of the file name, so a new case also needs a golden file, for example
    // status-tolvenra-85.txt for 85.
    const std::string golden = zuvtest::sourceDir() + "/service/tests/golden/status-tolvenra-" +
                               std::to_string(c.status) + ".txt";
    EXPECT_EQ(text, zuvtest::readFile(golden)) << golden;
    EXPECT_EQ(missingLines(), 0);
}

// The lambda names the tests Status85 to Status88. GoogleTest wants these names unique, so two
// cases with the same status could not stand side by side.
INSTANTIATE_TEST_SUITE_P(Statuses, TolvenraReport,
                         testing::Values(GoldenCase{85, "Pending", "QmxQueuedUpdatePending"},
                                         GoldenCase{86, "Complete", "QmxQueuedUpdateInProgress"},
                                         GoldenCase{87, "InProgress", "QmxQueuedUpdateInProgress"},
                                         GoldenCase{88, "Complete", "QmxQueuedUpdateCompleted"}),
                         [](const testing::TestParamInfo<GoldenCase> &info) {
                             return "Status" + std::to_string(info.param.status);
                         });

// A queue, a repository and faults to inject, with the exact inventory text and the number of
// error lines they must give.
struct InventoryCase
{
    const char *label;
    std::vector<std::string> items;
    std::vector<Component> components;
    // Each entry is one complete simulator command, split into its arguments. They are applied
    // after the seeding, so the seeding itself does not meet them.
    std::vector<std::vector<std::string> > faults;
    std::string inventory;
    int missing; // the ERROR lines for queued items the repository lacks
};

void PrintTo(const InventoryCase &c, std::ostream *os) { *os << c.label; }

class TolvenraInventory : public TolvenraStatus, public testing::WithParamInterface<InventoryCase>
{
};

// Calls the steps of the inventory one by one instead of execute(), so the captured text holds the
// inventory without the status report before it. The queue is read first, then the repository, and
// the print joins both by file name.
TEST_P(TolvenraInventory, CountsJoinsAndPrints)
{
    const InventoryCase &c = GetParam();
    queue(c.items);
    repository(c.components);
    for (const std::vector<std::string> &f : c.faults)
        ASSERT_TRUE(s_sim.ctl(f));
    m_log.clear();

    CTolvenraStatusCommandExecutor executor(false, true, m_meta.get(), false, true);
    zuvtest::OutputCapture console(1);
    executor.getExpandedUpdateTask();
    executor.getExpandedComponentInfo();
    executor.printInventoryReport();
    EXPECT_EQ(console.finish(), c.inventory);
    EXPECT_EQ(missingLines(), c.missing) << testing::PrintToString(m_log.lines());
}

// Builds a queue item's JSON by plain joining, without escaping. The updaters are raw JSON, so a
// case can pass a list such as ["Uefi"] or a bare text such as "Bmc"; the other arguments must
// hold no quotes or backslashes.
std::string item(const char *file, const char *name, const char *state, const char *updaters,
                 const char *command = "ApplyUpdate")
{
    return std::string(R"({"Command":")") + command + R"(","Filename":")" + file + R"(","Name":")" + name +
           R"(","State":")" + state + R"(","UpdatableBy":)" + updaters + "}";
}

// Both packages activate immediately, so the cases built on them alone expect "no" for the reboot.
// A case that needs another activation brings its own component.
const Component kA{"a.fwpkg", R"({"Version":"1.1","Criticality":"Recommended","Activates":"Immediately"})"};
const Component kB{"b.fwpkg", R"({"Version":"2.2","Criticality":"Critical","Activates":"Immediately"})"};

// Counts go by queue item, details by file name: two items for a.fwpkg count one agent and one
// UEFI update, yet both blocks show the second item. With two repository members for one file the
// block shows the later one, 1.2 with "no", while the summary still says "yes" because the earlier
// one activates after a reboot. A null activation means a reboot is needed. Updaters are matched
// by case, commands are not: "bmc" is printed but not counted, "applyupdate" counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, TolvenraInventory,
    testing::Values(
        InventoryCase{"OnlyApplyUpdateItemsAnyCase",
                      {item("r.bin", "Reset", "Pending", R"(["RuntimeAgent"])", "ResetServer"),
                       item("a.fwpkg", "A", "Pending", R"(["RuntimeAgent"])"),
                       item("w.bin", "Wait", "Pending", R"(["Bmc"])", "Wait"),
                       item("b.fwpkg", "B", "Pending", R"(["RuntimeAgent"])", "applyupdate")},
                      {kA, kB},
                      {},
                      summary(2, 2, 0, 0, "no") +
                          block(1, "a.fwpkg", "A", "no", "1.1", "Pending", "Recommended", "RuntimeAgent") +
                          block(2, "b.fwpkg", "B", "no", "2.2", "Pending", "Critical", "RuntimeAgent"),
                      0},
        InventoryCase{"BmcAsOneTextAndLowerCaseCountsNone",
                      {item("a.fwpkg", "A", "Pending", R"("Bmc")"), item("b.fwpkg", "B", "Pending", R"(["bmc"])")},
                      {kA, kB},
                      {},
                      summary(2, 0, 0, 1, "no") +
                          block(1, "a.fwpkg", "A", "no", "1.1", "Pending", "Recommended", "Bmc") +
                          block(2, "b.fwpkg", "B", "no", "2.2", "Pending", "Critical", "bmc"),
                      0},
        InventoryCase{"UefiAndRuntimeAgentBothCountedInTheItemsOrder",
                      {item("a.fwpkg", "A", "Pending", R"(["Uefi","RuntimeAgent"])")},
                      {kA},
                      {},
                      summary(1, 1, 1, 0, "no") +
                          block(1, "a.fwpkg", "A", "no", "1.1", "Pending", "Recommended", "Uefi,RuntimeAgent"),
                      0},
        InventoryCase{"DuplicateFileNamesShowTheSecondItem",
                      {item("a.fwpkg", "First", "Pending", R"(["RuntimeAgent"])"),
                       item("a.fwpkg", "Second", "InProgress", R"(["Uefi"])")},
                      {kA},
                      {},
                      summary(2, 1, 1, 0, "no") +
                          block(1, "a.fwpkg", "Second", "no", "1.1", "InProgress", "Recommended", "Uefi") +
                          block(2, "a.fwpkg", "Second", "no", "1.1", "InProgress", "Recommended", "Uefi"),
                      0},
        InventoryCase{"ImmediatelyInAnyCaseAndAbsentActivation",
                      {item("a.fwpkg", "A", "Pending", R"(["RuntimeAgent"])"),
                       item("b.fwpkg", "B", "Pending", R"(["RuntimeAgent"])")},
                      {{"a.fwpkg", R"({"Version":"1.1","Criticality":"Recommended","Activates":"immediately"})"},
                       {"b.fwpkg", R"({"Version":"2.2","Criticality":"Critical","Activates":null})"}},
                      {},
                      summary(2, 2, 0, 0, "yes") +
                          block(1, "a.fwpkg", "A", "no", "1.1", "Pending", "Recommended", "RuntimeAgent") +
                          block(2, "b.fwpkg", "B", "yes", "2.2", "Pending", "Critical", "RuntimeAgent"),
                      0},
        InventoryCase{"QueueCountZeroWithMembersReadsNothing",
                      {item("a.fwpkg", "A", "Pending", R"(["RuntimeAgent"])")},
                      {kA},
                      {{"redfish-fault", "GET", "*updatetaskqueue*expand*", "field", "Members@odata.count", "0", "0"}},
                      summary(0, 0, 0, 0, "no"),
                      0},
        InventoryCase{"RepositoryCountZeroWithMembersReadsNothing",
                      {item("a.fwpkg", "A", "Pending", R"(["RuntimeAgent"])")},
                      {kA},
                      {{"redfish-fault", "GET", "*componentrepository*expand*", "field", "Members@odata.count", "0",
                        "0"}},
                      summary(1, 1, 0, 0, "no") + block(1, "a.fwpkg", "A", "", "", "Pending", "", "RuntimeAgent"),
                      1},
        InventoryCase{"TwoRepositoryMembersForOneFileTheLaterWins",
                      {item("a.fwpkg", "A", "Pending", R"(["RuntimeAgent"])")},
                      {{"a.fwpkg", R"({"Version":"1.0","Criticality":"Optional","Activates":"AfterReboot"})"},
                       {"a2.fwpkg", R"({"Filename":"a.fwpkg","Version":"1.2","Criticality":"Critical",)"
                                        R"("Activates":"Immediately"})"}},
                      {},
                      summary(1, 1, 0, 0, "yes") +
                          block(1, "a.fwpkg", "A", "no", "1.2", "Pending", "Critical", "RuntimeAgent"),
                      0},
        InventoryCase{"BlocksInQueueOrderNotByName",
                      {item("z.fwpkg", "Z", "Pending", R"(["RuntimeAgent"])"),
                       item("a.fwpkg", "A", "Pending", R"(["RuntimeAgent"])")},
                      {kA, {"z.fwpkg", R"({"Version":"9","Criticality":"Optional","Activates":"Immediately"})"}},
                      {},
                      summary(2, 2, 0, 0, "no") +
                          block(1, "z.fwpkg", "Z", "no", "9", "Pending", "Optional", "RuntimeAgent") +
                          block(2, "a.fwpkg", "A", "no", "1.1", "Pending", "Recommended", "RuntimeAgent"),
                      0},
        InventoryCase{"QueueReadFails",
                      {item("a.fwpkg", "A", "Pending", R"(["RuntimeAgent"])")},
                      {kA},
                      {{"redfish-fault", "GET", "*updatetaskqueue*", "status", "500", "0"}},
                      summary(0, 0, 0, 0, "no"),
                      0},
        InventoryCase{"RepositoryReadFails",
                      {item("a.fwpkg", "A", "Pending", R"(["RuntimeAgent"])"),
                       item("b.fwpkg", "B", "Pending", R"(["Uefi"])")},
                      {kA, kB},
                      {{"redfish-fault", "GET", "*componentrepository*", "status", "500", "0"}},
                      summary(2, 1, 1, 0, "no") + block(1, "a.fwpkg", "A", "", "", "Pending", "", "RuntimeAgent") +
                          block(2, "b.fwpkg", "B", "", "", "Pending", "", "Uefi"),
                      2},
        InventoryCase{"QueuedItemWithoutRepositoryMemberOnceEach",
                      {item("a.fwpkg", "A", "Pending", R"(["RuntimeAgent"])"),
                       item("gone.fwpkg", "Gone", "Pending", R"(["RuntimeAgent"])")},
                      {kA, kB},
                      {},
                      summary(2, 2, 0, 0, "no") +
                          block(1, "a.fwpkg", "A", "no", "1.1", "Pending", "Recommended", "RuntimeAgent") +
                          block(2, "gone.fwpkg", "Gone", "", "", "Pending", "", "RuntimeAgent"),
                      1}),
    [](const testing::TestParamInfo<InventoryCase> &info) { return std::string(info.param.label); });

} // namespace
