/*
 * Runs one simulator for the whole test program and brings it back to a known state before each
 * test: reset, user, temporary directory, provider, then empty logs. The helpers drive it through
 * control commands, while the provider is registered by a real adapter call. The simulator and the
 * recorded waits are static, so they outlive the single test.
 */
#include "support/storesim.h"

#include "commandexecutor.h"
#include "global.h"
#include "vsqadapter.h"

#include "support/tempdir.h"

#include <QDir>
#include <memory>
#include <sstream>

namespace zuvtest {

namespace {

// The two hrefs are the branches the provider is registered for: the agent's own page and the
// server settings.
constexpr char kProviderBody[] =
    R"({"Name": "ZUV", "Resources": [{"href": "/redfish/v1/systems/1/dwozuv/", "Type": "ZUV.v2_7_2"},)"
    R"( {"href": "/redfish/v1/systems/1/dwoserversettings/"}]})";

} // namespace

const std::vector<std::string> &writeAnswers()
{
    static const std::vector<std::string> answers{"page", "message", "204", "200-empty"};
    return answers;
}

std::string writeAnswerName(const std::string &answer)
{
    if (answer == "page")
        return "Page";
    if (answer == "message")
        return "Message";
    if (answer == "204")
        return "NoContent";
    // Every other answer ends here, so an answer added to writeAnswers needs a branch of its own
    // or two tests get the same name.
    return "EmptyOk";
}

bool useWriteAnswer(const QmxSim &sim, const std::string &answer)
{
    return sim.ctl({"redfish-write-answer", answer});
}

QmxSim StoreSimTest::s_sim;
std::vector<int> StoreSimTest::s_waits;

void StoreSimTest::SetUpTestSuite()
{
    ASSERT_EQ(s_sim.start(), "") << QmxSim::output();
}

void StoreSimTest::TearDownTestSuite()
{
    s_sim.stop();
}

void StoreSimTest::SetUp()
{
    // The reset comes first; the user and the provider set up below would not be there for the
    // test if it came later.
    ASSERT_TRUE(s_sim.ctl({"redfish-reset"}));
    ASSERT_TRUE(s_sim.ctl({"set", "security", "3"}));
    ASSERT_TRUE(s_sim.ctl({"redfish-user", "admin", "pw"}));
    QDir().mkpath("/opt/zuv/tmp");
    CGlobal::initTempDirectory();
    s_waits.clear();
    g_lastQmxErrorMessageId.clear();
    CVSQAdapter::setSleepFunction(&StoreSimTest::recordWait);
    registerProvider();
    // Registering the provider is itself a request, so the log is emptied after it.
    clearRequestLog();
    m_log.clear();
}

void StoreSimTest::TearDown()
{
    CVSQAdapter::setSleepFunction(nullptr);
    g_lastQmxErrorMessageId.clear();
    // Faults and scripts a test did not use up must not reach the next one.
    s_sim.ctl({"redfish-fault", "clear"});
    s_sim.ctl({"redfish-script", "clear"});
}

void StoreSimTest::registerProvider()
{
    CVSQAdapter adapter(QString(), false, true);
    QByteArray response;
    QString etag;
    ASSERT_EQ(0, adapter.executeRestCall("rawpost", "/redfish/v1/Providers/", &response, kProviderBody, &etag))
        << response.toStdString();
}

void StoreSimTest::seed(const Json::Value &resources)
{
    // The command is given a path, not the content; the directory lives until the function
    // returns, so the file is there while the simulator reads it.
    TempDir dir;
    writeFile(dir.file("seed.json"), compactJson(resources));
    ASSERT_TRUE(s_sim.ctl({"redfish-seed", dir.file("seed.json")}));
}

Json::Value StoreSimTest::pageBody(const std::string &path, std::string *etag)
{
    std::string out;
    // An unknown page gives a null value and leaves *etag as it was.
    if (!s_sim.ctl({"redfish-page", path}, &out))
        return Json::Value();
    const Json::Value resource = parseJson(out);
    if (etag) {
        std::string tag = resource["etag"].asString();
        // W/"abc" loses the prefix, then the quotes, and becomes abc. The size check below keeps a
        // lone quote from being taken as a pair.
        if (tag.compare(0, 2, "W/") == 0)
            tag.erase(0, 2);
        if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"')
            tag = tag.substr(1, tag.size() - 2);
        *etag = tag;
    }
    return resource["body"];
}

std::vector<Json::Value> StoreSimTest::requestLog()
{
    // Qualified, because the plain name would find this member itself.
    return zuvtest::requestLog(s_sim);
}

void StoreSimTest::clearRequestLog()
{
    ASSERT_TRUE(s_sim.ctl({"redfish-log", "clear"}));
}

void StoreSimTest::fault(const std::string &method, const std::string &pattern, const std::string &kind,
                         const std::vector<std::string> &arguments, const std::string &count)
{
    // The order is fixed, with the count last: PATCH, a pattern, "status", {"503"} and "2" become
    // "redfish-fault PATCH pattern status 503 2".
    std::vector<std::string> args = {"redfish-fault", method, pattern, kind};
    args.insert(args.end(), arguments.begin(), arguments.end());
    args.push_back(count);
    ASSERT_TRUE(s_sim.ctl(args));
}

} // namespace zuvtest
