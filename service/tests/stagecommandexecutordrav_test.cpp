// labels: sim
// The stage's update-manager phase over baseline images the simulated
// processor inserts: the Vrk and Drav checks, the staging directory, Drav's
// copies with their signature and version checks (the REST tool and Kvar
// driver checked against the signed list too, a failed check emptying the
// staging directory), the copy failures against the stage's budget, the
// space rule on a size-limited file system, and where the update manager
// reads its sources from.
#include "commandexecutorfactory.h"
#include "constants.h"
#include "global.h"
#include "securityutilitylinux.h"
#include "stagecommandexecutor.h"

#include "support/baseline.h"
#include "support/capture.h"
#include "support/fakeclock.h"
#include "support/fakedrav.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/stagesim.h"
#include "support/simjson.h"
#include "support/tempdir.h"

#include "dwodravadapter.h"
#include "dwotoolsapplication.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <thread>

ZUV_TEST_NEEDS_SANDBOX();
ZUV_TEST_NEEDS_PRIVATE_PROCESSES();

namespace {

namespace fs = std::filesystem;
using zuvtest::BuiltBaseline;
using zuvtest::StageSim;
using zuvtest::TempDir;

// What the test does to a copy of the built medium's package root.
enum class Change { None, NoDravProgram, NoRestTool, NoKvarDriver, RestAndKvarInOldLayout, NoDatabase };

// The fixture the suites here build on. A test makes an image with image(), points the settings at
// it with useImage(), then runs stage() and reads the outcome from the console, the log, the
// settings page and the staging directory. The fake update manager has to hold the baseline's
// answers before the stage runs, and image() sees to that.
class StageDrav : public StageSim
{
protected:
    void SetUp() override
    {
        StageSim::SetUp();
        // A fatal failure here ends the set-up, and gtest then skips the test body, so no stage
        // runs without the library.
        ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0);
        zuvtest::installAnchor("/opt/zuv/data");
        g_applicationDirectory = QDir(QStringLiteral("/opt/zuv/bin"));
        m_meta->setInteger("Settings", "StageRetryCount", 0);
    }
    // Both mounts are detached lazily, so a file still open on them does not stop the clean-up,
    // and the results are ignored because many tests mount nothing there. It comes before the
    // base's tear-down so that no mount is left in the way.
    void TearDown() override
    {
        ::umount2(kStaging.c_str(), MNT_DETACH);
        ::umount2("/mnt/boot", MNT_DETACH);
        StageSim::TearDown();
    }

    // The baseline with its package root changed, as an image the processor
    // inserts; the fake update manager answers as the description says.
    std::string image(const std::string &description, Change change = Change::None,
                      const std::string &dravLines = std::string())
    {
        const BuiltBaseline built = zuvtest::buildBaseline(description);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning a string cannot do.
        EXPECT_TRUE(built.isValid());
        m_drav.setScenario(zuvtest::readFile(built.answer("scenario")) + dravLines);
        // An unchanged baseline is served as it was built. Each other change is made on a private
        // copy, so the built directory keeps its files.
        if (change == Change::None)
            return serve(built);
        // The copy is held by the fixture and not by this call, so it still exists when the stage
        // runs later. The count also names the image: the first changed copy is served as
        // vrk-1.iso, the second as vrk-2.iso.
        m_copies.emplace_back(new TempDir());
        const std::string copy = m_copies.back()->path();
        zuvtest::copyTree(built.directory(), copy);
        // Only the copy loses its image directory, so the one taken over from the unchanged tree
        // does not go along with the changed files. A missing directory is no error for
        // remove_all.
        fs::remove_all(copy + "/image");
        const std::string root = BuiltBaseline(copy).packageRoot();
        switch (change) {
        case Change::NoDravProgram:
            fs::remove(root + "/x64/drav_bin_x64");
            break;
        case Change::NoRestTool:
            fs::remove_all(root + "/x64/rest");
            break;
        case Change::NoKvarDriver:
            fs::remove_all(root + "/x64/kvardriver");
            break;
        // Puts files where the older layout would have to ignore them. Without them, their absence
        // from the staging directory would prove nothing.
        case Change::RestAndKvarInOldLayout:
            fs::create_directories(root + "/x64/rest");
            fs::create_directories(root + "/x64/kvardriver");
            zuvtest::writeFile(root + "/x64/rest/qmxrest", "rest");
            zuvtest::writeFile(root + "/x64/kvardriver/kvar.ko", "kvar");
            break;
        default:
            break;
        }
        return serve(BuiltBaseline(copy), "vrk-" + std::to_string(m_copies.size()) + ".iso");
    }
    // Takes effect only for a stage started afterwards; the URL is also what the record's argument
    // is compared with when the image is no Vrk.
    void useImage(const std::string &url) { m_meta->setString("Settings", "UriBaseline", QString::fromStdString(url)); }
    static bool staged(const std::string &relative) { return fs::exists(kStaging + "/" + relative); }

