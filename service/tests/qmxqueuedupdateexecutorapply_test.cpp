// labels: sim
// cost: 7 ArchiveBombsFailAsBrokenPackages
// The ApplyUpdate item against the simulated repository and the fake esxcli:
// items refused before the download (no component, not the agent's, a file
// name that leaves the staging directory), a failed download, a name without
// ".zip", the agent's own component judged by its version and the bundle's
// build number, component configurations written or refused (the install
// running in every case, never through a link nor into the agent's own
// files), archives past their bounds on a small staging file system, and the
// installer's outcome in the result record and the flags.
#include "qmxqueuedupdateexecutor.h"

#include "configurationfile.h"

#include "constants.h"
#include "global.h"
#include "hintent.h"

#include "support/componentpackages.h"
#include "support/loglines.h"
#include "support/fakeesxihost.h"
#include "support/queuedupdateprobe.h"
#include "support/sandbox.h"
#include "support/tempdir.h"
#include "support/zuvmetadatasim.h"

#include <QByteArray>

#include <algorithm>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

// Hands applyUpdate one item at a time and judges it by what is left behind: the result record,
// the executor's flags, the calls the fake esxcli received and the files on disk. The fixture
// points the simulated repository and the staging directory at temporary folders, publish() puts
// an archive in the first, and apply() wraps a component's JSON in an item. The staging directory
// must be set and claimed on the probe before apply(), because no queue pass runs here to do it.
// The configuration tests add a base64 document to the component and expect the install to go
// ahead whether or not the file is written.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::readFile;
using zuvtest::writeFile;

QString q(const std::string &text) { return QString::fromStdString(text); }

class CApplyProbe : public zuvtest::CQueuedUpdateProbe
{
public:
    using CQueuedUpdateProbe::CQueuedUpdateProbe;
    // As a pass over a waiting queue leaves it: judged and the agent's.
    void setStagingDirectory(const QString &path)
    {
        m_stagingDirectory = path;
        // applyUpdate is called directly, so the state that a queue pass would have left has to be
        // set by hand.
        m_stagingClaimed = true;
    }
};

// An item whose component is the given members over an updatable software
// package named fileName; "{}" members keep the defaults.
std::string componentJson(const std::string &fileName, const std::string &members)
{
    // fileName and members are pasted in verbatim, so the item sees whatever the JSON reader makes
    // of them.
    std::string json = R"({"name": "Fyx NIC driver", "filename": ")" + fileName +
                       R"(", "version": "1.0.0", "updatableby": ["DRAV/ZUV"], "executionparameters": "")";
    // The outer braces are cut off and the rest is appended, so a member such as "updatableby" or
    // "version" can appear twice. The override works because the reader keeps the later of two
    // equal keys.
    if (members != "{}")
        json += ", " + members.substr(1, members.size() - 2);
    return json + "}";
}

class ApplyUpdate : public zuvtest::ZuvMetadataSim
{
protected:
    void SetUp() override
    {
        ZuvMetadataSim::SetUp();
        ASSERT_TRUE(CGlobal::initLogAndTempDirectories());
        ASSERT_TRUE(s_sim.ctl({"repo", "dir", m_repository.path()}));
        // The failed-download test leaves this mode on, so each test switches it off before it
        // starts.
        ASSERT_TRUE(s_sim.ctl({"repo", "endless", "off"}));
        ASSERT_EQ(0, ::mkdir(m_stagingParent.file("stage").c_str(), 0755));
        // The stored setting and the path given to the probe below must name the same directory.
        m_meta->setString(NS_ZUV, "StagingDirectory", staging());
        // Lies beside the staging directory, not in it, so a write that strays one level up would
        // change it.
        writeFile(m_stagingParent.file("x.zip"), "sentinel");
        m_probe = std::make_unique<CApplyProbe>(m_meta.get(), m_adapter.get(), false, false);
        m_probe->setStagingDirectory(staging());
    }
    void TearDown() override
    {
        // The probe holds raw pointers to the base fixture's objects. As a member it would
        // otherwise live until after TearDown, so it is released first.
        m_probe.reset();
        ZuvMetadataSim::TearDown();
    }

