// labels: sim
// The stage's baseline acquisition against the simulated processor: the
// baseline URI's check, the image inserted over loopback HTTP through the
// virtual DVD with its retries and progress messages, busy and failing
// attempts, credentials masked wherever the URI is said, the offline boot
// medium at /mnt/boot, and the image dismounted and ejected by the closing steps.
#include "global.h"
#include "isomounter.h"
#include "stagecommandexecutor.h"

#include "support/baseline.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/stagesim.h"

#include <QDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/mount.h>

ZUV_TEST_NEEDS_SANDBOX();
ZUV_TEST_NEEDS_PRIVATE_PROCESSES();

namespace {

using zuvtest::BuiltBaseline;
using zuvtest::StageSim;

QString q(const std::string &text) { return QString::fromStdString(text); }

const char *const kInvalid = "Invalid baselineuri provided. Staging failed";

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

const BuiltBaseline &baseline()
{
    static const BuiltBaseline built = zuvtest::buildBaseline(R"({"packageRoot":"both"})");
    return built;
}

class StageAcquisition : public StageSim
{
protected:
    void SetUp() override
    {
        StageSim::SetUp();
        ASSERT_TRUE(baseline().isValid());
    }
    // The store's page check takes "None" and http(s) URIs of ".iso" only;
    // another value reaches the stage from the document.
    void setUri(const std::string &uri, bool storeTakesIt = true)
    {
        putSetting("UriBaseline", zuvtest::compactJson(Json::Value(uri)), storeTakesIt ? std::string() : "-");
    }
    // Attempts made, by their log lines.
    size_t attempts() const
    {
        size_t n = 0;
        for (const std::string &line : m_log.lines())
            n += line.find("INFO Baseline URI [") == 0;
        return n;
    }
    // The image of each insert, in order.
    std::vector<std::string> insertedImages() const
    {
        std::vector<std::string> images;
        for (const Json::Value &entry : requestLog())
            if (entry["method"].asString() == "PATCH" &&
                QString::fromStdString(entry["path"].asString()).contains("virtualmedia", Qt::CaseInsensitive) &&
                entry["json"]["Image"].isString())
                images.push_back(entry["json"]["Image"].asString());
        return images;
    }
    bool ejected() const
    {
        return zuvtest::parseJson(s_sim.ctlOut({"vdvd", "status"}))["url"].asString().empty();
    }
    size_t inserts() const
    {
        size_t n = 0;
        for (const Json::Value &entry : requestLog())
                n += entry["method"].asString() == "PATCH" &&
                 QString::fromStdString(entry["path"].asString()).contains("virtualmedia", Qt::CaseInsensitive) &&
                 entry["json"]["Image"].isString();
        return n;
    }
};

// ---- The URI ----

// What the store's page check lets through ("None" and http(s) URIs of
// ".iso") reaches the stage's own check in a run.
struct UriCase
{
    const char *name;
    const char *uri; // "{name}": the image server's URL of that name
    bool valid;
};

void PrintTo(const UriCase &c, std::ostream *os) { *os << c.name; }

class StageUri : public StageAcquisition, public testing::WithParamInterface<UriCase>
{
};

TEST_P(StageUri, IsCheckedBeforeAnythingIsInserted)
{
    const UriCase &c = GetParam();
    std::string uri = c.uri;
    if (uri.front() == '{')
        uri = serve(baseline(), uri.substr(1, uri.size() - 2));
    setUri(uri);
    std::string console;
    const int result = stage(&console);
    const Json::Value page = settings();
    if (c.valid) {
        EXPECT_EQ(1u, attempts());
        EXPECT_TRUE(zuvtest::anyLineHas(m_log.lines(), "INFO Mounting ISO successful; mounted at " + kLocalPoint))
            << console;
        EXPECT_TRUE(ejected()) << "the closing steps eject the image";
        EXPECT_EQ(zuvtest::readFile("/proc/self/mounts").find(" " + kLocalPoint + " "), std::string::npos);
        return;
    }
    EXPECT_EQ(35, result);
    EXPECT_EQ(0u, attempts()) << "nothing is inserted";
    EXPECT_TRUE(ejected());
    EXPECT_EQ("StageFailed", page["RequestStatus"].asString());
    EXPECT_EQ("InvalidBaselineUri", page["MessageID"].asString());
    EXPECT_EQ(messageId(36), page["AdditionalMessageIDs"][0]["MessageID"].asString());
    EXPECT_EQ(uri, page["AdditionalMessageIDs"][0]["MessageArgs"][0].asString());
    EXPECT_NE(console.find(kInvalid), std::string::npos) << console;
}

INSTANTIATE_TEST_SUITE_P(Cases, StageUri,
                         testing::Values(UriCase{"HttpImage", "{vrk.iso}", true},
                                         UriCase{"CapitalExtension", "{VRK.ISO}", true},
                                         UriCase{"None", "None", false}),
                         [](const testing::TestParamInfo<UriCase> &info) { return std::string(info.param.name); });

// The values the page check refuses, which a document edited by hand could still hold.
TEST(StageUriCheck, TakesHttpAndHttpsOfIsoImagesOnly)
{
    for (const char *uri : {"http://h/vrk.iso", "https://h/vrk.iso", "HTTP://H/VRK.ISO", "Https://h/a/b.Iso",
                            "http://admin:secret@h/vrk.iso"})
        EXPECT_TRUE(CStageCommandExecutor::isValidBaselineUri(uri)) << uri;
    for (const char *uri : {"ftp://h/vrk.iso", "http://h/vrk.iso?x=1", "/var/vqz/vrk.iso", "file:///var/vqz/vrk.iso",
                            "None", "null", "NULL", "", "http://h/vrk.isx", "http:/h/vrk.iso", " http://h/vrk.iso"})
        EXPECT_FALSE(CStageCommandExecutor::isValidBaselineUri(uri)) << uri;
}

// The simulated processor fetches only lower-case loopback URLs: the insert
// shows the URI was taken.
TEST_F(StageAcquisition, SchemeInCapitalsIsValid)
{
    std::string uri = serve(baseline(), "VRK.ISO");
    uri.replace(0, 4, "HTTP");
    setUri(uri);
    EXPECT_EQ(39, stage());
    EXPECT_EQ(uri, insertedImages().at(0));
}

TEST_F(StageAcquisition, CredentialsAreSentAsStoredAndMaskedEverywhereElse)
{
    m_meta->setInteger("Settings", "StageRetryCount", 1);
    const std::string uri = serve(baseline(), "vrk.iso", "admin:secret");
    setUri(uri);
    std::string console;
    EXPECT_EQ(39, stage(&console));
    std::vector<std::string> images = insertedImages();
    images.erase(std::unique(images.begin(), images.end()), images.end());
    EXPECT_EQ(std::vector<std::string>{uri}, images) << "the processor gets the URI as stored";
    EXPECT_EQ(2u, attempts());
    EXPECT_EQ(2u, occurrences(console, "Mounting Baseline URI http://<********>127.0.0.1")) << console;
    EXPECT_TRUE(zuvtest::anyLineHas(m_log.lines(), "INFO Baseline URI [vrk.iso] mount attempt 2 retry count 0"));
    EXPECT_FALSE(anywhere("secret", console)) << "the password is said nowhere else";
}

// ---- The mount loop ----

struct LoopCase
{
    const char *name;
    int retries;
    const char *firstAttempts; // per attempt: "b" busy, "f" another failure, "m" mounts
    int result;                // 0: mounted
};

void PrintTo(const LoopCase &c, std::ostream *os) { *os << c.name; }

class StageMountLoop : public StageAcquisition, public testing::WithParamInterface<LoopCase>
{
protected:
    // How the processor answers attempt i (from 0).
    static void answerAttempt(char how)
    {
        s_sim.ctl({"redfish-vmedia", "busy", how == 'b' ? "on" : "off"});
        s_sim.ctl({"vdvd", "appear", how == 'f' ? "off" : "on"});
    }
};

TEST_P(StageMountLoop, RetriesWithTheDelayAndKeepsOnlyTheLastAnswer)
{
    const LoopCase &c = GetParam();
    const std::string answers = c.firstAttempts;
    m_meta->setInteger("Settings", "StageRetryCount", c.retries);
    m_meta->setInteger("Settings", "StageRetryDelay", 600);
    setUri(serve(baseline()));
    size_t next = 0;
    answerAttempt(answers[next++]);
    s_onSleep = [&] { answerAttempt(answers[next < answers.size() ? next++ : answers.size() - 1]); };
    std::string console;
    const int result = stage(&console);
    const size_t made = std::min<size_t>(answers.size(), size_t(c.retries) + 1);
    EXPECT_EQ(made, attempts());
    // Later phases sleep between their own copy attempts.
    EXPECT_EQ(made - 1, size_t(std::count(s_sleeps.begin(), s_sleeps.end(), 600000)));

    // One retry message and one 115 per retry, then 114 once it mounted.
    std::vector<std::string> progress;
    for (size_t i = 1; i < made; ++i) {
        const std::string text = "Mount attempt failed sleeping for 600 seconds before retry " + std::to_string(i) +
                                 " out of total " + std::to_string(c.retries) + " retries.";
        EXPECT_NE(console.find(text), std::string::npos) << console;
        progress.push_back(messageId(115));
    }
    EXPECT_EQ(made - 1, occurrences(console, "Mount attempt failed"));
    if (c.result == 0)
        progress.push_back(messageId(114));
    std::vector<std::string> seen = firstAdditionalMessages();
    seen.erase(std::remove_if(seen.begin(), seen.end(),
                              [&](const std::string &id) { return id != messageId(114) && id != messageId(115); }),
               seen.end());
    EXPECT_EQ(progress, seen);
    for (size_t i = 1; i <= made; ++i)
        EXPECT_TRUE(zuvtest::anyLineHas(m_log.lines(), "INFO Baseline URI [vrk.iso] mount attempt " +
                                                          std::to_string(i) + " retry count " +
                                                          std::to_string(c.retries + 1 - int(i))));
    EXPECT_EQ(size_t(std::count(answers.begin(), answers.begin() + made, 'b')),
              occurrences(console, "Qmx Virtual Media is busy"));
    EXPECT_EQ(made, occurrences(console, "Mounting Baseline URI http://127.0.0.1:"));
    EXPECT_TRUE(ejected());
    if (c.result == 0) {
        EXPECT_TRUE(zuvtest::anyLineHas(m_log.lines(), "INFO Mounting ISO successful; mounted at " + kLocalPoint));
        return;
    }
    EXPECT_EQ(c.result, result);
    const Json::Value page = settings();
    EXPECT_EQ("StageFailed", page["RequestStatus"].asString());
    EXPECT_EQ(c.result == 40 ? "VirtualMediaBusy" : "VirtualMediaMountingFailed", page["MessageID"].asString());
    for (const Json::Value &record : page["AdditionalMessageIDs"])
        EXPECT_NE(messageId(114), record["MessageID"].asString()) << "the record replaced the progress";
    EXPECT_NE(console.find("ISO Mounting failed; Staging Failed"), std::string::npos) << console;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StageMountLoop,
    testing::Values(LoopCase{"NoRetriesFailing", 0, "f", 39}, LoopCase{"NoRetriesBusy", 0, "b", 40},
                    LoopCase{"TwoRetriesAllBusy", 2, "bbb", 40}, LoopCase{"BusyFirstAnotherFailureLast", 2, "bff", 39},
                    LoopCase{"FailureFirstBusyLast", 2, "ffb", 40}, LoopCase{"MountsOnTheSecondAttempt", 2, "fm", 0},
                    LoopCase{"MountsAtOnce", 2, "m", 0}),
    [](const testing::TestParamInfo<LoopCase> &info) { return std::string(info.param.name); });

// ---- What a killed stage left ----

// The processor's drive a killed stage left mounted at the agent's mount point
// is unmounted and its image ejected before the first attempt, which then
// mounts the same image at once; a mount of something else there is not the
// agent's to take away.
TEST_F(StageAcquisition, ALeftoverMountOfTheProcessorsDriveGoesBeforeTheFirstAttempt)
{
    m_meta->setInteger("Settings", "StageRetryCount", 0);
    const std::string uri = serve(baseline());
    setUri(uri);
    {
        CISOMounter killed(m_adapter.get());
        QStringList points;
        ASSERT_EQ(0, killed.mountISO(q(uri), &points, "DVD"));
    }
    ASSERT_NE(zuvtest::readFile("/proc/self/mounts").find(" " + kLocalPoint + " "), std::string::npos);
    stage();
    EXPECT_EQ(1u, attempts());
    EXPECT_TRUE(zuvtest::anyLineHas(m_log.lines(), "INFO Unmounting the Qmx virtual device left mounted at " +
                                                       kLocalPoint + " by an interrupted stage"));
    EXPECT_TRUE(zuvtest::anyLineHas(m_log.lines(), "INFO Ejecting the image the interrupted stage left inserted"));
    EXPECT_TRUE(zuvtest::anyLineHas(m_log.lines(), "INFO Mounting ISO successful; mounted at " + kLocalPoint));
    EXPECT_EQ(zuvtest::readFile("/proc/self/mounts").find(" " + kLocalPoint + " "), std::string::npos);
    EXPECT_TRUE(ejected());
}

// A stage stopped between its insert and its mount leaves the request's image
// inserted, its drive showing on the host: ejected before the first attempt,
// which then sees the drive its own insert brings.
TEST_F(StageAcquisition, TheRequestsImageLeftInsertedGoesBeforeTheFirstAttempt)
{
    m_meta->setInteger("Settings", "StageRetryCount", 0);
    const std::string uri = serve(baseline());
    setUri(uri);
    QString etag;
    ASSERT_EQ(0, m_adapter->insertVirtualMediaImage(q(uri), "DVD", &etag));
    ASSERT_EQ(q(uri), m_adapter->insertedVirtualMediaImage("DVD"));
    std::string console;
    stage(&console);
    EXPECT_EQ(1u, attempts());
    EXPECT_EQ(console.find("Mount attempt failed"), std::string::npos) << console;
    EXPECT_TRUE(zuvtest::anyLineHas(m_log.lines(), "INFO Ejecting the image the interrupted stage left inserted"));
    EXPECT_TRUE(zuvtest::anyLineHas(m_log.lines(), "INFO Mounting ISO successful; mounted at " + kLocalPoint));
}

// Another image is not the request's to take out.
TEST_F(StageAcquisition, AnotherImageLeftInsertedStays)
{
    const std::string uri = serve(baseline());
    QString etag;
    ASSERT_EQ(0, m_adapter->insertVirtualMediaImage(q(uri), "DVD", &etag));
    CISOMounter mounter(m_adapter.get());
    EXPECT_EQ(0, mounter.removeLeftover("DVD", q(uri + "?other")));
    EXPECT_EQ(q(uri), m_adapter->insertedVirtualMediaImage("DVD"));
}

TEST_F(StageAcquisition, AnotherMountAtTheMountPointIsLeftAlone)
{
    QDir().mkpath(q(kLocalPoint));
    ASSERT_EQ(0, ::mount("tmpfs", kLocalPoint.c_str(), "tmpfs", 0, "size=1m"));
    CISOMounter mounter(m_adapter.get());
    EXPECT_EQ(0, mounter.removeLeftover("DVD"));
    EXPECT_NE(zuvtest::readFile("/proc/self/mounts").find(" " + kLocalPoint + " tmpfs "), std::string::npos);
    ::umount2(kLocalPoint.c_str(), MNT_DETACH);
}

// ---- Offline ----

TEST_F(StageAcquisition, OfflineTakesTheBootMediumWithoutInserting)
{
    zuvtest::mountBootMedium(baseline());
    m_meta->setString("Settings", "OperationMode", "Offline");
    m_meta->setInteger("Settings", "StageRetryCount", 2);
    m_meta->setInteger("Settings", "StageRetryDelay", 600);
    setUri("http://127.0.0.1:1/vrk.iso");
    std::string console;
    stage(&console, true);
    EXPECT_EQ(0u, inserts());
    EXPECT_EQ(0, std::count(s_sleeps.begin(), s_sleeps.end(), 600000)) << "no retry delay";
    EXPECT_EQ(console.find("Mount attempt failed"), std::string::npos) << console;
    EXPECT_EQ(console.find("Mounting Baseline URI"), std::string::npos) << console;
    const std::vector<std::string> lines = m_log.lines();
    EXPECT_TRUE(zuvtest::hasLine(
        lines, "INFO Staging operation being performed in Offline Mode. Mounting of ISO will be skipped"));
    EXPECT_TRUE(zuvtest::hasLine(lines, "INFO ISO already mounted in Offline Mode."));
    EXPECT_TRUE(zuvtest::hasLine(lines, "INFO dwodravPath=/mnt/boot/packages")) << "packages before dwo/swpackages";
    EXPECT_TRUE(zuvtest::readFile("/proc/self/mounts").find(" /mnt/boot ") != std::string::npos)
        << "the boot medium stays mounted";
}

TEST_F(StageAcquisition, OfflineStillChecksTheUri)
{
    zuvtest::mountBootMedium(baseline());
    m_meta->setString("Settings", "OperationMode", "Offline");
    setUri("None");
    EXPECT_EQ(35, stage(nullptr, true));
    EXPECT_EQ("InvalidBaselineUri", settings()["MessageID"].asString());
}

} // namespace
