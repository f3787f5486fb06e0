// labels: sim
// The stage's component copies against the simulated store: the baseline
// copy chosen by the install set, the catalogue's selection or the name
// patterns (with the package list shipped beside the program), the free
// space rule, failed copies within and after the budget; the selected
// components copied one by one with their signature files and folders, the
// staged names reported, and the bundle file; names from outside that would
// leave the two directories, refused without touching anything outside.
#include "global.h"
#include "stagecommandexecutor.h"

#include "support/capture.h"
#include "support/fakeclock.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/stagecomponentssim.h"
#include "support/tempdir.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/mount.h>

// The tests mount tmpfs, remove the staging directory and write under absolute paths such as
// /opt/zuv/tmp and /var/vqz, so they have to run in a file system of their own.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::hasLine;
using zuvtest::runShell;
using zuvtest::StageComponentsSim;

// The same two directories in both string types: std::string for shell commands and the helpers,
// QString for calls into the stage. The QString pair is built from the first pair, so it has to
// stay below it.
const std::string kPackages = StageComponentsSim::kPackageDirectory;
const std::string kStaging = StageComponentsSim::kStagingDirectory;
const QString qPackages = QString::fromStdString(kPackages);
const QString qStaging = QString::fromStdString(kStaging);

// Order and duplicates are kept.
QStringList qList(const std::vector<std::string> &names)
{
    QStringList list;
    for (const std::string &name : names)
        list << QString::fromStdString(name);
    return list;
}

// The package list beside the program (no file for nullptr).
void setPackageList(const char *text)
{
    // applicationDirPath() needs the QCoreApplication that main makes before the tests run. The
    // old list is unlinked first, so a case never sees the one an earlier case wrote.
    const std::string path = QCoreApplication::applicationDirPath().toStdString() + "/../data/StagePackageList.txt";
    ::unlink(path.c_str());
    // nullptr and "" are different cases: the first leaves no file at all, the second writes an
    // empty one.
    if (text)
        zuvtest::writeFile(path, text);
}

// ---- The baseline copy ----