    QString staging() const { return q(m_stagingParent.file("stage")); }
    void publish(const std::string &fileName, const std::string &bytes)
    {
        writeFile(m_repository.file(fileName), bytes);
    }
    // An empty string gives an item with no component at all, which is not the same as an empty
    // component. The outcome is not written to the item but to the probe's task, where result()
    // and messageId() read it.
    int apply(const std::string &component)
    {
        HSharedPtr item(new CHIntent());
        if (!component.empty())
            item->setHIntent("component", CHIntent::fromJSONString(q(component)), false);
        return m_probe->applyUpdate(item);
    }
    std::string result() const { return m_probe->task()->toJSONString().toStdString(); }
    std::string messageId() const
    {
        // A task without a Result gives an empty id, so a comparison fails cleanly instead of
        // reaching through a null pointer.
        const HSharedPtr r = m_probe->task()->getHIntent("Result");
        return r ? r->getString("MessageId").toStdString() : std::string();
    }
    // Whether the fake esxcli was asked to install a bundle.
    bool installed() const
    {
        // The verb is the third word of the call; shorter calls are passed over before it is read.
        for (const auto &call : m_host.esxcliCalls())
            if (call.size() > 2 && (call[2] == "apply" || call[2] == "install"))
                return true;
        return false;
    }
    bool buildQueried() const
    {
        // Matches the query for the build number inside a downloaded bundle. The second word is
        // not compared, and the length check keeps call[3] within range.
        for (const auto &call : m_host.esxcliCalls())
            if (call.size() > 3 && call[0] == "software" && call[2] == "vib" && call[3] == "get")
                return true;
        return false;
    }

    zuvtest::FakeEsxiHost m_host;
    zuvtest::TempDir m_repository;
    zuvtest::TempDir m_stagingParent;
    std::unique_ptr<CApplyProbe> m_probe;
};

// ---- The item's road ----

struct ApplyCase
{
    const char *name;
    const char *fileName;    // the component's "filename"; nullptr: the item has no component
    const char *members;     // further component members
    bool published;          // the repository holds the file
    const char *buildAnswer; // the fake's zuv-vib answer, or nullptr for its default
    const char *installAnswer; // the fake's apply output fixture, or nullptr for its default
    // The value applyUpdate returns: in this table 0 also covers an item that was already up to
    // date, and 95 a refused or failed one.
    int code;
    const char *state;
    const char *messageId;
    bool install;
    bool buildQuery;
    // Set when the item fails before the installer has judged it; a failure of the installer
    // itself leaves it clear, as a later test shows.
    bool updateFailed;
    bool rebootRequired;
    // Expected only when the agent's own component was really installed, not when it was skipped
    // as up to date.
    bool selfUpdate;
};

class ApplyTable : public ApplyUpdate, public testing::WithParamInterface<ApplyCase>
{
};

// The case's answers are set and the archive published before the one apply() call. Every effect
// is then compared, so a row also states what must not happen, such as a build query for a
// component that is not the agent's.
TEST_P(ApplyTable, ItemResultFlagsAndInstall)
{
    const ApplyCase &c = GetParam();
    if (c.buildAnswer)
        m_host.setScenario("zuv-vib", c.buildAnswer);
    // One line of three tab-separated fields; the first two are left as "*" and the third names
    // the output to replay.
    if (c.installAnswer)
        m_host.setScenario("install-answers", std::string("*\t*\t") + c.installAnswer + "\n");
    if (c.fileName && c.published)
        publish(c.fileName, zuvtest::packageWithBundle());
    // Lowered first, so a true value afterwards can only come from this item.
    m_meta->setBool(NS_ZUV, "IsSelfUpdate", false);
    // A snapshot of the repository's counters; for a refused parameter they must be the same after
    // the call.
    const std::string before = s_sim.ctlOut({"repo", "stats"});

    EXPECT_EQ(c.code, apply(c.fileName ? componentJson(c.fileName, c.members) : std::string()));

    EXPECT_EQ(c.state, m_probe->task()->getString("State").toStdString()) << result();
    EXPECT_EQ(c.messageId, messageId()) << result();
    EXPECT_EQ(c.install, installed());
    EXPECT_EQ(c.buildQuery, buildQueried());
    EXPECT_EQ(c.updateFailed, m_probe->updateFailed());
    EXPECT_EQ(c.rebootRequired, m_probe->rebootRequired());
    EXPECT_EQ(c.selfUpdate, m_meta->getBool(NS_ZUV, "IsSelfUpdate"));
    if (c.messageId == std::string("UpdateBadParameter")) {
        EXPECT_EQ(before, s_sim.ctlOut({"repo", "stats"})) << "nothing was downloaded";
    }
    EXPECT_EQ("sentinel", readFile(m_stagingParent.file("x.zip")));
    if (c.install) {
        // The log of the build query may stay in the staging directory, so it is taken out of the
        // list before the directory is required to be empty.
        std::vector<std::string> left = zuvtest::directoryEntries(staging().toStdString());
        left.erase(std::remove(left.begin(), left.end(), "zuvbuildversion.log"), left.end());
        EXPECT_TRUE(left.empty()) << "the package is removed after its install";
    }
}

