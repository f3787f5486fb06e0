// labels: sim
// The staging directory tidied to the applicable components (a package whose
// deletion fails stays owner-only, never writable by others), and the
// agent's own package against an installed "zuv" 2.7.2-12 in the test's
// private rpm database: kept when newer, else the self-update dropped in the
// store with its file and entry.
#include "global.h"
#include "stagecommandexecutor.h"

#include "support/baseline.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/stagecomponentssim.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

// Checks two clean-ups that work on the staging directory and on a list of components. A test
// creates the files, builds the list from their names and calls the stage's method; it then
// compares the return value with the files left, the log and, for the agent's package, the
// caller's variables and the store. The comparisons with an installed agent rely on a package that
// is installed once, before the first case of that suite.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::hasLine;
using zuvtest::runShell;
using zuvtest::StageComponentsSim;

const std::string kStaging = StageComponentsSim::kStagingDirectory;
// Built from kStaging, so it has to stay below it: objects at namespace scope in one file are
// initialised in the order of their definitions.
const QString qStaging = QString::fromStdString(kStaging);

// ---- Pruning ----

struct PruneCase
{
    const char *name;
    // A field of its own because the path itself can change the outcome, as the case with "_conf"
    // in the directory's name shows.
    const char *staging; // the staging directory
    // Left empty, the test passes one entry that has no file name, not an empty list.
    std::vector<std::string> components;
    std::vector<std::string> files;
    // 0 when something was deleted and no deletion failed; 1 when there was nothing to delete or a
    // deletion failed.
    int result;
    const char *left;
    const char *logLine; // "" for none
};

void PrintTo(const PruneCase &c, std::ostream *os) { *os << c.name; }

class Prune : public StageComponentsSim, public testing::WithParamInterface<PruneCase>
{
};

TEST_P(Prune, KeepsWhatTheComponentsName)
{
    const PruneCase &c = GetParam();
    // Starts from an empty directory, since the cases share the path and a leftover would show up
    // in the tree. The marker file touched here doesn't appear in the expected trees.
    ASSERT_EQ(0, runShell(std::string("rm -rf ") + c.staging + " && mkdir -p " + c.staging + " && touch " + c.staging +
                          "/.zuv-staging"));
    makeFiles(c.staging, c.files);
    HIntentList components = componentList(c.components);
    if (c.components.empty())
        components.append(HSharedPtr(new CHIntent())); // an entry without a file name
    EXPECT_EQ(c.result, m_stage->pruneStagingDirectory(QString::fromLatin1(c.staging), components));
    EXPECT_EQ(c.left, tree(c.staging));
    if (*c.logLine) {
        EXPECT_TRUE(hasLine(m_log.lines(), c.logLine)) << c.logLine;
    }
}