struct CopyCase
{
    // Also becomes the last part of the test's name, so it must be unique within the suite and
    // hold only letters and digits.
    const char *name;
    std::vector<std::string> packages;
    bool directDeploy;
    // Handed to the store only when directDeploy is set; otherwise it has no effect on the case.
    std::vector<std::string> installSet;
    std::vector<std::string> selfDiscovery;
    bool newLayout;
    const char *packageList; // nullptr: no list file
    // Put into staging before the copy. A trailing slash makes the entry a directory: "b.rpm/"
    // stands where the file b.rpm should go, and that is how a case forces a copy to fail.
    std::vector<std::string> stagingHolds;
    // 33 is returned both after a successful copy and when nothing was to be staged, so it has to
    // be read together with nothingToStage. A failed copy gives 44.
    int result;
    bool nothingToStage;
    // Joined with commas. Only the install set's names end up here: files taken by self-discovery
    // or by pattern are copied while the list stays empty.
    const char *components; // the component list's file names afterwards
    // One path a line in byte order, directories included, so capitals sort before small letters.
    const char *staged;     // the staging tree
    const char *state;      // the store's "RequestStatus MessageID"
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// CopyCase. Failures then show the case's name instead of the struct's bytes.
void PrintTo(const CopyCase &c, std::ostream *os) { *os << c.name; }

class BaselineCopy : public StageComponentsSim, public testing::WithParamInterface<CopyCase>
{
};

// Fills both directories and the selection, runs one copy, then compares every outcome: result,
// flag, component list, staging tree and store state. The inputs must be in place before the call,
// since the copy decides from what it finds on disk.
TEST_P(BaselineCopy, TakesWhatTheSelectionNames)
{
    const CopyCase &c = GetParam();
    makeFiles(kPackages, c.packages);
    makeFiles(kStaging, c.stagingHolds);
    setPackageList(c.packageList);
    if (c.directDeploy)
        setInstallSet(c.installSet);
    HIntentList components;
    // Starts as false, so a true can only have been written by the call.
    bool nothing = false;
    EXPECT_EQ(c.result, m_stage->copyBaselineComponents(qPackages, qStaging, components, qList(c.selfDiscovery),
                                                        c.directDeploy, c.newLayout, nothing));
    EXPECT_EQ(c.nothingToStage, nothing);
    EXPECT_EQ(c.components, fileNames(components));
    EXPECT_EQ(c.staged, tree(kStaging));
    EXPECT_EQ(c.state, storeState());
    // Components made from the install set carry a file name but no display name. QString compares
    // null and empty as equal, so an unset name and an empty one both pass.
    for (const HSharedPtr &component : components)
        EXPECT_EQ(QString(), component->getString(QStringLiteral("name")));
}

const char *const kList = "# the maker's packages\n*.vnpak\n\n";

// In the InstallSetTwice case, "A.RPM" and "a.rpm" count as one name and the first spelling stays
// in the list. gone.rpm is listed although no such file exists, and this does not fail the copy.
// The self-discovered b.rpm is ignored under direct deploy, and a.compsig stays behind because
// only the new layout takes signature files. Bundle files and _conf folders go along with a
// selection but do not count as one: alone they give nothingToStage and an empty staging tree.
INSTANTIATE_TEST_SUITE_P(
    Cases, BaselineCopy,
    testing::Values(
        CopyCase{"OnlyBundleFilesIsNothingToStage", {"bp001.xml", "readme.txt", "x_conf/cfg"}, false, {}, {}, true,
                 kList, {}, 33, true, "", "", "Activated Success"},
        CopyCase{"InstallSetTwiceInCaseAndANameTheBaselineLacks",
                 {"a.rpm", "a.compsig", "b.rpm", "bp001.xml", "a_conf/cfg"},
                 true,
                 {"A.RPM", "a.rpm", "gone.rpm"},
                 {"b.rpm"},
                 false,
                 kList,
                 {},
                 33,
                 false,
                 "A.RPM,gone.rpm",
                 "a.rpm\na_conf\na_conf/cfg\nbp001.xml",
                 "Staging None"},
        CopyCase{"EmptyInstallSetIsNothingToStage", {"a.rpm", "bp001.xml"}, true, {}, {}, false, kList, {}, 33, true,
                 "", "", "Activated Success"},
        CopyCase{"SelfDiscoveryAloneInTheOlderLayout",
                 {"a.rpm", "b.rpm", "c.rpm", "d.vnpak", "bp001.xml"},
                 false,
                 {},
                 {"a.rpm", "c.rpm"},
                 false,
                 kList,
                 {},
                 33,
                 false,
                 "",
                 "a.rpm\nbp001.xml\nc.rpm",
                 "Staging None"},
        CopyCase{"NewLayoutOnlyRpms", {"a.rpm", "d.vnpak", "bp001.xml"}, false, {}, {}, true, kList, {}, 33, false, "",
                 "a.rpm\nbp001.xml", "Staging None"},
        CopyCase{"OlderLayoutAddsThePackageList", {"a.rpm", "d.VNPAK", "e.txt", "bp001.xml"}, false, {}, {}, false,
                 kList, {}, 33, false, "", "a.rpm\nbp001.xml\nd.VNPAK", "Staging None"},
        CopyCase{"OlderLayoutWithoutAListFile", {"a.rpm", "d.vnpak", "bp001.xml"}, false, {}, {}, false, nullptr, {},
                 33, false, "", "a.rpm\nbp001.xml", "Staging None"},
        CopyCase{"OlderLayoutWithAnEmptyListFile", {"d.vnpak", "bp001.xml"}, false, {}, {}, false, "", {}, 33, true,
                 "", "", "Activated Success"},
        CopyCase{"FoldersOfUnselectedComponentsGoAlong", {"a.rpm", "z_conf/cfg", "z_conf/sub/more"}, false, {},
                 {"a.rpm"}, true, kList, {}, 33, false, "", "a.rpm\nz_conf\nz_conf/cfg\nz_conf/sub\nz_conf/sub/more",
                 "Staging None"},
        CopyCase{"DirectDeployNewLayoutTakesTheSignatureFiles", {"a.rpm", "a.compsig", "b.rpm", "b.compsig"}, true,
                 {"a.rpm"}, {}, true, kList, {}, 33, false, "a.rpm", "a.compsig\na.rpm", "Staging None"},
        CopyCase{"DirectDeployOlderLayoutLeavesThem", {"a.rpm", "a.compsig"}, true, {"a.rpm"}, {}, false, kList, {},
                 33, false, "a.rpm", "a.rpm", "Staging None"},
        CopyCase{"ACopyThatFailsIs44", {"a.rpm", "b.rpm"}, false, {}, {}, true, kList, {"b.rpm/"}, 44, false, "",
                 "a.rpm\nb.rpm", "StageFailed FileCopyError"},
        CopyCase{"AMissingStagingDirectoryIsMade", {"a.rpm"}, false, {}, {}, true, kList, {}, 33, false, "", "a.rpm",
                 "Staging None"}),
    [](const testing::TestParamInfo<CopyCase> &info) { return std::string(info.param.name); });

TEST_F(StageComponentsSim, AStagingDirectoryThatCannotBeMadeFailsTheCopy)
{
    makeFiles(kPackages, {"a.rpm"});
    // "blocked" is a plain file, so no directory can be made below it, not even by root, whom
    // permission bits would not stop.
    ASSERT_EQ(0, runShell("rm -rf " + kStaging + " && touch /opt/zuv/tmp/blocked"));
    HIntentList components;
    bool nothing = false;
    EXPECT_EQ(44, m_stage->copyBaselineComponents(qPackages, QStringLiteral("/opt/zuv/tmp/blocked/staging"),
                                                  components, {}, false, true, nothing));
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO swpackages directory not present in staging directory...creating it"));
    // The missing success line shows that making the directory failed, not a later copy.
    EXPECT_FALSE(hasLine(m_log.lines(), "INFO swpackages directory successfully created"));
}

TEST_F(StageComponentsSim, ACopyFailingAfterTheBudgetIs54)
{
    makeFiles(kPackages, {"a.rpm"});
    // A directory named a.rpm blocks the copy, the same failure that gives 44 while the budget
    // lasts. Only the clock's advance turns it into 54 and changes the store's message.
    makeFiles(kStaging, {"a.rpm/"});
    // Has to come before the call. The elapsed time logged below equals this value exactly, so
    // nothing else may move the clock in between.
    m_clock->advance(7200001);
    HIntentList components;
    bool nothing = false;
    EXPECT_EQ(54, m_stage->copyBaselineComponents(qPackages, qStaging, components, {}, false, true, nothing));
    EXPECT_EQ("StageFailed StagingTimeOutOccurred", storeState());
    EXPECT_TRUE(hasLine(m_log.lines(), "ERROR Copying failed"));
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Elapsed time = 7200001"));
}

// Twice the packages' size must fit: 300 MB (sparse) of packages against a
// staging file system of 600 MB.
TEST_F(StageComponentsSim, TwiceThePackagesMustFit)
{
    // 600m is 629145600 bytes, exactly twice the two packages made next, so the first check sits
    // right on the limit.
    ASSERT_EQ(0, ::mount("tmpfs", kStaging.c_str(), "tmpfs", 0, "size=600m"));
    ASSERT_EQ(0, runShell("truncate -s 157286400 " + kPackages + "/a.rpm " + kPackages + "/b.rpm"));
    quint64 required = 7;
    // 2 x 157286400 = 314572800 bytes of packages, doubled 629145600: an exact fit is enough.
    // gone.rpm does not exist and adds nothing to the sum.
    EXPECT_TRUE(m_stage->hasDiskSpaceForComponents(qPackages, {"a.rpm", "b.rpm", "gone.rpm"}, qStaging, required));
    // The output is written only when space is short; the odd start value 7 would show a write on
    // success.
    EXPECT_EQ(7u, required) << "left as it was";
    // One byte more makes the sum 314572801, and doubled 629145602, two bytes over the limit.
    // truncate leaves the files sparse, so the packages themselves take almost no room.
    ASSERT_EQ(0, runShell("truncate -s 157286401 " + kPackages + "/b.rpm"));
    EXPECT_FALSE(m_stage->hasDiskSpaceForComponents(qPackages, {"a.rpm", "b.rpm"}, qStaging, required));
    EXPECT_EQ(629145602u, required);

    HIntentList components;
    bool nothing = false;
    // The copy runs the same check before it touches staging. No selection is given, so the two
    // packages are found by their .rpm names and the same 629145602 reaches the store's message.
    EXPECT_EQ(37, m_stage->copyBaselineComponents(qPackages, qStaging, components, {}, false, true, nothing));
    EXPECT_EQ("StageFailed InsufficientDiskSpace", storeState());
    EXPECT_EQ("InsufficientDiskSpaceDetail(" + kStaging + "|629145602)", storeMessages());
    EXPECT_EQ("", tree(kStaging)) << "nothing copied";
    ::umount2(kStaging.c_str(), MNT_DETACH);
}

// ---- Selected components ----

struct SelectedCase
{
    const char *name;
    std::vector<std::string> packages;
    std::vector<std::string> stagingHolds;
    // Selected file names in copying order; the order decides which components are still copied
    // once one fails.
    std::vector<std::string> selection;
    int result;
    const char *staged;
    // Sent only if every selected copy succeeded: a failure halfway leaves it out even for
    // components already copied. A missing bundle file does not hold it back.
    const char *granular; // the StageComponent arguments, "" for none
    std::vector<std::string> consoleLines;
};

void PrintTo(const SelectedCase &c, std::ostream *os) { *os << c.name; }

class SelectedComponents : public StageComponentsSim, public testing::WithParamInterface<SelectedCase>
{
};

// Runs one whole selection and checks the result, the staging tree, the store message and the
// console text. The self-update flag stays false here; the agent's own package has its own suite
// below.
TEST_P(SelectedComponents, AreCopiedOneByOneThenTheBundle)
{
    const SelectedCase &c = GetParam();
    makeFiles(kPackages, c.packages);
    makeFiles(kStaging, c.stagingHolds);
    HIntentList components = componentList(c.selection);
    QString agent;
    bool selfUpdate = false;
    bool valid = true;
    // Capturing has to start before the call and finish before the text is compared, so that it
    // holds the lines of this one call.
    zuvtest::OutputCapture console(1);
    EXPECT_EQ(c.result, m_stage->stageSelectedComponents(components, qStaging, qPackages, agent, selfUpdate, valid));
    const std::string printed = console.finish();
    EXPECT_EQ(c.staged, tree(kStaging));
    // An empty granular means that no message at all may have reached the store, not one with
    // empty arguments.
    EXPECT_EQ(*c.granular ? std::string("StageComponent(") + c.granular + ")" : std::string(), storeMessages());
    std::string expected;
    for (const std::string &line : c.consoleLines)
        expected += line + "\n";
    EXPECT_EQ(expected, printed);
    const std::vector<int> &sleeps = m_clock->sleeps();
    // Holds for every case, with an empty selection or a failed copy too: the stage goes on to the
    // bundle in each of them. Sleeps of other lengths are not counted.
    EXPECT_EQ(1, std::count(sleeps.begin(), sleeps.end(), 10000)) << "the pause before the bundle, through the wait seam";
}

// When b.rpm fails, c.rpm is not tried and has no console line, yet bp001.xml is still copied and
// the result stays 44. Of bp001.xml and bp002.xml only the first is taken, and Bp001.xml is found
// despite its capital. Unselected components keep their folders out: c_conf stays behind with
// c.rpm. A missing signature file does not change the result, but a missing or blocked bundle file
// gives 44.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectedComponents,
    testing::Values(
        SelectedCase{"EmptySelectionOnlyTheBundle", {"a.rpm", "bp001.xml", "bp002.xml"}, {}, {}, 0, "bp001.xml", "",
                     {}},
        SelectedCase{"TwoWithTheirSignaturesAndFolders",
                     {"a.rpm", "a.compsig", "X.RPM", "X.compsig", "X_conf/cfg", "c.rpm", "c_conf/cfg", "Bp001.xml"},
                     {},
                     {"a.rpm", "X.RPM"},
                     0,
                     "Bp001.xml\nX.RPM\nX_conf\nX_conf/cfg\na.compsig\na.rpm",
                     "a.rpm,X.RPM",
                     {"Staging a.rpm", "Staging X.RPM"}},
        SelectedCase{"TheSecondFailingStopsTheCopies",
                     {"a.rpm", "b.rpm", "c.rpm", "bp001.xml"},
                     {"b.rpm/"},
                     {"a.rpm", "b.rpm", "c.rpm"},
                     44,
                     "a.rpm\nb.rpm\nbp001.xml",
                     "",
                     {"Staging a.rpm", "Staging failed b.rpm"}},
        SelectedCase{"AVnpakSignatureCopyOnlyWarns", {"d.vnpak", "bp001.xml"}, {}, {"d.vnpak"}, 0,
                     "bp001.xml\nd.vnpak", "d.vnpak", {"Staging d.vnpak"}},
        SelectedCase{"NoBundleFileIs44", {"a.rpm"}, {}, {"a.rpm"}, 44, "a.rpm", "a.rpm", {"Staging a.rpm"}},
        SelectedCase{"ABundleAlreadyThereIsReplaced", {"a.rpm", "bp001.xml"}, {"bp001.xml/"}, {"a.rpm"}, 44,
                     "a.rpm\nbp001.xml", "a.rpm", {"Staging a.rpm"}}),
    [](const testing::TestParamInfo<SelectedCase> &info) { return std::string(info.param.name); });