// Extra blanks and mixed case still name the agent's own component. At this version, the same as
// the agent's, the bundle's build number decides: 5 installs, while 0, a value that is no number,
// a failed query or a missing version line all mean AlreadyUpToDate.
const char *const kOwn = R"({"name": "  Vantic   UPDATE tools  ", "version": "2021.03.00"})";

// Versions are compared from the left: 2020.12.99 is older than 2021.03 although 12 is above 3,
// and 2021.04.00 is newer. Either way the build is not queried; two pieces, as in 2021.03, are
// enough to count as equal. For other components, "A.ZIP" is downloaded but fails as
// UpdateInvalidOS, since ".zip" is matched in lower case, while "a.zip.1" installs. A needed reset
// still returns 0 and shows only in the message and the reboot flag.
INSTANTIATE_TEST_SUITE_P(
    Items, ApplyTable,
    testing::Values(
        ApplyCase{"NoComponent", nullptr, "{}", false, nullptr, nullptr, 95, "Exception", "UpdateBadParameter",
                  false, false, true, false, false},
        ApplyCase{"UpdatableByUefiOnly", "a.zip", R"({"updatableby": ["Uefi"]})", true, nullptr, nullptr, 95,
                  "Exception", "UpdateBadParameter", false, false, true, false, false},
        ApplyCase{"RuntimeAgentInLowerCase", "a.zip", R"({"updatableby": ["runtimeagent"]})", true, nullptr,
                  nullptr, 0, "Complete", "Success", true, false, false, false, false},
        ApplyCase{"NameClimbingOut", "../../x.zip", "{}", true, nullptr, nullptr, 95, "Exception",
                  "UpdateBadParameter", false, false, true, false, false},
        ApplyCase{"NameWithAFolder", "a/b.zip", "{}", false, nullptr, nullptr, 95, "Exception",
                  "UpdateBadParameter", false, false, true, false, false},
        ApplyCase{"NameOfZipAlone", ".zip", "{}", true, nullptr, nullptr, 95, "Exception", "UpdateBadParameter",
                  false, false, true, false, false},
        ApplyCase{"NameOfDotZip", "..zip", "{}", true, nullptr, nullptr, 95, "Exception", "UpdateBadParameter",
                  false, false, true, false, false},
        ApplyCase{"NameWithBackslash", "a\\b.zip", "{}", false, nullptr, nullptr, 95, "Exception",
                  "UpdateBadParameter", false, false, true, false, false},
        ApplyCase{"NameWithControlCharacter", "a\tb.zip", "{}", false, nullptr, nullptr, 95, "Exception",
                  "UpdateBadParameter", false, false, true, false, false},
        ApplyCase{"DownloadFailed", "absent.zip", "{}", false, nullptr, nullptr, 95, "Exception",
                  "UpdateRepositoryUnavailable", false, false, true, false, false},
        ApplyCase{"ZipInCapitals", "A.ZIP", "{}", true, nullptr, nullptr, 95, "Exception", "UpdateInvalidOS",
                  false, false, true, false, false},
        ApplyCase{"ZipWithFurtherExtension", "a.zip.1", "{}", true, nullptr, nullptr, 0, "Complete", "Success",
                  true, false, false, false, false},
        ApplyCase{"ResetRequired", "r.zip", "{}", true, nullptr, "apply-finished-reboot", 0, "Complete",
                  "SystemResetRequired", true, false, false, true, false},
        ApplyCase{"OwnSameVersionBuildZero", "own.zip", kOwn, true, "0", nullptr, 0, "Complete", "AlreadyUpToDate",
                  false, true, false, false, false},
        ApplyCase{"OwnSameVersionBuildNotANumber", "own.zip", kOwn, true, "x", nullptr, 0, "Complete",
                  "AlreadyUpToDate", false, true, false, false, false},
        ApplyCase{"OwnSameVersionBuildFive", "own.zip", kOwn, true, "5", nullptr, 0, "Complete", "Success", true,
                  true, false, false, true},
        ApplyCase{"OwnSameVersionQueryFails", "own.zip", kOwn, true, "error", nullptr, 0, "Complete",
                  "AlreadyUpToDate", false, true, false, false, false},
        ApplyCase{"OwnSameVersionNoVersionLine", "own.zip", kOwn, true, "no-version", nullptr, 0, "Complete",
                  "AlreadyUpToDate", false, true, false, false, false},
        ApplyCase{"OwnNewerMinor", "own.zip", R"({"name": "Vantic Update Tools", "version": "2021.04.00"})", true,
                  "0", nullptr, 0, "Complete", "Success", true, false, false, false, true},
        ApplyCase{"OwnOlderMajor", "own.zip", R"({"name": "Vantic Update Tools", "version": "2020.12.99"})", true,
                  "5", nullptr, 0, "Complete", "AlreadyUpToDate", false, false, false, false, false},
        ApplyCase{"OwnTwoPiecesBuildFive", "own.zip", R"({"name": "Vantic Update Tools", "version": "2021.03"})",
                  true, "5", nullptr, 0, "Complete", "Success", true, true, false, false, true},
        ApplyCase{"OwnTwoPiecesBuildZero", "own.zip", R"({"name": "Vantic Update Tools", "version": "2021.03"})",
                  true, "0", nullptr, 0, "Complete", "AlreadyUpToDate", false, true, false, false, false},
        ApplyCase{"OwnNewerMajor", "own.zip", R"({"name": "Vantic Update Tools", "version": "2022.01.00"})",
                  true, "0", nullptr, 0, "Complete", "Success", true, false, false, false, true}),
    [](const testing::TestParamInfo<ApplyCase> &info) { return std::string(info.param.name); });