// Files belong together by the name before the suffix: a.rpm keeps a.compsig and a_conf, while
// c.rpm, c.compsig and c_conf go. The bundle file and dwodrav_bin_x64 stay though no component
// names them. In the last case the "_conf" in the path makes c.rpm count as a folder, so its
// removal fails and the result is 1, although d_conf was deleted.
INSTANTIATE_TEST_SUITE_P(
    Cases, Prune,
    testing::Values(
        PruneCase{"InapplicableOnesGo",
                  StageComponentsSim::kStagingDirectory,
                  {"a.rpm", "b.vnpak"},
                  {"a.rpm", "a.compsig", "a_conf/cfg", "b.vnpak", "c.rpm", "c.compsig", "c_conf/cfg", "bp001.xml",
                   "dwodrav_bin_x64"},
                  0,
                  "a.compsig\na.rpm\na_conf\na_conf/cfg\nb.vnpak\nbp001.xml\ndwodrav_bin_x64",
                  ""},
        PruneCase{"InAnyCase", StageComponentsSim::kStagingDirectory, {"A.RPM"}, {"a.rpm", "a.COMPSIG", "C.Rpm"}, 0,
                  "a.COMPSIG\na.rpm", ""},
        PruneCase{"NamesInNoUtf8", StageComponentsSim::kStagingDirectory, {"a.rpm"},
                  {"a.rpm", "caf\xE9.rpm", "caf\xE9_conf/cfg"}, 0, "a.rpm", ""},
        PruneCase{"NothingToDeleteIsOne", StageComponentsSim::kStagingDirectory, {"a.rpm"}, {"a.rpm", "bp001.xml"},
                  1, "a.rpm\nbp001.xml", ""},
        PruneCase{"AnEntryWithoutANameKeepsEverything", StageComponentsSim::kStagingDirectory, {},
                  {"a.rpm", "c.rpm", "c_conf/cfg"}, 1, "a.rpm\nc.rpm\nc_conf\nc_conf/cfg", ""},
        PruneCase{"AStagingPathHoldingConfTakesEveryCandidateForAFolder", "/opt/zuv/tmp/staging_conf", {"a.rpm"},
                  {"a.rpm", "c.rpm", "d_conf/cfg"}, 1, "a.rpm\nc.rpm",
                  "INFO Unable to delete folder /opt/zuv/tmp/staging_conf/c.rpm"}),
    [](const testing::TestParamInfo<PruneCase> &info) { return std::string(info.param.name); });

// A link among the candidates goes as a link; what it names keeps its mode.
TEST_F(StageComponentsSim, ALinkIsDeletedWithoutChangingItsTarget)
{
    // One link stands where a package would be and one where a folder would be, each leading
    // outside the staging directory. The target's mode is set to 0644 so that a change of mode
    // made through the link would show.
    ASSERT_EQ(0, runShell("echo t > /var/vqz/target && chmod 0644 /var/vqz/target && "
                          "ln -s /var/vqz/target " + kStaging + "/l.rpm && mkdir -p /var/vqz/targetdir && "
                          "touch /var/vqz/targetdir/keep && ln -s /var/vqz/targetdir " + kStaging + "/l_conf"));
    // The link in place of a folder is a deletion that failed.
    EXPECT_EQ(1, m_stage->pruneStagingDirectory(qStaging, componentList({"a.rpm"})));
    EXPECT_EQ("l_conf", tree(kStaging)) << "a link in place of a folder is not emptied";
    struct stat info {};
    ASSERT_EQ(0, ::stat("/var/vqz/target", &info));
    EXPECT_EQ(0644u, info.st_mode & 07777);
    // The file behind the folder link must survive; emptying l_conf as if it were a real folder
    // would have removed it.
    EXPECT_EQ("keep", tree("/var/vqz/targetdir"));
}

