// labels: sim
// The store interface's page cache and typed fields against the simulated
// store: store calls counted in the simulator's request log (reads once per
// process, invalidation and force, the Tarvel page's failed read kept), the
// own pages rewritten on an empty answer, the strict reads and their
// exception texts, typed writes through the cache (one-field PATCH or whole
// page, a refused write tried again), the processor's clock with its tries.
#include "support/vsqinterfacesim.h"

#include "constants.h"
#include "zuvdata.h"
#include "zuvsettingsdata.h"

#include "support/capture.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"

#include <QDateTime>
#include <QRegularExpression>
#include <algorithm>
#include <functional>
#include <stdexcept>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::hasLine;
using zuvtest::parseJson;

// A long entry comes back from the log file in pieces whose blank at the
// break is lost, so the texts are compared without blanks.
bool hasWrappedLine(const std::vector<std::string> &lines, std::string line)
{
    const auto squeeze = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
        return text;
    };
    // Both sides are squeezed, so a difference in blanks alone does not count. The whole entry
    // must still be one element of lines; pieces are not joined here.
    line = squeeze(line);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return squeeze(l) == line; });
}

// Stands in for the real sleep, so the retry tests run without waiting and can check how often and
// how long the interface would have slept. The list is global and has to be emptied before each
// test.
std::vector<int> g_waits;
void recordInterfaceWait(int milliseconds) { g_waits.push_back(milliseconds); }

// A task entry with both BaselineSettings and TaskResults, which the interface accepts as valid.
// An entry with empty Properties is the counterpart that it rejects.
const std::string kValidTask =
    R"({"Properties": {"BaselineSettings": {"Type": "firmware"}, "TaskResults": {"TaskState": "Pending"}}})";

// Taken from freshly constructed objects, so expectations such as the default Mode follow the data
// classes instead of being repeated here as literals.
std::string rootPage() { return CZUVData().toJSONString().toStdString(); }
std::string settingsPage() { return CZUVSettingsData().toJSONString().toStdString(); }

// A page's JSON with members set (or added) from a JSON object.
std::string with(const std::string &page, const std::string &members)
{
    Json::Value value = parseJson(page);
    const Json::Value extra = parseJson(members);
    // Only top-level members are merged. A nested object in members replaces the page's whole
    // object of that name.
    for (const std::string &name : extra.getMemberNames())
        value[name] = extra[name];
    return zuvtest::compactJson(value);
}

class VsqInterface : public zuvtest::VsqInterfaceSim
{
protected:
    void SetUp() override
    {
        VsqInterfaceSim::SetUp();
        g_waits.clear();
        // Set after the base set-up and before a test makes its first call, so no retry in these
        // tests really sleeps.
        CVSQInterface::setSleepFunction(recordInterfaceWait);
    }

    // Returns the interface's code and drops the etag. 0 means the page is usable, whether it came
    // from the store or from the cache, so the tests count requests to tell the two apart.
    int read(const QString &ns, bool force = false)
    {
        QString etag;
        return m_vsq->readNamespace(ns, &etag, force);
    }
};

// ---- Reads once per process ----

struct CacheCase
{
    const char *ns;
    const char *path;
    // Owns its text, unlike the two pointers to literals above, because the pages are put together
    // at run time.
    std::string page;
    bool invalidates; // invalidateNamespaceCache clears its flag
};

void PrintTo(const CacheCase &c, std::ostream *os) { *os << c.ns; }

class VsqInterfaceCache : public VsqInterface, public testing::WithParamInterface<CacheCase>
{
};

TEST_P(VsqInterfaceCache, ReadOnceUntilInvalidatedOrForced)
{
    const CacheCase &c = GetParam();
    // Pages under dwoserversettings belong to Tarvel and are put there with tarvelPut; the others
    // are the service's own and go through putPage.
    if (std::string(c.path).find("dwoserversettings") != std::string::npos)
        tarvelPut("tasksettings", c.page);
    else
        putPage(c.path, c.page);
    const QString ns = QString::fromLatin1(c.ns);
    EXPECT_EQ(0, read(ns));
    EXPECT_EQ(0, read(ns));
    EXPECT_EQ(1u, requests("GET", c.path)) << "the second read is answered from the cache";

    // For a page whose flag is not cleared the next read is still answered from the cache, so the
    // count stays at one instead of rising to two.
    m_vsq->invalidateNamespaceCache(ns);
    EXPECT_EQ(0, read(ns));
    EXPECT_EQ(c.invalidates ? 2u : 1u, requests("GET", c.path));

    // The log is emptied so that the two forced reads can be counted alone, whatever the
    // invalidation did before.
    clearRequestLog();
    EXPECT_EQ(0, read(ns, true));
    EXPECT_EQ(0, read(ns, true));
    EXPECT_EQ(2u, requests("GET", c.path)) << "a forced read always asks the store";
}