TEST_F(ApplyUpdate, FailedDownloadLeavesNoFileOfThatName)
{
    ASSERT_TRUE(s_sim.ctl({"repo", "endless", "on"}));
    // A file of the same name from before must go too, so that a later step cannot mistake it for
    // a complete package.
    writeFile(staging().toStdString() + "/big.zip", "an earlier pass's part");
    EXPECT_EQ(95, apply(componentJson("big.zip", "{}")));
    EXPECT_EQ("UpdateRepositoryUnavailable", messageId());
    EXPECT_TRUE(zuvtest::directoryEntries(staging().toStdString()).empty());
}

// The version is newer, so the item gets past the up-to-date check, and the archive downloads well
// but holds no bundle. The self-update flag must therefore depend on the install's success and not
// on the component's name.
TEST_F(ApplyUpdate, OwnComponentWhoseInstallFailsIsNoSelfUpdate)
{
    publish("own.zip", zuvtest::plainZip({{"readme.txt", "no bundle"}}));
    EXPECT_EQ(95, apply(componentJson("own.zip", R"({"name": "Vantic Update Tools", "version": "2022.01.00"})")));
    EXPECT_EQ("Exception", m_probe->task()->getString("State").toStdString());
    EXPECT_FALSE(m_meta->getBool(NS_ZUV, "IsSelfUpdate"));
    EXPECT_FALSE(m_probe->updateFailed()) << "the walk judges the installer's code";
}

TEST_F(ApplyUpdate, ResultLogKeepsTheLastBytesOfTheInstallLog)
{
    std::string console = readFile(zuvtest::sourceDir() + "/service/tests/fixtures/esxclioutput/apply-finished.txt");
    // One line of 5000 ASCII characters takes the log well past 2048 bytes. With one byte per
    // character no partial character has to be dropped, so the stored log is exactly 2048 bytes.
    console += std::string(5000, 'v') + "\n";
    writeFile(m_host.scenario().file("long.txt"), console);
    m_host.setScenario("install-answers", "*\t*\t" + m_host.scenario().file("long.txt") + "\n");
    publish("a.zip", zuvtest::packageWithBundle());
    apply(componentJson("a.zip", "{}"));
    EXPECT_EQ(2048, m_probe->task()->getString("ResultLog").toUtf8().size());
}

