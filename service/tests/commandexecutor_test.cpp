// labels: unit
// The executor base: console and log output by kind and role, the gate of the
// base, the ten additional-message records with the store's last error first
// and only once, and the status operations: what they write, in which order,
// and what they answer when a write or the push to Tarvel's page fails.
#include "commandexecutor.h"

#include "global.h"
#include "logger.h"
#include "messageidkey.h"
#include "support/capture.h"
#include "support/fakeexecutormetadata.h"
#include "support/loglines.h"
#include "support/qtprinters.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Overrides execute() and nothing else, so isCommandAllowed(), the hooks and the message and
// status operations called on it run the base's own code.
class CPlainExecutor : public CCommandExecutor
{
public:
    // The metadata pointer is left null by tests that touch no state. Tests that do pass the
    // address of a local fake declare it before the executor, so that it is destroyed after the
    // executor.
    CPlainExecutor(bool serviceMode, bool silent, CExecutorMetadataAccess *metadata = nullptr)
        : CCommandExecutor(serviceMode, silent, metadata)
    {
    }
    int execute() override { return 0; }
};

// ---- printMessage ----

struct PrintCase
{
    // In the service role the console stays empty even with silent false, while the log lines are
    // the same as on the command line.
    bool serviceMode;
    // Mutes the console but not the log: kind 0 with silent set still expects its INFO line.
    bool silent;
    // 0 logs as INFO, 1 as ERROR and 2 as WARN. The rows with 3 and 9 reach the console without a
    // log line.
    int kind;
    // When set, runs of blanks and tabs shrink to one space and both ends are trimmed. When clear,
    // the console gets the text untouched.
    bool simplify;
    // Adds the line end on the console. The expected log lines are the same with or without it.
    bool newline;
    const char *console;
    std::vector<std::string> log;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// PrintCase. Without it a failing row would be shown as raw bytes.
void PrintTo(const PrintCase &c, std::ostream *os)
{
    *os << (c.serviceMode ? "service" : "command line") << (c.silent ? " silent" : "") << " kind "
        << c.kind << (c.simplify ? " simplified" : "") << (c.newline ? " newline" : "");
}

class PrintMessageTest : public testing::TestWithParam<PrintCase>
{
};

TEST_P(PrintMessageTest, GoesToTheConsoleAndTheLogByRoleAndKind)
{
    const PrintCase &c = GetParam();
    // Set up before the executor exists, so that lines written from its construction onwards can
    // be compared as well.
    zuvtest::LogLines log;
    CPlainExecutor executor(c.serviceMode, c.silent);
    // Opened just before the call, so the expected text holds what printMessage wrote and nothing
    // from the set-up.
    zuvtest::OutputCapture console(1);
    executor.printMessage("  Staging   of\tthe baseline ", c.simplify, c.newline, c.kind,
                          CLogger::AuditNone);
    EXPECT_EQ(console.finish(), c.console);
    EXPECT_EQ(log.lines(), c.log);
}

// Must stay equal to the literal that the test above passes to printMessage, because the row
// without simplification expects it back byte for byte, double spaces and tab included.
const char kRaw[] = "  Staging   of\tthe baseline ";
// Carries no line end, for the row that simplifies with newline false.
const char kSimple[] = "Staging of the baseline";

// The unsimplified row shows the two outputs parting: the console keeps the two leading blanks and
// the trailing one, while the log drops them but keeps the three inner blanks and the tab.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PrintMessageTest,
    testing::Values(
        PrintCase{false, false, 0, true, true, "Staging of the baseline\n", {"INFO Staging of the baseline"}},
        // The log trims the ends of every line it writes.
        PrintCase{false, false, 0, false, false, kRaw, {"INFO Staging   of\tthe baseline"}},
        PrintCase{false, false, 1, true, true, "Staging of the baseline\n", {"ERROR Staging of the baseline"}},
        PrintCase{false, false, 2, true, false, kSimple, {"WARN Staging of the baseline"}},
        PrintCase{false, false, 3, true, true, "Staging of the baseline\n", {}},
        PrintCase{false, false, 9, true, true, "Staging of the baseline\n", {}},
        PrintCase{false, true, 0, true, true, "", {"INFO Staging of the baseline"}},
        PrintCase{false, true, 3, true, true, "", {}},
        PrintCase{true, false, 0, true, true, "", {"INFO Staging of the baseline"}},
        PrintCase{true, false, 1, true, true, "", {"ERROR Staging of the baseline"}},
        PrintCase{true, false, 2, true, true, "", {"WARN Staging of the baseline"}},
        PrintCase{true, false, 3, true, true, "", {}}));

// Declared with TEST, so it uses GoogleTest's plain base and not the class of the same name. The
// newline flag is set here to show that an empty text does not even yield a bare line end.
TEST(PrintMessageTest, AnEmptyTextDoesNothing)
{
    zuvtest::LogLines log;
    CPlainExecutor executor(false, false);
    zuvtest::OutputCapture console(1);
    executor.printMessage("", true, true, 0, CLogger::AuditNone);
    EXPECT_EQ(console.finish(), "");
    EXPECT_TRUE(log.lines().empty());
}

