// labels: unit
// Recording a stage outcome: the schedule rule (a waiting schedule turns the
// state into "Scheduled", with 70 first for a failed stage retried at deploy
// time), the failed-dependency rule (110 with the files, each after a comma)
// and the caller's code, as the status reaches the store, and the message
// printed only for a record that succeeded. The schedule is read from the
// settings document; the status goes to a recording fake.
#include "stagecommandexecutor.h"

#include "global.h"
#include "jsoninterface.h"
#include "zuvmetadatainterface.h"

#include "support/capture.h"
#include "support/fakeexecutormetadata.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The cases below wipe /opt/zuv/vital with rm -rf and write their own settings document there, so
// they must not run against the /opt/zuv of an installed host.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

// The stage with its status reporting on a fake and the dependencies of a
// stage run given.
class CStageProbe : public CStageCommandExecutor
{
public:
    // The base constructor receives the real metadata interface, which sits on the settings
    // documents, while the body afterwards swaps m_metadata for the fake. That split lets the
    // schedule come from a document while the status writes land in a list the test can read. The
    // pointers are borrowed, so whatever they point to must outlive the probe.
    CStageProbe(CZUVMetadataInterface *metadata, CExecutorMetadataAccess *status, bool hasDependencies,
                const std::vector<const char *> &files)
        : CStageCommandExecutor(false, false, nullptr, metadata, {}, {}, false, false)
    {
        m_metadata = status;
        m_hasfaileddependencies = hasDependencies;
        for (const char *file : files) {
            // One intent per file, appended in the order given; the expected text "(,a.rpm,b.rpm)"
            // depends on that order.
            HSharedPtr component(new CHIntent());
            component->setString(QStringLiteral("ComponentFileName"), QString::fromLatin1(file));
            m_faileddependencycomponents.append(component);
        }
    }
};

// One row sets up the schedule, the failed dependencies and the caller's codes, then states what
// has to reach the store and what the call has to return.
struct RecordCase
{
    const char *name;
    int scheduleState;
    const char *scheduleOptions; // nullptr: the settings document has no Schedule
    // The state goes in by reference and may come back changed: "activated" with schedule state 4
    // returns as "Scheduled".
    const char *requestStatus;
    int statusCode;
    bool hasDependencies;
    std::vector<const char *> files;
    int additionalCode;
    std::vector<const char *> additionalArgs;
    // What the fake answers to the push of the record. With 0 the call returns statusCode; with 16
    // it returns 16, although the caller passed 34.
    int syncResult;
    const char *recorded;                 // the state written ("" for none)
    std::vector<const char *> messages;   // MessageIds' keys with "(args)"; empty: none written
    int result;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RecordCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const RecordCase &c, std::ostream *os) { *os << c.name; }

class StageStateRecord : public testing::TestWithParam<RecordCase>
{
};