// On a staging directory of 64 MiB and 40,000 inodes: a 63 KB bomb that
// would fill it to 97 % and an archive of 30,000 empty entries fail as broken
// packages, nothing is installed and nothing of theirs is left.
TEST_F(ApplyUpdate, ArchiveBombsFailAsBrokenPackagesWithNothingLeft)
{
    const std::string stage = m_stagingParent.file("stage");
    // Mounted over the existing staging directory, so the path the probe holds stays valid while
    // space and inodes become scarce.
    ASSERT_EQ(0, ::mount("tmpfs", stage.c_str(), "tmpfs", 0, "size=64m,nr_inodes=40000"));
    struct statvfs before {};
    ASSERT_EQ(0, ::statvfs(stage.c_str(), &before));
    // The first archive strains the space and the second the inodes. 62 << 20 is 65011712 bytes
    // against 67108864 on the file system, about 97 %; 30,000 entries of no bytes would pass a
    // check on size alone.
    const struct
    {
        const char *file;
        const char *entries;
        const char *refusal; // the up-front refusal, before anything is written
    } archives[] = {{"bomb.zip", "[('bomb.bin', b'\\0' * (62 << 20))]", "declares 65011712 bytes, more than the"},
                    {"flood.zip", "[('e%05d' % i, b'') for i in range(30000)]", "declares 30000 entries of 0 bytes"}};
    for (const auto &archive : archives) {
        SCOPED_TRACE(archive.file);
        zuvtest::LogLines log;
        // The entries are deflated, so 62 MiB of equal bytes shrink to a small download and only
        // the declared size gives the archive away.
        ASSERT_EQ(0, zuvtest::runShell("python3 -c \"import zipfile\nwith zipfile.ZipFile('" +
                                       m_repository.file(archive.file) + "', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                       "    [z.writestr(n, d) for n, d in " + archive.entries + "]\n\""));
        EXPECT_NE(0, apply(componentJson(archive.file, "{}")));
        EXPECT_FALSE(installed());
        EXPECT_NE(std::string::npos, result().find("\"State\":\"Exception\"")) << result();
        // The refusal has to quote the declared figures, which shows that the bounds were judged
        // from the archive's directory and not from a disk that ran full.
        EXPECT_TRUE(zuvtest::anyLineHas(log.lines(), archive.refusal)) << testing::PrintToString(log.lines());
        EXPECT_TRUE(zuvtest::directoryEntries(stage).empty());
        struct statvfs after {};
        ASSERT_EQ(0, ::statvfs(stage.c_str(), &after));
        // Free blocks and inodes must return to their first values. This also catches a file that
        // was deleted but is still held open, which a directory listing would not show.
        EXPECT_EQ(before.f_bfree, after.f_bfree);
        EXPECT_EQ(before.f_ffree, after.f_ffree);
    }
    // A directory that is still a mount point cannot be removed, so the file system is detached
    // before the temporary folder is cleaned up.
    ASSERT_EQ(0, ::umount2(stage.c_str(), MNT_DETACH));
}

// ---- Component configurations ----

std::string base64(const std::string &text)
{
    return QByteArray::fromStdString(text).toBase64().toStdString();
}

struct ConfigurationCase
{
    const char *name;
    const char *type;      // "Type"; nullptr: the configuration's text is raw below
    const char *fileName;  // "FileName"; "@" stands for the test's folder
    const char *raw;       // the configuration text when type is nullptr
    const char *existing;  // what is at the name beforehand: "", "file", "link", "dir"; "climb": the folder "a"
    // Says only whether the file appears; the install is expected in every row.
    bool written;
};