// ---- The base's virtual interface ----

TEST(ExecutorBaseTest, TheBaseGateThrowsAndTheHooksDoNothing)
{
    // The executor is silent, so the test writes nothing to the console itself.
    CPlainExecutor executor(false, true);
    try {
        executor.isCommandAllowed();
        // FAIL() returns from the test at once, so the hook calls below are reached only after the
        // gate has thrown.
        FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "isCommandAllowed() is not implemented");
    }
    // The two hooks have no result to compare; the check is that they return without throwing. The
    // 0 further down comes from CPlainExecutor's own execute().
    executor.setOverrideFlag(true);
    executor.setParameterList({HSharedPtr(new CHIntent())});
    EXPECT_EQ(executor.execute(), 0);
}

// ---- buildAdditionalMessageIDs ----

std::vector<std::string> idsOf(const HIntentList &records)
{
    // Turns each record into one string so that whole lists can be compared: {"x", "y"} on code
    // 110 becomes "zuv.2.7.2.FailedDependencyComponent(x|y)".
    std::vector<std::string> ids;
    for (const HSharedPtr &record : records) {
        std::string id = record->getString("MessageID").toStdString();
        // Tests for the member and not for its content. A record with an empty argument list would
        // read "id()", so a bare id in an expected list also proves that MessageArgs was left out.
        if (record->hasMember("MessageArgs"))
            id += "(" + record->getStringList("MessageArgs").join("|").toStdString() + ")";
        ids.push_back(id);
    }
    return ids;
}

struct MessagesCase
{
    const char *storeError; // set after the executor was built
    // Turned into ids in this order, after the store's error and the update manager's id.
    std::vector<int> codes;
    // Matched to the codes by position and may be shorter: with codes {110, 63} and one list {"x",
    // "y"}, 110 gets both arguments and 63 gets none. An empty inner list holds the place of a
    // code without arguments.
    std::vector<std::vector<std::string>> args;
    // A complete id that is published without a prefix; the empty string stands for no id and
    // takes up no record.
    const char *updateManagerId;
    std::vector<std::string> ids; // the leading records; the rest up to ten are empty
};

void PrintTo(const MessagesCase &c, std::ostream *os)
{
    *os << c.codes.size() << " codes, store error \"" << c.storeError << "\", update manager \""
        << c.updateManagerId << "\"";
}

// The parameterised tests share two globals with the code under test, so the fixture sets one
// before each row and clears the other after it.
class AdditionalMessagesTest : public testing::TestWithParam<MessagesCase>
{
protected:
    // Selects the "zuv." prefix that the expected ids carry; with false they would begin with
    // "dwozuv.".
    void SetUp() override { g_supportedQmxPresent = true; }
    // The global outlives the test, so it is emptied here to keep one row's error out of later
    // tests.
    void TearDown() override { g_lastQmxErrorMessageId.clear(); }
};

TEST_P(AdditionalMessagesTest, AlwaysTenWithTheStoreErrorFirstAndOnce)
{
    const MessagesCase &c = GetParam();
    CPlainExecutor executor(false, true);
    // Has to follow the construction: the constructor empties this global, and a value set earlier
    // would be gone before the list is built.
    g_lastQmxErrorMessageId = c.storeError;
    QList<int> codes;
    for (int code : c.codes)
        codes.append(code);
    QList<QStringList> args;
    for (const auto &list : c.args) {
        QStringList one;
        for (const std::string &a : list)
            one.append(QString::fromStdString(a));
        args.append(one);
    }
    // Padding with empty strings to ten makes one comparison check the leading ids, the emptiness
    // of the rest and the total count.
    std::vector<std::string> expected = c.ids;
    expected.resize(10);
    EXPECT_EQ(idsOf(executor.buildAdditionalMessageIDs(codes, args, c.updateManagerId)), expected);
}

// An id with a foreign prefix, which shows that the store's error is passed on as it stands and
// not given the service's own prefix.
const char kStore[] = "Base.1.4.InternalError";

