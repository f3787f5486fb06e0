// labels: sim
// The checks of Tarvel's baseline page: foreign data as a table of pages Tarvel
// wrote through the simulator (a page as the agent's own push writes it among
// them), whether the install state may be written and whether Tarvel changed
// it, the installation options of an install type, the message-id list, and
// clearing the additional message ids.
#include "support/vsqinterfacesim.h"

#include "constants.h"
#include "zuvdata.h"
#include "zuvsettingsdata.h"

#include "support/capture.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"

#include <cctype>

// Sets the baseline page on a simulated service, has the interface read it, and compares what the
// interface returns, logs, caches and writes back with expected results. Most page tests start
// from the JSON built by tarvelPage or pushedPage and bring it into the cache through loadPage
// before asking a question. The state rules, installation options and message-id list are checked
// on records parsed straight from JSON, with no page involved. The clearing tests prepare
// settings, root and baseline pages first, then look at both the stored pages and the cached copy,
// since the two can differ after a failure.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::hasLine;
using zuvtest::parseJson;

// Text that does not parse fails the test, yet an empty CHIntent is returned instead of
// dereferencing the null pointer, so the remaining checks still run and report.
CHIntent record(const std::string &json)
{
    const HSharedPtr parsed = CHIntent::fromJSONString(QString::fromStdString(json));
    EXPECT_TRUE(parsed) << json;
    return parsed ? *parsed : CHIntent();
}