class ConfigurationTable : public ApplyUpdate, public testing::WithParamInterface<ConfigurationCase>
{
protected:
    // Only the first "@" is replaced. A name without one stays relative, which is what the
    // RelativeName row needs.
    std::string resolve(const std::string &name) const
    {
        std::string out = name;
        const size_t at = out.find('@');
        if (at != std::string::npos)
            out.replace(at, 1, m_folder.path());
        return out;
    }
    zuvtest::TempDir m_folder;
};

// Prepares what stands at the target, applies a component carrying the configuration, and requires
// code 0 and an install in every case. Only then does it look at the target: written with the new
// content, or left as it was before.
TEST_P(ConfigurationTable, WrittenOrReportedAndTheInstallRuns)
{
    const ConfigurationCase &c = GetParam();
    const std::string target = resolve(c.fileName);
    // This file exists in every case, not just for the link, which is why the folder listings
    // below always include "target".
    const std::string linkTarget = m_folder.file("target");
    writeFile(linkTarget, "keep");
    if (c.existing == std::string("file"))
        writeFile(target, "old content");
    if (c.existing == std::string("link")) {
        ASSERT_EQ(0, ::symlink(linkTarget.c_str(), target.c_str()));
    }
    if (c.existing == std::string("dir")) {
        ASSERT_EQ(0, ::mkdir(target.c_str(), 0755));
    }
    // With the folder "a" in place the climbing name would resolve on disk, so its refusal comes
    // from the name itself and not from a missing directory.
    if (c.existing == std::string("climb")) {
        ASSERT_EQ(0, ::mkdir(m_folder.file("a").c_str(), 0755));
    }
    // In the raw string the \n stays two characters, which the JSON reader turns into a newline.
    // Rows without a type send their text as it stands, to reach the failures before a type is
    // read.
    const std::string configuration =
        c.type ? base64(R"({"Type": ")" + std::string(c.type) + R"(", "FileName": ")" + target +
                        R"(", "Content": "key=value\n"})")
               : std::string(c.raw);
    publish("a.zip", zuvtest::packageWithBundle());

    EXPECT_EQ(0, apply(componentJson("a.zip", R"({"configuration": ")" + configuration + R"("})")));

    EXPECT_TRUE(installed());
    EXPECT_EQ("keep", readFile(linkTarget)) << "a link's target is never written";
    struct stat info;
    // lstat looks at the name itself; stat would follow a link and report its target as a regular
    // file.
    const bool exists = ::lstat(target.c_str(), &info) == 0;
    if (c.written) {
        ASSERT_TRUE(exists && S_ISREG(info.st_mode));
        EXPECT_EQ("key=value\n", readFile(target));
    } else if (c.existing == std::string("link")) {
        EXPECT_TRUE(exists && S_ISLNK(info.st_mode));
    } else if (c.existing == std::string("dir")) {
        EXPECT_TRUE(exists && S_ISDIR(info.st_mode));
        EXPECT_TRUE(zuvtest::directoryEntries(target).empty());
    } else {
        // For a refused name neither the file nor anything else, such as a half-made directory or
        // a temporary file, may remain in the folder.
        EXPECT_FALSE(exists && S_ISREG(info.st_mode)) << target;
        const std::vector<std::string> expected =
            c.existing == std::string("climb") ? std::vector<std::string>{"a", "target"}
                                               : std::vector<std::string>{"target"};
        EXPECT_EQ(expected, zuvtest::directoryEntries(m_folder.path()));
    }
    // A relative name would be resolved against the working directory, so that directory is
    // checked as well.
    EXPECT_TRUE(zuvtest::directoryEntries(m_host.work().path()).empty()) << "nothing lands where the agent runs";
}

// The type is matched without regard to case, missing folders such as conf/new are made, and an
// existing regular file is replaced. A link or a directory at the name is left alone.
INSTANTIATE_TEST_SUITE_P(
    Configurations, ConfigurationTable,
    testing::Values(
        ConfigurationCase{"FileInLowerCase", "file", "@/conf/new/settings.cfg", nullptr, "", true},
        ConfigurationCase{"ExistingFileReplaced", "File", "@/settings.cfg", nullptr, "file", true},
        ConfigurationCase{"OtherType", "Registry", "@/settings.cfg", nullptr, "", false},
        ConfigurationCase{"Empty", nullptr, "@/settings.cfg", "", "", false},
        ConfigurationCase{"NotBase64", nullptr, "@/settings.cfg", "%%%not base64%%%", "", false},
        ConfigurationCase{"NotJson", nullptr, "@/settings.cfg", "bm90IGpzb24=", "", false},
        ConfigurationCase{"RelativeName", "File", "settings.cfg", nullptr, "", false},
        ConfigurationCase{"ClimbingName", "File", "@/a/../settings.cfg", nullptr, "climb", false},
        ConfigurationCase{"Link", "File", "@/link.cfg", nullptr, "link", false},
        ConfigurationCase{"Directory", "File", "@/folder.cfg", nullptr, "dir", false}),
    [](const testing::TestParamInfo<ConfigurationCase> &info) { return std::string(info.param.name); });

