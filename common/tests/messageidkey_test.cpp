// labels: unit
// Result codes to MessageId keys, and full MessageIds with the registry prefix.
#include "global.h"
#include "messageidkey.h"
#include "support/qtprinters.h"

#include <gtest/gtest.h>
#include <climits>
#include <map>

namespace {

// Every code that has a key; every other code has none.
const std::map<int, const char *> kKeys = {
    {7, "ComponentFailedToDeploy"},
    {16, "StateChangedInServerSettings"},
    {33, "Success"},
    {34, "ClearStagingFailed"},
    {35, "InvalidBaselineUri"},
    {36, "InvalidBaselineUriDetail"},
    {37, "InsufficientDiskSpace"},
    {38, "InsufficientDiskSpaceDetail"},
    {39, "VirtualMediaMountingFailed"},
    {40, "VirtualMediaBusy"},
    {42, "BaselineUriIsNotAnVRK"},
    {43, "BaselineUriIsNotAnVRKDetail"},
    {44, "FileCopyError"},
    {45, "DWODRAVExecutionError"},
    {46, "DWODRAVInventoryFailed"},
    {47, "DWODRAVDeploymentFailed"},
    {48, "DWODRAVVersionMismatch"},
    {49, "DravRunningInstanceFound"},
    {50, "StagingDirectoryValidationFailed"},
    {51, "StagingDirectoryValidationFailedDetail"},
    {52, "StagingDirectoryCreationFailed"},
    {53, "StagingDirectoryCreationFailedDetail"},
    {54, "StagingTimeOutOccurred"},
    {55, "RebootError"},
    {56, "RecoveryStageFailed"},
    {57, "RecoveryDeployFailed"},
    {58, "UnknownDataInDWOServerSettings"},
    {63, "ScheduleMissed"},
    {64, "UnsupportedModeForSchedule"},
    {65, "InvalidScheduleTime"},
    {66, "StagedInOnDemandMode"},
    {67, "StagedInAutoMode"},
    {68, "DeployedInOnDemandMode"},
    {69, "DeployedInAutoMode"},
    {70, "RetryStageAtScheduleTime"},
    {72, "DRAVSecurityVerficationFailed"},
    {73, "ActivationFailed"},
    {74, "ActivationFailedDetail"},
    {75, "ActivationFailedDueToMissingFiles"},
    {76, "DRAVDebrandedVersion"},
    {77, "DRAVPreviousVersion"},
    {78, "InstallFailedDueToMissingFiles"},
    {79, "CompSecurityVerficationFailed"},
    {80, "RebootDetectionFailed"},
    {81, "WaitingForUpdateManagerInstruction"},
    {82, "HigherZUVModeIsNeeded"},
    {85, "QmxQueuedUpdatePending"},
    {86, "QmxQueuedUpdateRebootRequired"},
    {87, "QmxQueuedUpdateInProgress"},
    {88, "QmxQueuedUpdateCompleted"},
    {89, "LegacyAndQmxQueuedUpdatesRequested"},
    {90, "QmxQueuedUpdateDisabled"},
    {100, "DRAVExecutionError"},
    {101, "DRAVInventoryFailed"},
    {102, "DRAVDeploymentFailed"},
    {103, "StagedInOnDemandQmxQueuedMode"},
    {104, "StagedInAutoQmxQueuedMode"},
    {105, "DeployedInOnDemandQmxQueuedMode"},
    {106, "DeployedInAutoQmxQueuedMode"},
    {107, "DRAVVersionMismatchInHighSecurityMode"},
    {108, "SystemNotInMaintenanceMode"},
    {110, "FailedDependencyComponent"},
    {112, "RebootCouldNotBeHonored"},
    {113, "PendingRequestAccepted"},
    {114, "VirtualMediaMountSuccesfull"},
    {115, "VirtualMediaMountRetry"},
    {116, "CopyingRequiredFiles"},
    {117, "LaunchDRAVStaging"},
    {118, "LaunchDRAVInstall"},
    {119, "LaunchDRAVVerify"},
    {120, "StageComponent"},
    {121, "VerifyStagedFiles"},
    {122, "RebootingSystem"},
    {125, "ComponentUptoDate"}};

// Walks 501 consecutive codes, so the gaps inside the table, such as 41, 59 to 62 and 91 to 99,
// are checked as well as the codes before 7 and after 125. A key added to the product for a code
// in this range fails here until kKeys has it too.
TEST(MessageIdKey, EveryCodeMapsToItsKeyAndOthersToNothing)
{
    // A std::map drops a repeated key from its initializer without a word, so a code entered twice
    // would show up only in this count. Adding a key means raising the number.
    ASSERT_EQ(kKeys.size(), 74u);
    for (int code = -200; code <= 300; ++code) {
        const auto it = kKeys.find(code);
        // A code without a key expects a null QString, but QString's comparison treats null and
        // empty as equal, so either result passes.
        const QString expected = it == kKeys.end() ? QString() : QString::fromLatin1(it->second);
        EXPECT_EQ(getMessageIdKey(code), expected) << "code " << code;
    }
    // The extremes lie outside the loop and would expose a lookup that computes an index from the
    // code without checking its range.
    EXPECT_EQ(getMessageIdKey(INT_MIN), QString());
    EXPECT_EQ(getMessageIdKey(INT_MAX), QString());
}

struct MessageIdCase {
    int code;
    bool supportedQmx;
    const char *messageId;
};
// Prints for example "33 -> zuv.2.7.2.Success"; the code alone would not tell the two cases for 33
// apart.
void PrintTo(const MessageIdCase &c, std::ostream *os) { *os << c.code << " -> " << c.messageId; }

class BuildMessageId : public testing::TestWithParam<MessageIdCase> {};

TEST_P(BuildMessageId, PrefixVersionAndKey)
{
    // The flag is global to the process, so it is put back before the test ends. The check in
    // between is an EXPECT, which carries on after a failure; an ASSERT there would return and
    // leave the flag changed for later tests.
    const bool saved = g_supportedQmxPresent;
    g_supportedQmxPresent = GetParam().supportedQmx;
    // Starts with other text to show that the call replaces the content: appending to it or
    // leaving it alone would fail the comparison below.
    QString messageId = QStringLiteral("stale");
    // The result is 0 for codes without a key as well, so it does not tell a caller whether a key
    // was found.
    EXPECT_EQ(CGlobal::buildMessageId(GetParam().code, &messageId), 0);
    g_supportedQmxPresent = saved;
    EXPECT_EQ(messageId, QString::fromLatin1(GetParam().messageId));
}

// With the flag set the prefix is zuv, without it dwozuv. Codes 0, 126 and -1 have no key and
// yield the prefix and version with the final dot and nothing behind it; 126 is the first code
// past the highest key, 125.
INSTANTIATE_TEST_SUITE_P(Cases, BuildMessageId,
                         testing::Values(MessageIdCase{33, true, "zuv.2.7.2.Success"},
                                         MessageIdCase{33, false, "dwozuv.2.7.2.Success"},
                                         MessageIdCase{7, false, "dwozuv.2.7.2.ComponentFailedToDeploy"},
                                         MessageIdCase{69, true, "zuv.2.7.2.DeployedInAutoMode"},
                                         MessageIdCase{0, true, "zuv.2.7.2."},
                                         MessageIdCase{126, true, "zuv.2.7.2."},
                                         MessageIdCase{-1, false, "dwozuv.2.7.2."}));

} // namespace