// The two task lists are the pages invalidateNamespaceCache does not reset. Code that needs a
// fresh copy of them has to force the read.
INSTANTIATE_TEST_SUITE_P(
    Pages, VsqInterfaceCache,
    testing::Values(CacheCase{"DWOZUV", zuvtest::VsqInterfaceSim::kRoot, rootPage(), true},
                    CacheCase{"Settings", zuvtest::VsqInterfaceSim::kSettings, settingsPage(), true},
                    CacheCase{"SystemInventory", zuvtest::VsqInterfaceSim::kInventory, R"({"Components": []})", true},
                    CacheCase{"tasksettings", zuvtest::VsqInterfaceSim::kTaskSettings, R"({"TaskSettings": []})",
                              false},
                    CacheCase{"kelbtasksettings", zuvtest::VsqInterfaceSim::kKelbTaskSettings,
                              "{\"TaskSettings\": [" + kValidTask + "]}", false}),
    [](const testing::TestParamInfo<CacheCase> &info) { return std::string(info.param.ns); });

TEST_F(VsqInterface, FailedTarvelReadIsKeptUntilInvalidated)
{
    EXPECT_EQ(71, read(NS_SERVER_SETTINGS)) << "Tarvel has not written its page";
    // The number of requests is remembered rather than fixed, because the adapter may try a
    // failing read several times. What matters is that it does not grow afterwards.
    const size_t firstRead = requests("GET", kBaseline);
    EXPECT_LT(0u, firstRead);
    EXPECT_EQ(71, read(NS_SERVER_SETTINGS)) << "the failure is answered again";
    QString etag;
    EXPECT_EQ(QString(), m_vsq->getString(NS_SERVER_SETTINGS, "BaselineUri", &etag))
        << "an unread page gives the empty value, it does not throw";
    EXPECT_EQ(firstRead, requests("GET", kBaseline)) << "not read again";

    tarvelPut("baseline", R"({"BaselineUri": "http://depot/b.iso", "InstallState": {"State": "Pending"}})");
    EXPECT_EQ(71, read(NS_SERVER_SETTINGS)) << "still the kept answer";
    // The count starts again at zero after tarvelPut, so this shows that the read just above sent
    // nothing, although the page now exists.
    EXPECT_EQ(0u, requests("GET", kBaseline));
    // Invalidating drops the kept failure as well as a kept page, so the next read asks the store
    // and finds what Tarvel has written.
    m_vsq->invalidateNamespaceCache(NS_SERVER_SETTINGS);
    EXPECT_EQ(0, read(NS_SERVER_SETTINGS));
    EXPECT_EQ(QString("http://depot/b.iso"), m_vsq->getString(NS_SERVER_SETTINGS, "BaselineUri", &etag));
    EXPECT_EQ(1u, requests("GET", kBaseline));

    // A forced read that fails keeps the earlier copy but no longer counts it as present.
    fault("GET", "/redfish/v1/systems/1/dwoserversettings/firmwaredriverbaselinesettings", "404", "3");
    // The three 404s are used up by the adapter's three attempts, so this read fails and the fault
    // is then spent.
    EXPECT_EQ(71, read(NS_SERVER_SETTINGS, true));
    EXPECT_EQ(QString("http://depot/b.iso"), m_vsq->copyCachedNamespace(NS_SERVER_SETTINGS).getString("BaselineUri"));
    // The store would answer again by now, yet the value is empty: the failed read is kept, and
    // getString neither asks again nor falls back on the old copy that copyCachedNamespace still
    // returns.
    EXPECT_EQ(QString(), m_vsq->getString(NS_SERVER_SETTINGS, "BaselineUri", &etag));
}

TEST_F(VsqInterface, TaskQueueIsReadOnEveryCallOnVyr10AndNeverOnOlderServers)
{
    const char *queue = "/redfish/v1/updateService/updatetaskqueue/";
    EXPECT_EQ(0, read(NS_UPDATE_TASK_QUEUE));
    EXPECT_EQ(0, read(NS_UPDATE_TASK_QUEUE));
    EXPECT_EQ(2u, requests("GET", queue));
    // For these names even a forced read returns 0 without a request, so 0 does not prove that
    // anything was read.
    EXPECT_EQ(0, read("DeployResults", true));
    EXPECT_EQ(0, read("firmwaredriverbaselinesettings", true));
    EXPECT_EQ(2u, requestLog().size()) << "names without a cache are never read";

    // makeInterface(false) stands for an older server. There the queue read is skipped and still
    // reported as a success.
    makeInterface(false);
    clearRequestLog();
    EXPECT_EQ(0, read(NS_UPDATE_TASK_QUEUE, true));
    EXPECT_EQ(0u, requestLog().size());
}

// ---- Own pages answered empty ----

TEST_F(VsqInterface, EmptyRootPageIsWrittenBackFromTheCache)
{
    // Registered and never written: 204. A fresh cache is no valid page, so nothing is written.
    EXPECT_EQ(1, read(NS_ZUV));
    EXPECT_EQ(0u, requests("PUT", kRoot));
    // Unlike the failure of the Tarvel page, this one is not kept: the second read goes to the
    // store without any invalidation.
    EXPECT_EQ(1, read(NS_ZUV)) << "a failed read is tried again";
    EXPECT_EQ(2u, requests("GET", kRoot));

    // Both values differ from what the service itself would write, so the checks below can tell
    // which members are set anew and which are carried over.
    putPage(kRoot, with(rootPage(), R"({"StagingDirectory": "/var/stage", "ServiceVersion": "1.0"})"));
    EXPECT_EQ(0, read(NS_ZUV, true));
    // One 204 is enough. The forced read gets the empty answer, writes the cached page back and
    // returns 0, so the caller does not notice the loss.
    fault("GET", "/redfish/v1/systems/1/dwozuv", "204", "1");
    EXPECT_EQ(0, read(NS_ZUV, true));
    EXPECT_EQ(1u, requests("PUT", kRoot)) << "the cached page went back";
    const Json::Value stored = pageBody(kRoot);
    // The store had 1.0, so the version written back is the service's own and not a copy of the
    // page that was read.
    EXPECT_EQ("2.7.2.", stored["ServiceVersion"].asString());
    EXPECT_FALSE(stored["StagingDirectory"].asString().empty());
    EXPECT_EQ(parseJson(rootPage())["Mode"], stored["Mode"]);
}

TEST_F(VsqInterface, EmptyTaskSettingsPageIsAFailure)
{
    fault("GET", "/redfish/v1/systems/1/dwozuv/tasksettings", "204", "0");
    zuvtest::OutputCapture console(1);
    // An empty answer here gives 19 and no write, where the root page is restored from the cache.
    // A caller can rely on 0 only when a task list was really read.
    EXPECT_EQ(19, read(NS_TASK_SETTINGS));
    console.finish();
    EXPECT_EQ(0u, requests("PUT", kTaskSettings)) << "not recreated";
}

TEST_F(VsqInterface, FirstTaskSettingsReadCopiesTarvelsTaskList)
{
    tarvelPut("tasksettings", "{\"TaskSettings\": [" + kValidTask + "]}");
    // Only Tarvel's page was written beforehand. Reading the service's own list for the first time
    // fills it from there, both in the store and, as the list size below shows, in the cache.
    EXPECT_EQ(0, read(NS_TASK_SETTINGS));
    const Json::Value stored = pageBody(kTaskSettings);
    ASSERT_EQ(1u, stored["TaskSettings"].size()) << stored;
    EXPECT_EQ("Pending", stored["TaskSettings"][0]["Properties"]["TaskResults"]["TaskState"].asString());
    QString etag;
    EXPECT_EQ(1u, m_vsq->getHIntentList(NS_TASK_SETTINGS, "TaskSettings", &etag).size());

    // An invalid Tarvel list is not copied.
    makeInterface();
    // A new interface is needed because the copy belongs to the first read; the earlier one would
    // answer from its cache. The service's own list starts empty again, so a copy would show.
    putPage(kTaskSettings, R"({"TaskSettings": []})");
    // The entry has neither BaselineSettings nor TaskResults. The read itself still succeeds; the
    // invalid list only leads to a warning.
    tarvelPut("tasksettings", R"({"TaskSettings": [{"Properties": {}}]})");
    EXPECT_EQ(0, read(NS_TASK_SETTINGS));
    EXPECT_EQ(0u, requests("PUT", kTaskSettings));
    EXPECT_TRUE(hasLine(m_log.lines(), "WARN Invalid data found in dwoserversetting/tasksettings"));
}

TEST_F(VsqInterface, InventoryNeverReadLeavesTheCallersPageAlone)
{
    fault("GET", "/redfish/v1/systems/1/dwozuv/systeminventory", "404", "0");
    CHIntent out;
    // A marker in the caller's object shows whether the call writes to it: it survives the failed
    // read and is gone after the good one, since the page replaces the whole content instead of
    // being merged.
    out.setString("Kept", "yes");
    QString etag;
    EXPECT_EQ(1, m_vsq->readDWOToolsSystemInventoryNS(&out, &etag, true));
    EXPECT_EQ(QString("yes"), out.getString("Kept"));

    // The 404 was set without a limit, so it has to be cleared before the page can be read.
    ASSERT_TRUE(s_sim.ctl({"redfish-fault", "clear"}));
    putPage(kInventory, R"({"Components": [{"Name": "nic"}]})");
    EXPECT_EQ(0, m_vsq->readDWOToolsSystemInventoryNS(&out, &etag, false));
    EXPECT_FALSE(out.hasMember("Kept"));
    EXPECT_EQ(1, out.getListSize("Components"));
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Reading from the System Inventory VSQ"));

    fault("GET", "/redfish/v1/systems/1/dwozuv/systeminventory", "404", "1");
    EXPECT_EQ(0, m_vsq->readDWOToolsSystemInventoryNS(&out, &etag, true)) << "read once, the cached page stands";
}

TEST_F(VsqInterface, CachedCopiesAreDeep)
{
    putPage(kSettings, settingsPage());
    ASSERT_EQ(0, read(NS_SETTINGS));
    // Changes a nested object, because a copy of the outer page alone would still share
    // RebootOptions with the cache.
    CHIntent copy = m_vsq->copyCachedNamespace(NS_SETTINGS);
    ASSERT_TRUE(copy.getHIntent("RebootOptions"));
    copy.getHIntent("RebootOptions")->setString("Action", "Never");
    QString etag;
    HSharedPtr options = m_vsq->getHIntent(NS_SETTINGS, "RebootOptions", &etag);
    ASSERT_TRUE(options);
    // Read before the change below. That it is not "Never" proves the first copy was separate, and
    // it is the value the cache must still hold after the second change.
    const QString action = options->getString("Action");
    EXPECT_NE(QString("Never"), action);
    options->setString("Action", "Never");
    EXPECT_EQ(action, m_vsq->copyCachedNamespace(NS_SETTINGS).getHIntent("RebootOptions")->getString("Action"));
    // A name without a cache gives an empty object, not an exception.
    EXPECT_TRUE(m_vsq->copyCachedNamespace("DeployResults").getMemberNames().isEmpty());
}

// ---- Strict reads ----

enum class Read { Integer, String, Number, Bool };

// Each case fills either thrown or value and leaves the other null. The test looks at thrown first
// and compares value only when no exception is expected.
struct StrictCase
{
    const char *label;
    Read read;
    // Pasted into the page as it stands, so a text value must bring its own quotes: "\"42\"" is a
    // string and "42" a number.
    const char *member; // JSON of the member "Field", or null for none
    bool unreadable;
    const char *thrown; // the exception text, or null for the value
    const char *value;  // the value as text
};

void PrintTo(const StrictCase &c, std::ostream *os) { *os << c.label; }

class VsqInterfaceStrict : public VsqInterface, public testing::WithParamInterface<StrictCase>
{
};

// Turns each result into text, so that numbers, strings and booleans can be compared with the same
// column of the table. An exception from the getter passes straight through to the test.
QString readAsText(CVSQInterface &vsq, Read read)
{
    QString etag;
    const QString key = QStringLiteral("Field");
    switch (read) {
    case Read::Integer: return QString::number(vsq.getInteger(NS_SETTINGS, key, &etag));
    case Read::String: return vsq.getString(NS_SETTINGS, key, &etag);
    case Read::Number: return QString::number(vsq.getNumber(NS_SETTINGS, key, &etag));
    case Read::Bool: return vsq.getBool(NS_SETTINGS, key, &etag) ? "true" : "false";
    }
    // Reached only for a value outside the enum; the four cases above return by themselves.
    return QString();
}

TEST_P(VsqInterfaceStrict, ThrowsForAbsentOrMistypedMembersOnly)
{
    const StrictCase &c = GetParam();
    // A case without a member uses the plain settings page, which is how a missing field is set
    // up.
    putPage(kSettings, c.member ? with(settingsPage(), std::string("{\"Field\": ") + c.member + "}") : settingsPage());
    // The page is written either way and then hidden behind a lasting 404, so an unreadable case
    // differs from a readable one only in the read.
    if (c.unreadable)
        fault("GET", "/redfish/v1/systems/1/dwozuv/settings", "404", "0");
    zuvtest::OutputCapture console(1);
    if (c.thrown) {
        try {
            readAsText(*m_vsq, c.read);
            // Without this a getter that quietly returned a default would pass the case.
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(c.thrown), e.what());
        }
    } else {
        EXPECT_EQ(QString(c.value), readAsText(*m_vsq, c.read));
    }
    console.finish();
}