TEST_P(StageStateRecord, SchedulesDependenciesAndCodesInOrder)
{
    const RecordCase &c = GetParam();
    // A process-wide global, set here so that the outcome does not depend on which test ran
    // before.
    g_supportedQmxPresent = true;
    // A settings document left by the previous row would supply a Schedule to rows that have none,
    // such as MissingScheduleObjectMeansRetry.
    ASSERT_EQ(0, zuvtest::runShell("rm -rf /opt/zuv/vital && mkdir -p /opt/zuv/vital"));
    if (c.scheduleOptions)
        zuvtest::writeFile("/opt/zuv/vital/CZUVSettingsData.json",
                           std::string(R"({"Schedule": {"DateTime": "2026-12-27T03:00:00Z", "ScheduleOptions": ")") +
                               c.scheduleOptions + "\"}}");
    // documents, metadata and status are declared before stage. Locals are destroyed in reverse
    // order, so the pointers the probe holds stay valid for its whole life.
    CJsonInterface documents(0, true);
    documents.setScheduleState(c.scheduleState);
    CZUVMetadataInterface metadata(nullptr, &documents, 0);
    zuvtest::FakeExecutorMetadata status;
    status.syncResult = c.syncResult;
    CStageProbe stage(&metadata, &status, c.hasDependencies, c.files);

    QString requestStatus = QString::fromLatin1(c.requestStatus);
    QStringList args;
    for (const char *arg : c.additionalArgs)
        args << QString::fromLatin1(arg);
    zuvtest::OutputCapture console(1);
    EXPECT_EQ(c.result, stage.setStageStateAndMessage(requestStatus, QStringLiteral("the message"), c.statusCode,
                                                      false, c.additionalCode, args, QString()));
    const std::string printed = console.finish();

    // The caller's variable and the stored value are compared with the same text, so a state
    // changed in one place but not in the other fails the row.
    EXPECT_EQ(c.recorded, requestStatus.toStdString()) << "the state handed back";
    EXPECT_EQ(c.recorded, status.strings.value(QStringLiteral("Settings/RequestStatus")).toStdString());
    std::string expected;
    // Builds the text the fake logs for the list. One message gives
    // "[zuv.2.7.2.RetryStageAtScheduleTime] of 10"; two are joined by ", " inside the brackets.
    // With no messages expected stays empty, which matches a run without such a write.
    if (!c.messages.empty()) {
        for (const char *message : c.messages)
            expected += (expected.empty() ? "" : ", ") + std::string("zuv.2.7.2.") + message;
        expected = "[" + expected + "] of 10";
    }
    std::string written;
    // If the list was written more than once the last write wins, as it would in a store. rfind
    // with position 0 is a prefix test.
    for (const std::string &call : status.calls) {
        if (call.rfind("Settings/AdditionalMessageIDs=", 0) == 0)
            written = call.substr(std::string("Settings/AdditionalMessageIDs=").size());
    }
    EXPECT_EQ(expected, written);
    // A refused record prints only the base's own report.
    EXPECT_EQ(c.syncResult == 0, printed.find("the message\n") != std::string::npos) << printed;
}

// A row with this value expects no message from the caller, whereas 36 adds
// InvalidBaselineUriDetail and 38 adds InsufficientDiskSpaceDetail with its arguments joined by
// "|".
const int kNone = CStageCommandExecutor::kNoAdditionalCode;