// Room is counted over the whole list. Twelve codes alone fill ten records, so 89 and 90 drop out;
// with a store error and an update manager id in front, eight places remain and the codes end at
// 86. A repeated id takes no place: store error ScheduleMissed with codes 63 and 81 gives two
// records, not three.
INSTANTIATE_TEST_SUITE_P(
    Lists, AdditionalMessagesTest,
    testing::Values(
        MessagesCase{"", {}, {}, "", {}},
        MessagesCase{"", {63, 81}, {}, "",
                     {"zuv.2.7.2.ScheduleMissed", "zuv.2.7.2.WaitingForUpdateManagerInstruction"}},
        MessagesCase{"", {7, 110}, {{}, {"a.zip,b.zip"}}, "",
                     {"zuv.2.7.2." + getMessageIdKey(7).toStdString(),
                      "zuv.2.7.2.FailedDependencyComponent(a.zip,b.zip)"}},
        MessagesCase{"", {110, 63}, {{"x", "y"}}, "",
                     {"zuv.2.7.2.FailedDependencyComponent(x|y)", "zuv.2.7.2.ScheduleMissed"}},
        MessagesCase{kStore, {63}, {}, "", {kStore, "zuv.2.7.2.ScheduleMissed"}},
        MessagesCase{kStore, {63}, {}, "DRAV.1.0.Failed", {kStore, "DRAV.1.0.Failed", "zuv.2.7.2.ScheduleMissed"}},
        MessagesCase{"", {}, {}, "DRAV.1.0.Failed", {"DRAV.1.0.Failed"}},
        // The same id from the update manager or a code does not repeat it.
        MessagesCase{kStore, {}, {}, kStore, {kStore}},
        MessagesCase{"zuv.2.7.2.ScheduleMissed", {63, 81}, {}, "",
                     {"zuv.2.7.2.ScheduleMissed", "zuv.2.7.2.WaitingForUpdateManagerInstruction"}},
        // Twelve codes: only as many as there is room for.
        MessagesCase{"", {63, 66, 67, 68, 69, 81, 85, 86, 87, 88, 89, 90}, {}, "",
                     {"zuv.2.7.2.ScheduleMissed", "zuv.2.7.2.StagedInOnDemandMode",
                      "zuv.2.7.2.StagedInAutoMode", "zuv.2.7.2.DeployedInOnDemandMode",
                      "zuv.2.7.2.DeployedInAutoMode", "zuv.2.7.2.WaitingForUpdateManagerInstruction",
                      "zuv.2.7.2.QmxQueuedUpdatePending", "zuv.2.7.2.QmxQueuedUpdateRebootRequired",
                      "zuv.2.7.2.QmxQueuedUpdateInProgress", "zuv.2.7.2.QmxQueuedUpdateCompleted"}},
        MessagesCase{kStore, {63, 66, 67, 68, 69, 81, 85, 86, 87, 88, 89, 90}, {}, "DRAV.1.0.Failed",
                     {kStore, "DRAV.1.0.Failed", "zuv.2.7.2.ScheduleMissed",
                      "zuv.2.7.2.StagedInOnDemandMode", "zuv.2.7.2.StagedInAutoMode",
                      "zuv.2.7.2.DeployedInOnDemandMode", "zuv.2.7.2.DeployedInAutoMode",
                      "zuv.2.7.2.WaitingForUpdateManagerInstruction",
                      "zuv.2.7.2.QmxQueuedUpdatePending", "zuv.2.7.2.QmxQueuedUpdateRebootRequired"}}));

// The prefix is chosen while the list is built, so the flag can be put back before the records are
// examined.
TEST(AdditionalMessagesTest, TheRegistryPrefixFollowsTheProcessor)
{
    g_supportedQmxPresent = false;
    CPlainExecutor executor(false, true);
    const HIntentList records = executor.buildAdditionalMessageIDs({63}, {}, "");
    // A plain TEST does not run the fixture's SetUp or TearDown, so the flag is restored by hand
    // for the tests that follow.
    g_supportedQmxPresent = true;
    EXPECT_EQ(records.first()->getString("MessageID"), "dwozuv.2.7.2.ScheduleMissed");
    // Empty records carry an empty MessageID and no arguments.
    EXPECT_TRUE(records.last()->hasMember("MessageID"));
    // An unused record differs from a used one without arguments in its id alone; both lack this
    // member.
    EXPECT_FALSE(records.last()->hasMember("MessageArgs"));
}

TEST(AdditionalMessagesTest, AnOperationStartsWithoutTheLastOperationsStoreError)
{
    // Plays the part of an error left behind by an earlier operation in the same process.
    g_lastQmxErrorMessageId = kStore;
    CPlainExecutor executor(true, false);
    EXPECT_TRUE(g_lastQmxErrorMessageId.isEmpty());
    // The comparison value is ten empty strings, so the old error must be missing from the list as
    // well as from the global.
    EXPECT_EQ(idsOf(executor.buildAdditionalMessageIDs({}, {}, "")), std::vector<std::string>(10));
}

TEST(AdditionalMessagesTest, LogsEachIdItTakes)
{
    // Set here because the expected log line contains the prefix and the fixture's SetUp does not
    // run for a plain TEST.
    g_supportedQmxPresent = true;
    zuvtest::LogLines log;
    CPlainExecutor executor(false, true);
    executor.buildAdditionalMessageIDs({63}, {}, "DRAV.1.0.Failed");
    // Ten records are built but two lines are logged, so the empty ones leave no trace. The update
    // manager's id has a label of its own.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO DRAVadditionalMessageID = DRAV.1.0.Failed",
                                                     "INFO additionalMessageID = zuv.2.7.2.ScheduleMissed"}));
}

// ---- setStateAndMessage ----

using zuvtest::FakeExecutorMetadata;

