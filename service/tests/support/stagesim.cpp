/*
 * Gives each test a stage run of its own: SetUp clears the staging directory and prepares the
 * virtual DVD and the settings, serve and putSetting arrange the input, and stage builds an
 * executor and runs it. The remaining helpers read the outcome back from the request log, the log
 * lines and the console text. The retry sleeps arrive through a plain function, so their record
 * and the hook are static and are emptied for each test.
 */
#include "support/stagesim.h"

#include "commandexecutorfactory.h"
#include "dwotoolsapplication.h"
#include "global.h"
#include "stagecommandexecutor.h"

#include "support/capture.h"
#include "support/simjson.h"
#include "support/tempdir.h"

#include <QDir>
#include <sys/mount.h>

namespace zuvtest {

const std::string StageSim::kStaging = "/opt/zuv/tmp/stagingdirectory";
const std::string StageSim::kLocalPoint = CGlobal::kVirtualMediaMountPoint;
std::vector<int> StageSim::s_sleeps;
std::function<void()> StageSim::s_onSleep;

namespace {

// The sleep is recorded before the hook runs, so a hook that reads s_sleeps finds the current
// sleep already counted.
void recordSleep(int milliseconds)
{
    StageSim::s_sleeps.push_back(milliseconds);
    if (StageSim::s_onSleep)
        StageSim::s_onSleep();
}

void noWait(int) {}

// The blanks on both sides match the whole mount point field, so "/mnt/boot" is not found in a
// line for "/mnt/boot2".
bool mounted(const std::string &point)
{
    return readFile("/proc/self/mounts").find(" " + point + " ") != std::string::npos;
}

} // namespace

void StageSim::SetUp()
{
    ZuvMetadataSim::SetUp();
    g_supportedQmxPresent = true;
    ASSERT_TRUE(CGlobal::initLogAndTempDirectories());
    ASSERT_TRUE(CGlobal::initProductDirectory());
    ASSERT_EQ(0, runShell("rm -rf " + kStaging));
    std::string why;
    ASSERT_TRUE(s_sim.ctl({"vdvd", "on"}, &why)) << why;
    ASSERT_TRUE(s_sim.ctl({"vdvd", "automount", "off"}));
    ASSERT_TRUE(s_sim.ctl({"vdvd", "appear", "on"}));
    // These go through m_meta, so the base SetUp must have built it first.
    m_meta->setString("DWOZUV", "StagingDirectory", QString::fromStdString(kStaging));
    m_meta->setString("Settings", "RequestStatus", "Pending");
    m_meta->setBool("Settings", "SaveLogs", false);
    m_meta->setInteger("Settings", "StageRetryCount", 0);
    s_sleeps.clear();
    s_onSleep = nullptr;
    CGlobal::setSleepFunction(recordSleep);
    CDWOTOOLSApplication::setWaitFunction(noWait);
    // The writes above are in the request log too; without this a test would count them as the
    // stage's own.
    clearRequestLog();
    m_log.clear();
}

void StageSim::TearDown()
{
    CDWOTOOLSApplication::setWaitFunction(nullptr);
    CGlobal::setSleepFunction(nullptr);
    s_onSleep = nullptr;
    // Mounts can be stacked on one point, so each round takes off the top one. A failed umount2
    // ends the loop instead of repeating forever.
    while (mounted(kLocalPoint) && umount2(kLocalPoint.c_str(), MNT_DETACH) == 0) {
    }
    while (mounted("/mnt/boot") && umount2("/mnt/boot", MNT_DETACH) == 0) {
    }
    s_sim.ctl({"redfish-vmedia", "busy", "off"});
    s_sim.ctl({"redfish-vmedia", "eject", "2"});
    // The server serves out of the m_served directory, so it goes before the directory does.
    m_server.reset();
    m_served.reset();
    ZuvMetadataSim::TearDown();
}

int StageSim::stage(std::string *console, bool veltrax)
{
    CCommandExecutorFactory factory(m_meta.get(), m_adapter.get(), m_vsq.get(), false, veltrax, false, false);
    const QSharedPointer<CStageCommandExecutor> executor = factory.createStageExecutor(veltrax, false);
    // Capturing starts after the executor is built, so the text holds only what execute() prints.
    OutputCapture capture(1);
    const int result = executor->execute();
    const std::string text = capture.finish();
    if (console)
        *console = text;
    return result;
}

std::string StageSim::serve(const BuiltBaseline &baseline, const std::string &name, const std::string &userInfo)
{
    const std::string image = baselineImage(baseline);
    // The first call starts the server; later calls add their links to the same directory, so
    // several images can be served at once. A name used again leads to the newer image.
    if (!m_served) {
        m_served.reset(new TempDir());
        m_server.reset(new ImageServer(m_served->path()));
    }
    runShell("ln -sf '" + image + "' '" + m_served->file(name) + "'");
    std::string url = m_server->url(name);
    // The user information belongs right behind "://", whose length is the 3.
    if (!userInfo.empty())
        url.insert(url.find("://") + 3, userInfo + "@");
    return url;
}

std::vector<std::string> StageSim::firstAdditionalMessages() const
{
    std::vector<std::string> ids;
    for (const Json::Value &entry : requestLog()) {
        const std::string method = entry["method"].asString();
        const QString path = QString::fromStdString(entry["path"].asString());
        if ((method != "PATCH" && method != "PUT") || !path.startsWith(kSettings, Qt::CaseInsensitive) ||
            !entry["json"].isMember("AdditionalMessageIDs"))
            continue;
        // A write with an empty list still adds an entry, an empty string, because a missing
        // element reads as null.
        ids.push_back(entry["json"]["AdditionalMessageIDs"][0]["MessageID"].asString());
    }
    return ids;
}

std::string StageSim::messageId(int code)
{
    QString id;
    CGlobal::buildMessageId(code, &id);
    return id.toStdString();
}

// Changes the store first, then the document, then rebuilds the interfaces over both. The key
// becomes part of a jq path and the JSON stands in single quotes in a shell command, so the key
// must be a plain identifier and the value must hold no single quote.
void StageSim::putSetting(const std::string &key, const std::string &json, const std::string &storeJson)
{
    Json::Value page = settings();
    if (storeJson == "-")
        page.removeMember(key);
    else
        page[key] = parseJson(storeJson.empty() ? json : storeJson);
    putPage(kSettings, compactJson(page));
    const std::string file = "/opt/zuv/vital/CZUVSettingsData.json";
    // jq writes to a second file because redirecting onto its own input would empty it before it
    // is read. The move happens only when jq succeeded.
    ASSERT_EQ(0, runShell("jq -c --argjson v '" + json + "' '." + key + " = $v' " + file + " > " + file +
                          ".new && mv " + file + ".new " + file));
    // This replaces m_meta, m_adapter and m_vsq, so pointers a test took from them earlier are no
    // longer valid.
    makeMetadata();
}

bool StageSim::anywhere(const std::string &text, const std::string &console) const
{
    if (console.find(text) != std::string::npos)
        return true;
    for (const std::string &line : m_log.lines())
        if (line.find(text) != std::string::npos)
            return true;
    for (const Json::Value &entry : requestLog())
        for (const Json::Value &record : entry["json"]["AdditionalMessageIDs"])
            if (compactJson(record).find(text) != std::string::npos)
                return true;
    return false;
}

} // namespace zuvtest
