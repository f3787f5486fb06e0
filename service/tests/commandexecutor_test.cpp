// labels: unit
// The executor base: console and log output by kind and role, the gate of the
// base, and the ten additional-message records with the store's last error
// first and only once.
#include "commandexecutor.h"

#include "global.h"
#include "logger.h"
#include "messageidkey.h"
#include "support/capture.h"
#include "support/loglines.h"
#include "support/qtprinters.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

class CPlainExecutor : public CCommandExecutor
{
public:
    CPlainExecutor(bool serviceMode, bool silent) : CCommandExecutor(serviceMode, silent, nullptr) {}
    int execute() override { return 0; }
};

// ---- printMessage ----

struct PrintCase
{
    bool serviceMode;
    bool silent;
    int kind;
    bool simplify;
    bool newline;
    const char *console;
    std::vector<std::string> log;
};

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
    zuvtest::LogLines log;
    CPlainExecutor executor(c.serviceMode, c.silent);
    zuvtest::OutputCapture console(1);
    executor.printMessage("  Staging   of\tthe baseline ", c.simplify, c.newline, c.kind,
                          CLogger::AuditNone);
    EXPECT_EQ(console.finish(), c.console);
    EXPECT_EQ(log.lines(), c.log);
}

const char kRaw[] = "  Staging   of\tthe baseline ";
const char kSimple[] = "Staging of the baseline";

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
    CPlainExecutor executor(false, true);
    try {
        executor.isCommandAllowed();
        FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "isCommandAllowed() is not implemented");
    }
    executor.setOverrideFlag(true);
    executor.setParameterList({HSharedPtr(new CHIntent())});
    EXPECT_EQ(executor.execute(), 0);
}

// ---- buildAdditionalMessageIDs ----

std::vector<std::string> idsOf(const HIntentList &records)
{
    std::vector<std::string> ids;
    for (const HSharedPtr &record : records) {
        std::string id = record->getString("MessageID").toStdString();
        if (record->hasMember("MessageArgs"))
            id += "(" + record->getStringList("MessageArgs").join("|").toStdString() + ")";
        ids.push_back(id);
    }
    return ids;
}

struct MessagesCase
{
    const char *storeError; // set after the executor was built
    std::vector<int> codes;
    std::vector<std::vector<std::string>> args;
    const char *updateManagerId;
    std::vector<std::string> ids; // the leading records; the rest up to ten are empty
};

void PrintTo(const MessagesCase &c, std::ostream *os)
{
    *os << c.codes.size() << " codes, store error \"" << c.storeError << "\", update manager \""
        << c.updateManagerId << "\"";
}

class AdditionalMessagesTest : public testing::TestWithParam<MessagesCase>
{
protected:
    void SetUp() override { g_supportedQmxPresent = true; }
    void TearDown() override { g_lastQmxErrorMessageId.clear(); }
};

TEST_P(AdditionalMessagesTest, AlwaysTenWithTheStoreErrorFirstAndOnce)
{
    const MessagesCase &c = GetParam();
    CPlainExecutor executor(false, true);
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
    std::vector<std::string> expected = c.ids;
    expected.resize(10);
    EXPECT_EQ(idsOf(executor.buildAdditionalMessageIDs(codes, args, c.updateManagerId)), expected);
}

const char kStore[] = "Base.1.4.InternalError";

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

TEST(AdditionalMessagesTest, TheRegistryPrefixFollowsTheProcessor)
{
    g_supportedQmxPresent = false;
    CPlainExecutor executor(false, true);
    const HIntentList records = executor.buildAdditionalMessageIDs({63}, {}, "");
    g_supportedQmxPresent = true;
    EXPECT_EQ(records.first()->getString("MessageID"), "dwozuv.2.7.2.ScheduleMissed");
    // Empty records carry an empty MessageID and no arguments.
    EXPECT_TRUE(records.last()->hasMember("MessageID"));
    EXPECT_FALSE(records.last()->hasMember("MessageArgs"));
}

TEST(AdditionalMessagesTest, AnOperationStartsWithoutTheLastOperationsStoreError)
{
    g_lastQmxErrorMessageId = kStore;
    CPlainExecutor executor(true, false);
    EXPECT_TRUE(g_lastQmxErrorMessageId.isEmpty());
    EXPECT_EQ(idsOf(executor.buildAdditionalMessageIDs({}, {}, "")), std::vector<std::string>(10));
}

TEST(AdditionalMessagesTest, LogsEachIdItTakes)
{
    g_supportedQmxPresent = true;
    zuvtest::LogLines log;
    CPlainExecutor executor(false, true);
    executor.buildAdditionalMessageIDs({63}, {}, "DRAV.1.0.Failed");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO DRAVadditionalMessageID = DRAV.1.0.Failed",
                                                     "INFO additionalMessageID = zuv.2.7.2.ScheduleMissed"}));
}

} // namespace