// A std::string, so that P + "Name" joins the two. The constants below that use it rely on being
// defined later in the same file, since such objects are initialised in the order of their
// definition.
const std::string P = "zuv.2.7.2.";

QList<int> codeList(const std::vector<int> &codes)
{
    QList<int> list;
    for (int code : codes)
        list.append(code);
    return list;
}

// Keeps empty inner lists, because the position of a list is what ties it to its code.
QList<QStringList> argLists(const std::vector<std::vector<std::string>> &args)
{
    QList<QStringList> lists;
    for (const auto &list : args) {
        QStringList one;
        for (const std::string &a : list)
            one.append(QString::fromStdString(a));
        lists.append(one);
    }
    return lists;
}

// A null name makes a record that has a version but no ComponentFileName, which is how the rows
// describe a component that cannot be named.
HIntentList components(const std::vector<const char *> &names)
{
    HIntentList list;
    for (const char *name : names) {
        HSharedPtr record(new CHIntent());
        if (name)
            record->setString(QStringLiteral("ComponentFileName"), QString::fromLatin1(name));
        else
            record->setString(QStringLiteral("ComponentVersion"), QStringLiteral("1.0"));
        list.append(record);
    }
    return list;
}

// Sets the flag and the list together. The rows expect code 110 from this for InstallFailed,
// InstalledPendingReboot and Activated in any letter case they try, but not for Staging.
void failedDependencies(FakeExecutorMetadata &state, const std::vector<const char *> &names)
{
    state.bools["SystemInventory/HasFailedDependencies"] = true;
    state.lists["SystemInventory/FailedDependencyComponents"] = components(names);
}

// Returns a setup step for a missed schedule. Both pointers are captured as they are, so the
// arguments must outlive the returned function; string literals do.
std::function<void(FakeExecutorMetadata &)> schedule(const char *mode, const char *due)
{
    return [mode, due](FakeExecutorMetadata &state) {
        // The rows compare this without regard to case. "autodeploy" with "Stage" brings in code
        // 81, and so does "AutoDeployReboot" with "stagedeploy", but "autodeploy" with
        // "StageDeploy" does not.
        state.strings["DWOZUV/Mode"] = mode;
        // The same field that a final state overwrites with Ignore, see kIgnore.
        state.strings["Settings/UpdateSubOperationAllowed"] = due;
    };
}

struct StateCase
{
    // Shown by PrintTo when a row fails; the registered test name does not contain it, because the
    // suite is instantiated without a name generator.
    const char *name;
    // Written exactly as given. Whether a state is final is decided without regard to case, but
    // the mode needs the exact word: "ACTIVATED" gets the Ignore mark and no mode entry.
    const char *requestStatus;
    // Chooses Settings/MessageID: 33 gives Success, 7 ComponentFailedToDeploy and 63
    // ScheduleMissed. 0 has no key, so the operation stops early, still answers 0 and drops the
    // codes and the update manager's id.
    int statusCode;
    std::vector<int> codes;
    // Lists beyond the number of codes must not reach a code added later. With codes {7} and args
    // {{}, {"stray"}}, 110 joins as the second code and still gets "a.zip", not "stray".
    std::vector<std::vector<std::string>> args;
    // Keeps 110 away from an Activated state. InstalledPendingReboot still receives it with the
    // flag set.
    bool skipDependencyCheck;
    const char *updateManagerId;
    // Decides between the Auto and OnDemand words of the mode entry: Staging gives
    // StagedInAutoMode in the service and StagedInOnDemandMode on the command line.
    bool serviceMode;
    // Prepares the fake before the executor is built; nullptr leaves it as constructed.
    std::function<void(FakeExecutorMetadata &)> setup;
    // 0 on success, otherwise the result of the failed MessageID or RequestStatus write or of the
    // push.
    int result;
    // The expected calls in order. Reads do not appear: rows that depend on the schedule or on
    // failed dependencies list none.
    std::vector<std::string> calls;
};

void PrintTo(const StateCase &c, std::ostream *os) { *os << c.name; }

// Repeats the handling of the two globals, since these rows also contain prefixed ids and may set
// a store error.
class StateAndMessageTest : public testing::TestWithParam<StateCase>
{
protected:
    void SetUp() override { g_supportedQmxPresent = true; }
    void TearDown() override { g_lastQmxErrorMessageId.clear(); }
};

TEST_P(StateAndMessageTest, WritesTheStateInOrderAndAnswersThePush)
{
    const StateCase &c = GetParam();
    FakeExecutorMetadata state;
    // A std::function made from nullptr is empty, and calling it would throw
    // std::bad_function_call.
    if (c.setup)
        c.setup(state);
    CPlainExecutor executor(c.serviceMode, true, &state);
    // The setup runs before the constructor, which empties the global, so a row parks its store
    // error under this key of the fake and it is moved over here. The key is private to the test.
    if (state.strings.contains("test/storeError"))
        g_lastQmxErrorMessageId = state.strings.value("test/storeError");
    EXPECT_EQ(executor.setStateAndMessage(c.requestStatus, c.statusCode, codeList(c.codes), c.skipDependencyCheck,
                                          {}, argLists(c.args), c.updateManagerId),
              c.result);
    // Comparing the whole list means that an extra, missing or swapped write fails the row, as
    // does a push after a failed state write.
    EXPECT_EQ(state.calls, c.calls);
}

