// labels: sim
// The simulated processor's store, driven the way the agent drives it: the
// host library's Redfish client over the local transport (the host channel),
// bound without a session as in the Production security state. Providers and
// their branches, the types of their pages, pages with ETags, compressed
// uploads, both path sets, the manager's clock and virtual media, the update
// task queue, faults, sessions and the request log read with jq.
#include "dwosrv/firmware.h"
#include "dwosrv/kvar.h"
#include "dwosrv/kvarchannel.h"
#include "dwosrv/kvarsecurity.h"
#include "dwosrv/redfishclient.h"
#include "dwosrv/repository.h"

#include "support/qmxsim.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <json/json.h>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

// Sends requests with the agent's own Redfish client over the simulator's host channel and checks
// the answers, using control commands to plant state, cause faults and read what was recorded. One
// simulator process is shared by the tests of the fixture and of those derived from it, so SetUp()
// resets the store and sets the security state before each. call() turns a client response into an
// Answer, and write() does the same with the provider id added. Provider pages exist just below a
// registered branch, so tests of them call registerProvider() first.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::QmxSim;

constexpr char kProviderId[] = "ZUV-PROVIDER";
// The first resource of the registration and the page most tests write. Letter case and the final
// "/" do not matter when a request names it.
constexpr char kRoot[] = "/redfish/v1/systems/1/dwozuv/";
// Lies below the second registered resource, so it can be written once the provider is registered,
// but gives 404 until then and until its first write.
constexpr char kBaseline[] = "/redfish/v1/systems/1/dwoserversettings/firmwaredriverbaselinesettings/";
// Each href opens a branch: the page itself and the paths below it become writable with the
// registration.
constexpr char kDescription[] = R"({"Name": "ZUV", "Resources": [
    {"href": "/redfish/v1/systems/1/dwozuv/", "Type": "DwoZuv.v2_7_2"},
    {"href": "/redfish/v1/systems/1/dwoserversettings/", "Type": "DwoServerSettings.v1_0_0"}]})";

struct Answer
{
    int result = 0; // the client's: 0, or -12 for a status outside 200-299
    int status = 0;
    std::string body;
    std::string etag;
    std::string location;
    // The body parsed as JSON, and null for an empty body, so looking up a member in it gives null
    // and not an error.
    Json::Value json;
};

// Takes the length from the string and not from a terminator, so downloaded file contents with
// zero bytes in them survive.
std::string str(const dwosrv::String &text)
{
    return std::string(text.CStr(), text.Length());
}

// Parse errors are not reported. A text that is no JSON shows up in the caller's comparison, since
// JsonCpp turns a null value into "", 0 or false.
Json::Value parse(const std::string &text)
{
    Json::Value value;
    std::istringstream in(text);
    Json::CharReaderBuilder builder;
    std::string why;
    Json::parseFromStream(builder, in, &value, &why);
    return value;
}