// Schedule states 2, 4, 5 and 6 turn a state into "Scheduled" here, while 1 and 7 leave it alone.
// Exact "Activated" survives state 4, but "activated" does not. The order of messages is fixed by
// the two-message rows: the retry message or the dependencies first, the caller's code after them.
// The row with StageAlongWithDeploy has a failed dependency and still expects no message, because
// the state has become "Scheduled" by then.
INSTANTIATE_TEST_SUITE_P(
    Cases, StageStateRecord,
    testing::Values(
        RecordCase{"NoScheduleNothingAdded", 1, nullptr, "StageFailed", 34, false, {}, kNone, {}, 0, "StageFailed", {},
                   34},
        RecordCase{"WaitingKeepsActivated", 4, nullptr, "Activated", 33, false, {}, kNone, {}, 0, "Activated", {}, 33},
        RecordCase{"WaitingTurnsLowerCaseActivatedIntoScheduled", 4, nullptr, "activated", 33, false, {}, kNone, {}, 0,
                   "Scheduled", {}, 33},
        RecordCase{"AlongWithDeployFailureIsScheduledWithoutRetryOrDependencies", 4, "StageAlongWithDeploy",
                   "StageFailed", 34, true, {"a.rpm"}, kNone, {}, 0, "Scheduled", {}, 34},
        RecordCase{"RetryOptionFailureAloneIsSeventyWithoutArguments", 5, "StageImmediatelyAndRetryAtDeployTime",
                   "StageFailed", 34, false, {}, kNone, {}, 0, "Scheduled", {"RetryStageAtScheduleTime"}, 34},
        RecordCase{"RetryOptionInAnyCaseThenTheCallersCode", 6, "stageimmediatelyandretryatdeploytime", "stagefailed",
                   35, false, {}, 36, {"http://depot/vrk.iso"}, 0, "Scheduled",
                   {"RetryStageAtScheduleTime", "InvalidBaselineUriDetail(http://depot/vrk.iso)"}, 35},
        RecordCase{"RetryOptionStagedIsScheduledWithoutSeventy", 2, "StageImmediatelyAndRetryAtDeployTime", "Staged",
                   33, false, {}, kNone, {}, 0, "Scheduled", {}, 33},
        RecordCase{"MissingScheduleObjectMeansRetry", 4, nullptr, "StageFailed", 34, false, {}, kNone, {}, 0,
                   "Scheduled", {"RetryStageAtScheduleTime"}, 34},
        RecordCase{"DeployInProgressChangesNothing", 7, "StageImmediatelyAndRetryAtDeployTime", "StageFailed", 34,
                   false, {}, kNone, {}, 0, "StageFailed", {}, 34},
        RecordCase{"DependenciesWithAnEmptyList", 1, nullptr, "StageFailed", 44, true, {}, kNone, {}, 0, "StageFailed",
                   {"FailedDependencyComponent()"}, 44},
        RecordCase{"DependenciesEachAfterACommaBeforeTheCallersCode", 1, nullptr, "stagefailed", 37, true,
                   {"a.rpm", "b.rpm"}, 38, {"/opt/zuv/tmp/stagingdirectory", "1024"}, 0, "stagefailed",
                   {"FailedDependencyComponent(,a.rpm,b.rpm)",
                    "InsufficientDiskSpaceDetail(/opt/zuv/tmp/stagingdirectory|1024)"},
                   37},
        RecordCase{"DependenciesNotForActivated", 1, nullptr, "Activated", 33, true, {"a.rpm"}, kNone, {}, 0,
                   "Activated", {}, 33},
        RecordCase{"RefusedRecordPrintsNothingAndAnswersItsCode", 1, nullptr, "StageFailed", 34, false, {}, kNone, {},
                   16, "StageFailed", {}, 16}),
    [](const testing::TestParamInfo<RecordCase> &info) { return std::string(info.param.name); });

// A state that cannot be written is the record's failure, never the caller's
// code: "Staged" with 33 unwritten must not read as staged.
class StageStateUnwritten : public testing::TestWithParam<const char *>
{
};

// Either of the two writes fails with 7 while the caller passes 33, so the answer shows which of
// the two codes won.
TEST_P(StageStateUnwritten, AnswersTheWritesFailureAndPrintsNothing)
{
    g_supportedQmxPresent = true;
    ASSERT_EQ(0, zuvtest::runShell("rm -rf /opt/zuv/vital && mkdir -p /opt/zuv/vital"));
    CJsonInterface documents(0, true);
    CZUVMetadataInterface metadata(nullptr, &documents, 0);
    zuvtest::FakeExecutorMetadata status;
    // The key is the full path of the value, the same spelling the fake uses in its list of calls.
    status.failingWrites.insert(QString::fromLatin1(GetParam()), 7);
    CStageProbe stage(&metadata, &status, false, {});
    QString requestStatus = QStringLiteral("Staged");
    zuvtest::OutputCapture console(1);
    EXPECT_EQ(7, stage.setStageStateAndMessage(requestStatus, QStringLiteral("the message"), 33, false, kNone, {},
                                               QString()));
    EXPECT_EQ(std::string::npos, console.finish().find("the message"));
    // The push is what would publish a half-written record, so its call must be absent from the
    // log whichever write failed.
    for (const std::string &call : status.calls)
        EXPECT_NE("sync(false,false)", call) << "nothing is pushed after a failed record";
}

// No name generator is given, so the two cases are reported by index, 0 for MessageID and 1 for
// RequestStatus.
INSTANTIATE_TEST_SUITE_P(Writes, StageStateUnwritten,
                         testing::Values("Settings/MessageID", "Settings/RequestStatus"));

} // namespace