    zuvtest::FakeDrav m_drav;
    // Owns the changed copies until the fixture is destroyed. StageSpace mounts one of them at the
    // boot medium's place, so an entry must not be dropped while a test is running.
    std::vector<std::unique_ptr<TempDir>> m_copies;
};

// ---- The phase as one table ----

struct DravCase
{
    // Becomes the last part of the gtest name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *name;
    const char *description;
    Change change;
    // The 0 is a mark for success and not what stage() returns: such a case expects 33 and an
    // activated request. Any other value is compared as it stands.
    int result;            // 0: Drav staged and checked
    const char *messageId; // the record's key ("" when none)
    int detail;            // the additional code (0 none)
    const char *console;   // a text the console shows ("" none)
    // Checked only when true. A false makes no claim about what the staging directory holds.
    bool stagingEmpty;     // the staging directory emptied after the check
    // The staging directory on a file system that runs no programs.
    bool noexecStaging = false;
};

// gtest finds this by argument lookup. Without it a failing case would be printed as the raw bytes
// of the struct, which are mostly pointers.
void PrintTo(const DravCase &c, std::ostream *os) { *os << c.name; }

class StageDravPhase : public StageDrav, public testing::WithParamInterface<DravCase>
{
};

// One body for success and failure: the checks on console, staging directory and ejected image run
// for every case, then a success returns early, because the checks on the failure record do not
// apply to it.
TEST_P(StageDravPhase, RecordsItsOutcome)
{
    const DravCase &c = GetParam();
    const std::string url = image(c.description, c.change);
    // On a noexec mount files can be written but not started, so the copies succeed and only
    // running Drav fails. The 2g is a limit and not memory taken at once: 2147483648 bytes leave
    // 1147483648 above the 1000000000 the space rule adds, room for twice Drav's files. The mount
    // has to stand before the stage starts.
    if (c.noexecStaging) {
        fs::create_directories(kStaging);
        ASSERT_EQ(0, ::mount("tmpfs", kStaging.c_str(), "tmpfs", MS_NOEXEC, "size=2g,mode=0700"));
    }
    useImage(url);
    std::string console;
    const int result = stage(&console);
    const Json::Value page = settings();
    // An empty text skips the search; it would otherwise be found in any console output.
    if (c.console[0]) {
        EXPECT_NE(console.find(c.console), std::string::npos) << console;
    }
    // Emptied means that one entry, .zuv-staging, remains. The whole list is compared, so any
    // other leftover fails the case.
    if (c.stagingEmpty) {
        EXPECT_EQ(std::vector<std::string>{".zuv-staging"}, zuvtest::directoryEntries(kStaging))
        << "no unverified program stays staged";
    }
    EXPECT_TRUE(zuvtest::parseJson(s_sim.ctlOut({"vdvd", "status"}))["url"].asString().empty()) << "ejected";
    if (c.result == 0) {
        // The stage went on to its components: these baselines hold none.
        EXPECT_EQ(33, result) << console;
        EXPECT_EQ("Activated", page["RequestStatus"].asString());
        return;
    }
    // The lambda adds the log lines that begin with ERROR or contain "ersion", which matches both
    // "Version" and "version". gtest evaluates the streamed text only when the comparison fails,
    // so passing cases do not read the log for it.
    EXPECT_EQ(c.result, result) << console << [&] { std::string t; for (const std::string &l : m_log.lines()) if (l.find("ERROR") == 0 || l.find("ersion") != std::string::npos) t += l + "\n"; return t; }();
    EXPECT_EQ("StageFailed", page["RequestStatus"].asString());
    EXPECT_EQ(c.messageId, page["MessageID"].asString());
    // The additional code 43 carries the image's URL as its first argument. The other codes in the
    // table have no argument to compare here.
    if (c.detail == 43) {
        EXPECT_EQ(url, page["AdditionalMessageIDs"][0]["MessageArgs"][0].asString());
    }
    // The page is const, so a missing entry reads as a null value and then as an empty string: a
    // record without the additional message fails the comparison instead of stopping the test.
    if (c.detail) {
        EXPECT_EQ(messageId(c.detail), page["AdditionalMessageIDs"][0]["MessageID"].asString());
    }
}

// The plain baseline of the newer layout. Tests that need a defect add it through Change or
// through a mount, not through this description.
const char *const kNewLayout = R"({"layout":"new"})";