// The getters do not convert between kinds: the integer 2 is a mismatch for getNumber, and 1 for
// getBool. An integer too large for 32 bits is cut down without an error: 4294967301 is 2^32 + 5
// and reads as 5. An unreadable page gives 0, an empty string or false and does not throw, so the
// value alone does not tell a failed read from a stored default.
INSTANTIATE_TEST_SUITE_P(
    Members, VsqInterfaceStrict,
    testing::Values(
        StrictCase{"integer", Read::Integer, "42", false, nullptr, "42"},
        StrictCase{"integer narrowed", Read::Integer, "4294967301", false, nullptr, "5"},
        StrictCase{"integer from text", Read::Integer, "\"42\"", false,
                   "Type mismatch when reading field Field from Qmx", nullptr},
        StrictCase{"integer absent", Read::Integer, nullptr, false, "Field Field is missing while reading from Qmx",
                   nullptr},
        StrictCase{"integer unreadable page", Read::Integer, "42", true, nullptr, "0"},
        StrictCase{"string", Read::String, "\"text\"", false, nullptr, "text"},
        StrictCase{"string from bool", Read::String, "true", false, "Type mismatch when reading field Field from Qmx",
                   nullptr},
        StrictCase{"string absent", Read::String, nullptr, false, "Field Field is missing while reading from Qmx",
                   nullptr},
        StrictCase{"string unreadable page", Read::String, "\"text\"", true, nullptr, ""},
        StrictCase{"number", Read::Number, "2.5", false, nullptr, "2.5"},
        StrictCase{"number from integer", Read::Number, "2", false, "Type mismatch when reading field Field from Qmx",
                   nullptr},
        StrictCase{"number unreadable page", Read::Number, "2.5", true, nullptr, "0"},
        StrictCase{"bool", Read::Bool, "true", false, nullptr, "true"},
        StrictCase{"bool from integer", Read::Bool, "1", false, "Type mismatch when reading field Field from Qmx",
                   nullptr},
        StrictCase{"bool absent", Read::Bool, nullptr, false, "Field Field is missing while reading from Qmx", nullptr},
        StrictCase{"bool unreadable page", Read::Bool, "true", true, nullptr, "false"}),
    [](const testing::TestParamInfo<StrictCase> &info) {
        // Parameter names in GoogleTest may hold only letters, digits and underscores, so "integer
        // absent" becomes "integer_absent". The cast is needed because isalnum is undefined for
        // negative char values.
        std::string name;
        for (const char *p = info.param.label; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// ---- Typed writes ----

TEST_F(VsqInterface, FieldWritesPatchOneMemberAndSkipUnchangedValues)
{
    putPage(kSettings, with(settingsPage(), R"({"OperationMode": "Online"})"));
    QString etag;
    EXPECT_EQ(0, m_vsq->setString(NS_SETTINGS, "OperationMode", "Online", &etag));
    // Returns 0 without creating the member, so a successful setBool with false does not mean that
    // the store now has the field.
    EXPECT_EQ(0, m_vsq->setBool(NS_SETTINGS, "NotThere", false, &etag)) << "absent reads as false";
    EXPECT_EQ(0u, requests("PATCH", kSettings));

    EXPECT_EQ(0, m_vsq->setString(NS_SETTINGS, "OperationMode", "Offline", &etag));
    EXPECT_EQ(0, m_vsq->setInteger(NS_SETTINGS, "WaitTimeInSeconds", 30, &etag));
    EXPECT_EQ(0, m_vsq->setBool(NS_SETTINGS, "IgnoreWarnings", true, &etag));
    HSharedPtr schedule(new CHIntent("Schedule"));
    schedule->setString("DateTime", "");
    EXPECT_EQ(0, m_vsq->setHIntent(NS_SETTINGS, "Schedule", schedule, &etag));
    // The second call passes the very same object and is sent all the same; only the plain values
    // are compared with the cache first.
    EXPECT_EQ(0, m_vsq->setHIntent(NS_SETTINGS, "Schedule", schedule, &etag)) << "objects are always written";
    std::vector<Json::Value> patches;
    for (const Json::Value &entry : requestLog()) {
        if (entry["method"].asString() == "PATCH")
            patches.push_back(entry["json"]);
    }
    // Three plain values and the schedule twice. Each patch holds just the member that changed,
    // which leaves the rest of the stored page alone.
    ASSERT_EQ(5u, patches.size());
    EXPECT_EQ(parseJson(R"({"OperationMode": "Offline"})"), patches[0]);
    EXPECT_EQ(parseJson(R"({"WaitTimeInSeconds": 30})"), patches[1]);
    EXPECT_EQ(parseJson(R"({"IgnoreWarnings": true})"), patches[2]);
    EXPECT_EQ(parseJson(R"({"Schedule": {"DateTime": ""}})"), patches[3]);
    const Json::Value stored = pageBody(kSettings);
    EXPECT_EQ("Offline", stored["OperationMode"].asString());
    EXPECT_EQ(30, stored["WaitTimeInSeconds"].asInt());
    EXPECT_EQ(QString("Offline"), m_vsq->copyCachedNamespace(NS_SETTINGS).getString("OperationMode"));
    // The first setter loads the page, and each of the five writes reads it again: 1 + 5 = 6. The
    // skipped writes cost no request.
    EXPECT_EQ(6u, requests("GET", kSettings)) << "one read, then one read-back per write";
}

// A member the store holds in another kind is replaced, not sent with its old value.
TEST_F(VsqInterface, FieldWriteReplacesAMemberOfAnotherKind)
{
    // Both members are stored as text, where the service writes a number and a boolean.
    putPage(kSettings, with(settingsPage(), R"({"WaitTimeInSeconds": "30", "IgnoreWarnings": "false"})"));
    QString etag;
    EXPECT_EQ(0, m_vsq->setInteger(NS_SETTINGS, "WaitTimeInSeconds", 45, &etag));
    EXPECT_EQ(0, m_vsq->setBool(NS_SETTINGS, "IgnoreWarnings", true, &etag));
    const Json::Value stored = pageBody(kSettings);
    // Compared as JSON values, so a "45" stored as text would not pass.
    EXPECT_EQ(Json::Value(45), stored["WaitTimeInSeconds"]);
    EXPECT_EQ(Json::Value(true), stored["IgnoreWarnings"]);
    // The strict getter throws on a mismatch, so this also shows that the cached member is now an
    // integer.
    EXPECT_EQ(45, m_vsq->getInteger(NS_SETTINGS, "WaitTimeInSeconds", &etag));
}

TEST_F(VsqInterface, RefusedWriteLeavesTheCacheSoTheSameWriteIsTriedAgain)
{
    putPage(kRoot, rootPage());
    QString etag;
    fault("PATCH", "/redfish/v1/systems/1/dwozuv", "400", "0");
    EXPECT_EQ(20, m_vsq->setString(NS_ZUV, "Mode", "AutoDeploy", &etag));
    // The cache still has the old Mode. Had it taken the refused value, the next identical write
    // would look unchanged and be skipped, and the store would never get it.
    EXPECT_EQ(parseJson(rootPage())["Mode"].asString(),
              m_vsq->copyCachedNamespace(NS_ZUV).getString("Mode").toStdString());
    EXPECT_EQ(20, m_vsq->setBool(NS_ZUV, "IsSelfUpdate", true, &etag));
    EXPECT_FALSE(m_vsq->copyCachedNamespace(NS_ZUV).getBool("IsSelfUpdate"));
    EXPECT_EQ(20, m_vsq->setString(NS_ZUV, "BrandNew", "x", &etag));
    EXPECT_FALSE(m_vsq->copyCachedNamespace(NS_ZUV).hasMember("BrandNew")) << "a new member goes again";

    ASSERT_TRUE(s_sim.ctl({"redfish-fault", "clear"}));
    // The refused attempts are in the log too and would spoil the count of the repeated write.
    clearRequestLog();
    EXPECT_EQ(0, m_vsq->setString(NS_ZUV, "Mode", "AutoDeploy", &etag));
    EXPECT_EQ(1u, requests("PATCH", kRoot)) << "the same write reaches the store";
    EXPECT_EQ("AutoDeploy", pageBody(kRoot)["Mode"].asString());
}

TEST_F(VsqInterface, WholePageWritesForInventoryAndTarvelTaskSettings)
{
    putPage(kInventory, R"({"Components": []})");
    tarvelPut("tasksettings", "{\"TaskSettings\": [" + kValidTask + "]}");
    putPage(kTaskSettings, R"({"TaskSettings": []})");
    QString etag;
    // The inventory is replaced as a whole with PUT, so the members already there have to be sent
    // along with the new one; the stored page shows that Components survived.
    EXPECT_EQ(0, m_vsq->setString(NS_SYSTEM_INVENTORY, "Status", "Done", &etag));
    EXPECT_EQ(1u, requests("PUT", kInventory));
    EXPECT_EQ(parseJson(R"({"Components": [], "Status": "Done"})"), pageBody(kInventory));

    // Tarvel's task list goes out as a PATCH, but with the full page in it: changing only Note
    // still sends the one task.
    EXPECT_EQ(0, m_vsq->setString(NS_KELB_TASK_SETTINGS, "Note", "n", &etag));
    ASSERT_EQ(1u, requests("PATCH", kKelbTaskSettings));
    for (const Json::Value &entry : requestLog()) {
        if (entry["method"].asString() == "PATCH") {
            EXPECT_EQ(1u, entry["json"]["TaskSettings"].size()) << "the whole page";
        }
    }

    clearRequestLog();
    // The same member name is written to the service's own list. The two lists have separate
    // caches, so neither Note overwrites the other.
    EXPECT_EQ(0, m_vsq->setString(NS_TASK_SETTINGS, "Note", "own", &etag));
    EXPECT_EQ(1u, requests("PATCH", kTaskSettings));
    EXPECT_EQ(0u, requests("PATCH", kKelbTaskSettings));
    EXPECT_EQ(QString("n"), m_vsq->copyCachedNamespace(NS_KELB_TASK_SETTINGS).getString("Note"));
    EXPECT_EQ(QString("own"), m_vsq->copyCachedNamespace(NS_TASK_SETTINGS).getString("Note"));

    clearRequestLog();
    // Neither the task queue nor a name without a cache can be written. Both calls return 0 all
    // the same, so that code is no proof of a write.
    EXPECT_EQ(0, m_vsq->setString(NS_UPDATE_TASK_QUEUE, "Members@odata.count", "9", &etag));
    EXPECT_EQ(0, m_vsq->setString("DeployResults", "Anything", "9", &etag));
    EXPECT_EQ(0u, requests("PATCH", "/redfish/v1/updateService/updatetaskqueue/") +
                      requests("PUT", "/redfish/v1/updateService/updatetaskqueue/"));
}

// A setter reads the page first. When that fails nothing is sent and the read's code comes back,
// here 71, which differs from the 20 of a refused write.
TEST_F(VsqInterface, WriteToAnUnreadablePageReturnsTheReadsCode)
{
    QString etag;
    EXPECT_EQ(71, m_vsq->setString(NS_SERVER_SETTINGS, "InstallType", "FirmwareOnly", &etag));
    EXPECT_EQ(0u, requests("PATCH", kBaseline));
}

// ---- Root and Settings facts ----

TEST_F(VsqInterface, LastOperationTimeIsUtcIso8601)
{
    putPage(kRoot, with(rootPage(), R"({"LastOperationTime": "2000-01-01T00:00:00Z"})"));
    QString etag;
    // The three refusals are spent within the first call, since the second one goes through
    // without the fault being cleared.
    fault("PATCH", "/redfish/v1/systems/1/dwozuv", "400", "3");
    EXPECT_EQ(20, m_vsq->setLastOperationTime(&etag));
    EXPECT_TRUE(hasLine(m_log.lines(), "WARN Setting Last Operation Time is failed"));

    // The stored time has whole seconds only. A start at 12:00:00.700 could be stored as 12:00:00,
    // which is earlier, so one second is taken off before the comparison.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    EXPECT_EQ(0, m_vsq->setLastOperationTime(&etag));
    const std::string stored = pageBody(kRoot)["LastOperationTime"].asString();
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")
                    .match(QString::fromStdString(stored))
                    .hasMatch())
        << stored;
    EXPECT_LE(before, QDateTime::fromString(QString::fromStdString(stored), Qt::ISODate));
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Last Operation Time is set to " + stored));
}

TEST_F(VsqInterface, OperationModeAndProviderType)
{
    putPage(kSettings, with(settingsPage(), R"({"OperationMode": "Offline"})"));
    // The page is stored with the service's own type text. On the newer server the processor
    // answers with its own type instead, and on the older one the text comes back as written.
    putPage(kRoot, with(rootPage(), R"({"Type": "DwoZuv.2.7.2"})"));
    QString mode, type, etag;
    EXPECT_EQ(0, m_vsq->getOperationMode(&mode));
    EXPECT_EQ(QString("Offline"), mode);
    EXPECT_EQ(0, m_vsq->getProviderType(&type, &etag));
    EXPECT_EQ(QString("#ZUV.v2_7_2"), type) << "the type the processor gives the registered page";

    makeInterface(false);
    EXPECT_EQ(0, m_vsq->getProviderType(&type, &etag));
    EXPECT_EQ(QString("DwoZuv.2.7.2"), type);

    // The interface made just above has not read Settings yet, so the 404 is not hidden by a
    // cached page.
    fault("GET", "/redfish/v1/systems/1/dwozuv/settings", "404", "0");
    // The output must be emptied on failure; otherwise a caller that ignores the code would go on
    // with the old mode.
    mode = "stale";
    zuvtest::OutputCapture console(1);
    EXPECT_EQ(1, m_vsq->getOperationMode(&mode));
    console.finish();
    EXPECT_EQ(QString(), mode);
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO operationMode is empty"));
}

// ---- The processor's clock ----

TEST_F(VsqInterface, ClockIsTriedThreeTimesTenSecondsApart)
{
    ASSERT_TRUE(s_sim.ctl({"redfish-clock", "text", "2026-12-27T01:02:03Z"}));
    // The adapter makes three attempts at a 404; the interface's first try fails.
    ASSERT_TRUE(s_sim.ctl({"redfish-clock", "fail", "404", "3"}));
    QString etag;
    // The first try uses up the three faults and fails, and the second succeeds after a single
    // wait.
    EXPECT_EQ(QString("2026-12-27T01:02:03Z"), m_vsq->getQmxDateTime(&etag));
    EXPECT_EQ(std::vector<int>{10000}, g_waits);
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Try # 1 was unsuccessful to get the current Qmx DateTime, will retry "
                                       "after 10 seconds again."));
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Successfully retrieved the Qmx DateTime, Current Qmx DateTime = "
                                       "2026-12-27T01:02:03Z."));

    g_waits.clear();
    m_log.clear();
    // With a count of "0" the clock does not recover, so all three tries fail and the result is an
    // empty string.
    ASSERT_TRUE(s_sim.ctl({"redfish-clock", "fail", "404", "0"}));
    EXPECT_EQ(QString(), m_vsq->getQmxDateTime(&etag));
    // Three tries have two pauses between them; after the last one the interface gives up at once
    // instead of waiting again.
    EXPECT_EQ((std::vector<int>{10000, 10000}), g_waits) << "twenty seconds in all";
    const std::vector<std::string> lines = m_log.lines();
    EXPECT_TRUE(hasLine(lines, "INFO Try # 2 was unsuccessful to get the current Qmx DateTime, will retry after 10 "
                               "seconds again."));
    // This entry is long enough to be broken in the log file, so the exact comparison used for the
    // shorter lines would miss it.
    EXPECT_TRUE(hasWrappedLine(lines, "ERROR Try # 3 was unsuccessful to get the current Qmx DateTime, unable get "
                                      "the current Qmx DateTime after 3 attempts."));
}

} // namespace
