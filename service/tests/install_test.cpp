// labels: unit
// Component bundle unpacking over packages built with zip and the fake esxcli
// and vmware of sim/bin: the bundle or executable found level by level, the
// validation run without a shell (the full path one argument, the output in
// "<name>_validate.log"), names that would leave the staging directory
// refused, a command written into a name never run, owner-execute added inside
// the unpack folder of an executable only. The component update log
// "/var/vqz/Component.log" (in the test's private namespace) and the
// component result logs.
#include "install.h"

#include "constants.h"
#include "global.h"

#include "support/componentpackages.h"
#include "support/fakeesxihost.h"
#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <QDir>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Most tests write a package into a staging directory, let CInstall unpack and validate it, and
// then compare the name and location it hands back, the log and the calls the fake esxcli
// recorded. FakeHost holds the directories and the fake for them, new for each test. The update
// log is different: it has one fixed path shared by its tests, so they remove it before and after
// themselves. The result log tests call the static writer twice and compare the whole content of
// the log directory, so a stray file fails them too.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::directoryEntries;
using zuvtest::hasLine;
using zuvtest::LogLines;
using zuvtest::readFile;
using zuvtest::TempDir;
using zuvtest::writeFile;

QString q(const std::string &text) { return QString::fromStdString(text); }

// Replaces each occurrence from left to right. The search goes on behind the inserted text, so a
// replacement that contains the searched text does not loop. The searched text must not be empty,
// because it would then be found again without end.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Gives the permission bits with the file type masked off. lstat looks at the entry itself, not at
// what a link points to. If it fails, the test is marked failed and the result is 0.
mode_t modeOf(const std::string &path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// With lstat a link counts as existing even when its target is missing.
bool exists(const std::string &path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The fakes of sim/bin first on PATH with a scenario directory of the test's,
// the log directory and the current directory in folders of the test's.
class FakeHost : public testing::Test
{
protected:
    // Shortens the calls in the tests; the scenario has to be set before the call under test,
    // because the fake host reads it when it is asked.
    void setScenario(const std::string &name, const std::string &value) { host.setScenario(name, value); }
    // validateBundle on the package written into the staging directory; name
    // and location as it leaves them.
    bool validate(const std::string &package, const std::string &bytes, QString &name, QString &location)
    {
        // The package must be on disk before the call. Name and location go in as the package's
        // own and are rewritten by reference to those of the bundle. A new CInstall each time
        // keeps calls independent.
        writeFile(staging.file(package), bytes);
        name = q(package);
        location = q(staging.path());
        CInstall install;
        return install.validateBundle(name, location);
    }
    std::vector<std::vector<std::string>> esxcliCalls() const { return host.esxcliCalls(); }
    std::string esxcliLogLines() const { return host.esxcliLogLines(); }

    // Must stay ahead of the three references below: members are initialised in the order of
    // declaration, and the references are bound to parts of this object.
    zuvtest::FakeEsxiHost host;
    const TempDir &scenario = host.scenario();
    const TempDir &logDirectory = host.logDirectory();
    const TempDir &work = host.work();
    TempDir staging;
    LogLines log;
};

// ---- validateBundle over the built packages ----

struct BundleCase
{
    const char *name;
    // A function and not the finished bytes, so a package is built when its case runs and not
    // while the table is being registered.
    std::string (*build)();
    std::string package;
    const char *esxi;
    bool vmwAllowed;
    // If false, bundle and folder are left empty in the table and the test expects name and
    // location to be unchanged.
    bool found;
    std::string bundle;                 // found: the bundle's file name
    std::string folder;                 // found: its folder, relative to the staging directory
    std::vector<std::string> logLines;  // "@" stands for the staging directory
    // In calling order. An empty list is a statement of its own: esxcli must not have been called.
    std::vector<std::string> validated; // zips handed to the validation, relative to it
};

void PrintTo(const BundleCase &c, std::ostream *os) { *os << c.name; }

class ValidateBundle : public FakeHost, public testing::WithParamInterface<BundleCase> {};

TEST_P(ValidateBundle, FindsTheBundleLevelByLevel)
{
    const BundleCase &c = GetParam();
    setScenario("esxi-version", c.esxi);
    // A global outlives the case, so each row sets it instead of relying on what an earlier row
    // left behind.
    g_preferVmwBundle = c.vmwAllowed;
    QString name;
    QString location;
    EXPECT_EQ(validate(c.package, c.build(), name, location), c.found);
    if (c.found) {
        EXPECT_EQ(name, q(c.bundle));
        EXPECT_EQ(location, q(staging.path() + "/" + c.folder));
    } else {
        // A failed search must not leave a half-way position, such as the folder of level 2, in
        // the caller's variables.
        EXPECT_EQ(name, q(c.package));
        EXPECT_EQ(location, q(staging.path()));
    }
    const std::vector<std::string> lines = log.lines();
    // These lines must be present; others may be there as well. The esxcli calls below are
    // compared as a complete list.
    for (const std::string &line : c.logLines)
        EXPECT_TRUE(hasLine(lines, replaced(line, "@", staging.path()))) << line;

    // Only zips are validated, each through the argument list, its full path one argument.
    std::vector<std::vector<std::string>> expected;
    // "pkg/bundle.zip" becomes a single last argument, the staging path followed by
    // "/pkg/bundle.zip".
    for (const std::string &zip : c.validated)
        expected.push_back({"software", "sources", "component", "list", "-d", staging.path() + "/" + zip});
    EXPECT_EQ(esxcliCalls(), expected);
    // The same calls as raw text, words separated by tabs. A name such as "Fyx nic bundle.zip" has
    // to appear with its blanks inside one field; a split name would show extra tabs.
    std::string logged;
    for (const std::vector<std::string> &call : expected) {
        logged += "esxcli";
        for (const std::string &argument : call)
            logged += "\t" + argument;
        logged += "\n";
    }
    EXPECT_EQ(esxcliLogLines(), logged);
    for (const std::string &zip : c.validated) {
        // The log is named after the file alone, without its folder: "pkg/outer.zip" gives
        // "outer_validate.log" in the log directory.
        std::string stem = zip.substr(zip.rfind('/') + 1);
        stem = replaced(stem, ".zip", "");
        EXPECT_TRUE(exists(logDirectory.file(stem + "_validate.log"))) << stem;
        struct stat info {};
        EXPECT_EQ(stat(logDirectory.file(stem + "_validate.log").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << stem << ": a log is the owner's alone";
    }
    // A command written into a name never runs.
    EXPECT_EQ(directoryEntries(work.path()), std::vector<std::string>{});
}

// These wrappers exist because the table holds plain function pointers without arguments, while
// the package builders take some.
std::string bundle() { return zuvtest::packageWithBundle(); }
// The two firmware packages carry the same bundle name and differ in the flag. The first passes
// validation, the second is refused by esxcli and then unpacked as if it were another level.
std::string firmwareDepot() { return zuvtest::packageWithFirmwareBundle("Fyx-fw_VMw.zip", true); }
std::string firmwarePlain() { return zuvtest::packageWithFirmwareBundle("Fyx-fw_VMw.zip", false); }
std::string nested() { return zuvtest::packageWithNestedBundle(); }
std::string threeLevels() { return zuvtest::packageWithThreeRefusedLevels(); }
std::string executables() { return zuvtest::packageWithExecutables(); }
std::string upperCaseLevel1() { return zuvtest::packageWithUpperCaseZip(1); }
std::string upperCaseLevel2() { return zuvtest::packageWithUpperCaseZip(2); }
std::string climbing() { return zuvtest::packageClimbingOut(); }
std::string blankBundle() { return zuvtest::packageWithBundle("Fyx nic bundle.zip"); }
std::string quoteBundle() { return zuvtest::packageWithBundle("Fyx \"nic\" it's.zip"); }
// In a shell the part between the semicolons would run as a command and leave a file "pwned" in
// the current directory, which the test finds by listing the work directory.
std::string semicolonBundle() { return zuvtest::packageWithBundle("nic;touch pwned;.zip"); }
// The same with both forms of command substitution, each with its own file name.
std::string substitutionBundle() { return zuvtest::packageWithBundle("nic$(touch pwned)`touch pwned2`.zip"); }
// Qt reads a name that starts with ":" as a resource path of its own.
std::string resourceLikeBundle() { return zuvtest::packageWithBundle(":nic.zip"); }

// The text before and after the zip's path, so that a row only has to put the path between them.
const std::string kValidate = "INFO Running command [esxcli software sources component list -d @/";
const std::string kToValidate = "] to validate the bundle file";

// The folder is the package name without ".zip". That is why ".zip", "..zip" and "...zip" are
// refused: they leave "", "." and "..". The ending is matched in lower case, so "PKG.ZIP" keeps
// its name and collides with the package itself. A "BUNDLE.ZIP" inside is accepted without an
// esxcli call. Releases from 7 take the vmexe64 file, lower or unreadable ones the vmexe. Three
// refused zips in a row make the message speak of 4 levels where 3 are allowed.
INSTANTIATE_TEST_SUITE_P(
    Packages, ValidateBundle,
    testing::Values(
        BundleCase{"DepotBundleOn7", bundle, "pkg.zip", "7.0.3", true, true, "bundle.zip", "pkg",
                   {kValidate + "pkg/bundle.zip" + kToValidate}, {"pkg/bundle.zip"}},
        BundleCase{"DepotBundleOn6", bundle, "pkg.zip", "6.7.0", true, true, "bundle.zip", "pkg", {},
                   {"pkg/bundle.zip"}},
        BundleCase{"ABundleNamedLikeAResourceStaysInItsFolder", resourceLikeBundle, "pkg.zip", "7.0.3", true, true,
                   ":nic.zip", "pkg", {kValidate + "pkg/:nic.zip" + kToValidate}, {"pkg/:nic.zip"}},
        // The cleared flag refuses a firmware bundle only.
        BundleCase{"DepotBundleWithTheFlagCleared", bundle, "pkg.zip", "7.0.3", false, true, "bundle.zip", "pkg",
                   {}, {"pkg/bundle.zip"}},
        BundleCase{"FirmwareBundleTaken", firmwareDepot, "fw.zip", "7.0.3", true, true, "Fyx-fw_VMw.zip", "fw",
                   {}, {"fw/Fyx-fw_VMw.zip"}},
        BundleCase{"FirmwareBundleRefusedByTheFlag", firmwareDepot, "fw.zip", "7.0.3", false, false, "", "",
                   {"ERROR No Firmware or Software component found",
                    "ERROR Unable find bundle zip file at location[@/fw]"},
                   {}},
        // Refused by esxcli at level 1, unpacked as level 2, where it holds no zip.
        BundleCase{"FirmwareBundleNotADepot", firmwarePlain, "fw.zip", "6.7.0", true, false, "", "",
                   {"INFO Zip file [@/fw/Fyx-fw_VMw.zip] is not a bundle zip file",
                    "ERROR Unable find bundle zip file at location[@/fw/Fyx-fw_VMw]"},
                   {"fw/Fyx-fw_VMw.zip"}},
        BundleCase{"BundleAtLevel2", nested, "pkg.zip", "7.0.3", true, true, "bundle.zip", "pkg/outer",
                   {"INFO Zip file [@/pkg/outer.zip] is not a bundle zip file"},
                   {"pkg/outer.zip", "pkg/outer/bundle.zip"}},
        BundleCase{"ThreeRefusedLevels", threeLevels, "pkg.zip", "7.0.3", true, false, "", "",
                   {"ERROR Component pkg.zip at location @ has 4 number zip nesting levels, "
                    "expected zip nesting level is 3"},
                   {"pkg/level1.zip", "pkg/level1/level2.zip", "pkg/level1/level2/level3.zip"}},
        BundleCase{"Vmexe64On7", executables, "fw.zip", "7.0.3", true, true, "fyx-fw.vmexe64", "fw", {}, {}},
        BundleCase{"VmexeOn6", executables, "fw.zip", "6.7.0", true, true, "fyx-fw.vmexe", "fw", {}, {}},
        // A release that does not read as a number counts as one below 7.
        BundleCase{"VmexeWithoutAVersion", executables, "fw.zip", "", true, true, "fyx-fw.vmexe", "fw", {}, {}},
        BundleCase{"VmexeWithAGarbledVersion", executables, "fw.zip", "seven", true, true, "fyx-fw.vmexe", "fw",
                   {}, {}},
        BundleCase{"UpperCaseZipAtLevel1", upperCaseLevel1, "pkg.zip", "7.0.3", true, true, "BUNDLE.ZIP", "pkg",
                   {}, {}},
        BundleCase{"UpperCaseZipAtLevel2", upperCaseLevel2, "pkg.zip", "6.7.0", true, true, "BUNDLE.ZIP",
                   "pkg/outer", {}, {"pkg/outer.zip"}},
        // Its sub-folder would be the package file itself.
        BundleCase{"UpperCasePackage", bundle, "PKG.ZIP", "7.0.3", true, false, "", "",
                   {"ERROR Failed to create a sub directory PKG.ZIP inside @ directory @"}, {}},
        BundleCase{"PackageNamedZip", bundle, ".zip", "7.0.3", true, false, "", "",
                   {"ERROR Component file name [.zip] does not name a sub directory inside @"}, {}},
        BundleCase{"PackageNamedDotZip", bundle, "..zip", "7.0.3", true, false, "", "",
                   {"ERROR Component file name [..zip] does not name a sub directory inside @"}, {}},
        BundleCase{"PackageNamedDotDotZip", bundle, "...zip", "7.0.3", true, false, "", "",
                   {"ERROR Component file name [...zip] does not name a sub directory inside @"}, {}},
        BundleCase{"EntryClimbingOut", climbing, "pkg.zip", "7.0.3", true, false, "", "",
                   {"ERROR Failed to unzip the component @/pkg.zip to directory @/pkg"}, {}},
        BundleCase{"BundleNameWithBlanks", blankBundle, "pkg.zip", "7.0.3", true, true, "Fyx nic bundle.zip",
                   "pkg", {}, {"pkg/Fyx nic bundle.zip"}},
        BundleCase{"BundleNameWithQuotes", quoteBundle, "pkg.zip", "7.0.3", true, true,
                   "Fyx \"nic\" it's.zip", "pkg", {}, {"pkg/Fyx \"nic\" it's.zip"}},
        BundleCase{"BundleNameWithSemicolons", semicolonBundle, "pkg.zip", "7.0.3", true, true,
                   "nic;touch pwned;.zip", "pkg", {}, {"pkg/nic;touch pwned;.zip"}},
        BundleCase{"BundleNameWithSubstitutions", substitutionBundle, "pkg.zip", "7.0.3", true, true,
                   "nic$(touch pwned)`touch pwned2`.zip", "pkg", {},
                   {"pkg/nic$(touch pwned)`touch pwned2`.zip"}},
        BundleCase{"PackageNameWithSubstitution", bundle, "$(touch pwned).zip", "7.0.3", true, true,
                   "bundle.zip", "$(touch pwned)", {}, {"$(touch pwned)/bundle.zip"}}),
    [](const testing::TestParamInfo<BundleCase> &info) { return std::string(info.param.name); });

class Unpacking : public FakeHost {};

TEST_F(Unpacking, AZipEntryClimbingOutWritesNothingOutsideTheUnpackFolder)
{
    setScenario("esxi-version", "7.0.3");
    QString name;
    QString location;
    EXPECT_FALSE(validate("pkg.zip", zuvtest::packageClimbingOut(), name, location));
    // The folder is made before extraction starts and remains, but it is empty: none of the
    // archive's entries is written, not just the climbing one.
    EXPECT_EQ(directoryEntries(staging.path()), (std::vector<std::string>{"pkg", "pkg.zip"}));
    EXPECT_EQ(directoryEntries(staging.file("pkg")), std::vector<std::string>{});
}

TEST_F(Unpacking, AnExecutableGainsOwnerExecuteInsideItsUnpackFolderOnly)
{
    setScenario("esxi-version", "7.0.3");
    // A fixed mode, so that a change to the staging directory itself would be seen below.
    ASSERT_EQ(::chmod(staging.path().c_str(), 0750), 0);
    const std::string package = zuvtest::packageWithExecutables();
    // The modes extraction alone gives, for comparison.
    TempDir plain;
    // The same bytes are extracted a second time without validateBundle. Comparing with this copy
    // keeps the test free of assumptions about the modes that extraction gives.
    writeFile(plain.file("fw.zip"), package);
    ASSERT_EQ(CGlobal::extractZipFile(q(plain.file("fw.zip")), q(plain.file("fw"))), 0);

    QString name;
    QString location;
    ASSERT_TRUE(validate("fw.zip", package, name, location));
    EXPECT_EQ(modeOf(staging.path()), 0750u);
    EXPECT_EQ(modeOf(staging.file("fw")), modeOf(plain.file("fw")));
    EXPECT_EQ(modeOf(staging.file("fw.zip")), modeOf(plain.file("fw.zip")));
    // All direct entries gain the bit, the readme and the folder "tools" included: a file
    // extracted as 0644 would become 0744.
    for (const char *entry : {"fyx-fw.vmexe", "fyx-fw.vmexe64", "readme.txt", "tools"}) {
        const mode_t extracted = modeOf(plain.file("fw/") + entry);
        EXPECT_EQ(modeOf(staging.file("fw/") + entry), extracted | S_IXUSR) << entry;
    }
    // Only the folder's own entries: the files of a subfolder keep their modes.
    EXPECT_EQ(modeOf(staging.file("fw/tools/helper.sh")), modeOf(plain.file("fw/tools/helper.sh")));
    // Makes sure the comparison above proves something. If extraction had already set the bit,
    // adding it would change nothing.
    EXPECT_EQ(modeOf(plain.file("fw/readme.txt")) & S_IXUSR, 0u);
}

// What another user put at the unpack folder's name is never unpacked into
// nor selected: a folder goes, a link goes as a link, and a new folder is made.
TEST_F(Unpacking, AnUnpackFolderOfAnotherUserIsReplacedAndALinkNeverFollowed)
{
    setScenario("esxi-version", "7.0.3");
    TempDir elsewhere;
    // A file that would be picked as the executable on release 7 if the planted folder were
    // searched.
    writeFile(elsewhere.file("a.vmexe64"), "#!/bin/sh\ntouch /tmp/planted-ran\n");
    for (const std::string planted : {"folder", "link"}) {
        // Clears the folder of the previous round. Without a trailing slash rm takes away a link
        // and leaves its target alone.
        ASSERT_EQ(0, zuvtest::runShell("rm -rf " + staging.file("nic-a")));
        if (planted == "folder") {
            ASSERT_EQ(0, zuvtest::runShell("mkdir " + staging.file("nic-a") + " && cp " + elsewhere.file("a.vmexe64") +
                                           " " + staging.file("nic-a") + " && chown -R nobody " + staging.file("nic-a")));
        } else {
            ASSERT_EQ(0, ::symlink(elsewhere.path().c_str(), staging.file("nic-a").c_str()));
        }
        QString name;
        QString location;
        ASSERT_TRUE(validate("nic-a.zip", zuvtest::packageWithBundle(), name, location)) << planted;
        EXPECT_EQ(q("bundle.zip"), name) << planted;
        struct stat info {};
        // lstat again, since stat would follow a surviving link and report a directory.
        ASSERT_EQ(0, ::lstat(staging.file("nic-a").c_str(), &info));
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << planted;
        // The planted folder belonged to nobody, so owner 0 shows that it was made anew and not
        // reused.
        EXPECT_EQ(0u, info.st_uid) << planted;
        EXPECT_FALSE(exists(staging.file("nic-a/a.vmexe64"))) << planted;
        // In the link round this shows that the removal did not reach through the link into the
        // other directory.
        EXPECT_EQ(std::vector<std::string>{"a.vmexe64"}, directoryEntries(elsewhere.path())) << planted;
    }
    EXPECT_FALSE(exists("/tmp/planted-ran"));
}

TEST_F(Unpacking, ABundleTheFakeIsToldToRefuseIsUnpackedAsTheNextLevel)
{
    setScenario("esxi-version", "7.0.3");
    // The same package is accepted in the table above; this entry alone turns its bundle into a
    // refused one.
    setScenario("refused-bundles", "bundle.zip\n");
    QString name;
    QString location;
    EXPECT_FALSE(validate("pkg.zip", zuvtest::packageWithBundle(), name, location));
    // At level 2 the depot's own "metadata.zip" does not count, and no other zip is there.
    EXPECT_TRUE(hasLine(log.lines(), "ERROR Unable find bundle zip file at location[" +
                                         staging.path() + "/pkg/bundle]"));
    // What esxcli printed is kept in the validation log, so the cause of a refusal can be read
    // there.
    EXPECT_NE(readFile(logDirectory.file("bundle_validate.log")).find("[MetadataDownloadError]"),
              std::string::npos);
}

// The levels of one component unpack within one budget of entries: the
// second level's archive, within the bound alone, is refused after the first
// level took its share, and writes nothing.
TEST_F(Unpacking, NestedLevelsShareOneBudgetOfEntries)
{
    setScenario("esxi-version", "7.0.3");
    // The inner archive has 6000 empty entries. The outer one has 5001, namely inner.zip and 5000
    // empty files. Each is below 10000, together they are above it.
    ASSERT_EQ(0, zuvtest::runShell("python3 -c \"import zipfile, io\n"
                                   "inner = io.BytesIO()\n"
                                   "with zipfile.ZipFile(inner, 'w') as z:\n"
                                   "    [z.writestr('i%05d' % i, '') for i in range(6000)]\n"
                                   "with zipfile.ZipFile('" + staging.file("pkg.zip") + "', 'w') as z:\n"
                                   "    z.writestr('inner.zip', inner.getvalue())\n"
                                   "    [z.writestr('o%05d' % i, '') for i in range(5000)]\n\""));
    // Called directly, because validate() would write its own bytes over the package that the
    // script has just made.
    CInstall install;
    QString name = "pkg.zip";
    QString location = q(staging.path());
    EXPECT_FALSE(install.validateBundle(name, location));
    // The 5001 entries of the first level plus the folder "inner" make 5002.
    EXPECT_EQ(directoryEntries(staging.file("pkg")).size(), 5002u) << "its entries and the next level's folder";
    EXPECT_EQ(directoryEntries(staging.file("pkg/inner")), std::vector<std::string>{});
    // Of 10000 entries the first level used 5001, which leaves 4999 for the second. The declared
    // 6000 do not fit, and they are refused by their count although they hold 0 bytes.
    EXPECT_TRUE(zuvtest::anyLineHas(log.lines(), "declares 6000 entries of 0 bytes, more than the 4999 entries"))
        << testing::PrintToString(log.lines());
}

// ---- The component update log ----

class ComponentUpdateLog : public testing::Test
{
protected:
    void SetUp() override { removeLog(); }
    void TearDown() override { removeLog(); }
    // The path may be a file, a link or a folder, depending on the test. unlink handles the first
    // two and rmdir the last; the call that does not apply fails without effect. For a link to
    // /dev/full just the link goes.
    static void removeLog()
    {
        ::unlink(kPath.c_str());
        ::rmdir(kPath.c_str());
    }
    static const std::string kPath;
    const std::string header = INSTALL_LOG_HEADER.toStdString();
};

const std::string ComponentUpdateLog::kPath = COMPONENT_UPDATE_LOG_PATH.toStdString();

// The umask 022 would give a newly created file 0644, so finding 0600 shows that the open sets the
// rights itself.
TEST_F(ComponentUpdateLog, EachOpenAppendsAHeaderAndTheLastSectionIsRead)
{
    ::umask(022);
    EXPECT_EQ(CInstall::openComponentLog("first.zip"), 0);
    EXPECT_EQ(readFile(kPath), header);
    struct stat info {};
    EXPECT_EQ(::stat(kPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "a log is the owner's alone";
    ASSERT_EQ(::chmod(kPath.c_str(), 0644), 0);
    // Stands in for the installer, which adds its output below the header.
    writeFile(kPath, readFile(kPath) + "first install\n");
    EXPECT_EQ(CInstall::openComponentLog("second.zip"), 0);
    writeFile(kPath, readFile(kPath) + "second install\nExit Status: 0\n");
    // The second open must append: the first section is still complete, and the second header
    // follows it.
    EXPECT_EQ(readFile(kPath), header + "first install\n" + header + "second install\nExit Status: 0\n");
    // Reading starts at the last header, so the lines of the first install are left out.
    EXPECT_EQ(CInstall::readComponentUpdateLog(), q(header + "second install\nExit Status: 0\n"));
    EXPECT_EQ(::stat(kPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "an older log is narrowed";
}

TEST_F(ComponentUpdateLog, WithoutAHeaderTheWholeTextFollowsOne)
{
    // Text without a header, as if the file had been written without openComponentLog. Nothing is
    // dropped, and a header is put in front so that callers get the usual form.
    writeFile(kPath, "installer lines only\n");
    EXPECT_EQ(CInstall::readComponentUpdateLog(), q(header + "installer lines only\n"));
}

TEST_F(ComponentUpdateLog, AMissingLogReadsAsNotGenerated)
{
    // There is no error code for a missing file; the text takes the place of the log.
    EXPECT_EQ(CInstall::readComponentUpdateLog(), "\nError: Update log is not generated by component.\n");
}

TEST_F(ComponentUpdateLog, ControlCharactersOtherThanLineLayoutAreRemoved)
{
    std::string all;
    // All codes from 0 to 127, the zero byte included, which must not cut the text short.
    for (int code = 0; code < 128; ++code)
        all += static_cast<char>(code);
    writeFile(kPath, header + all);
    // In ascending order like the input: codes 8 to 11 and 13. Form feed, code 12, is dropped, and
    // so is 127 at the upper end.
    std::string kept = "\b\t\n\v\r";
    for (int code = 32; code < 127; ++code)
        kept += static_cast<char>(code);
    EXPECT_EQ(CInstall::readComponentUpdateLog(), q(header + kept));
}

TEST_F(ComponentUpdateLog, AFolderInPlaceOfTheLogFailsTheOpen)
{
    LogLines log;
    // A folder at the path cannot be opened for writing, which is the first of the two ways the
    // open can fail.
    ASSERT_EQ(::mkdir(kPath.c_str(), 0755), 0);
    EXPECT_EQ(CInstall::openComponentLog("pkg.zip"), 1);
    EXPECT_TRUE(hasLine(log.lines(), "ERROR Unable to open/create file " + kPath + "."));
}

TEST_F(ComponentUpdateLog, AHeaderThatCannotBeWrittenFailsTheOpen)
{
    LogLines log;
    // /dev/full can be opened but answers each write with "no space left". The open therefore
    // succeeds and the failure comes at the header, which gives the second message.
    ASSERT_EQ(::symlink("/dev/full", kPath.c_str()), 0);
    EXPECT_EQ(CInstall::openComponentLog("pkg.zip"), 1);
    EXPECT_TRUE(hasLine(log.lines(), "ERROR Unable to write the header into file " + kPath + "."));
}

// The log's folder missing: a fresh tmpfs over "/var" in the test's own
// namespace (read-only: the folder cannot be made), taken away afterwards.
class ComponentLogFolder : public testing::TestWithParam<bool> {};

TEST_P(ComponentLogFolder, IsMadeWhenMissing)
{
    const bool writable = GetParam();
    // The new file system hides the real /var, so the folder is missing without anything being
    // deleted.
    ASSERT_EQ(::mount("tmpfs", "/var", "tmpfs", writable ? 0 : MS_RDONLY, "mode=0755"), 0);
    LogLines log;
    const int result = CInstall::openComponentLog("pkg.zip");
    // Existence and content are collected while the tmpfs is mounted, since both vanish with it.
    // The checks follow after the unmount, so a failing one cannot leave /var covered.
    const bool made = exists("/var/vqz/Component.log");
    const std::string content = made ? readFile("/var/vqz/Component.log") : std::string();
    ASSERT_EQ(::umount2("/var", MNT_DETACH), 0);
    const std::vector<std::string> lines = log.lines();
    if (writable) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(content, INSTALL_LOG_HEADER.toStdString());
    } else {
        EXPECT_EQ(result, 1);
        EXPECT_FALSE(made);
        EXPECT_TRUE(hasLine(lines, "ERROR Unable to create directory path /var/vqz."));
        // A folder that cannot be made does not end the attempt early: the open is still tried and
        // logs its own line.
        EXPECT_TRUE(hasLine(lines, "ERROR Unable to open/create file /var/vqz/Component.log."));
    }
}

INSTANTIATE_TEST_SUITE_P(Var, ComponentLogFolder, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Writable" : "ReadOnly");
                         });

// ---- The component result logs ----

struct ResultLogCase
{
    const char *name;
    // A std::string and not a character pointer, because one name contains a zero byte.
    std::string componentFile;
    bool localhostUsable;
    // Expected from both writes, the older and the newer one.
    int result;
    std::string written;  // relative to the log directory; empty: nothing written
};

void PrintTo(const ResultLogCase &c, std::ostream *os) { *os << c.name; }

class ComponentResultLog : public FakeHost, public testing::WithParamInterface<ResultLogCase> {};

TEST_P(ComponentResultLog, IsNamedAfterTheComponent)
{
    const ResultLogCase &c = GetParam();
    // A plain file of that name keeps the folder "localhost" from being made.
    if (!c.localhostUsable)
        writeFile(logDirectory.file("localhost"), "a file where the folder belongs\n");
    // An earlier log of the same component, written first so that the content check below can tell
    // replacing from appending.
    EXPECT_EQ(CInstall::writeComponentLog(q(c.componentFile), "an older install\n"), c.result);
    EXPECT_EQ(CInstall::writeComponentLog(q(c.componentFile), QString::fromUtf8("Installé\nExit Status: 0\n")),
              c.result);
    std::vector<std::string> files;
    // Lists what lies directly in the log directory. The folder "localhost" is skipped when it is
    // expected there; its content is added below with the folder's name in front.
    for (const std::string &entry : directoryEntries(logDirectory.path())) {
        if (entry != "localhost" || !c.localhostUsable)
            files.push_back(entry);
    }
    if (c.localhostUsable) {
        for (const std::string &entry : directoryEntries(logDirectory.file("localhost")))
            files.push_back("localhost/" + entry);
    }
    // When "localhost" is a plain file it has to be still there, so it counts as expected.
    std::vector<std::string> expected;
    if (!c.localhostUsable)
        expected.push_back("localhost");
    if (!c.written.empty())
        expected.push_back(c.written);
    // Both lists are sorted because the order of their parts says nothing.
    std::sort(files.begin(), files.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
    if (!c.written.empty()) {
        // Only the second text is left, so a new log replaces the old one. The accented letter
        // must come out as the same UTF-8 bytes.
        EXPECT_EQ(readFile(logDirectory.file(c.written)), "Installé\nExit Status: 0\n");
        struct stat info {};
        EXPECT_EQ(stat(logDirectory.file(c.written).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << "a log is the owner's alone";
    }
    if (c.result != 0) {
        EXPECT_TRUE(zuvtest::anyLineHas(log.lines(), "WARN Not able to open component log file ["));
    }
    // Nothing beside the log directory either.
    EXPECT_FALSE(exists(logDirectory.path() + "/../x.log"));
}

// Repeated ".zip" endings are taken off, so "pkg.zip.zip" becomes "pkg.log"; the match is in lower
// case, and other endings stay. Without a usable "localhost" the log goes directly into the log
// directory and the result is still 0. Names with a path step or a zero byte return 1 and write
// nothing. The length 7 is given because the string would otherwise end after "x".
INSTANTIATE_TEST_SUITE_P(
    Names, ComponentResultLog,
    testing::Values(ResultLogCase{"DoubleZip", "pkg.zip.zip", true, 0, "localhost/pkg.log"},
                    ResultLogCase{"Vmexe", "pkg.vmexe", true, 0, "localhost/pkg.vmexe.log"},
                    ResultLogCase{"UpperCaseZipKept", "PKG.ZIP", true, 0, "localhost/PKG.ZIP.log"},
                    ResultLogCase{"LocalhostUnusable", "pkg.zip", false, 0, "pkg.log"},
                    ResultLogCase{"ClimbingOut", "../x.zip", true, 1, ""},
                    ResultLogCase{"Backslash", "..\\x.zip", true, 1, ""},
                    ResultLogCase{"Nul", std::string("x\0y.zip", 7), true, 1, ""}),
    [](const testing::TestParamInfo<ResultLogCase> &info) { return std::string(info.param.name); });

} // namespace