// The first call in every row, so that the entries of the previous operation are gone before new
// ones are written, even when nothing else follows.
const std::string kClear = "clear(false)";
// Expected right after the clearing for Activated and for the failed states, and ahead of the
// lookup of the message key: StageFailed with code 0 still writes it.
const std::string kIgnore = "Settings/UpdateSubOperationAllowed=Ignore";
// The push comes last, when the entries are complete. Rows that stop at a failed state write, or
// for want of a key, do not contain it.
const std::string kSync = "sync(false,false)";
const std::string kSuccess = "Settings/MessageID=Success";
const std::string kFailedToDeploy = "Settings/MessageID=ComponentFailedToDeploy";
const std::string kScheduleMissed = "Settings/MessageID=ScheduleMissed";
const std::string kEmptyList = "[] of 10";
// The id of code 81, which the missed-schedule rows expect after the caller's own codes.
const std::string kWaiting = P + "WaitingForUpdateManagerInstruction";

// Writes a list the way the fake records it: the filled ids, separated by a comma and a blank,
// then the number of records. The 10 therefore also checks that the empty records were stored.
std::string messages(const std::string &shown) { return "Settings/AdditionalMessageIDs=[" + shown + "] of 10"; }

// Reading a row: clearing, Ignore mark for a final state, MessageID, RequestStatus, then the mode
// or the message list, then the push. The list is written when there is at least one id to
// publish, so plain Staging has no AdditionalMessageIDs entry. A MessageID write that answers 5
// ends the row after two calls, before RequestStatus is touched.
INSTANTIATE_TEST_SUITE_P(
    States, StateAndMessageTest,
    testing::Values(
        StateCase{"StagingOnDemand", "Staging", 33, {}, {}, false, "", false, nullptr, 0,
                  {kClear, kSuccess, "Settings/RequestStatus=Staging",
                   "Settings/InstallOrStageOccurredViaMode=StagedInOnDemandMode", kSync}},
        StateCase{"StagingInTheService", "Staging", 33, {}, {}, false, "", true, nullptr, 0,
                  {kClear, kSuccess, "Settings/RequestStatus=Staging",
                   "Settings/InstallOrStageOccurredViaMode=StagedInAutoMode", kSync}},
        // The mode of the operation takes the exact words only.
        StateCase{"StagingInOtherLettersSetsNoMode", "staging", 33, {}, {}, false, "", false, nullptr, 0,
                  {kClear, kSuccess, "Settings/RequestStatus=staging", kSync}},
        StateCase{"InstallingOnDemand", "Installing", 33, {}, {}, false, "", false, nullptr, 0,
                  {kClear, kSuccess, "Settings/RequestStatus=Installing",
                   "Settings/InstallOrStageOccurredViaMode=DeployedInOnDemandMode", kSync}},
        StateCase{"ActivatedInTheServiceIsFinal", "Activated", 33, {}, {}, false, "", true, nullptr, 0,
                  {kClear, kIgnore, kSuccess, "Settings/RequestStatus=Activated",
                   "Settings/InstallOrStageOccurredViaMode=DeployedInAutoMode", kSync}},
        StateCase{"CodesWithTheirArguments", "Downloading", 33, {63, 110}, {{}, {"x", "y"}}, false, "", false,
                  nullptr, 0,
                  {kClear, kSuccess, "Settings/RequestStatus=Downloading",
                   messages(P + "ScheduleMissed, " + P + "FailedDependencyComponent(x|y)"), kSync}},
        StateCase{"UpdateManagerIdAlone", "StageFailed", 7, {}, {}, false, "DRAV.1.0.Failed", false, nullptr, 0,
                  {kClear, kIgnore, kFailedToDeploy, "Settings/RequestStatus=StageFailed",
                   messages("DRAV.1.0.Failed"), kSync}},
        // The store's error of the operation is published even without codes.
        StateCase{"StoreErrorAlone", "StageFailed", 7, {}, {}, false, "", false,
                  [](FakeExecutorMetadata &s) { s.strings["test/storeError"] = "Base.1.4.InternalError"; }, 0,
                  {kClear, kIgnore, kFailedToDeploy, "Settings/RequestStatus=StageFailed",
                   messages("Base.1.4.InternalError"), kSync}},
        // Failed dependencies: the names joined by a comma as the one argument
        // of 110; a record without a name adds none.
        StateCase{"InstallFailedInLowerCaseWithFailedDependencies", "installfailed", 7, {7}, {}, false, "", false,
                  [](FakeExecutorMetadata &s) { failedDependencies(s, {"a.zip", nullptr, "b.zip"}); }, 0,
                  {kClear, kIgnore, kFailedToDeploy, "Settings/RequestStatus=installfailed",
                   messages(P + "ComponentFailedToDeploy, " + P + "FailedDependencyComponent(a.zip,b.zip)"), kSync}},
        StateCase{"ArgumentsBeyondTheCodesDoNotShiftThoseOf110", "InstallFailed", 7, {7}, {{}, {"stray"}}, false,
                  "", false, [](FakeExecutorMetadata &s) { failedDependencies(s, {"a.zip"}); }, 0,
                  {kClear, kIgnore, kFailedToDeploy, "Settings/RequestStatus=InstallFailed",
                   messages(P + "ComponentFailedToDeploy, " + P + "FailedDependencyComponent(a.zip)"), kSync}},
        StateCase{"NoNamedComponentGives110WithoutArguments", "InstalledPendingReboot", 33, {}, {}, true, "", false,
                  [](FakeExecutorMetadata &s) { failedDependencies(s, {nullptr}); }, 0,
                  {kClear, kSuccess, "Settings/RequestStatus=InstalledPendingReboot",
                   messages(P + "FailedDependencyComponent"), kSync}},
        StateCase{"ActivatedCanSkipTheDependencyCheck", "Activated", 33, {}, {}, true, "", false,
                  [](FakeExecutorMetadata &s) { failedDependencies(s, {"a.zip"}); }, 0,
                  {kClear, kIgnore, kSuccess, "Settings/RequestStatus=Activated",
                   "Settings/InstallOrStageOccurredViaMode=DeployedInOnDemandMode", kSync}},
        StateCase{"ActivatedChecksDependencies", "ACTIVATED", 33, {}, {}, false, "", false,
                  [](FakeExecutorMetadata &s) { failedDependencies(s, {"a.zip"}); }, 0,
                  {kClear, kIgnore, kSuccess, "Settings/RequestStatus=ACTIVATED",
                   messages(P + "FailedDependencyComponent(a.zip)"), kSync}},
        StateCase{"StagingLeavesDependenciesAlone", "Staging", 33, {}, {}, false, "", false,
                  [](FakeExecutorMetadata &s) { failedDependencies(s, {"a.zip"}); }, 0,
                  {kClear, kSuccess, "Settings/RequestStatus=Staging",
                   "Settings/InstallOrStageOccurredViaMode=StagedInOnDemandMode", kSync}},
        // A code without a MessageId key ends after the clearing and the final mark.
        StateCase{"ACodeWithoutAKeyWritesNoState", "Idle", 0, {63}, {}, false, "DRAV.1.0.Failed", false, nullptr, 0,
                  {kClear}},
        StateCase{"AFinalStateWithoutAKey", "StageFailed", 0, {}, {}, false, "", false, nullptr, 0,
                  {kClear, kIgnore}},
        // A failed state write ends the operation with the write's own result.
        StateCase{"MessageIdNotWritten", "Staging", 33, {63}, {}, false, "", false,
                  [](FakeExecutorMetadata &s) { s.failingWrites["Settings/MessageID"] = 5; }, 5,
                  {kClear, kSuccess}},
        StateCase{"RequestStatusNotWritten", "Staging", 7, {63}, {}, false, "", false,
                  [](FakeExecutorMetadata &s) { s.failingWrites["Settings/RequestStatus"] = 5; }, 5,
                  {kClear, kFailedToDeploy, "Settings/RequestStatus=Staging"}},
        // Writes whose result the operation does not examine.
        StateCase{"TheIgnoreMarkAndTheListMayFail", "StageFailed", 7, {63}, {}, false, "", false,
                  [](FakeExecutorMetadata &s) {
                      // The fake records a write before it answers with the failure, so both
                      // entries still appear among the calls. The operation goes on to the push
                      // and answers 0.
                      s.failingWrites["Settings/UpdateSubOperationAllowed"] = 5;
                      s.failingWrites["Settings/AdditionalMessageIDs"] = 5;
                  },
                  0,
                  {kClear, kIgnore, kFailedToDeploy, "Settings/RequestStatus=StageFailed",
                   messages(P + "ScheduleMissed"), kSync}},
        StateCase{"ThePushFails", "Staging", 33, {}, {}, false, "", false,
                  [](FakeExecutorMetadata &s) { s.syncResult = 3; }, 3,
                  {kClear, kSuccess, "Settings/RequestStatus=Staging",
                   "Settings/InstallOrStageOccurredViaMode=StagedInOnDemandMode", kSync}},
        // Missed schedules: 81 joins the codes when the automatic mode's stage was due.
        StateCase{"MissedWhileAutodeployWasToStage", "ScheduleFailed", 63, {}, {}, false, "", true,
                  schedule("autodeploy", "Stage"), 0,
                  {kClear, kIgnore, kScheduleMissed, "Settings/RequestStatus=ScheduleFailed", messages(kWaiting),
                   kSync}},
        StateCase{"MissedWhileAutodeployrebootWasToStageAndDeploy", "schedulefailed", 63, {63}, {{"x"}}, false, "",
                  true, schedule("AutoDeployReboot", "stagedeploy"), 0,
                  {kClear, kIgnore, kScheduleMissed, "Settings/RequestStatus=schedulefailed",
                   messages(P + "ScheduleMissed(x), " + kWaiting), kSync}},
        StateCase{"AutodeployDoesNotDeployAtTheSchedule", "ScheduleFailed", 63, {}, {}, false, "", true,
                  schedule("autodeploy", "StageDeploy"), 0,
                  {kClear, kIgnore, kScheduleMissed, "Settings/RequestStatus=ScheduleFailed", kSync}},
        StateCase{"AutostageIsNoDeployMode", "ScheduleFailed", 63, {}, {}, false, "", true,
                  schedule("autostage", "Stage"), 0,
                  {kClear, kIgnore, kScheduleMissed, "Settings/RequestStatus=ScheduleFailed", kSync}},
        StateCase{"OnDemandMissesNoAutomaticSchedule", "ScheduleFailed", 63, {}, {}, false, "", false,
                  schedule("ondemand", "Stage"), 0,
                  {kClear, kIgnore, kScheduleMissed, "Settings/RequestStatus=ScheduleFailed", kSync}},
        StateCase{"AnotherCodeIsNoMissedSchedule", "ScheduleFailed", 7, {}, {}, false, "", true,
                  schedule("autodeploy", "Stage"), 0,
                  {kClear, kIgnore, kFailedToDeploy, "Settings/RequestStatus=ScheduleFailed", kSync}}));