TEST_F(StageComponentsSim, SelectedComponentsPrintTheirNamesAndAWarningForAVnpak)
{
    makeFiles(kPackages, {"d.vnpak", "a.rpm", "bp001.xml"});
    HIntentList components = componentList({"d.vnpak", "a.rpm"});
    // Only the first component gets a display name, so the expected output shows both forms:
    // "Staging file : name" and the file name alone.
    components.first()->setString(QStringLiteral("name"), QStringLiteral("Power firmware"));
    QString agent;
    bool selfUpdate = false;
    bool valid = true;
    zuvtest::OutputCapture console(1);
    EXPECT_EQ(0, m_stage->stageSelectedComponents(components, qStaging, qPackages, agent, selfUpdate, valid));
    EXPECT_EQ("Staging d.vnpak : Power firmware\nStaging a.rpm\n", console.finish());
    const std::vector<std::string> lines = m_log.lines();
    EXPECT_TRUE(hasLine(lines, "WARN Copy of compsig file failed"));
    EXPECT_TRUE(hasLine(lines, "INFO Compsig file is copied successfully"));
    EXPECT_TRUE(hasLine(lines, "INFO Successfully copied bp001.xml file from swpackages to staging directory"));
}

TEST_F(StageComponentsSim, NoRoomForTheSelectionIsOneWithNothingCopied)
{
    // 1m is 1048576 bytes. The package's 600000 would fit once but not doubled to 1200000, so this
    // fails on the doubling rule and not on the plain size.
    ASSERT_EQ(0, ::mount("tmpfs", kStaging.c_str(), "tmpfs", 0, "size=1m"));
    ASSERT_EQ(0, runShell("truncate -s 600000 " + kPackages + "/a.rpm && touch " + kPackages + "/bp001.xml"));
    HIntentList components = componentList({"a.rpm"});
    QString agent;
    bool selfUpdate = false;
    bool valid = true;
    // Lack of space gives 1 here, where the baseline copy gives 37. It returns before the pause
    // and the bundle step, hence the empty staging tree and no sleeps.
    EXPECT_EQ(1, m_stage->stageSelectedComponents(components, qStaging, qPackages, agent, selfUpdate, valid));
    EXPECT_EQ("", tree(kStaging));
    EXPECT_TRUE(m_clock->sleeps().empty());
    ::umount2(kStaging.c_str(), MNT_DETACH);
}

