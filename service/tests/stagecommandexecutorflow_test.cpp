// labels: sim
// STAGE in-process from the factory to its outcome against the simulated
// processor, a baseline image on its virtual DVD and the stand-in update
// manager: the older layout with and without a catalogue, the new layout,
// the direct deploy; the staged tree, the state, the progress messages in
// order, and the stage summary with its times on the wall-clock seam.
#include "global.h"

#include "support/baseline.h"
#include "support/fakedrav.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/stagesim.h"
#include "support/tempdir.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/mount.h>

ZUV_TEST_NEEDS_SANDBOX();
ZUV_TEST_NEEDS_PRIVATE_PROCESSES();

namespace {

using zuvtest::BuiltBaseline;
using zuvtest::runShell;
using zuvtest::StageSim;

QDateTime s_wall;

QDateTime wallClock() { return s_wall; }

class StageFlow : public StageSim
{
protected:
    void SetUp() override
    {
        StageSim::SetUp();
        ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0);
        zuvtest::installAnchor("/opt/zuv/data");
        zuvtest::acceptMakerKey();
        g_applicationDirectory = QDir(QStringLiteral("/opt/zuv/bin"));
        ASSERT_TRUE(s_sim.ctl({"firmware", "5", "2.30"}));
        // The staging directory of an earlier run, where the catalogue is copied first.
        ASSERT_EQ(0, runShell("mkdir -p " + kStaging));
        const std::string path = zuvtest::sourceDir() + "/sim/bin:" + std::getenv("PATH");
        ::setenv("PATH", path.c_str(), 1);
        s_wall = QDateTime(QDate(2026, 12, 27), QTime(21, 0, 0));
        CGlobal::setWallClock(wallClock);
        // The only pause of a staging is the one before the bundle file.
        s_onSleep = [] {
            if (s_sleeps.back() == 10000)
                s_wall = s_wall.addMSecs(59999);
        };
    }
    void TearDown() override
    {
        CGlobal::setWallClock(nullptr);
        ::umount2(kStaging.c_str(), MNT_DETACH);
        StageSim::TearDown();
    }

    void useBaseline(const std::string &description)
    {
        const BuiltBaseline built = zuvtest::buildBaseline(description);
        ASSERT_TRUE(built.isValid());
        m_drav.useScenarioFile(built.answer("scenario"));
        m_meta->setString("Settings", "UriBaseline", QString::fromStdString(serve(built)));
    }
    static std::string tree()
    {
        std::string out;
        runShell("cd " + kStaging + " && find . -mindepth 1 | sed 's|^\\./||' | LC_ALL=C sort", &out);
        return out;
    }

    zuvtest::FakeDrav m_drav;
};

// The components' files among the staged tree, one a line.
std::string componentsIn(const std::string &tree)
{
    std::string out;
    size_t at = 0;
    while (at < tree.size()) {
        const size_t end = tree.find('\n', at);
        const std::string line = tree.substr(at, end - at);
        at = end == std::string::npos ? tree.size() : end + 1;
        // The fixtures' components are a, b and c; bp*.xml is the bundle.
        if (line.find('/') == std::string::npos &&
            (line.rfind("a.", 0) == 0 || line.rfind("b.", 0) == 0 || line.rfind("c.", 0) == 0 ||
             line.rfind("b_conf", 0) == 0 || line.rfind("bp", 0) == 0))
            out += (out.empty() ? "" : " ") + line;
    }
    return out;
}

struct FlowCase
{
    const char *name;
    const char *description;
    bool veltrax;
    std::vector<std::string> installSet; // direct deploy when not empty
    int result;
    const char *state;
    const char *staged; // the components' files of the staged tree
    const char *progress;
    int seconds; // the stage's time: the pause before the bundle file takes 59999 ms
};

void PrintTo(const FlowCase &c, std::ostream *os) { *os << c.name; }

class StageFlowTable : public StageFlow, public testing::WithParamInterface<FlowCase>
{
};