// Some rows differ only in how one cause is recorded: a Drav that cannot be run ends 45 with
// DWODRAVExecutionError in the older layout, but 100 with DRAVExecutionError in the newer one.
// Every row that ends 72 also expects the staging directory to be emptied, while the failed copies
// (44) and the version mismatch (48) make no such claim. The last flag may be left out and is then
// false.
INSTANTIATE_TEST_SUITE_P(
    Cases, StageDravPhase,
    testing::Values(
        DravCase{"NotAVrk", R"({"bundle":{"fault":"missing"}})", Change::None, 42, "BaselineUriIsNotAnVRK", 43,
                 "Mounted ISO is not an VRK image Staging Failed", false},
        DravCase{"NoPackageDirectory", R"({"packageRoot":"none"})", Change::None, 42, "BaselineUriIsNotAnVRK", 43,
                 "Mounted ISO is not an VRK image Staging Failed", false},
        DravCase{"NoDrav", kNewLayout, Change::NoDravProgram, 45, "DWODRAVExecutionError", 0,
                 "Mounted VRK does not contain DRAV; Staging Failed", false},
        DravCase{"TamperedDravProgram", R"({"faults":["program-byte"]})", Change::None, 72,
                 "DRAVSecurityVerficationFailed", 0, "Signature verification of DRAV files failed; Staging Failed", true},
        DravCase{"TamperedRestTool", R"({"faults":["rest-byte"]})", Change::None, 72, "DRAVSecurityVerficationFailed",
                 0, "Signature verification of DRAV files failed; Staging Failed", true},
        DravCase{"TamperedKvarDriver", R"({"faults":["kvar-byte"]})", Change::None, 72,
                 "DRAVSecurityVerficationFailed", 0, "Signature verification of DRAV files failed; Staging Failed", true},
        DravCase{"SignedListStripped",
                 R"({"faults":["aggregated-stripped","rest-program-byte","kvar-script-byte"]})", Change::None, 72,
                 "DRAVSecurityVerficationFailed", 0, "Signature verification of DRAV files failed; Staging Failed", true},
        DravCase{"RestFileTheListDoesNotName", R"({"faults":["rest-unlisted"]})", Change::None, 72,
                 "DRAVSecurityVerficationFailed", 0, "Signature verification of DRAV files failed; Staging Failed", true},
        DravCase{"HashFileAboveTheBound", R"({"faults":["hash-oversize"]})", Change::None, 72,
                 "DRAVSecurityVerficationFailed", 0, "", true},
        DravCase{"Drav73", R"({"layout":"old","drav":{"version":"7.3.0","build":730}})", Change::None, 48,
                 "DWODRAVVersionMismatch", 0, "Version of DRAV in the baseline ISO is lower than 7.4; Staging Failed",
                 false},
        DravCase{"OlderDravDoesNotRun", R"({"layout":"old"})", Change::None, 45, "DWODRAVExecutionError", 0,
                 "Unable to execute DRAV to verify DRAV version; Staging Failed", false, true},
        DravCase{"NewDravDoesNotRun", kNewLayout, Change::None, 100, "DRAVExecutionError", 0,
                 "Unable to execute DRAV to verify DRAV version; Staging Failed", false, true},
        DravCase{"RestToolNotCopied", kNewLayout, Change::NoRestTool, 44, "FileCopyError", 0,
                 "qmxrest files could not be copied to staging directory; Staging Failed", false},
        DravCase{"KvarDriverNotCopied", kNewLayout, Change::NoKvarDriver, 44, "FileCopyError", 0,
                 "kvar drivers could not be copied to staging directory; Staging Failed", false},
        DravCase{"NewLayoutStaged", kNewLayout, Change::None, 0, "", 0, "Copying DRAV files to", false},
        DravCase{"OlderLayoutStaged", R"({"layout":"old"})", Change::RestAndKvarInOldLayout, 0, "", 0, "", false}),
    [](const testing::TestParamInfo<DravCase> &info) { return std::string(info.param.name); });

TEST_F(StageDrav, NewLayoutStagesDravTheRestToolAndTheKvarDriver)
{
    useImage(image(kNewLayout));
    std::string console;
    ASSERT_EQ(33, stage(&console)) << console << "went on to the components, of which there are none";
    for (const char *file : {"gatherlogs.sh", "x64/drav_bin_x64", "x64/drav_service_x64", "x64/libdwooncfg64.so",
                             "drav_aggr_linux64.hash", "drav_aggr_linux64.compsig", "x64/rest/qmxrest",
                             "x64/rest/qmxrest.conf", "x64/kvardriver/kvar.ko", "x64/kvardriver/install/kvarload.sh",
                             "ketla_en.qm", "masterdependency.xml", "DRAVRegistryEN.json"})
        EXPECT_TRUE(staged(file)) << file;
    // For root, access() grants X_OK only if the file has at least one execute bit, so this
    // catches a copy that lost its mode.
    EXPECT_EQ(0, ::access((kStaging + "/x64/drav_bin_x64").c_str(), X_OK));
    const std::vector<std::string> lines = m_log.lines();
    // The catalogue is placed once; the copy that follows finds it and only logs.
    EXPECT_TRUE(zuvtest::hasLine(lines, "ERROR Copying DRAV message catalogue to staging directory failed"));
    EXPECT_FALSE(zuvtest::anyLineHas(lines, "Failed to copy DRAVRegistryEN.json to staging directory"));
    EXPECT_NE(console.find("Copying DRAV files to " + kStaging + "..."), std::string::npos) << console;
    // Message 116 may stand anywhere among the additional messages; its place is not fixed.
    std::vector<std::string> progress = firstAdditionalMessages();
    EXPECT_NE(std::find(progress.begin(), progress.end(), messageId(116)), progress.end());
}