// The agent's own package among the selection: checked only with the
// self-update flag set, by its trimmed name in any case.
struct OwnPackageCase
{
    const char *name;
    const char *package;
    // The name as the caller passes it, perhaps with blanks around it or in other case than the
    // package's file name.
    const char *agentName;
    bool selfUpdate;
    // The flag is passed by reference, and the stage clears it when it drops the package.
    bool selfUpdateAfter;
    const char *listAfter;
    const char *staged;
    const char *granular;
};

void PrintTo(const OwnPackageCase &c, std::ostream *os) { *os << c.name; }

class OwnPackageInTheSelection : public StageComponentsSim, public testing::WithParamInterface<OwnPackageCase>
{
};

// Stages a.rpm together with the agent's own package. The result is 0 in every case: dropping the
// agent's package does not fail the stage.
TEST_P(OwnPackageInTheSelection, IsKeptOnlyWhenNewer)
{
    const OwnPackageCase &c = GetParam();
    const std::string package = c.package;
    // Cuts the four characters of ".rpm", so zuv-2.7.1-40.linux.x86_64.rpm gives the stem of its
    // .compsig file and _conf folder. A package name in a case must therefore end in a
    // four-character suffix.
    const std::string stem = package.substr(0, package.size() - 4);
    makeFiles(kPackages, {"a.rpm", package, stem + ".compsig", stem + "_conf/cfg", "bp001.xml"});
    HIntentList components = componentList({"a.rpm", package});
    QString agent = QString::fromLatin1(c.agentName);
    bool selfUpdate = c.selfUpdate;
    bool valid = true;
    EXPECT_EQ(0, m_stage->stageSelectedComponents(components, qStaging, qPackages, agent, selfUpdate, valid));
    EXPECT_EQ(c.selfUpdateAfter, selfUpdate);
    EXPECT_EQ(c.listAfter, fileNames(components));
    EXPECT_EQ(c.staged, tree(kStaging));
    EXPECT_EQ(c.granular, storeMessages());
}