// unlink answers EBUSY for a file with another bind-mounted over it, while
// chmod reaches the file seen there: the package left behind is the owner's only.
TEST_F(StageComponentsSim, APackageWhoseDeletionFailsStaysOwnerOnly)
{
    // d.rpm goes; the pruning still fails, as one of its deletions did.
    makeFiles(kStaging, {"a.rpm", "c.rpm", "d.rpm"});
    // Both files start as 0644, readable by everyone, so the 0600 found later can't be left over
    // from the set-up.
    ASSERT_EQ(0, runShell("echo over > /var/vqz/over && chmod 0644 /var/vqz/over " + kStaging + "/c.rpm"));
    const std::string busy = kStaging + "/c.rpm";
    ASSERT_EQ(0, ::mount("/var/vqz/over", busy.c_str(), nullptr, MS_BIND, nullptr));
    // The result is 1 even though d.rpm could be deleted: one failure decides it for the whole
    // pruning.
    EXPECT_EQ(1, m_stage->pruneStagingDirectory(qStaging, componentList({"a.rpm"})));
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Unable to delete component " + busy));
    struct stat info {};
    // The mount is still in place, so this reads the mode of the file mounted on top, the one that
    // chmod reached.
    ASSERT_EQ(0, ::stat(busy.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 07777);
    EXPECT_EQ(0u, info.st_mode & S_IWOTH);
    ::umount2(busy.c_str(), MNT_DETACH);
}

// ---- The agent's own package ----

struct AgentCase
{
    const char *name;
    std::vector<std::string> list; // Drav's components, staged as files too
    // A name given here skips the search through the list, and a package that isn't newer then
    // leaves the valid flag as it was.
    const char *known;             // the agent package name handed in ("" to look for it)
    // One expectation for four places: the return value, the caller's flag, the store's page and
    // the stored document.
    bool kept;
    // The name survives a drop: the caller still learns which package was turned down. It is empty
    // if no agent package was found.
    const char *nameAfter;
    bool validAfter;
    const char *listAfter;
    const char *stagedAfter;
};

void PrintTo(const AgentCase &c, std::ostream *os) { *os << c.name; }

class AgentPackage : public StageComponentsSim, public testing::WithParamInterface<AgentCase>
{
protected:
    static void SetUpTestSuite()
    {
        StageComponentsSim::SetUpTestSuite();
        zuvtest::installAgent("2.7.2", "12");
    }
};

TEST_P(AgentPackage, StaysOnlyWhenNewer)
{
    const AgentCase &c = GetParam();
    std::string rpm;
    ASSERT_EQ(0, runShell("rpm -q --qf '%{VERSION}-%{RELEASE}' zuv", &rpm));
    // The expected results depend on this exact version, so a wrong installation stops the test
    // here instead of failing in the comparisons below.
    ASSERT_EQ("2.7.2-12", rpm);
    makeFiles(kStaging, c.list);
    // The store, the flag and the valid marker all start as true, so a false afterwards was set by
    // the call.
    m_meta->setBool("DWOZUV", "IsSelfUpdate", true);
    HIntentList components = componentList(c.list);
    bool selfUpdate = true;
    QString name = QString::fromLatin1(c.known);
    bool valid = true;
    // The flag, the name, the list and the valid marker are changed in place, which is why they
    // are checked one by one afterwards.
    EXPECT_EQ(c.kept, m_stage->handleZUVComponent(selfUpdate, name, components, qStaging, valid));
    EXPECT_EQ(c.kept, selfUpdate);
    EXPECT_EQ(QString::fromLatin1(c.nameAfter), name);
    EXPECT_EQ(c.validAfter, valid);
    EXPECT_EQ(c.listAfter, fileNames(components));
    EXPECT_EQ(c.stagedAfter, tree(kStaging));
    EXPECT_EQ(c.kept, pageBody(kRoot)["IsSelfUpdate"].asBool()) << "the store";
    EXPECT_EQ(c.kept ? "true" : "false", zuvtest::jqDocument("CZUVData", ".IsSelfUpdate"));
}

// Version comes before build: 2.7.1-40 is older than 2.7.2-12 despite its higher build. Builds
// compare as numbers: 3 loses to 12, although as text "3" would sort after "12". The search stops
// at the first name that contains "zuv", so tools-zuvx.rpm is taken, rejected and removed, and the
// newer zuv-3.0.0-1 behind it stays in the list without becoming the self-update.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentPackage,
    testing::Values(
        AgentCase{"ANewerVersion",
                  {"a.rpm", "ZUV-3.0.0-1.linux.x86_64.rpm"},
                  "",
                  true,
                  "ZUV-3.0.0-1.linux.x86_64.rpm",
                  true,
                  "a.rpm,ZUV-3.0.0-1.linux.x86_64.rpm",
                  "ZUV-3.0.0-1.linux.x86_64.rpm\na.rpm"},
        AgentCase{"TheSameVersionWithAHigherBuild",
                  {"zuv-2.7.2-15.linux.x86_64.rpm"},
                  "",
                  true,
                  "zuv-2.7.2-15.linux.x86_64.rpm",
                  true,
                  "zuv-2.7.2-15.linux.x86_64.rpm",
                  "zuv-2.7.2-15.linux.x86_64.rpm"},
        AgentCase{"TheSameVersionWithALowerBuild", {"zuv-2.7.2-3.linux.x86_64.rpm", "a.rpm"}, "", false,
                  "zuv-2.7.2-3.linux.x86_64.rpm", false, "a.rpm", "a.rpm"},
        AgentCase{"AnOlderVersionIsDropped", {"a.rpm", "zuv-2.7.1-40.linux.x86_64.rpm", "b.rpm"}, "", false,
                  "zuv-2.7.1-40.linux.x86_64.rpm", false, "a.rpm,b.rpm", "a.rpm\nb.rpm"},
        AgentCase{"ANameWithZuvButNotZuvDashEndsTheSearch",
                  {"tools-zuvx.rpm", "zuv-3.0.0-1.linux.x86_64.rpm"},
                  "",
                  false,
                  "tools-zuvx.rpm",
                  false,
                  "zuv-3.0.0-1.linux.x86_64.rpm",
                  "zuv-3.0.0-1.linux.x86_64.rpm"},
        // A name that starts with ":" is still a file of the staging directory.
        AgentCase{"AnOlderPackageWhoseNameStartsWithAColon", {"a.rpm", ":zuv-2.7.1-40.linux.x86_64.rpm"}, "",
                  false, ":zuv-2.7.1-40.linux.x86_64.rpm", false, "a.rpm", "a.rpm"},
        AgentCase{"AKnownOlderNameThatStartsWithAColon", {":zuv-2.7.1-40.linux.x86_64.rpm", "b.rpm"},
                  ":zuv-2.7.1-40.linux.x86_64.rpm", false, ":zuv-2.7.1-40.linux.x86_64.rpm", true, "b.rpm", "b.rpm"},
        AgentCase{"NoAgentPackageDeletesNothing", {"a.rpm"}, "", false, "", false, "a.rpm", "a.rpm"},
        AgentCase{"AKnownNameThatIsNewer", {"zuv-3.0.0-1.linux.x86_64.rpm"}, "zuv-3.0.0-1.linux.x86_64.rpm", true,
                  "zuv-3.0.0-1.linux.x86_64.rpm", true, "zuv-3.0.0-1.linux.x86_64.rpm",
                  "zuv-3.0.0-1.linux.x86_64.rpm"},
        AgentCase{"AKnownNameNotNewerKeepsTheValidFlag", {"a.rpm", "ZUV-2.7.1-40.linux.x86_64.rpm"},
                  "ZUV-2.7.1-40.linux.x86_64.rpm", false, "ZUV-2.7.1-40.linux.x86_64.rpm", true, "a.rpm", "a.rpm"}),
    [](const testing::TestParamInfo<AgentCase> &info) { return std::string(info.param.name); });

TEST_F(StageComponentsSim, TheCheckLowerCasesTheCallersNameAndLogsTheVersion)
{
    // This test puts no such file in the staging directory, so the version 3.0.0-1 in the log is
    // read from the name.
    QString name = QStringLiteral("ZUV-3.0.0-1.Linux.x86_64.rpm");
    bool isAgent = false;
    EXPECT_TRUE(m_stage->isNewerZUVComponent(qStaging, name, isAgent));
    EXPECT_TRUE(isAgent);
    EXPECT_EQ(QStringLiteral("zuv-3.0.0-1.linux.x86_64.rpm"), name);
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO product version is 3.0.0-1"));
    EXPECT_TRUE(hasLine(m_log.lines(), "INFO Available ZUV component is zuv-3.0.0-1.linux.x86_64.rpm"));
    name = QStringLiteral("a.rpm");
    EXPECT_FALSE(m_stage->isNewerZUVComponent(qStaging, name, isAgent));
    // The method sets the flag but doesn't reset it, so a caller that checks several names has to
    // clear it before each call.
    EXPECT_TRUE(isAgent) << "never cleared here";
}

} // namespace