// The image does hold files under x64/rest and x64/kvardriver, put there by the change, so their
// absence afterwards shows that the stage skipped them. The older layout also has another program
// name, dwodrav_bin_x64.
TEST_F(StageDrav, OlderLayoutLeavesTheRestToolAndKvarDriverAlone)
{
    useImage(image(R"({"layout":"old"})", Change::RestAndKvarInOldLayout));
    ASSERT_EQ(33, stage()) << "went on to the components, of which there are none";
    EXPECT_TRUE(staged("x64/dwodrav_bin_x64"));
    EXPECT_FALSE(staged("x64/rest"));
    EXPECT_FALSE(staged("x64/kvardriver"));
}

// The copy of the REST tool fails, yet the catalogue is in place afterwards. The console line
// checked here is the general one about DRAV; the one naming qmxrest is checked in the phase
// table.
TEST_F(StageDrav, RestToolFailureStillCopiesTheMessageCatalogue)
{
    useImage(image(kNewLayout, Change::NoRestTool));
    std::string console;
    EXPECT_EQ(44, stage(&console));
    EXPECT_TRUE(staged("DRAVRegistryEN.json"));
    EXPECT_TRUE(zuvtest::hasLine(m_log.lines(), "ERROR Copying qmxrest files to staging directory failed"));
    EXPECT_NE(console.find("DRAV could not be copied to staging directory; Staging Failed"), std::string::npos)
        << console;
}

TEST_F(StageDrav, StagingDirectoryThatCannotBeMadeIs52)
{
    // A regular file stands where a parent directory is needed, so creating the path fails even
    // for root, whom directory permissions would not stop.
    zuvtest::writeFile("/opt/zuv/tmp/afile", "x");
    const std::string staging = "/opt/zuv/tmp/afile/staging";
    m_meta->setString("DWOZUV", "StagingDirectory", QString::fromStdString(staging));
    useImage(image(kNewLayout));
    std::string console;
    EXPECT_EQ(52, stage(&console));
    const Json::Value page = settings();
    EXPECT_EQ("StagingDirectoryCreationFailed", page["MessageID"].asString());
    // Two codes are involved: the stage ends 52, while the additional message is 53 and names the
    // path that could not be made.
    EXPECT_EQ(messageId(53), page["AdditionalMessageIDs"][0]["MessageID"].asString());
    EXPECT_EQ(staging, page["AdditionalMessageIDs"][0]["MessageArgs"][0].asString());
    EXPECT_NE(console.find("Staging directory creation failed; stage failed"), std::string::npos) << console;
    // This file lies outside any TempDir, so the test has to remove it itself.
    fs::remove("/opt/zuv/tmp/afile");
}

// ---- The copies against the stage's budget ----

// The mounter's first wait moves the test's clock on by the given amount:
// the copy that fails afterwards finds the stage timer there.
class StageDravBudget : public StageDrav, public testing::WithParamInterface<qint64>
{
protected:
    // Replaces the real wait, so nothing sleeps. The age is set to zero after its first use:
    // however often the stage waits, the clock moves on by the parameter just once. With no clock
    // set it does nothing.
    static void waitAndAge(int)
    {
        if (s_clock) {
            s_clock->advance(s_age);
            s_age = 0;
        }
    }
    // Static because the wait function has no object to reach them through. The test sets both
    // before each stage.
    static zuvtest::FakeClock *s_clock;
    static qint64 s_age;
};

zuvtest::FakeClock *StageDravBudget::s_clock = nullptr;
qint64 StageDravBudget::s_age = 0;

TEST_P(StageDravBudget, CopyFailureIs44WithinItAnd54After)
{
    // No room for Drav's programs, and no measurement to say so beforehand.
    const TempDir tools;
    // A df that fails, placed first in PATH, keeps the stage from learning how little is free.
    // Otherwise the space rule would end it with 37 before any copy was tried.
    zuvtest::writeFile(tools.file("df"), "#!/bin/sh\nexit 1\n");
    fs::permissions(tools.file("df"), fs::perms::owner_all);
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(tools.path() + ":") + savedPath);
    fs::create_directories(kStaging);
    // With 64k the file system fills up while Drav's programs are being copied, and that is the
    // copy failure both cases need.
    ASSERT_EQ(0, ::mount("tmpfs", kStaging.c_str(), "tmpfs", 0, "size=64k,mode=0700"));
    useImage(image(kNewLayout));
    zuvtest::FakeClock clock;
    s_clock = &clock;
    s_age = GetParam();
    CDWOTOOLSApplication::setWaitFunction(waitAndAge);
    std::string console;
    const int result = stage(&console);
    // The clock is local to this test, so the pointer is cleared before the clock goes away; a
    // later call of the wait function then finds no clock and does nothing.
    s_clock = nullptr;
    qputenv("PATH", savedPath);
    // The limit is 120 * 60 * 1000 = 7200000 ms and still counts as within the budget; 7200001 is
    // the first late value. The log gives 120 minutes elapsed even then, because 7200001 / 60000
    // in whole numbers is 120.
    const bool late = GetParam() > 7200000;
    EXPECT_EQ(late ? 54 : 44, result) << console;
    EXPECT_EQ(late ? "StagingTimeOutOccurred" : "FileCopyError", settings()["MessageID"].asString());
    EXPECT_EQ(late, zuvtest::hasLine(m_log.lines(), "ERROR TimeOut occured; total time elapsed = 120 minutes, staging "
                                                    "allowed time = 120 minutes"));
    EXPECT_NE(console.find(late ? "DRAV could not be copied to staging directory in the alloted time for Staging; "
                                  "Staging Failed"
                                : "DRAV could not be copied to staging directory; Staging Failed"),
              std::string::npos)
        << console;
}