// The cases expect 3.0.0-1 to count as newer than the running version and 2.7.1-40 not to. A
// dropped package leaves the component list, and neither it nor its signature file and folder
// remain in staging. Without the flag the package is copied and stays listed, but its signature
// file and folder are not taken and the store message omits it.
INSTANTIATE_TEST_SUITE_P(
    Cases, OwnPackageInTheSelection,
    testing::Values(
        OwnPackageCase{"ANewerOneIsStaged", "zuv-3.0.0-1.linux.x86_64.rpm", "  ZUV-3.0.0-1.LINUX.X86_64.RPM ", true,
                       true, "a.rpm,zuv-3.0.0-1.linux.x86_64.rpm",
                       "a.rpm\nbp001.xml\nzuv-3.0.0-1.linux.x86_64.compsig\nzuv-3.0.0-1.linux.x86_64.rpm\n"
                       "zuv-3.0.0-1.linux.x86_64_conf\nzuv-3.0.0-1.linux.x86_64_conf/cfg",
                       "StageComponent(a.rpm,zuv-3.0.0-1.linux.x86_64.rpm)"},
        OwnPackageCase{"AnOlderOneIsDroppedAndDeleted", "zuv-2.7.1-40.linux.x86_64.rpm", "zuv-2.7.1-40.linux.x86_64.rpm",
                       true, false, "a.rpm", "a.rpm\nbp001.xml", "StageComponent(a.rpm)"},
        OwnPackageCase{"AnOlderOneNamedWithBlanksIsDroppedAndDeleted", "zuv-2.7.1-40.linux.x86_64.rpm",
                       "  ZUV-2.7.1-40.LINUX.X86_64.RPM ", true, false, "a.rpm", "a.rpm\nbp001.xml",
                       "StageComponent(a.rpm)"},
        OwnPackageCase{"WithoutTheFlagItIsCopiedButNotReported", "zuv-3.0.0-1.linux.x86_64.rpm",
                       "zuv-3.0.0-1.linux.x86_64.rpm", false, false, "a.rpm,zuv-3.0.0-1.linux.x86_64.rpm",
                       "a.rpm\nbp001.xml\nzuv-3.0.0-1.linux.x86_64.rpm", "StageComponent(a.rpm)"}),
    [](const testing::TestParamInfo<OwnPackageCase> &info) { return std::string(info.param.name); });

