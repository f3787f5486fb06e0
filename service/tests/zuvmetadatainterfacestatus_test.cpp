// labels: sim
// A status update of the executor base through the real metadata interface
// over the simulated store: exactly ten additional messages reach the
// store's Settings page and the settings document (read by jq), the store's
// last error first and only once, even when a code of the operation names it too.
#include "support/zuvmetadatasim.h"

#include "commandexecutor.h"
#include "global.h"
#include "report.h"

#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::compactJson;
using zuvtest::jqDocument;

class CPlainExecutor : public CCommandExecutor
{
public:
    explicit CPlainExecutor(CExecutorMetadataAccess *metadata) : CCommandExecutor(false, true, metadata) {}
    int execute() override { return 0; }
};

class ZuvMetadataStatus : public zuvtest::ZuvMetadataSim
{
protected:
    void SetUp() override
    {
        ZuvMetadataSim::SetUp();
        g_supportedQmxPresent = true;
    }
};

// A status with a MessageId key of its own, and two codes with theirs.
const int kStaged = 33;
const int kInsufficientDiskSpace = 37;
const int kVirtualMediaMountingFailed = 39;

QString messageId(int code)
{
    QString id;
    CGlobal::buildMessageId(code, &id);
    return id;
}

TEST_F(ZuvMetadataStatus, TenMessagesWithTheStoresErrorFirstAndOnce)
{
    // The store's error and a code of the operation share one MessageId.
    const int kStoreErrorCode = kVirtualMediaMountingFailed;
    const int kOtherCode = kInsufficientDiskSpace;
    const QString storeError = messageId(kStoreErrorCode);
    ASSERT_FALSE(storeError.isEmpty());
    ASSERT_FALSE(messageId(kOtherCode).isEmpty());

    CPlainExecutor executor(m_meta.get());
    // The operation meets a store error whose body names a MessageId.
    ASSERT_TRUE(s_sim.ctl({"redfish-fault", "PATCH", kRootKey, "status", "500", storeError.toStdString(), "0"}));
    m_meta->setString("DWOZUV", "Mode", "autostage");
    ASSERT_EQ(storeError, g_lastQmxErrorMessageId);
    ASSERT_TRUE(s_sim.ctl({"redfish-fault", "clear"}));

    executor.setStateAndMessage("Staging", kStaged, {kStoreErrorCode, kOtherCode}, false, {}, {}, QString());

    const Json::Value stored = pageBody(kSettings)["AdditionalMessageIDs"];
    ASSERT_EQ(10u, stored.size()) << compactJson(stored);
    EXPECT_EQ(storeError.toStdString(), stored[0]["MessageID"].asString());
    EXPECT_EQ(messageId(kOtherCode).toStdString(), stored[1]["MessageID"].asString());
    int storeErrors = 0;
    for (const Json::Value &entry : stored) {
        storeErrors += entry["MessageID"].asString() == storeError.toStdString();
    }
    EXPECT_EQ(1, storeErrors);
    for (Json::ArrayIndex i = 2; i < stored.size(); ++i)
        EXPECT_EQ("", stored[i]["MessageID"].asString()) << i;

    EXPECT_EQ("10", jqDocument("CZUVSettingsData", ".AdditionalMessageIDs | length"));
    EXPECT_EQ(compactJson(stored), jqDocument("CZUVSettingsData", ".AdditionalMessageIDs"));
    EXPECT_EQ("1", jqDocument("CZUVSettingsData", "[.AdditionalMessageIDs[] | select(.MessageID == \"" +
                                                      storeError.toStdString() + "\")] | length"));
    EXPECT_EQ("\"Staging\"", jqDocument("CZUVSettingsData", ".RequestStatus"));
    EXPECT_EQ("Staging", pageBody(kSettings)["RequestStatus"].asString());
}

// The store's error alone still publishes the ten records.
TEST_F(ZuvMetadataStatus, TheStoresErrorAloneIsPublished)
{
    const QString storeError = messageId(kVirtualMediaMountingFailed);
    CPlainExecutor executor(m_meta.get());
    ASSERT_TRUE(s_sim.ctl({"redfish-fault", "PATCH", kRootKey, "status", "500", storeError.toStdString(), "0"}));
    m_meta->setString("DWOZUV", "Mode", "autostage");
    ASSERT_TRUE(s_sim.ctl({"redfish-fault", "clear"}));
    executor.setStateAndMessage("Staging", kStaged, {}, false, {}, {}, QString());
    const Json::Value stored = pageBody(kSettings)["AdditionalMessageIDs"];
    ASSERT_EQ(10u, stored.size());
    EXPECT_EQ(storeError.toStdString(), stored[0]["MessageID"].asString());
    EXPECT_EQ(compactJson(stored), jqDocument("CZUVSettingsData", ".AdditionalMessageIDs"));
}