// An empty indentation makes JsonCpp write the value on one line.
std::string compact(const Json::Value &value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// Runs a shell command line; its standard output.
std::string shell(const std::string &command)
{
    // A failed start gives an empty text and the exit status is dropped, so a broken command shows
    // up as a mismatch with the expected output.
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    // fread() may return less than a full buffer, so n bytes are added per round until it returns
    // 0.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

class RedfishStore : public testing::Test
{
protected:
    void SetUp() override
    {
        // The simulator is static: the first test starts it and the later ones find it running.
        if (!m_sim.running()) {
            ASSERT_EQ(m_sim.start(), "") << QmxSim::output();
        }
        ASSERT_TRUE(m_sim.ctl({"redfish-reset"}));
        // State 3 is Production, in which the channel needs no session. It is set for each test
        // because one of them leaves the shared simulator in state 6.
        ASSERT_TRUE(m_sim.ctl({"set", "security", "3"}));
        ASSERT_TRUE(m_sim.ctl({"redfish-user", "admin", "pw"}));
        KvarInitialize(nullptr);
        // The store is under test here, not the channel's protection.
        KvarDisableSecurity();
        // The result is read from LastStatus(), so it must be checked before the client is bound
        // to the channel.
        m_holder.Open(0);
        ASSERT_EQ(m_holder.LastStatus(), 0);
        m_client = std::make_unique<redfish::Client>();
        // The client is given the address of m_holder, which therefore has to stay open as long as
        // the client is in use.
        ASSERT_EQ(0, m_client->UseLocalServer(&m_holder));
    }

    // Undoes SetUp() in reverse: the client goes before the channel it is bound to, and the
    // channel before the library. The restart test also calls this by hand in the middle of its
    // run.
    void TearDown() override
    {
        m_client.reset();
        m_holder.Close();
        KvarTerminate();
        // Turns the protection on again, so that the setting made in SetUp() does not outlast the
        // test.
        KvarEnableSecurity();
    }

    Answer call(const std::string &method, const std::string &path, const std::string &body = "",
                std::vector<std::pair<std::string, std::string>> headers = {})
    {
        dwosrv::HttpHeaders extra;
        for (const auto &h : headers)
            extra.Add(h.first.c_str(), h.second.c_str());
        dwosrv::HttpResponse response;
        Answer a;
        // An empty body is passed as a null pointer with size 0. Otherwise pointer and size are
        // passed together, so a gzip body with zero bytes in it is sent whole.
        a.result = m_client->Request(method.c_str(), path.c_str(), &extra, body.empty() ? nullptr : body.data(),
                                     body.size(), &response);
        a.status = response.statusCode;
        a.body = str(response.body);
        a.etag = str(response.headers.Get("ETag"));
        a.location = str(response.headers.Get("Location"));
        // Done for each answer, also for those that hold no JSON, such as a downloaded file or an
        // injected "<html>" text; tests of these look at body instead.
        a.json = parse(a.body);
        return a;
    }

    // A write as the agent makes it: with its provider id.
    Answer write(const std::string &method, const std::string &path, const std::string &body,
                 std::vector<std::pair<std::string, std::string>> headers = {})
    {
        // headers is a copy, so a caller can use the same list for several writes without
        // gathering provider ids in it.
        headers.emplace_back("X-KRTL-VSQ-PROVIDER-ID", kProviderId);
        return call(method, path, body, headers);
    }

    // Registers the provider; its member's link.
    std::string registerProvider(const std::string &collection = "/redfish/v1/Providers/",
                                 const std::string &description = kDescription)
    {
        // Expects 201, which just a new registration gives. A test that registers the same
        // resources again posts with write() itself and expects 200.
        const Answer a = write("POST", collection, description);
        EXPECT_EQ(201, a.status) << a.body;
        return a.location;
    }

    std::string ctlOut(const std::vector<std::string> &args) { return m_sim.ctlOut(args); }

    // Shared by this fixture and the parameterised ones derived from it. A setting that SetUp()
    // does not renew may still be in force in the next test.
    static QmxSim m_sim;
    // Declared before m_client, so that it is also destroyed after it should TearDown() not have
    // run.
    dwosrv::KvarChannel m_holder;
    std::unique_ptr<redfish::Client> m_client;
    zuvtest::TempDir m_files;
};

QmxSim RedfishStore::m_sim;

TEST_F(RedfishStore, ProviderBranchPagesWithETagsUntilTheProviderIsDeleted)
{
    EXPECT_EQ(404, call("GET", kRoot).status) << "no branch before the registration";
    const std::string member = registerProvider();
    // Numbering starts at 1 after the reset, and later tests rely on this link as well.
    ASSERT_EQ("/redfish/v1/Providers/1/", member);
    // The walk that finds the provider entry: Members, then each member's Resources.
    const Answer providers = call("GET", "/redfish/v1/Providers/");
    ASSERT_EQ(1u, providers.json["Members"].size());
    const Answer entry = call("GET", providers.json["Members"][0]["@odata.id"].asString());
    EXPECT_EQ("/redfish/v1/systems/1/dwozuv/", entry.json["Resources"][0]["href"].asString());
    EXPECT_EQ("DwoZuv.v2_7_2", entry.json["Resources"][0]["Type"].asString());

    const Answer unwritten = call("GET", kRoot);
    // The client counts 204 as success, so result alone cannot tell an unwritten page from a
    // written one.
    EXPECT_EQ(0, unwritten.result);
    EXPECT_EQ(204, unwritten.status) << "a registered page never written has no content";
    EXPECT_EQ(404, call("GET", std::string(kRoot) + "Settings/").status) << "below the branch, unwritten";
    EXPECT_EQ(404, call("GET", kBaseline).status) << "Tarvel's page is absent until Tarvel writes it";

    const Answer put = write("PUT", kRoot, R"({"PollingIntervalInMinutes": 30, "Schedule": {"Type": "Daily", "Hour": 1}})");
    ASSERT_EQ(200, put.status) << put.body;
    EXPECT_EQ(30, put.json["PollingIntervalInMinutes"].asInt());
    // Tags are weak ones of the form W/"..." unless another form is set with redfish-etag.
    EXPECT_EQ(0u, put.etag.find("W/\""));
    // The array is valid JSON; it is refused for not being an object, and the tag from the PUT
    // stays current for the PATCH below.
    EXPECT_EQ(400, write("PUT", kRoot, "[1, 2]").status) << "a page is a JSON object";
    // Names the page in another letter case and without the final "/", with the tag the PUT gave,
    // so both must lead to the same stored page.
    const Answer patched = write("PATCH", "/REDFISH/V1/Systems/1/DwoZuv", R"({"Schedule": {"Hour": null}, "Mode": "Stage"})",
                                 {{"If-Match", put.etag}});
    ASSERT_EQ(200, patched.status) << patched.body;
    EXPECT_NE(put.etag, patched.etag);
    EXPECT_EQ("Daily", patched.json["Schedule"]["Type"].asString()) << "objects merge";
    // A null in a PATCH is stored as the member's value. It does not remove the member, as a JSON
    // merge patch would.
    EXPECT_TRUE(patched.json["Schedule"].isMember("Hour") && patched.json["Schedule"]["Hour"].isNull());
    // Sends the tag from before the successful PATCH. The client reports -12 and the status still
    // says why: 412.
    const Answer stale = write("PATCH", kRoot, R"({"Mode": "Deploy"})", {{"If-Match", put.etag}});
    EXPECT_EQ(-12, stale.result);
    EXPECT_EQ(412, stale.status);
    EXPECT_EQ("Stage", call("GET", kRoot).json["Mode"].asString()) << "the refused PATCH changed nothing";
    // A refused write must not change the tag either, or the agent's next conditional write would
    // fail for no reason.
    EXPECT_EQ(patched.etag, call("GET", kRoot).etag);

    // Puts a second page below the root page, so that the DELETE can be seen to take the whole
    // branch and not just the registered resource.
    EXPECT_EQ(200, write("PUT", std::string(kRoot) + "Settings/", R"({"OperationMode": "Online"})").status);
    EXPECT_EQ(204, write("DELETE", member, "").status);
    for (const std::string &path : {std::string(kRoot), std::string(kRoot) + "Settings/"})
        EXPECT_EQ(404, call("GET", path).status) << path;
    EXPECT_EQ(404, write("PUT", kRoot, "{}").status) << "no branch to write into";
    EXPECT_EQ(0u, call("GET", "/redfish/v1/Providers/").json["Members@odata.count"].asUInt());
}

TEST_F(RedfishStore, RegisteringTheSameResourcesAgainKeepsOneMemberAndItsPages)
{
    const std::string member = registerProvider();
    ASSERT_EQ(200, write("PUT", kRoot, R"({"Mode": "Stage"})").status);
    // The same resources are recognised, so the answer is 200 with the old member's link, the
    // count stays 1 and the page keeps its Mode.
    const Answer again = write("POST", "/redfish/v1/Providers/", kDescription);
    EXPECT_EQ(200, again.status) << "a registration taken over, not a new one";
    EXPECT_EQ(member, again.location);
    EXPECT_EQ(1u, call("GET", "/redfish/v1/Providers/").json["Members@odata.count"].asUInt());
    EXPECT_EQ("Stage", call("GET", kRoot).json["Mode"].asString());
    EXPECT_EQ(400, write("POST", "/redfish/v1/Providers/", R"({"Name": "no resources"})").status);
    // An href has to be an absolute path; one that does not begin with "/" refuses the whole
    // registration.
    EXPECT_EQ(400, write("POST", "/redfish/v1/Providers/", R"({"Resources": [{"href": "relative/path"}]})").status);
}

// The agent's provider description as it ships, with the root resource's
// "Type" member replaced by typeMember ("" leaves it out).
std::string shippedDescription(const std::string &typeMember = R"("ZUV.v2_7_2.ZUV")")
{
    Json::Value description = parse(zuvtest::readFile(zuvtest::sourceDir() + "/data/ZUVProvider_Vyr10.json"));
    // A reference into description, so the changes below end up in the text that is returned.
    Json::Value &root = description["Resources"][0];
    root.removeMember("Type");
    // typeMember is a bare JSON value, such as 7 or a quoted text. It is wrapped as "[7]", parsed
    // as an array and taken out again as element 0.
    if (!typeMember.empty())
        root["Type"] = parse("[" + typeMember + "]")[0];
    return compact(description);
}

// What a client's write of a provider's page leaves as its "@odata.type".
struct TypeCase
{
    const char *name;
    const char *typeMember; // the root resource's registered "Type" (JSON), "" for none
    const char *planted;    // the page the processor itself holds first (JSON), "" for none
    // PUT or PATCH; either one must give 200, even on a page that was not written before.
    const char *method;
    const char *below;      // path below the root resource
    const char *body;
    const char *expected;   // "" for no "@odata.type"
};

void PrintTo(const TypeCase &c, std::ostream *os) { *os << c.name; }

class RedfishStoreType : public RedfishStore, public testing::WithParamInterface<TypeCase>
{
};

TEST_P(RedfishStoreType, ClientWritesGetTheRegisteredType)
{
    const TypeCase &c = GetParam();
    registerProvider("/redfish/v1/Providers/", shippedDescription(c.typeMember));
    const std::string path = std::string(kRoot) + c.below;
    // Planted through the control command, because a client's write would already be given the
    // registered type. The seed file maps a path to its page.
    if (*c.planted) {
        Json::Value seed;
        seed[path] = parse(c.planted);
        zuvtest::writeFile(m_files.file("seed.json"), compact(seed));
        ASSERT_TRUE(m_sim.ctl({"redfish-seed", m_files.file("seed.json")}));
    }
    const Answer written = write(c.method, path, c.body);
    ASSERT_EQ(200, written.status) << written.body;
    const Answer read = call("GET", path);
    // Checks the write's own answer as well as a later read, so the type must be in what is stored
    // and not just in one of the two.
    for (const Json::Value &page : {written.json, read.json}) {
        if (*c.expected)
            EXPECT_EQ(c.expected, page["@odata.type"].asString()) << page;
        else
            EXPECT_FALSE(page.isMember("@odata.type")) << page;
    }
    // Equal tags show that reading the page does not alter it, for instance by adding the type at
    // that point.
    EXPECT_EQ(written.etag, read.etag);
}

// The quotes belong to the value, since it is inserted as JSON. On the page the same type appears
// with a "#" in front: "#ZUV.v2_7_2.ZUV".
constexpr char kZuvType[] = R"("ZUV.v2_7_2.ZUV")";
// Its type differs from the registered one in name and version, so a row can tell which of the two
// won.
constexpr char kOlderPage[] = R"({"@odata.type": "#DwoZuv.2_6_0.DwoZuv", "Mode": "Stage"})";

// On the resource itself a type already held by the page wins, then the registered one; what the
// client sends as "@odata.type" is overridden, so "#ZUV.v9_0_0.ZUV" becomes "#ZUV.v2_7_2.ZUV".
// Below the resource the client's own value stays, or none. A registered type that is absent, a
// number or empty adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Pages, RedfishStoreType,
    testing::Values(
        TypeCase{"PutWithout", kZuvType, "", "PUT", "", R"({"Mode": "Stage"})", "#ZUV.v2_7_2.ZUV"},
        TypeCase{"PatchOfUnwrittenPage", kZuvType, "", "PATCH", "", R"({"Mode": "Stage"})", "#ZUV.v2_7_2.ZUV"},
        TypeCase{"PutWithItsOwn", kZuvType, "", "PUT", "", R"({"@odata.type": "#ZUV.v9_0_0.ZUV"})", "#ZUV.v2_7_2.ZUV"},
        TypeCase{"PatchWithItsOwn", kZuvType, "", "PATCH", "", R"({"@odata.type": "#ZUV.v9_0_0.ZUV"})",
                 "#ZUV.v2_7_2.ZUV"},
        TypeCase{"PatchOfNull", kZuvType, "", "PATCH", "", R"({"@odata.type": null})", "#ZUV.v2_7_2.ZUV"},
        // Pages below a resource are the client's own.
        TypeCase{"PageBelow", kZuvType, "", "PUT", "Settings/", R"({"OperationMode": "Online"})", ""},
        TypeCase{"PageBelowWithItsOwn", kZuvType, "", "PUT", "Settings/", R"({"@odata.type": "#Settings.v1_0_0"})",
                 "#Settings.v1_0_0"},
        // A page the processor holds with a type (an older release's) keeps it.
        TypeCase{"PlantedTypePatched", kZuvType, kOlderPage, "PATCH", "", R"({"Mode": "Deploy"})",
                 "#DwoZuv.2_6_0.DwoZuv"},
        TypeCase{"PlantedTypePut", kZuvType, kOlderPage, "PUT", "", R"({"@odata.type": "#ZUV.v2_7_2.ZUV"})",
                 "#DwoZuv.2_6_0.DwoZuv"},
        TypeCase{"PlantedWithoutType", kZuvType, R"({"Mode": "Stage"})", "PATCH", "", R"({"Mode": "Deploy"})",
                 "#ZUV.v2_7_2.ZUV"},
        TypeCase{"RegisteredWithoutType", "", "", "PUT", "", R"({"Mode": "Stage"})", ""},
        TypeCase{"RegisteredTypeNotAText", "7", "", "PUT", "", R"({"Mode": "Stage"})", ""},
        TypeCase{"RegisteredTypeEmpty", R"("")", "", "PUT", "", R"({"Mode": "Stage"})", ""}),
    [](const testing::TestParamInfo<TypeCase> &info) { return std::string(info.param.name); });

// A type lasts as long as its registration; the processor's own writes
// (ctl seed and patch) store pages as they are given.
TEST_F(RedfishStore, RegisteredTypesFollowTheRegistration)
{
    const std::string member = registerProvider("/redfish/v1/Providers/", shippedDescription());
    ASSERT_EQ(200, write("PUT", kRoot, R"({"Mode": "Stage"})").status);
    const Answer patched = write("PATCH", kRoot, R"({"Mode": "Deploy"})");
    EXPECT_EQ("#ZUV.v2_7_2.ZUV", patched.json["@odata.type"].asString()) << "a PATCH keeps it";
    EXPECT_EQ("Deploy", patched.json["Mode"].asString());
    const std::string settings = "/redfish/v1/systems/1/dwoserversettings/";
    // Even an empty object gets a type, here that of the second registered resource.
    ASSERT_EQ(200, write("PUT", settings, "{}").status);
    EXPECT_EQ("#DwoServerSettings.v1_0_0.DwoServerSettings", call("GET", settings).json["@odata.type"].asString());

    // Registered again with another type: the kept page shows it.
    const Answer again = write("POST", "/redfish/v1/Providers/", shippedDescription(R"("ZUV.v2_8_0.ZUV")"));
    ASSERT_EQ(200, again.status) << again.body;
    const Answer retyped = call("GET", kRoot);
    EXPECT_EQ("#ZUV.v2_8_0.ZUV", retyped.json["@odata.type"].asString());
    EXPECT_EQ("Deploy", retyped.json["Mode"].asString());
    // The type is part of the page, so changing it must change the tag, although no client wrote
    // to the page.
    EXPECT_NE(patched.etag, retyped.etag);

    // Deleted and registered anew: the new type, never the old one.
    ASSERT_EQ(204, write("DELETE", member, "").status);
    registerProvider("/redfish/v1/Providers/", shippedDescription(R"("ZUV.v3_0_0.ZUV")"));
    // The old page went with the registration. If its type had survived, it would win over the new
    // one, as a held type does.
    EXPECT_EQ("#ZUV.v3_0_0.ZUV", write("PUT", kRoot, "{}").json["@odata.type"].asString());

    // The processor's own writes stay as given.
    zuvtest::writeFile(m_files.file("seed.json"),
                       R"({"/redfish/v1/systems/1/dwozuv/": {"Mode": "Stage"}})");
    // Replaces the page written above, type included. The registration is still there but does not
    // touch a seeded page.
    ASSERT_TRUE(m_sim.ctl({"redfish-seed", m_files.file("seed.json")}));
    EXPECT_FALSE(call("GET", kRoot).json.isMember("@odata.type")) << "a seeded page as it is";
    ASSERT_TRUE(m_sim.ctl({"redfish-patch", kRoot, R"({"@odata.type": "#DwoZuv.2_6_0.DwoZuv"})"}));
    EXPECT_EQ("#DwoZuv.2_6_0.DwoZuv", call("GET", kRoot).json["@odata.type"].asString());

    // A processor reset forgets the registration with its types.
    ASSERT_TRUE(m_sim.ctl({"redfish-processor-reset"}));
    // Needed before the PUT, since the reset also removed the branch and a write without one gives
    // 404. Registered without a type, so a remembered old one would show.
    registerProvider("/redfish/v1/Providers/", shippedDescription(""));
    EXPECT_FALSE(write("PUT", kRoot, "{}").json.isMember("@odata.type"));
}

TEST_F(RedfishStore, TarvelWritesItsPagesWithItsOwnProviderId)
{
    registerProvider();
    EXPECT_NE(std::string::npos, ctlOut({"redfish-tarvel", "get", "baseline"}).find("404"));
    // The control command prints the status and then the tag, so a good write begins with 200 W/".
    const std::string put = ctlOut({"redfish-tarvel", "put", "baseline", R"({"InstallState": {"State": "Pending"}})"});
    EXPECT_EQ(0u, put.find("200 W/\"")) << put;
    // Adds a second member by PATCH; the page must then hold both this one and InstallState from
    // the PUT.
    ctlOut({"redfish-tarvel", "patch", "baseline", R"({"BaselineUri": "http://depot/vrk.iso"})"});
    const Answer page = call("GET", kBaseline);
    EXPECT_EQ("Pending", page.json["InstallState"]["State"].asString());
    EXPECT_EQ("http://depot/vrk.iso", page.json["BaselineUri"].asString());
    const std::string log = ctlOut({"redfish-log"});
    // The log keeps headers as pairs of name and value, which shows that these writes carried an
    // id other than the one write() sends.
    EXPECT_NE(std::string::npos, log.find("[\"X-KRTL-VSQ-PROVIDER-ID\",\"TARVEL-PROVIDER\"]")) << log;
    EXPECT_NE(std::string::npos, ctlOut({"redfish-tarvel", "delete", "baseline"}).find("204"));
    EXPECT_EQ(404, call("GET", kBaseline).status);
}

TEST_F(RedfishStore, LegacyPathSetListsMembersAsLinksAndShareTheResources)
{
    // Legacy hrefs have no final "/", and their types are written with dots and without the "v".
    const std::string legacy = R"({"Name": "ZUV", "Resources": [
        {"href": "/rest/v1/systems/1/dwozuv", "Type": "DwoZuv.2.7.2"},
        {"href": "/rest/v1/systems/1/dwoserversettings", "Type": "DwoServerSettings.1.0.0"}]})";
    // The link comes back in the path set the request used, here /rest/v1 without a final "/".
    EXPECT_EQ("/rest/v1/Providers/1", registerProvider("/rest/v1/Providers", legacy));
    // The legacy walk: links.Member[].href, then the member's Resources.
    const Answer collection = call("GET", "/rest/v1/Providers");
    ASSERT_EQ(200, collection.status);
    // The legacy form has its list under links.Member, so the newer Members must be absent.
    EXPECT_FALSE(collection.json.isMember("Members"));
    ASSERT_EQ(1u, collection.json["links"]["Member"].size()) << collection.body;
    const std::string href = collection.json["links"]["Member"][0]["href"].asString();
    EXPECT_EQ("/rest/v1/Providers/1", href);
    EXPECT_EQ("/rest/v1/systems/1/dwozuv", call("GET", href).json["Resources"][0]["href"].asString());
    EXPECT_EQ(204, call("GET", "/rest/v1/systems/1/dwozuv").status);
    ASSERT_EQ(200, write("PUT", "/rest/v1/systems/1/dwozuv/Settings", R"({"OperationMode": "Offline"})").status);
    // Both names reach one resource, in any letter case, with or without the "/".
    EXPECT_EQ("Offline", call("GET", "/redfish/v1/Systems/1/DWOZUV/settings/").json["OperationMode"].asString());
    // The self link follows the legacy form: it has no final "/", even though the request had one.
    EXPECT_EQ("/rest/v1/systems/1/dwozuv/Settings",
              call("GET", "/rest/v1/systems/1/dwozuv/Settings/").json["links"]["self"]["href"].asString());
    const Answer managers = call("GET", "/rest/v1/Managers");
    EXPECT_EQ("/rest/v1/Managers/1", managers.json["links"]["Member"][0]["href"].asString());
    EXPECT_EQ(1, managers.json["Total"].asInt());
}

TEST_F(RedfishStore, ProvidersAndPagesSurviveARestartButNotAProcessorReset)
{
    registerProvider();
    ASSERT_EQ(200, write("PUT", kRoot, R"({"Mode": "Stage"})").status);
    const std::string etag = call("GET", kRoot).etag;
    // The client and the channel are closed before the simulator they talk to is stopped. What
    // follows repeats SetUp() without the store reset, which would wipe the pages this test looks
    // for.
    TearDown();
    m_sim.stop();
    ASSERT_EQ(m_sim.start(), "") << QmxSim::output();
    KvarInitialize(nullptr);
    KvarDisableSecurity();
    // The channel has to be open again at the end of the test as well, because GoogleTest calls
    // TearDown() a second time.
    m_holder.Open(0);
    m_client = std::make_unique<redfish::Client>();
    ASSERT_EQ(0, m_client->UseLocalServer(&m_holder));
    const Answer kept = call("GET", kRoot);
    EXPECT_EQ("Stage", kept.json["Mode"].asString());
    // The tag survives too, so a conditional write prepared before the restart would still match.
    EXPECT_EQ(etag, kept.etag);

    ASSERT_TRUE(m_sim.ctl({"redfish-processor-reset"}));
    EXPECT_EQ(404, call("GET", kRoot).status);
    EXPECT_EQ(0u, call("GET", "/redfish/v1/Providers/").json["Members@odata.count"].asUInt());
    // The control command confirms from the simulator's side that no registration is left.
    EXPECT_EQ("{}\n", ctlOut({"redfish-providers", "list"}));
}

TEST_F(RedfishStore, CompressedUploadsAreKeptDecompressed)
{
    const std::string registry = "/redfish/v1/registrystore/registries/en/zuvreg.v2_7_2.zuvreg/";
    zuvtest::writeFile(m_files.file("registry.json"), R"({"Id": "zuvreg.2.7.2", "Messages": {"Staged": {"Message": "Staged"}}})");
    ASSERT_EQ(0, std::system(("gzip -9 -c " + m_files.file("registry.json") + " > " + m_files.file("registry.gz")).c_str()));
    // Holds binary data. It passes through std::string and a size, so zero bytes in it do no harm.
    const std::string compressed = zuvtest::readFile(m_files.file("registry.gz"));
    const std::vector<std::pair<std::string, std::string>> gzip = {{"Content-Encoding", "gzip"},
                                                                   {"Content-Type", "application/json"}};
    const Answer put = write("PUT", registry, compressed, gzip);
    ASSERT_EQ(200, put.status) << put.body;
    // This command shows how a page arrived next to what was stored: the encoding, the size as
    // received, which is the compressed one, and the body after decompression.
    const Json::Value page = parse(ctlOut({"redfish-page", registry}));
    EXPECT_EQ("gzip", page["encoding"].asString());
    EXPECT_EQ(compressed.size(), page["receivedBytes"].asUInt64());
    EXPECT_EQ("Staged", page["body"]["Messages"]["Staged"]["Message"].asString());
    EXPECT_EQ("zuvreg.2.7.2", call("GET", registry).json["Id"].asString());

    // A gzip stream ends with eight bytes of checksum and length. Cutting nine takes these and the
    // last byte of the compressed data, so the stream is incomplete in both parts.
    EXPECT_EQ(400, write("PUT", registry, compressed.substr(0, compressed.size() - 9), gzip).status)
        << "a cut gzip stream";
    EXPECT_EQ(400, write("PUT", registry, "not gzip at all", gzip).status);
    // The bytes are the valid gzip ones, so the refusal comes from the named encoding alone: 415,
    // where a bad gzip body gives 400.
    const Answer other = write("PUT", registry, compressed, {{"Content-Encoding", "br"}});
    EXPECT_EQ(415, other.status);
    EXPECT_EQ("Base.1.0.UnsupportedMediaType", other.json["error"]["@Message.ExtendedInfo"][0]["MessageId"].asString());
    EXPECT_EQ("Staged", call("GET", registry).json["Messages"]["Staged"]["Message"].asString()) << "refusals changed nothing";
}

TEST_F(RedfishStore, WritesWithoutTheProviderIdAreRefusedWhenTheProcessorSaysSo)
{
    registerProvider();
    // Uses call() and not write(), so no provider id is sent.
    EXPECT_EQ(200, call("PUT", kRoot, "{}").status) << "not enforced by default";
    ASSERT_TRUE(m_sim.ctl({"redfish-providers", "require-id", "on"}));
    // The same kind of write as the last one in this test but for the missing id, which makes the
    // id the cause of the 403.
    const Answer refused = call("PATCH", kRoot, R"({"Mode": "Stage"})");
    EXPECT_EQ(403, refused.status);
    EXPECT_EQ("Base.1.0.InsufficientPrivilege", refused.json["error"]["code"].asString());
    EXPECT_FALSE(refused.json["error"]["message"].asString().empty());
    EXPECT_EQ(200, call("GET", kRoot).status) << "reads need no provider id";
    EXPECT_EQ(200, write("PATCH", kRoot, R"({"Mode": "Stage"})").status);
}

TEST_F(RedfishStore, TaskQueueExpandsAndRecordsItemPatchesInOrder)
{
    // Control arguments are single lines.
    ASSERT_TRUE(m_sim.ctl({"redfish-task", "add",
                           R"({"Name": "NIC firmware", "Command": "ApplyUpdate", "UpdatableBy": ["RuntimeAgent"], )"
                           R"("Component": "/redfish/v1/UpdateService/ComponentRepository/1/", )"
                           R"("StartAfter": "2024-05-01T10:00:00Z", "Expire": "2030-01-01T00:00:00Z"})"}));
    // Names its State, unlike the first item, which must get "Pending" by default.
    ASSERT_TRUE(m_sim.ctl({"redfish-task", "add",
                           R"({"Name": "Reset", "Command": "ResetServer", "UpdatableBy": ["Bmc"], "State": "InProgress"})"}));
    const Answer queue = call("GET", "/redfish/v1/updateService/updatetaskqueue/");
    ASSERT_EQ(200, queue.status);
    EXPECT_EQ(2, queue.json["Members@odata.count"].asInt());
    // An entry with a single member holds nothing but its link.
    EXPECT_EQ(1u, queue.json["Members"][0].size()) << "links only without $expand";
    const Answer expanded = call("GET", "/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=.");
    ASSERT_EQ(2u, expanded.json["Members"].size()) << expanded.body;
    // A reference into expanded, which must therefore outlive its use further down.
    const Json::Value &first = expanded.json["Members"][0];
    EXPECT_EQ("Pending", first["State"].asString());
    EXPECT_EQ("ApplyUpdate", first["Command"].asString());
    EXPECT_EQ("RuntimeAgent", first["UpdatableBy"][0].asString());
    EXPECT_EQ("2030-01-01T00:00:00Z", first["Expire"].asString());
    EXPECT_FALSE(first["CurrentTime"].asString().empty());
    EXPECT_EQ("InProgress", expanded.json["Members"][1]["State"].asString());

    // The link is taken from the expanded entry, the way the agent would find the item it reports
    // on.
    const std::string item = first["@odata.id"].asString();
    EXPECT_EQ(200, write("PATCH", item, R"({"State": "InProgress"})").status);
    EXPECT_EQ(200, write("PATCH", item, R"({"State": "Complete", "Result": {"MessageId": "Success"}, "ResultLog": "ok"})").status);
    const std::string patches = ctlOut({"redfish-task", "patches"});
    // The command prints one JSON object per line. second is the position after the first line's
    // end, so the text before it is the first PATCH and the rest is the second.
    const size_t second = patches.find('\n') + 1;
    EXPECT_EQ("InProgress", parse(patches.substr(0, second))["body"]["State"].asString()) << patches;
    EXPECT_EQ("Complete", parse(patches.substr(second))["body"]["State"].asString());
    EXPECT_EQ(item, parse(patches.substr(second))["path"].asString());
    EXPECT_EQ("Success", call("GET", item).json["Result"]["MessageId"].asString());
}

TEST_F(RedfishStore, ProcessorQueuesCompleteItemsAndMovesItsOwnOnAsTheyAreRead)
{
    // The command prints the new item's path with a line end, hence the "\n" in the comparison.
    const std::string item = ctlOut({"redfish-task", "add", R"({"Name": "BMC firmware", "UpdatableBy": ["Bmc"]})"});
    ASSERT_EQ("/redfish/v1/UpdateService/UpdateTaskQueue/1/\n", item);
    const Answer fresh = call("GET", "/redfish/v1/UpdateService/UpdateTaskQueue/1/");
    // The item was added with Name and UpdatableBy alone; the other members must be filled in, so
    // that a reader finds a complete item.
    for (const char *member : {"State", "Command", "UpdatableBy", "StartAfter", "Expire", "Created", "Modified",
                               "ResultLog", "Result", "CurrentTime"})
        EXPECT_TRUE(fresh.json.isMember(member)) << member << " in " << fresh.body;
    EXPECT_EQ("Bmc", fresh.json["UpdatableBy"][0].asString()) << "given fields win over the defaults";

    // The last argument counts reads. A step takes effect in the read that completes its count,
    // and a step's count starts after the one before it.
    ASSERT_TRUE(m_sim.ctl({"redfish-task", "step", "1", R"({"State": "InProgress"})", "1"}));
    ASSERT_TRUE(m_sim.ctl({"redfish-task", "step", "1", R"({"State": "Complete", "Result": {"MessageId": "Success"}})", "2"}));
    const std::string expand = "/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=.";
    // With counts 1 and 2 the three reads show InProgress, InProgress and Complete: the first read
    // makes the first step, and the second and third together make the next. The read above came
    // before the steps were set and does not count.
    EXPECT_EQ("InProgress", call("GET", expand).json["Members"][0]["State"].asString()) << "expanded reads count";
    EXPECT_EQ("InProgress", call("GET", "/redfish/v1/UpdateService/UpdateTaskQueue/1/").json["State"].asString());
    const Answer done = call("GET", "/redfish/v1/UpdateService/UpdateTaskQueue/1/");
    EXPECT_EQ("Complete", done.json["State"].asString());
    EXPECT_EQ("Success", done.json["Result"]["MessageId"].asString());
    EXPECT_EQ("Complete", call("GET", expand).json["Members"][0]["State"].asString()) << "and it stays";
    EXPECT_EQ("", ctlOut({"redfish-task", "patches"})) << "the processor's own steps are no client PATCHes";
}

TEST_F(RedfishStore, ComponentRepositoryFilesAreListedAndDownloadable)
{
    // 5000 characters and the three of "end" make the 5003 bytes expected as SizeBytes.
    zuvtest::writeFile(m_files.file("cp0815.zip"), std::string(5000, 'c') + "end");
    // The file supplies the name and the size, the JSON the remaining fields.
    ASSERT_TRUE(m_sim.ctl({"redfish-component", "add", m_files.file("cp0815.zip"), R"({"Version": "2.3.1", "UpdatableBy": ["Bmc"]})"}));
    const Answer listing = call("GET", "/redfish/v1/UpdateService/ComponentRepository/?$expand=.");
    ASSERT_EQ(1u, listing.json["Members"].size()) << listing.body;
    const Json::Value &component = listing.json["Members"][0];
    EXPECT_EQ("cp0815.zip", component["Filename"].asString());
    EXPECT_EQ(5003, component["SizeBytes"].asInt());
    EXPECT_EQ("2.3.1", component["Version"].asString());
    EXPECT_EQ("Bmc", component["UpdatableBy"][0].asString());
    // Fetches the file by name with the agent's own download function and compares the saved copy;
    // the link in ComponentUri is tried after it.
    ASSERT_EQ(0, Qmx::GetFileFromRepo(&m_holder, "cp0815.zip", m_files.file("down.zip").c_str()));
    EXPECT_EQ(std::string(5000, 'c') + "end", zuvtest::readFile(m_files.file("down.zip")));
    EXPECT_EQ(std::string(5000, 'c') + "end", call("GET", component["ComponentUri"].asString()).body);
    // Paths of pages ignore letter case, as other tests show, but names of repository files do
    // not.
    EXPECT_EQ(404, call("GET", "/fwrepo/CP0815.ZIP").status) << "file names keep their case";
}

TEST_F(RedfishStore, ManagerClockFirmwareAndCertificateLogin)
{
    // 7200 seconds put the manager's clock two hours ahead of the host's.
    ASSERT_TRUE(m_sim.ctl({"redfish-clock", "offset", "7200"}));
    const Answer clock = call("GET", "/redfish/v1/Managers/1/DateTime/");
    ASSERT_EQ(200, clock.status);
    // Zeroed first, because strptime() sets just the fields its format names.
    std::tm parts{};
    ASSERT_NE(nullptr, strptime(clock.json["DateTime"].asCString(), "%Y-%m-%dT%H:%M:%SZ", &parts)) << clock.body;
    // The text is in UTC, so timegm() is used; mktime() would read it as local time and shift the
    // difference by the zone's offset.
    const long ahead = long(timegm(&parts) - std::time(nullptr));
    // Five seconds either way allow for the time between the answer and the reading of the host's
    // clock.
    EXPECT_GE(ahead, 7200 - 5);
    EXPECT_LE(ahead, 7200 + 5);
    // The text is handed out as given, so the agent can be shown a time it cannot parse.
    ASSERT_TRUE(m_sim.ctl({"redfish-clock", "text", "not a time"}));
    EXPECT_EQ("not a time", call("GET", "/rest/v1/Managers/1/DateTime").json["DateTime"].asString());

    EXPECT_STREQ("Qmx 5 version 2.10", Qmx::GetFirmwareVersionString(&m_holder).CStr());
    // The version text the agent builds and the manager's page must both follow this one setting.
    ASSERT_TRUE(m_sim.ctl({"firmware", "4", "2.29"}));
    EXPECT_STREQ("Qmx 4 version 2.29", Qmx::GetFirmwareVersionString(&m_holder).CStr());
    EXPECT_EQ("2.29", call("GET", "/redfish/v1/Managers/1/").json["FirmwareVersion"].asString());
    // Put back because the simulator is shared, and this test itself starts out expecting version
    // 5 and 2.10.
    ASSERT_TRUE(m_sim.ctl({"firmware", "5", "2.10"}));

    const std::string auth = "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/";
    EXPECT_FALSE(call("GET", auth).json["CertificateLoginEnabled"].asBool());
    // Set by the control command as the processor's own change, with no client write involved.
    ASSERT_TRUE(m_sim.ctl({"redfish-patch", auth, R"({"CertificateLoginEnabled": true, "StrictCACModeEnabled": true})"}));
    const Answer state = call("GET", auth);
    // asBool() would also accept a number, so isBool() makes sure that the value is a real JSON
    // boolean.
    EXPECT_TRUE(state.json["CertificateLoginEnabled"].isBool() && state.json["CertificateLoginEnabled"].asBool());
    EXPECT_TRUE(state.json["StrictCACModeEnabled"].asBool());
}

TEST_F(RedfishStore, VirtualMediaInsertBusyAndEject)
{
    // The second device, the one whose media types include DVD; device 1 is the floppy.
    const std::string dvd = "/redfish/v1/Managers/1/VirtualMedia/2/";
    const Answer devices = call("GET", "/redfish/v1/Managers/1/VirtualMedia/?$expand=.");
    ASSERT_EQ(2u, devices.json["Members"].size());
    EXPECT_EQ("Floppy", devices.json["Members"][0]["MediaTypes"][0].asString());
    EXPECT_EQ("DVD", devices.json["Members"][1]["MediaTypes"][1].asString());

    // The client names just the image, and the processor sets Inserted to true by itself.
    const Answer inserted = write("PATCH", dvd, R"({"Image": "http://depot/vrk.iso", "Oem": {"Fyx": {"BootOnNextServerReset": false}}})");
    ASSERT_EQ(200, inserted.status) << inserted.body;
    EXPECT_TRUE(inserted.json["Inserted"].asBool());
    EXPECT_EQ("http://depot/vrk.iso", call("GET", dvd).json["Image"].asString());

    ASSERT_TRUE(m_sim.ctl({"redfish-vmedia", "busy", "on"}));
    // Tried on the other device, which is still empty, so that a wrongly accepted image would show
    // as Inserted there.
    const Answer busy = write("PATCH", "/redfish/v1/Managers/1/VirtualMedia/1/", R"({"Image": "http://depot/floppy.img"})");
    EXPECT_EQ(400, busy.status);
    EXPECT_NE(std::string::npos, busy.body.find("Maximum number of connections are already established")) << busy.body;
    EXPECT_FALSE(call("GET", "/redfish/v1/Managers/1/VirtualMedia/1/").json["Inserted"].asBool());
    EXPECT_EQ(400, write("PATCH", dvd, R"({"Inserted": true})").status) << "Inserted is the processor's to say";

    // A null Image ejects the medium. The busy setting is still on here, so it must block
    // insertions alone.
    const Answer ejected = write("PATCH", dvd, R"({"Image": null})");
    ASSERT_EQ(200, ejected.status) << "an eject needs no free connection";
    EXPECT_FALSE(ejected.json["Inserted"].asBool());
    // asString() gives "" for an empty text and for null, so either form of an ejected image
    // passes.
    EXPECT_EQ("", call("GET", dvd).json["Image"].asString());
}

TEST_F(RedfishStore, SessionsExpireAndTheChannelNeedsNoneInProduction)
{
    EXPECT_EQ(200, call("GET", "/redfish/v1/Systems/1/").status) << "Production: the channel needs no session";
    // From here on the client sends the session's token, so the next GET is judged by it and no
    // longer by the channel alone.
    ASSERT_EQ(0, m_client->Login("admin", "pw"));
    EXPECT_EQ("/redfish/v1/SessionService/Sessions/1/", str(m_client->SessionLocation()));
    EXPECT_EQ(200, call("GET", "/redfish/v1/Systems/1/").status);
    ASSERT_TRUE(m_sim.ctl({"redfish-sessions", "expire-all"}));
    // Presenting a dead token is worse than presenting none: the same request without a token gave
    // 200 above.
    const Answer expired = call("GET", "/redfish/v1/Systems/1/");
    EXPECT_EQ(401, expired.status) << "an expired token is refused even in Production";
    EXPECT_EQ("Base.1.0.NoValidSession", expired.json["error"]["@Message.ExtendedInfo"][0]["MessageId"].asString());
    EXPECT_EQ(0u, call("GET", "/redfish/v1/Sessions/").json["Members@odata.count"].asUInt()) << expired.body;
    // After Reset() the client is bound to the channel again before it logs in.
    m_client->Reset();
    ASSERT_EQ(0, m_client->UseLocalServer(&m_holder));
    ASSERT_EQ(0, m_client->Login("admin", "pw"));
    EXPECT_EQ(200, call("GET", "/redfish/v1/Systems/1/").status) << "a new login works again";
    EXPECT_EQ(std::string::npos, ctlOut({"redfish-log"}).find("\"pw\"")) << "passwords stay out of the log";
}

// Outside Production a request without a session is refused, also over the
// channel (where the simulated processor demands a secured channel first).
TEST_F(RedfishStore, OnlyProductionServesTheChannelWithoutASession)
{
    // A ready-made request text is used because the client itself would need a secured channel in
    // the other states.
    zuvtest::writeFile(m_files.file("in"), "GET /redfish/v1/Systems/1/ HTTP/1.1\r\nHost: qmx\r\n\r\n");
    // Pairs a security state with the status expected over the channel: 200 in state 3, and 401 in
    // states 4 and 6.
    for (const auto &state : {std::make_pair("3", 200), std::make_pair("4", 401), std::make_pair("6", 401)}) {
        ASSERT_TRUE(m_sim.ctl({"set", "security", state.first}));
        // The last argument tells the simulator which way the request is taken to have come, so
        // one text serves for both checks.
        ASSERT_TRUE(m_sim.ctl({"redfish-request", m_files.file("in"), m_files.file("out"), "channel"}));
        // Position 0 means that the answer starts with this status line.
        EXPECT_EQ(0u, zuvtest::readFile(m_files.file("out")).find("HTTP/1.1 " + std::to_string(state.second)))
            << "security state " << state.first;
        ASSERT_TRUE(m_sim.ctl({"redfish-request", m_files.file("in"), m_files.file("out"), "https"}));
        EXPECT_EQ(0u, zuvtest::readFile(m_files.file("out")).find("HTTP/1.1 401")) << "HTTPS always needs one";
    }
}

struct EtagCase
{
    // The word given to redfish-etag, which also serves as the test's name.
    const char *form;
    const char *prefix; // what the header starts with
    const char *suffix;
};
void PrintTo(const EtagCase &c, std::ostream *os) { *os << c.form; }

class RedfishStoreEtag : public RedfishStore, public testing::WithParamInterface<EtagCase>
{
};

// The agent takes the tag between the first two quotes, or the whole value
// when there are none: the processor can be set to send every form.
TEST_P(RedfishStoreEtag, EachFormIsSentAndMatchedBack)
{
    // Set before the first read, so that the tag sent back in If-Match already has this form.
    ASSERT_TRUE(m_sim.ctl({"redfish-etag", GetParam().form}));
    const std::string page = "/redfish/v1/Systems/1/";
    const Answer before = call("GET", page);
    ASSERT_EQ(0u, before.etag.find(GetParam().prefix)) << before.etag;
    // Takes as many characters from the end as the suffix has: with W/"5" and a suffix of one
    // quote, just the last quote.
    EXPECT_EQ(std::string(GetParam().suffix), before.etag.substr(before.etag.size() - std::strlen(GetParam().suffix)));
    const Answer patched = write("PATCH", page, R"({"PowerState": "Off"})", {{"If-Match", before.etag}});
    ASSERT_EQ(200, patched.status);
    EXPECT_EQ(0u, patched.etag.find(GetParam().prefix));
    // The PATCH has changed the tag, so the earlier one must fail in this form too.
    EXPECT_EQ(412, write("PATCH", page, R"({"PowerState": "On"})", {{"If-Match", before.etag}}).status);
    // The bare tag matches whatever form the processor writes.
    std::string bare = patched.etag;
    // Takes out each occurrence in turn: W/"5" loses W/ to become "5" in quotes, and then both
    // quotes to become 5.
    for (const char *strip : {"W/", "\""})
        for (size_t at; (at = bare.find(strip)) != std::string::npos;)
            bare.erase(at, std::strlen(strip));
    EXPECT_EQ(200, write("PATCH", page, R"({"PowerState": "On"})", {{"If-Match", bare}}).status);
}

INSTANTIATE_TEST_SUITE_P(Forms, RedfishStoreEtag,
                         testing::Values(EtagCase{"weak", "W/\"", "\""}, EtagCase{"strong", "\"", "\""},
                                         EtagCase{"bare", "", ""}),
                         [](const testing::TestParamInfo<EtagCase> &info) { return std::string(info.param.form); });

struct FaultCase
{
    const char *name;
    // The kind of fault and its own arguments; the test puts method and path in front and the
    // count behind.
    std::vector<std::string> fault;
    int result;      // of the first request
    int status;      // its status
    // Tells a fault that stops the write from one that just alters or delays the answer.
    bool applied;    // the PATCH took effect
    const char *bodyCheck; // text the answer holds
};
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class RedfishStoreFault : public RedfishStore, public testing::WithParamInterface<FaultCase>
{
};

TEST_P(RedfishStoreFault, FaultHitsTheNextMatchingCallsOnly)
{
    const FaultCase &c = GetParam();
    const std::string page = "/redfish/v1/Systems/1/";
    std::vector<std::string> command = {"redfish-fault", "PATCH", "/redfish/v1/systems/*"};
    command.insert(command.end(), c.fault.begin(), c.fault.end());
    command.push_back("1");
    ASSERT_TRUE(m_sim.ctl(command)) << command[3];
    ASSERT_TRUE(m_sim.ctl({"redfish-fault", "GET", "/redfish/v1/other*", "status", "500", "0"})) << "not matching";
    // A steady clock, so that a change of the system time cannot spoil the measured delay.
    const auto started = std::chrono::steady_clock::now();
    const Answer first = write("PATCH", page, R"({"PowerState": "Off"})");
    const auto waited = std::chrono::steady_clock::now() - started;
    if (c.result == 0)
        EXPECT_EQ(0, first.result) << first.body;
    else
        EXPECT_NE(0, first.result);
    EXPECT_EQ(c.status, first.status) << first.body;
    EXPECT_NE(std::string::npos, first.body.find(c.bodyCheck)) << first.body;
    if (std::string(c.name) == "Delay") {
        // Just the lower bound is checked, since a busy machine may take longer.
        EXPECT_GE(waited, std::chrono::milliseconds(1500));
    }
    // PowerState is "On" after the reset, so "Off" proves that the write went through. The fault
    // is set for PATCH and leaves this GET alone.
    EXPECT_EQ(c.applied ? "Off" : "On", call("GET", page).json["PowerState"].asString());
    const Answer second = write("PATCH", page, R"({"PowerState": "On"})");
    EXPECT_EQ(200, second.status) << "the fault was for one call";
    EXPECT_EQ("On", second.json["PowerState"].asString());
}

// Just the Status row refuses the write. In the others the page is changed as usual, and the
// client still reports 0 with status 200 when the body has a wrong type or is no JSON at all, so a
// caller has to check the content itself.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RedfishStoreFault,
    testing::Values(FaultCase{"Status", {"status", "503"}, -12, 503, false, "\"MessageId\""},
                    FaultCase{"Delay", {"delay", "1500"}, 0, 200, true, "\"PowerState\":\"Off\""},
                    FaultCase{"NonJson", {"nonjson"}, 0, 200, true, "<html>"},
                    FaultCase{"WrongType", {"field", "Status/Health", "17"}, 0, 200, true, "\"Health\":17"},
                    FaultCase{"Missing", {"missing", "PowerState"}, 0, 200, true, "\"Id\":\"1\""},
                    FaultCase{"Body", {"body", "[1, 2]"}, 0, 200, true, "[1, 2]"},
                    FaultCase{"Prefix", {"prefix", "note: "}, 0, 200, true, "note: {\"@odata.id\""}),
    [](const testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

TEST_F(RedfishStore, StatusFaultCountsItsCallsAndTheClockCanFail)
{
    // Matches whatever the method is. The two counted calls come in under different names,
    // /redfish/v1 and /rest/v1, and the third is answered normally.
    ASSERT_TRUE(m_sim.ctl({"redfish-fault", "*", "/redfish/v1/managers/1", "status", "500", "2"}));
    EXPECT_EQ(500, call("GET", "/redfish/v1/Managers/1/").status);
    EXPECT_EQ(500, call("GET", "/rest/v1/managers/1").status) << "the legacy name is the same resource";
    EXPECT_EQ(200, call("GET", "/redfish/v1/Managers/1/").status);
    // Fails the clock's page with the given status for one read.
    ASSERT_TRUE(m_sim.ctl({"redfish-clock", "fail", "404", "1"}));
    EXPECT_EQ(404, call("GET", "/redfish/v1/Managers/1/DateTime/").status);
    EXPECT_EQ(200, call("GET", "/redfish/v1/Managers/1/DateTime/").status);
    EXPECT_EQ("", ctlOut({"redfish-fault", "list"})) << "used faults are gone";
}

TEST_F(RedfishStore, FaultsThatMatchTogetherCombine)
{
    const std::string page = "/redfish/v1/Systems/1/";
    ASSERT_TRUE(m_sim.ctl({"redfish-fault", "GET", "/redfish/v1/systems/1", "status", "400", "Fyx.1.0.Custom", "1"}));
    // The member is named by a path with "/" between its levels, so just the details inside
    // "error" go and the error's code stays.
    ASSERT_TRUE(m_sim.ctl({"redfish-fault", "GET", "/redfish/v1/systems/*", "missing", "error/@Message.ExtendedInfo", "1"}));
    // Both faults match this one request, by exact path and by wildcard: the first makes the error
    // body and the second cuts the details out of it. Each had a count of one and is used up.
    const Answer bare = call("GET", page);
    EXPECT_EQ(400, bare.status);
    EXPECT_EQ("Fyx.1.0.Custom", bare.json["error"]["code"].asString()) << bare.body;
    EXPECT_FALSE(bare.json["error"].isMember("@Message.ExtendedInfo")) << "an error without details";
    ASSERT_TRUE(m_sim.ctl({"redfish-fault", "GET", "/redfish/v1/systems/1", "empty", "1"}));
    const Answer empty = call("GET", page);
    EXPECT_EQ(200, empty.status);
    // An empty body with status 200 is a different answer from the 204 an unwritten page gives.
    EXPECT_EQ("", empty.body);
    EXPECT_EQ(200, call("GET", page).status);
    EXPECT_FALSE(call("GET", page).body.empty());
}

TEST_F(RedfishStore, RequestLogReadsWithJq)
{
    registerProvider();
    write("PUT", kRoot, R"({"Mode": "Stage"})");
    write("PATCH", "/redfish/v1/Managers/1/VirtualMedia/2/", R"({"Image": "http://depot/vrk.iso"})");
    // The simulator's own program is used as the control client, since the output has to go
    // through a shell pipe into jq.
    const std::string ctl = zuvtest::shellQuoted(QmxSim::binary()) + " ctl --ctl " + QmxSim::socketPath();
    // Leaves out the reads and prints one line per write with tabs between the fields. The lines
    // must come in the order the test made the writes.
    const std::string writes = shell(ctl + " redfish-log | jq -r "
                                     "'select(.method != \"GET\") | [.method, .path, .status, .via] | @tsv'");
    EXPECT_EQ("POST\t/redfish/v1/Providers/\t201\tchannel\n"
              "PUT\t/redfish/v1/systems/1/dwozuv/\t200\tchannel\n"
              "PATCH\t/redfish/v1/Managers/1/VirtualMedia/2/\t200\tchannel\n",
              writes);
    // The log also holds the request body in parsed form under "json", so jq can reach into it
    // directly.
    EXPECT_EQ("http://depot/vrk.iso\n", shell(ctl + " redfish-log | jq -r 'select(.method == \"PATCH\") | .json.Image'"));
    // Headers are a list of pairs, so the filter goes through them and prints the second part of
    // the one whose first part is the name.
    EXPECT_EQ("ZUV-PROVIDER\n",
              shell(ctl + " redfish-log | jq -r 'select(.method == \"PUT\") | .headers[] | "
                          "select(.[0] == \"X-KRTL-VSQ-PROVIDER-ID\") | .[1]'"));
    // The dump's keys have no final "/", unlike the path the page was written with.
    EXPECT_EQ("Stage\n", shell(ctl + " redfish-dump | jq -r '.\"/redfish/v1/systems/1/dwozuv\".Mode'"));
}

TEST_F(RedfishStore, ControlHelpListsEachStoreCommandOnOneLine)
{
    const std::string help = ctlOut({"help"});
    for (const char *command : {"redfish-clock", "redfish-component", "redfish-etag", "redfish-fault", "redfish-page", "redfish-patch",
                                "redfish-processor-reset", "redfish-providers", "redfish-sessions", "redfish-task",
                                "redfish-tarvel", "redfish-vmedia"}) {
        size_t lines = 0;
        std::istringstream in(help);
        // Compares the start of the line with the name and one space, so a longer word that begins
        // the same way is not counted. Each match adds 1, and exactly one line is expected.
        for (std::string line; std::getline(in, line);)
            lines += line.compare(0, std::strlen(command) + 1, std::string(command) + " ") == 0;
        EXPECT_EQ(1u, lines) << command;
    }
}

} // namespace