TEST(StateAndMessageTest, AChangedRequestOnTarvelsPageIsShownAndAnswered)
{
    FakeExecutorMetadata state;
    // 16 is the answer that means a changed request. It gets a message of its own, while other
    // failures such as 3 are logged as a failed sync.
    state.syncResult = 16;
    zuvtest::LogLines log;
    // Neither service nor silent, because the message must also be visible on the console.
    CPlainExecutor executor(false, false, &state);
    zuvtest::OutputCapture console(1);
    EXPECT_EQ(executor.setStateAndMessage("Installing", 33, {}, false, {}, {}, ""), 16);
    EXPECT_EQ(console.finish(), "Operation request was changed unexpectedly while processing previous request\n");
    // Looks for one line and not the whole log, since the steps before the push write lines too.
    EXPECT_TRUE(zuvtest::hasLine(
        log.lines(), "ERROR Operation request was changed unexpectedly while processing previous request"));
}

TEST(StateAndMessageTest, LogsEachStepItTakes)
{
    // Needed for the prefix inside kWaiting; the fixture's SetUp does not run here.
    g_supportedQmxPresent = true;
    FakeExecutorMetadata state;
    // Calls the returned setup step directly on the fake, which makes 81 join the empty list of
    // codes.
    schedule("autodeploy", "Stage")(state);
    // Makes the push fail, so that the log also contains its error as the last line.
    state.syncResult = 3;
    zuvtest::LogLines log;
    CPlainExecutor executor(true, false, &state);
    EXPECT_EQ(executor.setStateAndMessage("ScheduleFailed", 63, {}, false, {}, {}, ""), 3);
    // The count is 0 although one id follows, because it is logged before 81 is added. The success
    // lines for the state and the MessageID come in the opposite order to the writes, where
    // MessageID is first.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"INFO retCode=63", "INFO messageID=ScheduleMissed",
                                        "INFO AdditionalMessageID count=0",
                                        "INFO Update sub operation allowed successfully set to Ignore",
                                        "WARN Schedule is missed due to WaitingForUpdateManagerInstruction",
                                        "INFO State successfully set to ScheduleFailed",
                                        "INFO MessageID successfully set to ScheduleMissed",
                                        "INFO additionalMessageID = " + kWaiting,
                                        "INFO RetCode for messageArgs for additional message id is ScheduleMissed",
                                        "ERROR Failed to sync data from ZUV namespace to KELB namespace"}));
}

