// labels: unit
// The fake hypervisor command line's install side: the bundle listing (a zip
// holding "index.xml" and "metadata.zip", or a bundle the scenario refuses),
// component apply and VIB install answered with the parser's fixtures by
// bundle and call number and held at a wait point, a firmware bundle's payload
// unpacked into /opt/Vantic_Component (or none), removals failing per
// scenario, and the agent's own VIB version.
#include "support/componentpackages.h"
#include "support/host.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

// Runs the source tree's sim/bin/esxcli for its software commands and compares statuses and
// output, partly with the fixtures kept under service/tests. Each test has two fresh folders: one
// for the scenario files that steer the answers and hold the log, one for the bundles, which is
// also the working directory. Scenario files must be written before the call they steer, and
// answers may depend on how often a bundle was installed earlier in the same test. Firmware
// payloads land at a fixed path under /opt, which the payload tests clear before and after
// themselves.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::ProgramRun;
using zuvtest::readFile;
using zuvtest::TempDir;
using zuvtest::writeFile;

// Takes the bare name, as install-answers does: "downgrade-error" reads downgrade-error.txt.
std::string fixture(const std::string &name)
{
    return readFile(zuvtest::sourceDir() + "/service/tests/fixtures/esxclioutput/" + name + ".txt");
}

class EsxcliInstall : public testing::Test
{
protected:
    // The calls run in the packages' folder: a name's command would make a file there.
    void SetUp() override
    {
        setenv("ZUV_SCENARIO_DIR", scenario.path().c_str(), 1);
        // With a null buffer getcwd allocates the result itself, which is why it is freed once
        // copied. The copy is made before chdir so that TearDown knows where to return.
        char *current = getcwd(nullptr, 0);
        ASSERT_NE(current, nullptr);
        m_savedCurrent = current;
        std::free(current);
        ASSERT_EQ(chdir(packages.path().c_str()), 0);
    }
    // The working directory belongs to the whole process, so without the way back the next test
    // would start in this test's folder.
    void TearDown() override
    {
        EXPECT_EQ(chdir(m_savedCurrent.c_str()), 0);
        unsetenv("ZUV_SCENARIO_DIR");
    }
    ProgramRun esxcli(std::vector<std::string> args) const
    {
        // SetUp has changed the working directory, so this path has to be absolute.
        args.insert(args.begin(), zuvtest::sourceDir() + "/sim/bin/esxcli");
        return zuvtest::runProgram(args);
    }
    void set(const std::string &name, const std::string &value) const { writeFile(scenario.file(name), value); }
    // Returns the full path, ready to follow -d. The name may hold blanks or shell characters.
    std::string bundleFile(const std::string &name, const std::string &bytes) const
    {
        writeFile(packages.file(name), bytes);
        return packages.file(name);
    }
    ProgramRun list(const std::string &path) const
    {
        return esxcli({"software", "sources", "component", "list", "-d", path});
    }
    TempDir scenario;
    // Kept apart from the scenario folder so that a test can count what lies here without meeting
    // scenario files or logs.
    TempDir packages;

private:
    std::string m_savedCurrent;
};

// ---- software sources component list ----

struct ListCase
{
    const char *name;
    std::string file;
    // A function rather than the bytes, so the zip is built inside the test that needs it.
    std::string (*build)();  // nullptr: no file
    const char *refused;     // the scenario's refused-bundles, or nullptr
    int status;
};

void PrintTo(const ListCase &c, std::ostream *os) { *os << c.name; }

class EsxcliBundleList : public EsxcliInstall, public testing::WithParamInterface<ListCase> {};

TEST_P(EsxcliBundleList, TellsABundle)
{
    const ListCase &c = GetParam();
    if (c.refused)
        set("refused-bundles", c.refused);
    // Without a builder the path still names a file, one that does not exist; that is the Missing
    // row.
    const std::string path = c.build ? bundleFile(c.file, c.build()) : packages.file(c.file);
    const ProgramRun run = list(path);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status == 0) {
        EXPECT_NE(run.out.find("fyx-nic  1.2.3-1OEM.700.1.0.15843807"), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_EQ(run.out, "");
        // The message quotes the path exactly as given, so a name altered on its way through the
        // script fails here too.
        EXPECT_EQ(run.err, "[MetadataDownloadError]\n Could not download from depot at zip:" + path +
                               "?index.xml, skipping\n Please refer to the log file for more details.\n");
    }
    // Only the bundle itself may be here. Had the script run the "touch pwned" in a bundle's name,
    // the new file would land in this working directory and make the count 2.
    EXPECT_EQ(zuvtest::directoryEntries(packages.path()).size(), c.build ? 1u : 0u) << "nothing made";
}

