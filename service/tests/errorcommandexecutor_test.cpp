// labels: sim
// The error executor over the real metadata interface and the simulated
// store: which requestor's request fails for which code, the failure state of
// each request state, and what reaches the console, the store and the
// documents.
#include "errorcommandexecutor.h"

#include "support/capture.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/zuvmetadatasim.h"

// Runs one parameterised test over a table of requests. Each row seeds the requestor, the request
// state and a neutral message id through the metadata interface, runs the executor with an error
// code, and then compares three places: the captured console, the settings page in the store and
// the settings document. Rows fall into three groups: the request fails and its state changes,
// only the message id changes, or a state such as "Activated" stays along with its message id
// while the reason is still printed.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::jqDocument;

// Expected with code 89, newline included, since the console is compared exactly.
const char *const kBoth = "Both legacy mode of update and Qmx task update are requested at the same time\n";
const char *const kDisabled = "There are components in the Qmx task queue but enable Qmx queue update flag is disabled\n";

struct ErrorCase
{
    const char *name;
    const char *requestor;
    int code;
    const char *state;
    const char *newState;  // "" when the state stays
    const char *messageId; // the MessageID afterwards
    // The whole expected output: a reason line, the new state, both or, when empty, nothing at
    // all.
    std::string console;
};

// Makes a failing case show its name instead of a dump of the struct's bytes.
void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }

class ErrorExecutor : public zuvtest::ZuvMetadataSim, public testing::WithParamInterface<ErrorCase>
{
};

TEST_P(ErrorExecutor, FailsTheRequestByRequestorAndCode)
{
    const ErrorCase &c = GetParam();
    ASSERT_EQ(0, m_meta->setString("DWOZUV", "OperationRequestor", QString::fromLatin1(c.requestor)));
    ASSERT_EQ(0, m_meta->setString("Settings", "RequestStatus", QString::fromLatin1(c.state)));
    // A known start value: rows that expect "Success" afterwards show that the executor left the
    // field alone.
    ASSERT_EQ(0, m_meta->setString("Settings", "MessageID", QStringLiteral("Success")));
    CErrorCommandExecutor executor(false, false, m_meta.get(), nullptr, c.code);
    // Capturing starts after the seeding, so only what the executor prints is compared.
    zuvtest::OutputCapture capture(1);
    const int result = executor.execute();
    EXPECT_EQ(capture.finish(), c.console);
    // A failed request is still a 0 result; the failure shows in the state.
    EXPECT_EQ(result, 0);
    const std::string state = *c.newState ? c.newState : c.state;
    EXPECT_EQ(state, pageBody(kSettings)["RequestStatus"].asString());
    // The document value comes back as JSON text, hence the added quotes.
    EXPECT_EQ("\"" + state + "\"", jqDocument("CZUVSettingsData", ".RequestStatus"));
    EXPECT_EQ(c.messageId, pageBody(kSettings)["MessageID"].asString());
    EXPECT_EQ("\"" + std::string(c.messageId) + "\"", jqDocument("CZUVSettingsData", ".MessageID"));
    // Without an entry the filter yields an empty JSON string, so the searches below still work.
    const std::string first = jqDocument("CZUVSettingsData", ".AdditionalMessageIDs[0].MessageID // \"\"");
    // The leading dot and closing quote pin the id to the end of the entry's MessageID. Otherwise
    // neither id may appear; "QmxQueuedUpdate" is part of both.
    if (*c.newState)
        EXPECT_NE(first.find(std::string(".") + c.messageId + "\""), std::string::npos) << first;
    else
        EXPECT_EQ(first.find("QmxQueuedUpdate"), std::string::npos) << first;
}

// Staged and Installing become InstallFailed, Pending and staging StageFailed, Activating and
// InstalledPendingReboot ActivateFailed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorExecutor,
    testing::Values(
        ErrorCase{"AdministratorDisabledOnlyMessage", "OS Administrator", 90, "Staged", "",
                  "QmxQueuedUpdateDisabled", ""},
        ErrorCase{"AdministratorBothFailsStaged", "OS Administrator", 89, "Staged", "InstallFailed",
                  "LegacyAndQmxQueuedUpdatesRequested", std::string(kBoth) + "InstallFailed\n"},
        ErrorCase{"AdministratorCapitalsBothFailsPending", "OS ADMINISTRATOR", 89, "Pending", "StageFailed",
                  "LegacyAndQmxQueuedUpdatesRequested", std::string(kBoth) + "StageFailed\n"},
        ErrorCase{"TarvelLowerCaseDisabledActivating", "dwotarvel", 90, "Activating", "ActivateFailed",
                  "QmxQueuedUpdateDisabled", std::string(kDisabled) + "ActivateFailed\n"},
        ErrorCase{"TarvelBothStaging", "DWOTarvel", 89, "staging", "StageFailed",
                  "LegacyAndQmxQueuedUpdatesRequested", std::string(kBoth) + "StageFailed\n"},
        ErrorCase{"HarnoqDisabledInstalling", "Qmx Harnoq Pack", 90, "Installing", "InstallFailed",
                  "QmxQueuedUpdateDisabled", std::string(kDisabled) + "InstallFailed\n"},
        ErrorCase{"HarnoqBothPendingReboot", "qmx harnoq pack", 89, "InstalledPendingReboot", "ActivateFailed",
                  "LegacyAndQmxQueuedUpdatesRequested", std::string(kBoth) + "ActivateFailed\n"},
        ErrorCase{"TarvelAlreadyStageFailedKeepsItsState", "DWOTarvel", 89, "StageFailed", "", "Success", kBoth},
        ErrorCase{"TarvelActivatedKeepsItsState", "DWOTarvel", 90, "Activated", "", "Success", kDisabled},
        ErrorCase{"TarvelScheduledKeepsItsState", "DWOTarvel", 89, "Scheduled", "", "Success", kBoth},
        ErrorCase{"TarvelOtherCodeFailsSilently", "DWOTarvel", 35, "Staged", "InstallFailed", "InvalidBaselineUri",
                  "InstallFailed\n"},
        ErrorCase{"OtherRequestorOnlyMessage", "Someone Else", 89, "Staged", "",
                  "LegacyAndQmxQueuedUpdatesRequested", ""},
        ErrorCase{"EmptyRequestorOnlyMessage", "", 90, "Pending", "", "QmxQueuedUpdateDisabled", ""}),
    [](const testing::TestParamInfo<ErrorCase> &info) { return std::string(info.param.name); });

} // namespace
