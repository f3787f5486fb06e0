// labels: unit
// The shared vocabulary where a wrong value breaks something: what the
// patterns capture for their users, the request states the settings class
// accepts, and the names other programs read or write (the processor's store,
// Tarvel's pages, the task queue's result keys, the REST tool's command line),
// which must keep their spelling and never collide.
#include "constants.h"
#include "support/qtprinters.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

// ---- patterns ----

struct FirmwareCase {
    const char *text;
    bool matches;
    const char *generation;
    const char *version;
};
void PrintTo(const FirmwareCase &c, std::ostream *os) { *os << '"' << c.text << '"'; }

class QmxFirmwarePattern : public testing::TestWithParam<FirmwareCase> {};

TEST_P(QmxFirmwarePattern, GenerationAndTwoDigitVersion)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QMX_FIRMWARE_VERSION_PATTERN).match(QString::fromUtf8(GetParam().text));
    ASSERT_EQ(match.hasMatch(), GetParam().matches);
    if (!GetParam().matches)
        return;
    EXPECT_EQ(match.captured(1), QString::fromLatin1(GetParam().generation));
    EXPECT_EQ(match.captured(2), QString::fromLatin1(GetParam().version));
}

INSTANTIATE_TEST_SUITE_P(Cases, QmxFirmwarePattern,
                         testing::Values(FirmwareCase{"Qmx 5 version 2.78", true, "5", "2.78"},
                                         FirmwareCase{"FW: Qmx 4 version 12.345 (Jan 2026)", true, "4", "12.34"},
                                         FirmwareCase{"Qmx 5 version 2.7", false, "", ""},
                                         FirmwareCase{"Qmx 6 version 2.78", false, "", ""},
                                         FirmwareCase{"qmx 5 version 2.78", false, "", ""}));

TEST(Constants, OtherPatternsCaptureWhatTheirUsersRead)
{
    const auto capture = [](const QString &pattern, const QString &text) {
        return QRegularExpression(pattern).match(text).captured(1);
    };
    EXPECT_EQ(capture(SERVER_GENERATION_PATTERN, QStringLiteral("ProLine DL380 Vyr 11 Server")), QStringLiteral("Vyr 11"));
    EXPECT_EQ(capture(SERVER_GENERATION_PATTERN, QStringLiteral("ProLine Vyr10")), QStringLiteral("Vyr10"));
    EXPECT_EQ(capture(SERVER_GENERATION_PATTERN, QStringLiteral("ProLine Vyr")), QString());
    EXPECT_EQ(capture(PRODUCT_NAME_PATTERN, QStringLiteral("\tProduct Name: ProLine DL380 Vyr 11")),
              QStringLiteral("ProLine DL380 Vyr 11"));
}

// ---- request states ----

TEST(Constants, RequestStatesAcceptExactlyTheTwelveNames)
{
    EXPECT_EQ(REQUEST_STATES.size(), 12);
    EXPECT_EQ(QSet<QString>(REQUEST_STATES.begin(), REQUEST_STATES.end()).size(), REQUEST_STATES.size());
    for (const char *state : {"Pending", "Staging", "Staged", "StageFailed", "Installing",
                              "InstalledPendingReboot", "InstallFailed", "Activating",
                              "ActivateFailed", "Activated", "ScheduleFailed", "Scheduled"})
        EXPECT_TRUE(REQUEST_STATES.contains(QLatin1String(state))) << state;
    for (const char *state : {"Idle", "pending", "Installed", "Staged ", ""})
        EXPECT_FALSE(REQUEST_STATES.contains(QLatin1String(state))) << state;
}

// ---- names other programs read ----

struct ContractCase
{
    const char *name;
    const QString *constant;
    const char *value;  // as the other side spells it
};

void PrintTo(const ContractCase &c, std::ostream *os) { *os << c.name; }

class SharedName : public testing::TestWithParam<ContractCase> {};

// These names cross the process boundary: the processor's store and task
// queue, Tarvel's pages and the REST tool match them byte for byte.
TEST_P(SharedName, IsSpelledAsTheOtherSideReadsIt)
{
    EXPECT_EQ(*GetParam().constant, QString::fromLatin1(GetParam().value));
}

#define ZUV_CONTRACT(constant, value) ContractCase{#constant, &constant, value}