TEST(StateAndMessageTest, AFailedStateWriteIsLoggedAndAnswered)
{
    FakeExecutorMetadata state;
    // The first of the two state writes fails, so the operation gives up there.
    state.failingWrites["Settings/MessageID"] = 5;
    zuvtest::LogLines log;
    CPlainExecutor executor(false, true, &state);
    EXPECT_EQ(executor.setStateAndMessage("Staging", 33, {}, false, {}, {}, ""), 5);
    // Being the last line, it also shows that no message about a push follows. It is logged as
    // INFO although the operation answers 5.
    EXPECT_EQ(log.lines().back(), "INFO Failed to set state & message");
}

// ---- setGranularStatus ----

TEST(GranularStatusTest, ClearsThenSetsTheOneMessageAndLogsIt)
{
    g_supportedQmxPresent = true;
    FakeExecutorMetadata state;
    zuvtest::LogLines log;
    CPlainExecutor executor(true, false, &state);
    // The arguments travel as one comma-separated string; the flag is handed to the store, and the
    // fake records it as "split" for true and "whole" for false.
    executor.setGranularStatus(63, "a.zip,b.zip", true);
    // There is no sync entry, so a granular status is written without being pushed.
    EXPECT_EQ(state.calls, (std::vector<std::string>{kClear, "granular(" + P + "ScheduleMissed|a.zip,b.zip|split)"}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO Clearing previous Additional Message ID's from ZUV Settings",
                                                     "INFO Granular status update  is : " + P + "ScheduleMissed",
                                                     "INFO Granular status Args are : a.zip,b.zip"}));
}