std::string depot() { return zuvtest::depotBundle(); }
// A valid zip with an index.xml but no metadata.zip, so the refusal comes from the missing entry
// and not from a broken archive.
std::string notADepot() { return zuvtest::plainZip({{"index.xml", "<vendorList/>\n"}}); }
// Starts with the letters that zip records start with, so a check of the first two bytes alone
// would accept it.
std::string notAZip() { return "PK but not really a zip\n"; }

// refused-bundles holds one file name per line, without a folder. Read as a pattern,
// "bun[dl]e*?.zip" wants a d or an l after "bun", where its own name has a bracket, so the file is
// found only if the name is taken literally.
INSTANTIATE_TEST_SUITE_P(
    Bundles, EsxcliBundleList,
    testing::Values(ListCase{"DepotBundle", "bundle.zip", depot, nullptr, 0},
                    ListCase{"WithoutMetadata", "bundle.zip", notADepot, nullptr, 1},
                    ListCase{"NotAZip", "bundle.zip", notAZip, nullptr, 1},
                    ListCase{"Missing", "bundle.zip", nullptr, nullptr, 1},
                    ListCase{"RefusedByName", "bundle.zip", depot, "other.zip\nbundle.zip\n", 1},
                    ListCase{"OtherNameRefused", "bundle.zip", depot, "other.zip\n", 0},
                    ListCase{"NameWithWildcards", "bun[dl]e*?.zip", depot, nullptr, 0},
                    ListCase{"NameWithSubstitution", "$(touch pwned);`touch pwned`.zip", depot, nullptr, 0}),
    [](const testing::TestParamInfo<ListCase> &info) { return std::string(info.param.name); });

// ---- software component apply, software vib install ----