// ---- Names from outside ----

// Canaries beside and above the two directories, and what they hold; all in
// the test's own file systems (an absolute name too), so a guard undone to
// watch these fail can do no harm outside.
class HostileNames : public StageComponentsSim, public testing::WithParamInterface<const char *>
{
protected:
    void SetUp() override
    {
        // The base fixture goes first, since the files below are laid out on top of what it sets
        // up.
        StageComponentsSim::SetUp();
        // The package directory really holds a/b.rpm, so the nested name is refused for its form
        // and not because the file is missing. A failed assertion in SetUp keeps the test body
        // from running.
        ASSERT_EQ(0, runShell("mkdir -p /opt/zuv/tmp/a /var/vqz/baseline/a && "
                              "echo canary > /opt/zuv/tmp/x.rpm && echo canary > /var/vqz/baseline/x.rpm && "
                              "echo canary > /opt/zuv/tmp/a/b.rpm && echo canary > /var/vqz/baseline/a/b.rpm && "
                              "mkdir -p " + kPackages + "/a && echo inner > " + kPackages + "/a/b.rpm && "
                              "echo pkg > " + kPackages + "/ok.rpm && echo bundle > " + kPackages + "/bp001.xml"));
    }
    // Gives the mode and size of each canary and a listing of the directories around them.
    // Comparing the text from before and after a call shows a canary deleted, resized or given
    // another mode, and a new file beside them.
    static std::string canaries()
    {
        std::string out;
        runShell("cd / && for f in opt/zuv/tmp/x.rpm var/vqz/baseline/x.rpm opt/zuv/tmp/a/b.rpm "
                 "var/vqz/baseline/a/b.rpm; do printf '%s %s\\n' $f $(stat -c %a-%s $f); done; "
                 "ls /opt/zuv/tmp/*.rpm /opt/zuv/tmp/a /var/vqz/baseline",
                 &out);
        return out;
    }
    // The complete log line with its level; for the empty name the quotes have nothing between
    // them.
    std::string refusal() const
    {
        return std::string("ERROR Refusing the component name \"") + GetParam() + "\": it is not a file name";
    }
};