INSTANTIATE_TEST_SUITE_P(Elapsed, StageDravBudget, testing::Values(7200000, 7200001),
                         [](const testing::TestParamInfo<qint64> &info) { return std::to_string(info.param); });

} // namespace

namespace {

// Tarvel changes its request while the failed check's record is on its way:
// the record is refused with 16, and the unverified files go all the same.
TEST_F(StageDrav, RefusedRecordOfAFailedCheckStillEmptiesTheStagingDirectory)
{
    m_meta->setString("DWOZUV", "OperationRequestor", "DWOTarvel");
    tarvelPut("baseline", zuvtest::compactJson(zuvtest::parseJson(R"({
        "@odata.type": "#DwoServerSettings.v1_0_0.DwoServerSettings", "Name": "Baseline", "Type": "Baseline",
        "ApplianceUri": "https://tarvel.example", "BaselineUri": "http://depot/vrk.iso",
        "BaselineUriTimestamp": "2026-12-26T10:00:00Z", "Modified": "2026-12-26T10:00:00Z",
        "ForceInstall": true, "InstallType": "FirmwareOnly", "EnableQmxQueuedUpdates": false,
        "InstallState": {"State": "Pending", "MessageID": "", "AdditionalMessageIDs": [{"MessageID": "T.1"}],
                         "InstalledStateTimestamp": "", "UpdateSubOperationAllowed": "Ignore",
                         "InstallOrStageOccurredViaMode": ""}})")));
    QString etag;
    // The settings are read before Tarvel changes them, so the stage starts from a state that the
    // later patch makes out of date.
    ASSERT_EQ(0, m_vsq->readNamespace(NS_SERVER_SETTINGS, &etag, true));
    useImage(image(R"({"faults":["program-byte"]})"));
    // Must be set before the stage starts. It stops the PATCH of the settings that carries this
    // message ID and keeps it under the label "tampered" until released.
    ASSERT_TRUE(s_sim.ctl({"redfish-hold", "PATCH", kSettings, "DRAVSecurityVerficationFailed", "tampered"}));
    int result = -1;
    std::string console;
    // The stage blocks inside the held request, so it needs a thread of its own. It writes result
    // and console by reference; neither may be read here before the join.
    std::thread run([&] { result = stage(&console); });
    std::string held;
    // The outcome is only stored at this point. Asserting now would leave the test with the thread
    // still joinable, and destroying such a std::thread terminates the process. So the release and
    // the join come first, whether or not the request was caught.
    const bool caught = s_sim.ctl({"redfish-hold", "wait", "tampered", "120000"}, &held);
    s_sim.ctlOut({"redfish-tarvel", "patch", "baseline", R"({"InstallState": {"State": "Uninitialized"}})"});
    s_sim.ctl({"redfish-hold", "release", "tampered"});
    run.join();
    ASSERT_TRUE(caught) << held;
    EXPECT_EQ(16, result) << console;
    // With the record refused, the stage ends 16 and the text for the failed signature check does
    // not appear.
    EXPECT_EQ(console.find("Signature verification of DRAV files failed"), std::string::npos) << console;
    EXPECT_EQ(std::vector<std::string>{".zuv-staging"}, zuvtest::directoryEntries(kStaging))
        << "no unverified program stays staged";
}

} // namespace

namespace {

// ---- Where the update manager reads the baseline from ----

class SourceProbe : public CStageCommandExecutor
{
public:
    using CStageCommandExecutor::CStageCommandExecutor;
    using CStageCommandExecutor::catalogueList;
    using CStageCommandExecutor::catalogueRead;
    using CStageCommandExecutor::hasDiskSpaceForDRAV;
    using CStageCommandExecutor::updateManagerSource;
};

struct SourceCase
{
    const char *name;
    const char *description;
    bool offline;
    // Stands for two things: that the executor read the catalogue, and that the log shows it being
    // copied.
    bool catalogueRead;
    bool fromBaselineRoot; // else the staging directory
};

void PrintTo(const SourceCase &c, std::ostream *os) { *os << c.name; }

class StageSource : public StageDrav, public testing::WithParamInterface<SourceCase>
{
};

// Builds the executor directly instead of calling stage(), because the source and the catalogue
// list have to be asked of the object after its run.
TEST_P(StageSource, FollowsTheLayoutTheCatalogueAndTheMode)
{
    const SourceCase &c = GetParam();
    const BuiltBaseline built = zuvtest::buildBaseline(c.description);
    ASSERT_TRUE(built.isValid());
    m_drav.useScenarioFile(built.answer("scenario"));
    // Offline the baseline comes from the mounted boot medium. The URL set here leads nowhere
    // useful, so a stage that tried to fetch it could not pass as offline.
    if (c.offline) {
        zuvtest::mountBootMedium(built);
        m_meta->setString("Settings", "OperationMode", "Offline");
        useImage("http://127.0.0.1:1/vrk.iso");
    } else {
        useImage(serve(built));
    }
    // A staging directory of an earlier run (the catalogue's copy comes before
    // a missing one would be made).
    fs::create_directories(kStaging);
    CCommandExecutorFactory factory(m_meta.get(), m_adapter.get(), m_vsq.get(), false, c.offline, false, false);
    SourceProbe probe(false, false, m_adapter.get(), m_meta.get(), factory.createClearStagingCollaborator(),
                      QSharedPointer<CSecurityUtilityLinux>::create(), c.offline, false);
    std::string console;
    {
        zuvtest::OutputCapture capture(1);
        // The component phases that follow decide the result.
        probe.execute();
        console = capture.finish();
    }
    // The package root as the stage sees it: below the boot medium's mount point offline, below
    // the local mount point online.
    const std::string root = (c.offline ? "/mnt/boot" : kLocalPoint) + "/packages";
    EXPECT_EQ(c.fromBaselineRoot ? root : kStaging, probe.updateManagerSource().toStdString());
    EXPECT_EQ(c.catalogueRead, probe.catalogueRead());
    // The component phases remove the staged catalogue again: its copy shows in the log.
    const std::string copied = "INFO copying file: " + root + "/db/BaselineDB.pdb";
    EXPECT_EQ(c.catalogueRead, zuvtest::anyLineHas(m_log.lines(), copied))
        << "the catalogue is copied only where it is read" << console;
    // The catalogue has two rows, fw.vnpak with the key a:sd:b and tool.rpm with the key x; only
    // the first gets into the list.
    if (c.catalogueRead) {
        EXPECT_EQ(QStringList({"fw.vnpak"}), probe.catalogueList());
    }
    // Holds in every case, also where the update manager's source is the staging directory: the
    // path logged is the medium's package root.
    EXPECT_TRUE(zuvtest::hasLine(m_log.lines(), "INFO dwodravPath=" + root));
}

const char *const kOldWithCatalogue = R"({"layout":"old","components":[{"file":"fw.vnpak"},{"file":"tool.rpm"}],
    "catalogue":{"rows":[{"file":"fw.vnpak","keys":["a:sd:b"]},{"file":"tool.rpm","keys":["x"]}]}})";