TEST_P(StageFlowTable, EndsInTheStateWithTheStagedTree)
{
    const FlowCase &c = GetParam();
    const BuiltBaseline built = zuvtest::buildBaseline(c.description);
    ASSERT_TRUE(built.isValid());
    m_drav.useScenarioFile(built.answer("scenario"));
    if (c.veltrax) {
        zuvtest::mountBootMedium(built);
        m_meta->setString("Settings", "OperationMode", "Offline");
        m_meta->setString("Settings", "UriBaseline", "http://depot/vrk.iso");
    } else {
        m_meta->setString("Settings", "UriBaseline", QString::fromStdString(serve(built)));
    }
    if (!c.installSet.empty()) {
        m_meta->setBool("Settings", "DirectDeploy", true);
        HIntentList set;
        for (const std::string &name : c.installSet) {
            HSharedPtr entry(new CHIntent());
            entry->setString(QStringLiteral("InstallComponent"), QString::fromStdString(name));
            set.append(entry);
        }
        m_meta->setHIntentList(QStringLiteral("Settings"), QStringLiteral("InstallSet"), set);
    }
    std::string console;
    EXPECT_EQ(c.result, stage(&console, c.veltrax)) << console;
    const Json::Value page = settings();
    EXPECT_EQ(c.state, page["RequestStatus"].asString() + " " + page["MessageID"].asString()) << console;
    EXPECT_EQ(c.staged, componentsIn(tree())) << tree();
    std::string order;
    for (const std::string &id : firstAdditionalMessages())
        order += (order.empty() ? "" : " ") + id.substr(id.rfind('.') + 1);
    EXPECT_EQ(c.progress, order);
    const Json::Value inventory = pageBody(kInventory);
    EXPECT_EQ(c.seconds, inventory["TotalStageTimeInSecs"].asInt());
    EXPECT_EQ("20261227210000", inventory["StageStartTime"].asString());
    EXPECT_EQ(c.seconds ? "20261227210059" : "20261227210000", inventory["StageEndTime"].asString());
    EXPECT_EQ("Qmx5 2.30", inventory["QmxVersion"].asString());
    EXPECT_EQ("2026.09.0 1", inventory["BundleVersion"].asString());
    EXPECT_EQ("VMware ESXi 6.7.0", inventory["OSVersion"].asString());
    // A whole inventory, a direct deploy's with no component in it: its
    // deploy records the install run's results into it.
    EXPECT_TRUE(inventory["ComponentInventory"].isArray()) << inventory.toStyledString();
    if (c.veltrax)
        ::umount2("/mnt/boot", MNT_DETACH);
}

const char *const kNeedsB = R"("answers": {"stage": {"needs": [{"filename": "b.rpm", "name": "NIC firmware",
    "version": "2.0", "type": "Firmware", "reboot": "No"}]}})";

const std::string kNew = std::string(R"({"layout": "new", "components": [{"file": "a.rpm"},
    {"file": "b.rpm", "conf": true}, {"file": "c.vnpak"}], )") + kNeedsB + "}";
const std::string kOld = std::string(R"({"layout": "old", "components": [{"file": "a.rpm"},
    {"file": "b.rpm", "conf": true}, {"file": "c.vnpak"}], )") + kNeedsB + "}";
const std::string kOldCatalogue = std::string(R"({"layout": "old", "components": [{"file": "a.rpm"},
    {"file": "b.rpm", "conf": true}, {"file": "c.vnpak"}],
    "catalogue": {"rows": [{"file": "a.rpm", "keys": ["x:sd:y"]}, {"file": "b.rpm", "keys": ["x:sd:y"]},
                           {"file": "c.vnpak", "keys": ["none"]}]}, )") + kNeedsB + "}";

const char *const kDravRoad = "Success VirtualMediaMountSuccesfull CopyingRequiredFiles LaunchDRAVStaging StageComponent";

INSTANTIATE_TEST_SUITE_P(
    Cases, StageFlowTable,
    testing::Values(
        FlowCase{"NewLayoutStagesTheSelection", kNew.c_str(), false, {}, 33, "Staged Success",
                 "b.compsig b.rpm b_conf bp012345.xml", kDravRoad, 59},
        FlowCase{"OlderLayoutWithoutCatalogueCopiesThenPrunes", kOld.c_str(), false, {}, 33, "Staged Success",
                 "b.rpm b_conf bp012345.xml",
                 "Success VirtualMediaMountSuccesfull CopyingRequiredFiles LaunchDRAVStaging", 0},
        FlowCase{"OlderLayoutWithCatalogue", kOldCatalogue.c_str(), false, {}, 33, "Staged Success",
                 "b.compsig b.rpm b_conf bp012345.xml", kDravRoad, 59},
        FlowCase{"OfflineFromTheBootMedium", kNew.c_str(), true, {}, 33, "Staged Success",
                 "b.compsig b.rpm b_conf bp012345.xml", kDravRoad, 59},
        FlowCase{"DirectDeployWithAnInstallSet", kNew.c_str(), false, {"B.RPM", "b.rpm"}, 33, "Staged Success",
                 "b.compsig b.rpm b_conf bp012345.xml", "Success VirtualMediaMountSuccesfull CopyingRequiredFiles",
                 0},
        // A package of the install set that the baseline lacks is not staged: the stage fails.
        FlowCase{"DirectDeployWithAMissingPackage", kNew.c_str(), false, {"B.RPM", "b.rpm", "gone.rpm"}, 44,
                 "StageFailed FileCopyError", "b.compsig b.rpm b_conf bp012345.xml",
                 "Success VirtualMediaMountSuccesfull CopyingRequiredFiles", 0},
        // The catalogue's clean-up leaves the install set's packages, folders and bundle file.
        FlowCase{"OlderLayoutWithCatalogueDirectDeploy", kOldCatalogue.c_str(), false, {"b.rpm"}, 33,
                 "Staged Success", "b.rpm b_conf bp012345.xml",
                 "Success VirtualMediaMountSuccesfull CopyingRequiredFiles", 0}),
    [](const testing::TestParamInfo<FlowCase> &info) { return std::string(info.param.name); });

} // namespace