TEST_F(EsxcliInstall, ApplyAnswersTheFinishedReportWithoutAScenario)
{
    // No test step creates this bundle: an apply is answered without one being there.
    const ProgramRun run = esxcli({"software", "component", "apply", "-d", "/tmp/x/bundle.zip"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, fixture("apply-finished"));
    EXPECT_EQ(readFile(scenario.file("commands.log")),
              "esxcli\tsoftware\tcomponent\tapply\t-d\t/tmp/x/bundle.zip\n");
}

// A line of install-answers holds, separated by tabs, the bundle's file name, the call number, the
// answer and optionally the exit status, which is 0 when left out. A star fits any bundle or any
// number. The answer is a fixture's name or, as here for the nic bundle, the path of a file.
TEST_F(EsxcliInstall, AnswersByBundleAndCallNumber)
{
    const std::string answer = packages.file("own answer.txt");
    writeFile(answer, "[InstallationError]\n Could not find a trusted signer\n");
    set("install-answers", "fw.zip\t1\tdowngrade-error\t1\n"
                           "fw.zip\t2\tapply-finished-reboot\n"
                           "nic bundle.zip\t*\t" + answer + "\t9\n"
                           "*\t*\tvib-host-not-changed\n");
    struct Call
    {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // The calls run in this order within one scenario, and apply and vib install share one count
    // per bundle path. For /s/fw.zip, call 1 gives the downgrade error, call 2 the reboot report,
    // and call 3 has no line of its own and falls to the stars. The depot is found before or after
    // other options and in the --depot= form.
    const std::vector<Call> calls = {
        {{"software", "component", "apply", "-d", "/s/fw.zip"}, 1, fixture("downgrade-error")},
        {{"software", "vib", "install", "--no-sig-check", "-d", "/s/fw.zip"}, 0, fixture("apply-finished-reboot")},
        {{"software", "component", "apply", "-d", "/s/fw.zip", "--no-sig-check"}, 0, fixture("vib-host-not-changed")},
        {{"software", "vib", "install", "-d", "/s/nic bundle.zip"}, 9, readFile(answer)},
        {{"software", "vib", "install", "--depot=/s/nic bundle.zip"}, 9, readFile(answer)},
        // The same name in another folder is another bundle, counted on its own.
        {{"software", "component", "apply", "-d", "/t/fw.zip"}, 1, fixture("downgrade-error")},
    };
    for (const Call &call : calls) {
        const ProgramRun run = esxcli(call.args);
        EXPECT_EQ(run.status, call.status) << call.args.back();
        EXPECT_EQ(run.out, call.out) << call.args.back();
    }
}

TEST_F(EsxcliInstall, AnApplyWithoutADepotIsRefused)
{
    const ProgramRun run = esxcli({"software", "component", "apply", "--no-sig-check"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: Missing required parameter -d|--depot\n");
}

TEST_F(EsxcliInstall, AnApplyWaitsAtItsPointUntilReleased)
{
    set("esxcli-wait", "install\n");
    ProgramRun run;
    // The call blocks until released, so it runs in a thread; run is read only after the join.
    std::thread caller([&] { run = esxcli({"software", "component", "apply", "-d", "/s/fw.zip"}); });
    ASSERT_TRUE(zuvtest::waitForPoint(scenario.path(), "install", 20000));
    zuvtest::releasePoint(scenario.path(), "install");
    caller.join();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, fixture("apply-finished"));
}

// ---- the firmware payload an apply leaves ----

struct PayloadCase
{
    const char *name;
    std::string bundle;
    // The command without its depot; the test appends -d and the bundle's path.
    std::vector<std::string> words;
    const char *setting;       // firmware-payload, or nullptr
    std::string folder;        // where the payload lands; "" for none
};

void PrintTo(const PayloadCase &c, std::ostream *os) { *os << c.name; }

class EsxcliPayload : public EsxcliInstall, public testing::WithParamInterface<PayloadCase>
{
protected:
    // Overriding hides the base's SetUp, so it is called explicitly; without it neither the
    // scenario variable nor the working directory would be set. The payload's path is fixed, so
    // leftovers have to go before the test as well as after it.
    void SetUp() override
    {
        EsxcliInstall::SetUp();
        zuvtest::runShell("rm -rf /opt/Vantic_Component");
    }
    void TearDown() override
    {
        zuvtest::runShell("rm -rf /opt/Vantic_Component");
        EsxcliInstall::TearDown();
    }
};

TEST_P(EsxcliPayload, UnpacksTheFirmwareBundlesPayload)
{
    const PayloadCase &c = GetParam();
    if (c.setting)
        set("firmware-payload", c.setting);
    // Starting from the depot's own entries keeps this a complete bundle with a payload added.
    std::vector<zuvtest::ZipEntry> entries = zuvtest::depotEntries();
    // The last field makes the entry executable, which is checked after unpacking.
    entries.push_back({"payload/Execute_Component", "#!/bin/sh\nexit 0\n", true});
    entries.push_back({"payload/firmware/image.bin", "firmware image\n"});
    entries.push_back({"other/readme.txt", "not payload\n"});
    // Names that would leave the folder are skipped (stored as "payload/zz/x.bin").
    entries.push_back({"payload/zz/x.bin", "outside\n"});
    std::string bytes = zuvtest::zipOf(entries);
    // Puts the name that climbs out into the finished zip. Both names are 16 characters long, so
    // the lengths and offsets stored in the archive stay right. A zip keeps each name in the
    // entry's local header and again in the central directory, hence the loop, which ends when no
    // old name is left.
    for (size_t at = bytes.find("payload/zz/x.bin"); at != std::string::npos; at = bytes.find("payload/zz/x.bin"))
        bytes.replace(at, 16, "payload/../x.bin");
    std::vector<std::string> args = c.words;
    args.insert(args.end(), {"-d", bundleFile(c.bundle, bytes)});
    const ProgramRun run = esxcli(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, fixture("apply-finished"));
    if (c.folder.empty()) {
        EXPECT_EQ(zuvtest::directoryEntries("/opt/Vantic_Component"), std::vector<std::string>{});
        return;
    }
    // The exact list matters: an x.bin unpacked one level above the payload's folder would show up
    // as a second entry.
    EXPECT_EQ(zuvtest::directoryEntries("/opt/Vantic_Component"), std::vector<std::string>{c.folder});
    const std::string folder = "/opt/Vantic_Component/" + c.folder;
    // The "payload/" prefix is dropped, and readme.txt from "other/" must not appear.
    EXPECT_EQ(zuvtest::directoryEntries(folder), (std::vector<std::string>{"Execute_Component", "firmware"}));
    EXPECT_EQ(access((folder + "/Execute_Component").c_str(), X_OK), 0) << "the mode is kept";
    EXPECT_EQ(readFile(folder + "/firmware/image.bin"), "firmware image\n");
    // On Linux even root is denied X_OK on a regular file with no execute bit, so this holds for
    // any user.
    EXPECT_NE(access((folder + "/firmware/image.bin").c_str(), X_OK), 0);
}

const std::vector<std::string> kApply = {"software", "component", "apply"};
const std::vector<std::string> kInstall = {"software", "vib", "install", "--no-sig-check"};

// The folder is the bundle's name without "_VMw.zip": "a b;c_VMw.zip" gives "a b;c". The suffix
// must match in case; every bundle here holds a payload, yet "_vmw.zip" and plain "bundle.zip"
// leave none. The setting "unpack" acts like no setting.
INSTANTIATE_TEST_SUITE_P(
    Bundles, EsxcliPayload,
    testing::Values(PayloadCase{"Apply", "Fyx-fw_VMw.zip", kApply, nullptr, "Fyx-fw"},
                    PayloadCase{"VibInstall", "Fyx-fw_VMw.zip", kInstall, nullptr, "Fyx-fw"},
                    PayloadCase{"NameWithBlanksAndSemicolon", "a b;c_VMw.zip", kApply, "unpack", "a b;c"},
                    PayloadCase{"LeftNone", "Fyx-fw_VMw.zip", kApply, "none", ""},
                    PayloadCase{"SuffixInOtherCase", "Fyx-fw_vmw.zip", kApply, nullptr, ""},
                    PayloadCase{"SoftwareBundle", "bundle.zip", kApply, nullptr, ""}),
    [](const testing::TestParamInfo<PayloadCase> &info) { return std::string(info.param.name); });

// ---- software component remove, software vib remove ----

struct RemoveCase
{
    const char *name;
    std::vector<std::string> args;
    // One name per line, or a star for every name.
    const char *failures;  // remove-failures, or nullptr
    int status;
};

void PrintTo(const RemoveCase &c, std::ostream *os) { *os << c.name; }

class EsxcliRemove : public EsxcliInstall, public testing::WithParamInterface<RemoveCase> {};

TEST_P(EsxcliRemove, SucceedsUnlessTheScenarioFailsIt)
{
    const RemoveCase &c = GetParam();
    if (c.failures)
        set("remove-failures", c.failures);
    const ProgramRun run = esxcli(c.args);
    EXPECT_EQ(run.status, c.status);
    // Each row must end with the name to remove, as the expected text is built from the last
    // argument. A failed removal reports on standard output, unlike a failed listing.
    const std::string name = c.args.back();
    const std::string expected =
        c.status == 0 ? "Removal Result\n   Message: Operation finished successfully.\n"
                        "   Reboot Required: false\n   Removed: " + name + "\n"
                      : "[NoMatchError]\n No match for " + name + "\n Please refer to the log file for more details.\n";
    EXPECT_EQ(run.out, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Removals, EsxcliRemove,
    testing::Values(RemoveCase{"Component", {"software", "component", "remove", "-n", "Fyx-qmx"}, nullptr, 0},
                    RemoveCase{"Vib", {"software", "vib", "remove", "-n", "fyx-nic"}, nullptr, 0},
                    RemoveCase{"ComponentFails", {"software", "component", "remove", "-n", "Fyx-qmx"},
                               "fyx-nic\nFyx-qmx\n", 1},
                    RemoveCase{"OtherNameFails", {"software", "vib", "remove", "-n", "fyx-nic"}, "Fyx-qmx\n", 0},
                    RemoveCase{"EveryNameFails", {"software", "vib", "remove", "-n", "fyx nic"}, "*\n", 1}),
    [](const testing::TestParamInfo<RemoveCase> &info) { return std::string(info.param.name); });

// ---- software sources vib get ----

struct VibCase
{
    const char *name;
    // A number becomes the last part of the version, so "42" gives 2021.03.00-42; "no-version"
    // leaves the line out and "error" fails the call.
    const char *build;  // zuv-vib, or nullptr
    const char *vib;
    int status;
    const char *versionLine;  // nullptr: none
};

void PrintTo(const VibCase &c, std::ostream *os) { *os << c.name; }

class EsxcliOwnVib : public EsxcliInstall, public testing::WithParamInterface<VibCase> {};

TEST_P(EsxcliOwnVib, GivesTheBuild)
{
    const VibCase &c = GetParam();
    if (c.build)
        set("zuv-vib", c.build);
    const ProgramRun run = esxcli({"software", "sources", "vib", "get", "-d", "/s/zuv.zip", "-n", c.vib});
    EXPECT_EQ(run.status, c.status);
    if (c.status != 0) {
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("[NoMatchError]"), std::string::npos);
        return;
    }
    EXPECT_NE(run.out.find("   Name: zuv\n"), std::string::npos) << run.out;
    // Checks both ways: a version line must be there when the row names one and must be absent
    // when it does not.
    EXPECT_EQ(run.out.find("Version:") != std::string::npos, c.versionLine != nullptr) << run.out;
    if (c.versionLine) {
        EXPECT_NE(run.out.find(c.versionLine), std::string::npos) << run.out;
    }
}

// OtherVib fails with no scenario setting at all, because only the name "zuv" is known.
INSTANTIATE_TEST_SUITE_P(
    Builds, EsxcliOwnVib,
    testing::Values(VibCase{"Default", nullptr, "zuv", 0, "   Version: 2021.03.00-15\n"},
                    VibCase{"Build", "42", "zuv", 0, "   Version: 2021.03.00-42\n"},
                    VibCase{"NoVersion", "no-version", "zuv", 0, nullptr},
                    VibCase{"Error", "error", "zuv", 1, nullptr},
                    VibCase{"OtherVib", nullptr, "qmx", 1, nullptr}),
    [](const testing::TestParamInfo<VibCase> &info) { return std::string(info.param.name); });

} // namespace