// Holds a catalogue as well, so the newer layout's case shows that it is left unread and not
// merely absent.
const char *const kNewWithCatalogue = R"({"layout":"new","components":[{"file":"fw.vnpak"}],
    "catalogue":{"rows":[{"file":"fw.vnpak","keys":["a:sd:b"]}]}})";

// Just one of the four cases reads the catalogue: older layout, online, catalogue present. Each
// other row takes away one of these conditions. Only the online older layout without a catalogue
// makes the staging directory the source.
INSTANTIATE_TEST_SUITE_P(
    Cases, StageSource,
    testing::Values(SourceCase{"OlderLayoutOnlineReadsTheCatalogue", kOldWithCatalogue, false, true, true},
                    SourceCase{"OlderLayoutOffline", kOldWithCatalogue, true, false, true},
                    SourceCase{"NewLayout", kNewWithCatalogue, false, false, true},
                    SourceCase{"OlderLayoutWithoutCatalogue", R"({"layout":"old"})", false, false, false}),
    [](const testing::TestParamInfo<SourceCase> &info) { return std::string(info.param.name); });

// ---- The space rule ----

// Twice the update manager's files and 1000000000 bytes must fit into what
// the staging directory's file system has free; the files are sparse.
class StageSpace : public StageDrav
{
protected:
    // A writable copy of the baseline as the boot medium, without the message
    // catalogue (which would take room before the rule is applied).
    std::string bootCopy()
    {
        const BuiltBaseline built = zuvtest::buildBaseline(kNewLayout);
        m_drav.useScenarioFile(built.answer("scenario"));
        m_copies.emplace_back(new TempDir());
        zuvtest::copyTree(built.medium(), m_copies.back()->path());
        fs::remove(m_copies.back()->path() + "/packages/assets/DRAVRegistryEN.json");
        fs::create_directories("/mnt/boot");
        // A bind mount shows the copy itself, so a file resized through the returned path changes
        // what the next stage finds at /mnt/boot, with no new mount needed.
        EXPECT_EQ(0, ::mount(m_copies.back()->path().c_str(), "/mnt/boot", nullptr, MS_BIND, nullptr));
        m_meta->setString("Settings", "OperationMode", "Offline");
        useImage("http://127.0.0.1:1/vrk.iso");
        return m_copies.back()->path() + "/packages";
    }
    // Gives the stage a fresh, empty file system of exactly this size. An earlier one is detached
    // first; on the first call there is none, and the error is ignored.
    int stageOn(const std::string &tmpfsSize, std::string *console = nullptr)
    {
        fs::create_directories(kStaging);
        ::umount2(kStaging.c_str(), MNT_DETACH);
        EXPECT_EQ(0, ::mount("tmpfs", kStaging.c_str(), "tmpfs", 0, ("size=" + tmpfsSize + ",mode=0700").c_str()));
        return stage(console, true);
    }
    // The second argument is the number of bytes needed, as decimal text; the first is the staging
    // directory. It is only meaningful after a stage that ended 37.
    std::string requiredArgument() const
    {
        return settings()["AdditionalMessageIDs"][0]["MessageArgs"][1].asString();
    }
};