// Places a configuration may name, with the real file system of the test's
// namespace: a write follows no link in any component, goes nowhere into the
// agent's own files, makes no directory inside one that a user could change,
// and the item is installed whatever became of it.
struct PlaceCase
{
    const char *name;
    const char *path;
    const char *prepare;  // shell run first
    bool written;
    const char *untouched; // shell that must succeed afterwards
};

void PrintTo(const PlaceCase &c, std::ostream *os) { *os << c.name; }

class ConfigurationPlaces : public ApplyUpdate, public testing::WithParamInterface<PlaceCase>
{
};

// The shell in prepare sets the scene, the component is applied, and the log must agree with the
// outcome: an ERROR line for a refusal, an INFO line with path and size for a write. The return
// code stays 0 in both cases, so the log is where a refused configuration shows.
TEST_P(ConfigurationPlaces, RefusedOrWrittenAndTheItemInstalled)
{
    const PlaceCase &c = GetParam();
    ASSERT_EQ(0, zuvtest::runShell(c.prepare));
    zuvtest::LogLines log;
    const std::string configuration = base64(R"({"Type": "File", "FileName": ")" + std::string(c.path) +
                                             R"(", "Content": "key=secret-value\n"})");
    publish("a.zip", zuvtest::packageWithBundle());
    EXPECT_EQ(0, apply(componentJson("a.zip", R"({"configuration": ")" + configuration + R"("})")));
    EXPECT_TRUE(installed());
    const std::vector<std::string> lines = log.lines();
    EXPECT_EQ(!c.written, zuvtest::anyLineHas(lines, "ERROR Component Configuration file generation failed."))
        << testing::PrintToString(lines);
    EXPECT_FALSE(zuvtest::anyLineHas(lines, "secret-value")) << "the content never reaches the log";
    if (c.written) {
        EXPECT_EQ("key=secret-value\n", readFile(c.path));
        // "key=secret-value" is 16 characters and the newline makes 17. The size is logged but the
        // content is not.
        EXPECT_TRUE(zuvtest::anyLineHas(lines, std::string("INFO Component configuration file ") + c.path +
                                                   " written, 17 bytes"))
            << testing::PrintToString(lines);
    }
    // Runs for written rows too; there it confirms that the directories were made.
    EXPECT_EQ(0, zuvtest::runShell(c.untouched)) << c.untouched;
}