TEST(GranularStatusTest, AFailedWriteIsLoggedAndEmptyArgumentsAreNot)
{
    g_supportedQmxPresent = true;
    FakeExecutorMetadata state;
    // A non-zero answer makes the write fail. The operation's caller gets no result from it here,
    // so the log is where the failure shows.
    state.granularResult = 71;
    zuvtest::LogLines log;
    CPlainExecutor executor(false, false, &state);
    zuvtest::OutputCapture console(1);
    executor.setGranularStatus(66, "", false);
    // The executor could print, being neither silent nor in the service, yet the failure stays off
    // the console.
    EXPECT_EQ(console.finish(), "");
    EXPECT_EQ(state.calls, (std::vector<std::string>{kClear, "granular(" + P + "StagedInOnDemandMode||whole)"}));
    // With empty arguments the line about them is left out, and the failure follows the id
    // directly.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO Clearing previous Additional Message ID's from ZUV Settings",
                                                     "INFO Granular status update  is : " + P + "StagedInOnDemandMode",
                                                     "INFO Unable to set granular message"}));
}

// ---- setAdditionalMessages ----

struct MessagesOnlyCase
{
    const char *name;
    std::vector<int> codes;
    // What the write of the list answers; 0 lets the operation go on to the push.
    int listResult;
    int syncResult;
    // An empty list of codes and a failed write both answer 1, so the 5 of the write is not passed
    // on as setStateAndMessage would do. A failed push answers with its own result, such as 9 or
    // 16.
    int result;
    // Contains no clearing: the list is replaced by the write itself, and the request status and
    // MessageID are left alone.
    std::vector<std::string> calls;
    const char *logged; // the last log line
};

void PrintTo(const MessagesOnlyCase &c, std::ostream *os) { *os << c.name; }

class SetAdditionalMessagesTest : public testing::TestWithParam<MessagesOnlyCase>
{
protected:
    void SetUp() override { g_supportedQmxPresent = true; }
    void TearDown() override { g_lastQmxErrorMessageId.clear(); }
};

TEST_P(SetAdditionalMessagesTest, ReplacesTheListAndPushesIt)
{
    const MessagesOnlyCase &c = GetParam();
    FakeExecutorMetadata state;
    // Entered for every row; a 0 here counts as a successful write, as the row "Pushed" shows.
    state.failingWrites["Settings/AdditionalMessageIDs"] = c.listResult;
    state.syncResult = c.syncResult;
    zuvtest::LogLines log;
    CPlainExecutor executor(false, true, &state);
    // Set after the construction, which would empty it, and in every row. "EmptyList" still makes
    // no call, so a waiting store error alone does not cause a write.
    g_lastQmxErrorMessageId = "Base.1.4.InternalError";
    EXPECT_EQ(executor.setAdditionalMessages(codeList(c.codes)), c.result);
    EXPECT_EQ(state.calls, c.calls);
    const std::vector<std::string> lines = log.lines();
    // The empty-list row logs nothing, and back() on an empty vector is undefined, hence the
    // detour through an empty string.
    EXPECT_EQ(lines.empty() ? std::string() : lines.back(), c.logged);
}

// Reads "Settings/AdditionalMessageIDs=[Base.1.4.InternalError, zuv.2.7.2.StagedInOnDemandMode] of
// 10": the store's error stands first here too.
const std::string kStoreAnd66 = messages("Base.1.4.InternalError, " + P + "StagedInOnDemandMode");

// After a successful push the id remains the last line, so success is not logged. The failed write
// stops before the push, which is why its calls lack the sync.
INSTANTIATE_TEST_SUITE_P(
    Lists, SetAdditionalMessagesTest,
    testing::Values(MessagesOnlyCase{"EmptyList", {}, 0, 0, 1, {}, ""},
                    MessagesOnlyCase{"Pushed", {66}, 0, 0, 0, {kStoreAnd66, kSync},
                                     "INFO additionalMessageID = zuv.2.7.2.StagedInOnDemandMode"},
                    MessagesOnlyCase{"WriteFails", {66}, 5, 0, 1, {kStoreAnd66},
                                     "INFO Failed to set additional message"},
                    MessagesOnlyCase{"PushFails", {66}, 0, 9, 9, {kStoreAnd66, kSync},
                                     "ERROR Failed to sync data from ZUV namespace to KELB namespace"},
                    MessagesOnlyCase{"RequestChanged", {66}, 0, 16, 16, {kStoreAnd66, kSync},
                                     "ERROR Operation request was changed unexpectedly while processing previous "
                                     "request"}));

} // namespace