TEST_P(HostileNames, InDravsReportFailTheStageAndTouchNothingOutside)
{
    const std::string before = canaries();
    const std::string stagingBefore = tree(kStaging);
    // The hostile name comes first and a good one second, so the test also shows that a refusal
    // ends the component copies. The bundle file is still copied afterwards.
    HIntentList components = componentList({GetParam(), "ok.rpm"});
    QString agent;
    bool selfUpdate = false;
    bool valid = true;
    EXPECT_EQ(44, m_stage->stageSelectedComponents(components, qStaging, qPackages, agent, selfUpdate, valid));
    EXPECT_EQ("bp001.xml", tree(kStaging)) << "not copied, and the ones after it neither";
    EXPECT_EQ(before, canaries());
    EXPECT_TRUE(hasLine(m_log.lines(), refusal()));
}

// Unlike a selected component, a bad name here does not fail the copy: it is logged and left out,
// and ok.rpm after it is still taken, with the usual 33.
TEST_P(HostileNames, InTheInstallSetAreNotTaken)
{
    const std::string before = canaries();
    setInstallSet({GetParam(), "ok.rpm"});
    HIntentList components;
    bool nothing = false;
    EXPECT_EQ(33, m_stage->copyBaselineComponents(qPackages, qStaging, components, {}, true, true, nothing));
    EXPECT_EQ("ok.rpm", fileNames(components));
    EXPECT_EQ("bp001.xml\nok.rpm", tree(kStaging));
    EXPECT_EQ(before, canaries());
    EXPECT_TRUE(hasLine(m_log.lines(), refusal()));
}