// The link rows put the link in the middle of the path, once with a further directory missing
// below it, so checking the last component alone would not be enough. For missing directories the
// owner and mode of the existing parent decide: one owned by user 1000 or writable by its group is
// refused. A directory of mode 1777 is accepted, since its sticky bit keeps users from renaming or
// removing entries that belong to others.
INSTANTIATE_TEST_SUITE_P(
    Places, ConfigurationPlaces,
    testing::Values(
        PlaceCase{"PlainFileOutsideTheAgent", "/opt/zuvq-test/x.conf", "rm -rf /opt/zuvq-test", true,
                  "test -d /opt/zuvq-test"},
        PlaceCase{"ThroughALinkedDirectory", "/opt/zuvq-link/x.conf",
                  "rm -rf /opt/zuvq-real /opt/zuvq-link && mkdir /opt/zuvq-real && ln -s zuvq-real /opt/zuvq-link",
                  false, "test ! -e /opt/zuvq-real/x.conf"},
        PlaceCase{"ThroughALinkHigherUp", "/opt/zuvq-link/deeper/x.conf",
                  "rm -rf /opt/zuvq-real /opt/zuvq-link && mkdir /opt/zuvq-real && ln -s zuvq-real /opt/zuvq-link",
                  false, "test ! -e /opt/zuvq-real/deeper"},
        PlaceCase{"TrustAnchorOfTheAgent", "/opt/zuv/data/NEWQMX5.pem",
                  "mkdir -p /opt/zuv/data && echo anchor > /opt/zuv/data/NEWQMX5.pem", false,
                  "grep -qx anchor /opt/zuv/data/NEWQMX5.pem"},
        PlaceCase{"NewFileInTheAgentsData", "/opt/zuv/data/extra.conf", "mkdir -p /opt/zuv/data", false,
                  "test ! -e /opt/zuv/data/extra.conf"},
        PlaceCase{"TheAgentsDocuments", "/usr/local/zuv/x.conf", "mkdir -p /usr/local/zuv", false,
                  "test ! -e /usr/local/zuv/x.conf"},
        PlaceCase{"ThePidFile", "/var/run/vmware/daemon-zuv-zuv.pid", "rm -f /var/run/vmware/daemon-zuv-zuv.pid",
                  false, "test ! -e /var/run/vmware/daemon-zuv-zuv.pid"},
        PlaceCase{"MissingChainBelowAUsersDirectory", "/var/vqz/user-home/a/b/x.conf",
                  "rm -rf /var/vqz/user-home && mkdir -m 755 /var/vqz/user-home && chown 1000:1000 /var/vqz/user-home",
                  false, "test ! -e /var/vqz/user-home/a"},
        PlaceCase{"MissingChainBelowAGroupWritableDirectory", "/var/vqz/shared/a/x.conf",
                  "rm -rf /var/vqz/shared && mkdir -m 775 /var/vqz/shared", false, "test ! -e /var/vqz/shared/a"},
        PlaceCase{"MissingChainBelowAStickyDirectory", "/var/vqz/sticky/a/x.conf",
                  "rm -rf /var/vqz/sticky && mkdir -m 1777 /var/vqz/sticky", true, "test -d /var/vqz/sticky/a"}),
    [](const testing::TestParamInfo<PlaceCase> &info) { return std::string(info.param.name); });

// Needs no fixture and creates none of these paths: the verdict comes from the text of the path
// and the staging directory passed in.
TEST(ConfigurationPath, JudgedAsText)
{
    const QString staging = QStringLiteral("/var/tmp/zuv/stagingdirectory");
    // /opt/zuv2, /opt/zuvq-test and /usr/local/zuvx begin with the letters of a protected
    // directory but are different names, so the comparison must go by whole path components and
    // not by a plain prefix.
    for (const char *good : {"/etc/x.conf", "/opt/zuvq-test/x.conf", "/opt/zuv2/x", "/var/tmp/zuv/other/x",
                             "/usr/local/zuvx/a"})
        EXPECT_TRUE(CConfigurationFile::isAcceptablePath(QString::fromLatin1(good), staging)) << good;
    // Besides relative, doubled, dotted and slash-ended forms, the directories above a protected
    // one are refused too: /var/tmp/zuv itself is not acceptable, though /var/tmp/zuv/other/x is.
    for (const char *bad : {"", "/", "x.conf", "//etc/x.conf", "/etc//x.conf", "/etc/./x.conf", "/etc/../x",
                            "/etc/x/", "/opt/zuv", "/opt/zuv/data/NEWQMX5.pem", "/opt/dwo/a", "/usr/local/zuv/b",
                            "/var/run/vmware/daemon-zuv-zuv.pid", "/var/tmp/zuv/stagingdirectory/a.zip",
                            "/var/tmp/zuv/stagingdirectory", "/var/tmp/zuv", "/opt", "/usr/local"})
        EXPECT_FALSE(CConfigurationFile::isAcceptablePath(QString::fromLatin1(bad), staging)) << bad;
    // The explicit length 8 keeps the NUL inside the string; without it fromLatin1 would stop
    // there and judge the acceptable "/etc/a".
    EXPECT_FALSE(CConfigurationFile::isAcceptablePath(QString::fromLatin1("/etc/a\0b", 8), staging));
    EXPECT_TRUE(CConfigurationFile::isAcceptablePath(QStringLiteral("/x"), QString())) << "no staging directory yet";
}

} // namespace