// The first run is made to fail so that the record tells how much is needed. From that number the
// test sets up a file system with exactly this much free, then asks for slightly more on one of
// the same size.
TEST_F(StageSpace, RequiredEqualToFreePassesOneByteMoreFails)
{
    const std::string root = bootCopy();
    std::string console;
    ASSERT_EQ(37, stageOn("64k", &console)) << console;
    EXPECT_EQ(messageId(38), settings()["AdditionalMessageIDs"][0]["MessageID"].asString());
    EXPECT_EQ(kStaging, settings()["AdditionalMessageIDs"][0]["MessageArgs"][0].asString());
    EXPECT_NE(console.find("Insufficient available disk space to copy DRAV files; Staging Failed"), std::string::npos);
    // Grow a Drav file (sparsely) until the need is whole pages of the file system.
    const unsigned long long first = std::stoull(requiredArgument());
    // tmpfs rounds its size up to whole pages, so only a multiple of 4096 can equal the free space
    // exactly. Each byte added counts twice, hence the halving. With 1000010000 needed, the
    // remainder is 272, 3824 are missing, pad is 1912 and the need becomes 1000013824 = 244144 *
    // 4096. The outer modulo gives 0 when the need is already whole.
    const unsigned long long pad = (4096 - first % 4096) % 4096 / 2;
    const std::string grown = root + "/x64/libdwooncfg64.so";
    fs::resize_file(grown, fs::file_size(grown) + pad);
    const unsigned long long required = first + 2 * pad;
    ASSERT_EQ(0u, required % 4096);

    // The failed run has left its own status behind, so the request is made pending again before
    // each further run.
    m_meta->setString("Settings", "RequestStatus", "Pending");
    const int equal = stageOn(std::to_string(required), &console);
    // Only the space rule is judged here. The run may end otherwise for a later reason, and the
    // console line about copying shows that it got past the rule.
    EXPECT_NE(37, equal) << console;
    EXPECT_NE(console.find("Copying DRAV files to"), std::string::npos) << "the rule passed: " << console;

    m_meta->setString("Settings", "RequestStatus", "Pending");
    // One byte more in the file is two more in the need, so the same file system is now too small
    // and the record names required + 2.
    fs::resize_file(grown, fs::file_size(grown) + 1);
    EXPECT_EQ(37, stageOn(std::to_string(required)));
    EXPECT_EQ(std::to_string(required + 2), requiredArgument());
}

} // namespace

namespace {

// ---- Closing steps offline ----

// A failed offline stage leaves the boot medium mounted and sends the
// gathered logs to the processor's BLOB store in pieces of 15280 bytes.
class StageOfflineClosing : public StageDrav
{
protected:
    void SetUp() override
    {
        StageDrav::SetUp();
        // Clears what an earlier test sent, so that "<absent>" later speaks for this run alone.
        ASSERT_TRUE(s_sim.ctl({"blob", "clear"}));
        fs::create_directories("/opt/zuv/bin");
        zuvtest::FakeDrav::installGatherlogs("/opt/zuv/bin");
        const BuiltBaseline built = zuvtest::buildBaseline(R"({"faults":["program-byte"]})");
        ASSERT_TRUE(built.isValid());
        // Kept as text and not handed over yet, so that a test can append its own gatherlogs line
        // to the baseline's answers. The baseline has a changed program byte, which makes the
        // stage end 72.
        m_answers = zuvtest::readFile(built.answer("scenario"));
        zuvtest::mountBootMedium(built);
        m_meta->setString("Settings", "OperationMode", "Offline");
        useImage("http://127.0.0.1:1/vrk.iso");
    }
    void TearDown() override
    {
        // The timeout belongs to the class and not to an object, so the value one test sets would
        // otherwise carry over into the next.
        CDWODRAVAdapter::setGatherlogsTimeout(0);
        StageDrav::TearDown();
    }
    // Fetches the value through a file. A key that is not there gives "<absent>", which keeps it
    // apart from a stored empty value.
    std::string stored(const std::string &key) const
    {
        const std::string copy = m_files.file("stored." + key);
        if (!s_sim.ctl({"blob", "get", "tmp", key, copy}))
            return "<absent>";
        return zuvtest::readFile(copy);
    }