// GoogleTest accepts only letters, digits and underscores in parameter names, so each other
// character becomes an underscore: "Tarvel's request" turns into "Tarvel_s_request". Two labels
// that differ only in punctuation would collide, and names within a suite must be unique.
std::string caseName(const char *label)
{
    std::string name;
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold for non-ASCII text.
    for (const char *p = label; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

// A page as Tarvel writes it for a request.
Json::Value tarvelPage()
{
    // The foreign-data cases change one member of this page at a time, so it has to be free of
    // foreign data itself; the first case checks exactly that.
    return parseJson(R"({
        "@odata.type": "#DwoServerSettings.v1_0_0.DwoServerSettings", "Name": "Baseline", "Type": "Baseline",
        "ApplianceUri": "https://tarvel.example", "BaselineUri": "http://depot/vrk.iso",
        "BaselineUriTimestamp": "2026-12-26T10:00:00Z", "Modified": "2026-12-26T10:00:00Z",
        "ForceInstall": false, "InstallType": "FirmwareOnly", "EnableQmxQueuedUpdates": false,
        "InstallSchedule": {"DateTime": "", "ScheduleOptions": "StageImmediately"},
        "InstallState": {"State": "Pending", "MessageID": "", "AdditionalMessageIDs": [],
                         "InstalledStateTimestamp": "", "UpdateSubOperationAllowed": "Ignore",
                         "InstallOrStageOccurredViaMode": ""}})");
}

// InstallState as the agent's push writes it for one of its request states.
Json::Value pushedPage(const QString &requestStatus)
{
    // Starts from the request page and replaces just the parts of InstallState set below, so the
    // request members stay as Tarvel sent them. The state goes through kelbInstallStateFor because
    // the two sides spell one state differently: ActivateFailed is written here as
    // ActivationFailed.
    Json::Value page = tarvelPage();
    Json::Value &state = page["InstallState"];
    state["State"] = CVSQInterface::kelbInstallStateFor(requestStatus).toStdString();
    state["MessageID"] = "ZUVRegistry.2.7.2.StageSuccess";
    state["AdditionalMessageIDs"] = Json::Value(Json::arrayValue);
    // Ten entries are written but only the first has an id and arguments; the other nine carry an
    // empty MessageID. The clearing tests count these entries, so changing the 10 means changing
    // their expected sizes too.
    for (int i = 0; i < 10; ++i) {
        Json::Value entry(Json::objectValue);
        entry["MessageID"] = i == 0 ? "ZUVRegistry.2.7.2.ComponentStaged" : "";
        if (i == 0)
            entry["MessageArgs"].append("nic");
        state["AdditionalMessageIDs"].append(entry);
    }
    state["InstalledStateTimestamp"] = "2026-12-27T01:00:00Z";
    state["InstallOrStageOccurredViaMode"] = "StagedInAutoMode";
    return page;
}

class KelbPage : public zuvtest::VsqInterfaceSim
{
protected:
    // Tarvel writes the page; the interface reads it into its cache.
    void loadPage(const std::string &json)
    {
        // The page goes to the simulator first and reaches the cache only through the read that
        // follows; hasUnknownKELBData takes no page argument and judges what was cached.
        tarvelPut("baseline", json);
        QString etag;
        // A failing ASSERT leaves only this helper, not the calling test, so a test can go on with
        // an unloaded page after the failure is recorded.
        ASSERT_EQ(0, m_vsq->readNamespace(NS_SERVER_SETTINGS, &etag, true));
        // Drops the lines logged while loading, so that later log checks see just what the call
        // under test wrote.
        m_log.clear();
    }
};

// ---- Foreign data ----

struct ForeignCase
{
    const char *label;
    // A null path leaves the page untouched.
    const char *path;  // member of the Tarvel page changed, "InstallState/X" inside it
    const char *value; // JSON, or null to remove the member
    bool foreign;
    // Expected ERROR lines in the order they are logged, compared in full; an empty list means
    // that no ERROR line may appear.
    std::vector<std::string> errors;
};

void PrintTo(const ForeignCase &c, std::ostream *os) { *os << c.label; }

class KelbForeignData : public KelbPage, public testing::WithParamInterface<ForeignCase>
{
};

TEST_P(KelbForeignData, ReportsWhatTheAgentCannotUnderstand)
{
    const ForeignCase &c = GetParam();
    Json::Value page = tarvelPage();
    if (c.path) {
        const std::string path = c.path;
        // Splits a nested path once: "InstallState/State" has its slash at index 12, giving holder
        // page["InstallState"] and name "State". A path without a slash changes the page itself.
        // The holder is a reference, so the edit lands in page.
        const size_t dot = path.find('/');
        Json::Value &holder = dot == std::string::npos ? page : page[path.substr(0, dot)];
        const std::string name = dot == std::string::npos ? path : path.substr(dot + 1);
        // The array brackets let a bare value such as 3, true or a quoted text be parsed as a
        // document with an array at its root; element 0 is then the value itself.
        if (c.value)
            holder[name] = parseJson(std::string("[") + c.value + "]")[0];
        else
            holder.removeMember(name);
    }
    loadPage(zuvtest::compactJson(page));
    EXPECT_EQ(c.foreign, m_vsq->hasUnknownKELBData());
    std::vector<std::string> errors;
    // INFO lines are skipped because the walk logs those for good members too. Comparing the whole
    // vector afterwards catches missing, extra and reordered errors alike.
    for (const std::string &line : m_log.lines()) {
        if (line.compare(0, 6, "ERROR ") == 0)
            errors.push_back(line);
    }
    EXPECT_EQ(c.errors, errors);
}

// A full line is prefix, member and page name, for example "ERROR ZUV cannot understand member
// Color on dwoserversettings". For a nested member the middle part becomes "State in
// InstallState".
const std::string kTop = "ERROR ZUV cannot understand member ";
const std::string kOnPage = " on dwoserversettings";
const std::string kInside = "ERROR ZUV cannot understand member ";

// The cases pin down three rules. Member names and known values match regardless of letter case,
// while a wrong JSON type is foreign even if the text looks right, as with "true" in quotes for
// ForceInstall. A bad member inside InstallState gives two errors, the inner one first and then
// one for InstallState as a whole. A missing InstallState is accepted.
INSTANTIATE_TEST_SUITE_P(
    Pages, KelbForeignData,
    testing::Values(
        ForeignCase{"Tarvel's request", nullptr, nullptr, false, {}},
        ForeignCase{"odata id", "@odata.id", "\"/redfish/v1/systems/1/dwoserversettings/x/\"", true,
                    {kTop + "@odata.id" + kOnPage}},
        ForeignCase{"unknown member", "Color", "\"blue\"", true, {kTop + "Color" + kOnPage}},
        ForeignCase{"member names in other letters", "forceinstall", "true", false, {}},
        ForeignCase{"force install as text", "ForceInstall", "\"true\"", true, {kTop + "ForceInstall" + kOnPage}},
        ForeignCase{"force install true", "ForceInstall", "true", false, {}},
        ForeignCase{"install type in capitals", "InstallType", "\"FIRMWAREONLY\"", false, {}},
        ForeignCase{"install type offline", "InstallType", "\"firmwareonlyoffline\"", false, {}},
        ForeignCase{"install type with drivers", "InstallType", "\"FirmwareAndOSDrivers\"", false, {}},
        ForeignCase{"install type unknown", "InstallType", "\"SoftwareOnly\"", true, {kTop + "InstallType" + kOnPage}},
        ForeignCase{"install type a number", "InstallType", "3", true, {kTop + "InstallType" + kOnPage}},
        ForeignCase{"install state a text", "InstallState", "\"Pending\"", true, {kTop + "InstallState" + kOnPage}},
        ForeignCase{"state ActivateFailed", "InstallState/State", "\"ActivateFailed\"", true,
                    {kInside + "State in InstallState" + kOnPage, kTop + "InstallState" + kOnPage}},
        ForeignCase{"state ActivationFailed", "InstallState/State", "\"ActivationFailed\"", false, {}},
        ForeignCase{"state in other letters", "InstallState/State", "\"installedpendingreboot\"", false, {}},
        ForeignCase{"state a number", "InstallState/State", "7", true,
                    {kInside + "State in InstallState" + kOnPage, kTop + "InstallState" + kOnPage}},
        ForeignCase{"unknown install state member", "InstallState/Progress", "50", true,
                    {kInside + "Progress in InstallState" + kOnPage, kTop + "InstallState" + kOnPage}},
        ForeignCase{"no install state", "InstallState", nullptr, false, {}}),
    [](const testing::TestParamInfo<ForeignCase> &info) { return caseName(info.param.label); });

// Covers two ways of having no record: nothing read yet, and a read that fails because the page is
// an empty object. Neither may be reported as foreign, since there is no member to object to.
TEST_F(KelbPage, NothingCachedIsNoForeignData)
{
    EXPECT_FALSE(m_vsq->hasUnknownKELBData());
    tarvelPut("baseline", "{}");
    QString etag;
    EXPECT_NE(0, m_vsq->readNamespace(NS_SERVER_SETTINGS, &etag, false)) << "an empty page is no record";
    EXPECT_FALSE(m_vsq->hasUnknownKELBData());
}

TEST_F(KelbPage, AgentsOwnPushIsNeverForeign)
{
    // Runs through every word in REQUEST_STATES and adds Idle, so a state added to that list is
    // tested here without further edits. It fails if the mapped state is one the foreign-data
    // check does not accept.
    QStringList words = REQUEST_STATES;
    words << "Idle";
    for (const QString &word : words) {
        loadPage(zuvtest::compactJson(pushedPage(word)));
        EXPECT_FALSE(m_vsq->hasUnknownKELBData()) << word.toStdString();
    }
    // The renamed state is mapped in both directions, and the way back ignores letter case. Staged
    // and Pending show that other states pass through unchanged.
    EXPECT_EQ(QString("ActivationFailed"), CVSQInterface::kelbInstallStateFor("ActivateFailed"));
    EXPECT_EQ(QString("ActivateFailed"), CVSQInterface::requestStatusFor("activationfailed"));
    EXPECT_EQ(QString("Staged"), CVSQInterface::kelbInstallStateFor("Staged"));
    EXPECT_EQ(QString("Pending"), CVSQInterface::requestStatusFor("Pending"));
}

TEST_F(KelbPage, LogsEachMemberItWalks)
{
    // A page with just two members is enough, because missing members are not foreign. The value
    // lines end in ok=1 here.
    loadPage(R"({"InstallType": "FirmwareOnly", "InstallState": {"State": "Staged"}})");
    EXPECT_FALSE(m_vsq->hasUnknownKELBData());
    const std::vector<std::string> lines = m_log.lines();
    EXPECT_TRUE(hasLine(lines, "INFO member=InstallType"));
    EXPECT_TRUE(hasLine(lines, "INFO installType=FirmwareOnly, ok=1"));
    EXPECT_TRUE(hasLine(lines, "INFO member=InstallState"));
    EXPECT_TRUE(hasLine(lines, "INFO installStateMember=State"));
    EXPECT_TRUE(hasLine(lines, "INFO osSettingsStateStr=Staged, ok=1"));
}

struct PlaceholderCase
{
    // Used directly as the test name without caseName, so it may hold only letters, digits and
    // underscores.
    const char *name;
    const char *page;
    const char *line;
};

void PrintTo(const PlaceholderCase &c, std::ostream *os) { *os << c.name; }

class KelbPlaceholders : public KelbPage, public testing::WithParamInterface<PlaceholderCase>
{
};

// Tarvel's texts are logged as they are: a "%2" in them is no place for the next argument.
TEST_P(KelbPlaceholders, TarvelsTextIsLoggedAsItStands)
{
    loadPage(GetParam().page);
    // The result is ignored on purpose; only the logged text matters. Chained QString::arg calls
    // fill the lowest place left in the string, so a "%1" brought in by Tarvel's text would
    // swallow a later argument and garble the line.
    m_vsq->hasUnknownKELBData();
    EXPECT_TRUE(hasLine(m_log.lines(), GetParam().line)) << testing::PrintToString(m_log.lines());
}

// The expected ok=1 does not depend on the text being a known install type or state; these made-up
// texts get it as well.
INSTANTIATE_TEST_SUITE_P(
    Texts, KelbPlaceholders,
    testing::Values(PlaceholderCase{"InstallType", R"({"InstallType": "Firm%2ware%1"})",
                                    "INFO installType=Firm%2ware%1, ok=1"},
                    PlaceholderCase{"State", R"({"InstallState": {"State": "Sta%2ged"}})",
                                    "INFO osSettingsStateStr=Sta%2ged, ok=1"},
                    PlaceholderCase{"StateWithAllPlaces", R"({"InstallState": {"State": "%1%2%3%99"}})",
                                    "INFO osSettingsStateStr=%1%2%3%99, ok=1"}),
    [](const testing::TestParamInfo<PlaceholderCase> &info) { return std::string(info.param.name); });

// ---- Install-state rules ----

struct StateRuleCase
{
    const char *label;
    const char *fresh;
    const char *cached;
    bool writable;
    bool mismatch;
};

void PrintTo(const StateRuleCase &c, std::ostream *os) { *os << c.label; }

// Needs no simulator: one rule is a static function and the other is asked of an interface built
// on the spot, both working on the two records passed in.
class KelbStateRules : public testing::TestWithParam<StateRuleCase>
{
};

TEST_P(KelbStateRules, WritableAndMismatch)
{
    const StateRuleCase &c = GetParam();
    const CHIntent fresh = record(c.fresh);
    const CHIntent cached = record(c.cached);
    EXPECT_EQ(c.writable, CVSQInterface::canUpdateKELBInstallState(fresh, cached));
    const CVSQInterface vsq(nullptr, false);
    EXPECT_EQ(c.mismatch, vsq.isKELBStateMismatch(fresh, cached));
}

// A fresh Pending may be written only while the cached state is Pending too; other named states in
// the table are writable except Uninitialized. A fresh record without a readable state is not
// writable and counts as changed. The two answers are independent: Staged against Staging is both
// writable and a mismatch, while Uninitialized on both sides is neither.
INSTANTIATE_TEST_SUITE_P(
    Pages, KelbStateRules,
    testing::Values(
        StateRuleCase{"both pending", R"({"InstallState": {"State": "Pending"}})",
                      R"({"InstallState": {"State": "pending"}})", true, false},
        StateRuleCase{"fresh pending cached staged", R"({"InstallState": {"State": "Pending"}})",
                      R"({"InstallState": {"State": "Staged"}})", false, true},
        StateRuleCase{"fresh pending cached without state", R"({"InstallState": {"State": "Pending"}})",
                      R"({"InstallState": {}})", false, true},
        StateRuleCase{"fresh pending cached without install state", R"({"InstallState": {"State": "Pending"}})",
                      R"({"Name": "x"})", false, true},
        StateRuleCase{"fresh uninitialized", R"({"InstallState": {"State": "Uninitialized"}})",
                      R"({"InstallState": {"State": "Uninitialized"}})", false, false},
        StateRuleCase{"fresh staged cached staging", R"({"InstallState": {"State": "Staged"}})",
                      R"({"InstallState": {"State": "Staging"}})", true, true},
        StateRuleCase{"same state other letters", R"({"InstallState": {"State": "staged"}})",
                      R"({"InstallState": {"State": "Staged"}})", true, false},
        StateRuleCase{"fresh without state", R"({"InstallState": {"MessageID": ""}})",
                      R"({"InstallState": {"State": "Staged"}})", false, true},
        StateRuleCase{"fresh without install state", R"({"Name": "x"})", R"({"InstallState": {"State": "Staged"}})",
                      false, true},
        StateRuleCase{"fresh install state a text", R"({"InstallState": "Staged"})",
                      R"({"InstallState": {"State": "Staged"}})", false, true}),
    [](const testing::TestParamInfo<StateRuleCase> &info) { return caseName(info.param.label); });

TEST_F(KelbPage, NoMismatchInTolvenraMode)
{
    // The setting and a pending task must both be in place before updateQueuedUpdateStatus runs.
    // The ASSERT on its result stops the test if the mode was not reached, as the checks below
    // would then mean nothing.
    Json::Value settings = parseJson(CZUVSettingsData().toJSONString().toStdString());
    settings["EnableQmxQueuedUpdates"] = true;
    putPage(kSettings, zuvtest::compactJson(settings));
    ASSERT_TRUE(s_sim.ctl({"redfish-task", "add", R"({"State": "Pending"})"}));
    ASSERT_EQ(85, m_vsq->updateQueuedUpdateStatus());
    // Installing against Staged differ, so outside this mode they would count as a mismatch; here
    // the answer has to be false regardless.
    const CHIntent fresh = record(R"({"InstallState": {"State": "Installing"}})");
    const CHIntent cached = record(R"({"InstallState": {"State": "Staged"}})");
    EXPECT_FALSE(m_vsq->isKELBStateMismatch(fresh, cached));
    EXPECT_FALSE(m_vsq->isKELBStateMismatch(record(R"({"Name": "x"})"), record(R"({"Name": "x"})")));
}

// ---- Installation options ----

struct OptionsCase
{
    const char *page;
    bool rewrite, downgrade, firmwareOnly, softwareOnly;
};

TEST(KelbInstallationOptions, FromInstallTypeAndForceInstall)
{
    // ForceInstall turns on Rewrite and Downgrade only together with a known install type.
    // FirmwareAndOSDrivers sets nothing by itself but all four options when forced. ForceInstall
    // given as text counts as not set, and an unknown or missing type leaves everything false even
    // when forced.
    const OptionsCase table[] = {
        {R"({"InstallType": "FirmwareOnly", "ForceInstall": false})", false, false, true, false},
        {R"({"InstallType": "firmwareonly", "ForceInstall": true})", true, true, true, false},
        {R"({"InstallType": "FirmwareOnlyOffline"})", false, false, true, false},
        {R"({"InstallType": "FIRMWAREONLYOFFLINE", "ForceInstall": true})", true, true, true, false},
        {R"({"InstallType": "FirmwareAndOSDrivers"})", false, false, false, false},
        {R"({"InstallType": "FirmwareAndOSDrivers", "ForceInstall": true})", true, true, true, true},
        {R"({"InstallType": "FirmwareAndOSDrivers", "ForceInstall": "true"})", false, false, false, false},
        {R"({"InstallType": "SoftwareOnly", "ForceInstall": true})", false, false, false, false},
        {R"({"ForceInstall": true})", false, false, false, false},
    };
    for (const OptionsCase &row : table) {
        // Every option starts false, whatever the object held.
        HSharedPtr options(new CHIntent("CZUVInstallationOptions"));
        // Presetting all four to true means that a false result proves the mapping reset the
        // option rather than just leaving it alone.
        for (const char *name : {"Rewrite", "Downgrade", "FirmwareOnly", "SoftwareOnly"})
            options->setBool(name, true);
        CVSQInterface::mapInstallTypeToInstallationOptions(record(row.page), &options);
        EXPECT_EQ(row.rewrite, options->getBool("Rewrite")) << row.page;
        EXPECT_EQ(row.downgrade, options->getBool("Downgrade")) << row.page;
        EXPECT_EQ(row.firmwareOnly, options->getBool("FirmwareOnly")) << row.page;
        EXPECT_EQ(row.softwareOnly, options->getBool("SoftwareOnly")) << row.page;
    }
    // With a null pointer passed in, the mapping has to create the options object itself and give
    // it the right class name.
    HSharedPtr fresh;
    CVSQInterface::mapInstallTypeToInstallationOptions(record(R"({"InstallType": "FirmwareOnly"})"), &fresh);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(QString("CZUVInstallationOptions"), fresh->getClassName());
    EXPECT_TRUE(fresh->getBool("FirmwareOnly"));
}

TEST(KelbMessageIds, NonEmptyIdsInOrder)
{
    // Of the four entries, the second has an empty id and the third has none, so A.1 and B.2
    // remain in their original order. A null entry in the list is skipped without a crash.
    const CHIntent page = record(
        R"({"List": [{"MessageID": "A.1"}, {"MessageID": ""}, {"MessageArgs": ["x"]}, {"MessageID": "B.2"}]})");
    EXPECT_EQ((QStringList{"A.1", "B.2"}), CVSQInterface::getMessageIDList(page.getHIntentList("List")));
    EXPECT_TRUE(CVSQInterface::getMessageIDList(HIntentList{HSharedPtr()}).isEmpty());
}

// ---- Clearing the additional message ids ----

class KelbClearMessages : public KelbPage
{
protected:
    // The base SetUp has to run first, since the pages and m_vsq are used right after it. The root
    // page names DWOTarvel as requestor before it is read, and the baseline page is written after
    // that read, so the clearing call cannot rely on an already cached copy of it.
    void SetUp() override
    {
        KelbPage::SetUp();
        Json::Value settings = parseJson(CZUVSettingsData().toJSONString().toStdString());
        settings["AdditionalMessageIDs"] = parseJson(R"([{"MessageID": "A.1"}])");
        putPage(kSettings, zuvtest::compactJson(settings));
        Json::Value root = parseJson(CZUVData().toJSONString().toStdString());
        root["OperationRequestor"] = "DWOTarvel";
        putPage(kRoot, zuvtest::compactJson(root));
        QString etag;
        ASSERT_EQ(0, m_vsq->readNamespace(NS_ZUV, &etag, false));
        tarvelPut("baseline", zuvtest::compactJson(pushedPage("Staged")));
    }
};

TEST_F(KelbClearMessages, OwnSettingsOnlyByDefault)
{
    // With false, the member must vanish from both the stored settings page and the cached one.
    // The PUT count shows that Tarvel's page was not even rewritten with the same content.
    EXPECT_EQ(0, m_vsq->clearAdditionalMessageIDs(false));
    EXPECT_FALSE(pageBody(kSettings).isMember("AdditionalMessageIDs"));
    EXPECT_FALSE(m_vsq->copyCachedNamespace(NS_SETTINGS).hasMember("AdditionalMessageIDs"));
    EXPECT_EQ(10u, pageBody(kBaseline)["InstallState"]["AdditionalMessageIDs"].size());
    EXPECT_EQ(0u, requests("PUT", kBaseline));
}

TEST_F(KelbClearMessages, AlsoTarvelsWhileTarvelOwnsTheRequest)
{
    EXPECT_EQ(0, m_vsq->clearAdditionalMessageIDs(true));
    // The member is removed altogether, not left as an empty list. State and BaselineUri are
    // checked because the page is written back and must not lose Tarvel's other data.
    const Json::Value stored = pageBody(kBaseline);
    EXPECT_FALSE(stored["InstallState"].isMember("AdditionalMessageIDs")) << stored;
    EXPECT_EQ("Staged", stored["InstallState"]["State"].asString());
    EXPECT_EQ("http://depot/vrk.iso", stored["BaselineUri"].asString()) << "the rest of the page stays";
}

TEST_F(KelbClearMessages, FailedReadOfTarvelsPageWritesNothingThere)
{
    // Without a successful read there is no current page to edit, so the call returns an error
    // code and sends no PUT; all ten entries stay.
    fault("GET", "/redfish/v1/systems/1/dwoserversettings/firmwaredriverbaselinesettings", "500", "3");
    EXPECT_EQ(17, m_vsq->clearAdditionalMessageIDs(true));
    EXPECT_EQ(0u, requests("PUT", kBaseline));
    EXPECT_EQ(10u, pageBody(kBaseline)["InstallState"]["AdditionalMessageIDs"].size());
}

TEST_F(KelbClearMessages, RefusedSettingsWriteReturnsItsCode)
{
    fault("PUT", "/redfish/v1/systems/1/dwozuv/settings", "400", "0");
    // The refused write is reported through the return code, but the removal in the cache is not
    // rolled back, so cache and stored page differ afterwards.
    EXPECT_EQ(20, m_vsq->clearAdditionalMessageIDs(false));
    EXPECT_FALSE(m_vsq->copyCachedNamespace(NS_SETTINGS).hasMember("AdditionalMessageIDs"))
        << "the cached page keeps the removal";
}

} // namespace