INSTANTIATE_TEST_SUITE_P(
    Store, SharedName,
    testing::Values(ZUV_CONTRACT(NS_ZUV, "DWOZUV"), ZUV_CONTRACT(NS_SETTINGS, "Settings"),
                    ZUV_CONTRACT(NS_DEPLOY_RESULTS, "DeployResults"),
                    ZUV_CONTRACT(NS_SYSTEM_INVENTORY, "SystemInventory"),
                    ZUV_CONTRACT(NS_SERVER_SETTINGS, "DwoServerSettings"),
                    ZUV_CONTRACT(NS_BASELINE_SETTINGS, "firmwaredriverbaselinesettings"),
                    ZUV_CONTRACT(NS_KELB_TASK_SETTINGS, "kelbtasksettings"),
                    ZUV_CONTRACT(NS_TASK_SETTINGS, "tasksettings"),
                    ZUV_CONTRACT(NS_UPDATE_TASK_QUEUE, "updatetaskqueue"),
                    ZUV_CONTRACT(ZUV_PAGE_PREFIX, "/dwozuv/"),
                    ZUV_CONTRACT(SERVER_SETTINGS_PAGE_PREFIX, "/dwoserversettings/"),
                    ZUV_CONTRACT(UPDATE_TASK_QUEUE_PATH, "/redfish/v1/updateService/updatetaskqueue/"),
                    ZUV_CONTRACT(COMPONENT_REPOSITORY_EXPANDED_PATH,
                                 "/redfish/v1/UpdateService/ComponentRepository/?$expand=."),
                    ZUV_CONTRACT(PROP_EXTENDED_INFO, "@Message.ExtendedInfo")),
    [](const testing::TestParamInfo<ContractCase> &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    TaskQueueResults, SharedName,
    testing::Values(ZUV_CONTRACT(UPDATE_RESULT_FAILED, "UpdateFailed"),
                    ZUV_CONTRACT(UPDATE_RESULT_SUCCESS_FEEDBACK, "SuccessFeedback"),
                    ZUV_CONTRACT(UPDATE_RESULT_SUCCESS, "Success"),
                    ZUV_CONTRACT(UPDATE_RESULT_SYSTEM_RESET_REQUIRED, "SystemResetRequired"),
                    ZUV_CONTRACT(UPDATE_RESULT_DEVICE_RESET_REQUIRED, "DeviceResetRequired"),
                    ZUV_CONTRACT(UPDATE_RESULT_ALREADY_UP_TO_DATE, "AlreadyUpToDate"),
                    ZUV_CONTRACT(UPDATE_RESULT_REPOSITORY_UNAVAILABLE, "UpdateRepositoryUnavailable"),
                    ZUV_CONTRACT(UPDATE_RESULT_NOT_APPLICABLE, "UpdateNotApplicable"),
                    ZUV_CONTRACT(UPDATE_RESULT_BAD_PARAMETER, "UpdateBadParameter"),
                    ZUV_CONTRACT(UPDATE_RESULT_INVALID_OS, "UpdateInvalidOS"),
                    ZUV_CONTRACT(UPDATE_RESULT_INVALID_FILE, "UpdateInvalidFile"),
                    ZUV_CONTRACT(UPDATE_RESULT_RESET_REQUIRED, "ResetRequired"),
                    ZUV_CONTRACT(UPDATE_RESULT_CANCELLED, "UpdateCancelled"),
                    ZUV_CONTRACT(UPDATE_RESULT_DEPENDENCY_FAILURE, "UpdateDependencyFailure"),
                    ZUV_CONTRACT(TPM_FLASH_MESSAGE_KEY, "FWFlashTPMOverrideEnabled")),
    [](const testing::TestParamInfo<ContractCase> &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Tools, SharedName,
    testing::Values(ZUV_CONTRACT(REST_TOOL_PATH, "/opt/zuv/rest/usr/sbin/qmxrest"),
                    ZUV_CONTRACT(REST_TOOL_DOWNLOAD_COMPONENT, "downloadcomp"),
                    ZUV_CONTRACT(REST_TOOL_BLOB, "dwogooey"),
                    ZUV_CONTRACT(REST_TOOL_OUTDIR_OPTION, "--outdir"),
                    ZUV_CONTRACT(REST_TOOL_BINFILE_OPTION, "--binfile"),
                    ZUV_CONTRACT(RPM_REBOOT_REQUIRED_MARKER, "/var/vqz/fyx-rpm-reboot-required")),
    [](const testing::TestParamInfo<ContractCase> &info) { return std::string(info.param.name); });

#undef ZUV_CONTRACT

// A result key or a namespace that repeated another would be read back as the
// other one.
TEST(Constants, ResultKeysAndNamespacesNeverCollide)
{
    const QStringList results = {
        UPDATE_RESULT_FAILED, UPDATE_RESULT_SUCCESS_FEEDBACK, UPDATE_RESULT_SUCCESS,
        UPDATE_RESULT_SYSTEM_RESET_REQUIRED, UPDATE_RESULT_DEVICE_RESET_REQUIRED,
        UPDATE_RESULT_ALREADY_UP_TO_DATE, UPDATE_RESULT_REPOSITORY_UNAVAILABLE,
        UPDATE_RESULT_NOT_APPLICABLE, UPDATE_RESULT_BAD_PARAMETER, UPDATE_RESULT_INVALID_OS,
        UPDATE_RESULT_INVALID_FILE, UPDATE_RESULT_RESET_REQUIRED, UPDATE_RESULT_CANCELLED,
        UPDATE_RESULT_DEPENDENCY_FAILURE};
    EXPECT_EQ(QSet<QString>(results.begin(), results.end()).size(), results.size());
    const QStringList namespaces = {NS_ZUV, NS_SETTINGS, NS_DEPLOY_RESULTS, NS_SYSTEM_INVENTORY,
                                    NS_SERVER_SETTINGS, NS_BASELINE_SETTINGS, NS_KELB_TASK_SETTINGS,
                                    NS_TASK_SETTINGS, NS_UPDATE_TASK_QUEUE};
    QSet<QString> folded;
    for (const QString &name : namespaces)
        folded.insert(name.toLower());
    EXPECT_EQ(folded.size(), namespaces.size());
}

// The tool's path is its directory and the file name, as both are used.
TEST(Constants, RestToolLiesInItsDirectory)
{
    EXPECT_TRUE(REST_TOOL_PATH.startsWith(REST_TOOL_DIRECTORY));
    EXPECT_EQ(REST_TOOL_PATH.mid(REST_TOOL_DIRECTORY.size()).indexOf(QLatin1Char('/')), -1);
}

} // namespace