    std::string m_answers;
    TempDir m_files;
};

TEST_F(StageOfflineClosing, FailureUploadsTheGatheredLogsInPieces)
{
    std::string archive;
    for (int i = 0; archive.size() < 40000; ++i)
        archive += "log line " + std::to_string(i) + "\n";
    zuvtest::writeFile(m_files.file("logs.tar.gz"), archive);
    m_drav.setScenario(m_answers + "gatherlogs-from " + m_files.file("logs.tar.gz") + "\n");
    std::string console;
    EXPECT_EQ(72, stage(&console, true));
    EXPECT_NE(console.find("Successful collection of gatherlogs during offline mode"), std::string::npos) << console;
    // The loop above stops at 40008 bytes, so this is 40008 / 15280 + 1 = 3: two full pieces and
    // one of 9448. The formula matches rounding up except at exact multiples of 15280, which this
    // length is not.
    const size_t pieces = archive.size() / 15280 + 1;
    EXPECT_EQ(std::to_string(pieces), stored("FWU_DWODRAVDETAILLOG_NCHUNKS"));
    std::string joined;
    for (size_t i = 0; i < pieces; ++i)
        joined += stored("FWU_DWODRAVDETAILLOG_CHUNK" + std::to_string(i));
    // Compared inside EXPECT_TRUE, so a mismatch does not print both texts of some 40000 bytes.
    EXPECT_TRUE(joined == archive) << "the pieces are the archive";
    // The blanks around the path match the mount point as a whole field, not a longer path that
    // merely begins with it.
    EXPECT_NE(zuvtest::readFile("/proc/self/mounts").find(" /mnt/boot "), std::string::npos)
        << "nothing is dismounted offline";
    EXPECT_TRUE(zuvtest::parseJson(s_sim.ctlOut({"vdvd", "status"}))["url"].asString().empty());
}

// The gathering sleeps far beyond the limit set here, so the stage can only come back if it is cut
// off. The failed signature check still decides both the result and the message, and no piece
// count is stored.
TEST_F(StageOfflineClosing, HangingLogGatheringIsCutAndTheResultStays)
{
    CDWODRAVAdapter::setGatherlogsTimeout(2000);
    m_drav.setScenario(m_answers + "gatherlogs-sleep 600\n");
    std::string console;
    EXPECT_EQ(72, stage(&console, true));
    EXPECT_NE(console.find("Collection of gatherlogs during offline mode failed"), std::string::npos) << console;
    EXPECT_EQ("<absent>", stored("FWU_DWODRAVDETAILLOG_NCHUNKS"));
    EXPECT_EQ("DRAVSecurityVerficationFailed", settings()["MessageID"].asString());
}

TEST_F(StageOfflineClosing, SuccessSendsNoLogs)
{
    // Replaces what the set-up prepared: the faulty medium is detached before the good one is
    // mounted, and the fake's answers are changed to match it.
    const BuiltBaseline built = zuvtest::buildBaseline(kNewLayout);
    ::umount2("/mnt/boot", MNT_DETACH);
    zuvtest::mountBootMedium(built);
    m_drav.useScenarioFile(built.answer("scenario"));
    std::string console;
    EXPECT_EQ(33, stage(&console, true)) << console << "went on to the components, of which there are none";
    EXPECT_EQ(console.find("gatherlogs during offline mode"), std::string::npos) << console;
    EXPECT_EQ("<absent>", stored("FWU_DWODRAVDETAILLOG_NCHUNKS"));
}

} // namespace

namespace {

// No package directory on the medium is no Vrk, whatever the process's
// working directory holds.
TEST_F(StageDrav, NoPackageDirectoryIsNoVrkWhateverTheWorkingDirectoryHolds)
{
    const TempDir work;
    // The working directory is made to look like a package root, with a bundle file and a Drav
    // program. A stage that used an empty package path as a relative one would find both and take
    // the image for a Vrk.
    zuvtest::writeFile(work.file("bp012345.xml"), "<bundle><version value=\"1\"/></bundle>\n");
    fs::create_directories(work.file("x64"));
    zuvtest::writeFile(work.file("x64/drav_bin_x64"), "x");
    useImage(image(R"({"packageRoot":"none"})"));
    // The working directory belongs to the whole process. It is changed only around the stage and
    // put back before the checks and before the temporary directory is removed.
    const fs::path saved = fs::current_path();
    fs::current_path(work.path());
    const int result = stage();
    fs::current_path(saved);
    EXPECT_EQ(42, result);
    EXPECT_EQ("BaselineUriIsNotAnVRK", settings()["MessageID"].asString());
}

} // namespace