TEST_P(HostileNames, AsTheAgentsPackageDeleteNothing)
{
    // A file that must survive: a name such as "" or ".." joined to the staging path would mean
    // the directory itself or its parent.
    makeFiles(kStaging, {"ok.rpm"});
    const std::string before = canaries();
    HIntentList components = componentList({GetParam(), "ok.rpm"});
    // The agent's name equals the listed component's, and the flag below is set, so the stage
    // reaches the point where it would delete a package that is not newer.
    QString agent = QString::fromLatin1(GetParam());
    bool selfUpdate = true;
    bool valid = true;
    EXPECT_FALSE(m_stage->handleZUVComponent(selfUpdate, agent, components, qStaging, valid));
    EXPECT_FALSE(selfUpdate);
    EXPECT_EQ(before, canaries());
    EXPECT_EQ("ok.rpm", tree(kStaging));
    // The empty name is exempt: for it only the outcome is checked, not a log line.
    if (*GetParam()) {
        EXPECT_TRUE(hasLine(m_log.lines(), refusal()));
    }
    // The cleared flag must also reach the stored CZUVData document, not just the caller's
    // variable.
    EXPECT_EQ("false", zuvtest::jqDocument("CZUVData", ".IsSelfUpdate"));
}

// The parameters hold dots and slashes, which googletest does not allow in test names, so each is
// mapped to a word. The words must differ: a second absolute path, for instance, would need a name
// of its own.
INSTANTIATE_TEST_SUITE_P(Names, HostileNames, testing::Values("../x.rpm", "/var/vqz/baseline/x.rpm", "a/b.rpm", "", ".."),
                         [](const testing::TestParamInfo<const char *> &info) {
                             const std::string name = info.param;
                             // Comes first, because the tests below look at name[0].
                             if (name.empty())
                                 return std::string("Empty");
                             // Has to precede the last line, which would call ".." Climbing
                             // because it also starts with a dot.
                             if (name == "..")
                                 return std::string("DotDot");
                             if (name[0] == '/')
                                 return std::string("Absolute");
                             return name[0] == '.' ? std::string("Climbing") : std::string("Nested");
                         });

} // namespace

int main(int argc, char **argv)
{
    if (!zuvtest::initTestProgram(&argc, argv))
        return 1;
    // Must exist before any test runs, since the package list's path comes from
    // applicationDirPath().
    QCoreApplication app(argc, argv);
    // The package list lies beside the program: a directory of this process's own.
    const std::string error = zuvtest::privateDirectoriesBesideProgram({"data"});
    // An empty string means success. Without the private data directory the tests would have no
    // place of their own for the package list, so the program stops before running any.
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return RUN_ALL_TESTS();
}