// A request that fails after its progress was published: the document the
// status report reads keeps none of that progress, as the store's page does
// not, and the report names the failure and the way on.
TEST_F(ZuvMetadataStatus, AFailureLeavesNoProgressBehindInTheDocument)
{
    const int kLaunchDravInstall = 118;
    const int kRecoveryDeployFailed = 57;
    CPlainExecutor executor(m_meta.get());
    executor.setGranularStatus(kLaunchDravInstall, QString(), true);
    ASSERT_EQ("\"" + messageId(kLaunchDravInstall).toStdString() + "\"",
              jqDocument("CZUVSettingsData", ".AdditionalMessageIDs[0].MessageID"));

    ASSERT_EQ(0, executor.setStateAndMessage("InstallFailed", kRecoveryDeployFailed, {}, false, {}, {}, QString()));
    EXPECT_FALSE(pageBody(kSettings).isMember("AdditionalMessageIDs")) << compactJson(pageBody(kSettings));
    EXPECT_EQ("[]", jqDocument("CZUVSettingsData", "[.AdditionalMessageIDs[]? | select(.MessageID != \"\")]"));

    const QDir saved = g_applicationDirectory;
    g_applicationDirectory.setPath(QStringLiteral("/opt/zuv/bin"));
    CReport report(m_meta.get(), QString(), false);
    report.loadSettings(false);
    g_applicationDirectory = saved;
    EXPECT_EQ("The interrupted deployment could not be recovered. Deploy the components again. To go on, start a new "
              "request with zuv -set baselineuri=<URI>, then stage or deploy.",
              report.settings()->getString(QStringLiteral("User Action Needed")).toStdString());
}

// ---- A state that cannot be written ----

// The settings document cannot be locked, so no write of it can be made: its
// lock file's place is taken by a directory.
void breakSettingsDocument()
{
    const std::string lock = "/opt/zuv/vital/CZUVSettingsData.lock";
    ::unlink(lock.c_str());
    ASSERT_EQ(0, ::mkdir(lock.c_str(), 0700));
}

void mendSettingsDocument() { ::rmdir("/opt/zuv/vital/CZUVSettingsData.lock"); }

struct UnwrittenCase
{
    const char *label;
    bool messageIdWritten; // the first write goes through, the state's fails
};

void PrintTo(const UnwrittenCase &c, std::ostream *os) { *os << c.label; }

class ZuvMetadataUnwrittenState : public ZuvMetadataStatus, public testing::WithParamInterface<UnwrittenCase>
{
protected:
    void TearDown() override
    {
        mendSettingsDocument();
        s_sim.ctl({"redfish-hold", "clear"});
        ZuvMetadataStatus::TearDown();
    }
};

// The caller ends its work on the failed write's result, never on the code it
// asked to record, which a caller may take for its own success.
TEST_P(ZuvMetadataUnwrittenState, EndsWithTheWritesFailureNotTheStatusCode)
{
    const UnwrittenCase &c = GetParam();
    CPlainExecutor executor(m_meta.get());
    const std::string stateBefore = jqDocument("CZUVSettingsData", ".RequestStatus");
    ASSERT_NE("\"Staging\"", stateBefore);
    zuvtest::LogLines log;
    int result = -1;
    if (!c.messageIdWritten) {
        breakSettingsDocument();
        result = executor.setStateAndMessage("Staging", kStaged, {}, false, {}, {}, QString());
    } else {
        // The state's write waits at the store; meanwhile the document goes.
        ASSERT_TRUE(s_sim.ctl({"redfish-hold", "PATCH", kSettingsKey, "\"RequestStatus\"", "state-write"}));
        std::thread record(
            [&] { result = executor.setStateAndMessage("Staging", kStaged, {}, false, {}, {}, QString()); });
        std::string held;
        const bool caught = s_sim.ctl({"redfish-hold", "wait", "state-write", "120000"}, &held);
        breakSettingsDocument();
        s_sim.ctl({"redfish-hold", "release", "state-write"});
        record.join();
        ASSERT_TRUE(caught) << held;
    }
    EXPECT_EQ(1, result);
    const std::vector<std::string> lines = log.lines();
    EXPECT_TRUE(zuvtest::anyLineHas(lines, "INFO Failed to set state & message")) << testing::PrintToString(lines);
    EXPECT_FALSE(zuvtest::anyLineHas(lines, "State successfully set")) << testing::PrintToString(lines);
    mendSettingsDocument();
    EXPECT_EQ(stateBefore, jqDocument("CZUVSettingsData", ".RequestStatus"));
}

INSTANTIATE_TEST_SUITE_P(
    Writes, ZuvMetadataUnwrittenState,
    testing::Values(UnwrittenCase{"MessageIdUnwritten", false},
                    UnwrittenCase{"RequestStatusUnwritten", true}),
    [](const testing::TestParamInfo<UnwrittenCase> &info) { return std::string(info.param.label); });

} // namespace
