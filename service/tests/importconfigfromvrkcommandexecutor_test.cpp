// labels: sim
// IMPORTCONFIGFROMVRK as the factory builds it, against the simulator's
// virtual DVD: its admission as one table (a self-update that is installing,
// nothing else, Offline or not), and one table of images -> the settings file
// used, the result, and the ejects in the simulator's request log (the
// import's own after every successful mount, none after a busy medium). The
// whole chain is silent: nothing reaches the console. Which file of which
// mount point is used is a table of directory trees of its own.
#include "command.h"
#include "commandexecutorfactory.h"
#include "global.h"
#include "importconfigfromvrkcommandexecutor.h"

#include "support/baseline.h"
#include "support/capture.h"
#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/setcommandsim.h"
#include "support/simjson.h"
#include "support/tempdir.h"

#include <QDir>

#include <sys/mount.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

// Each case that runs the command packs a small directory tree into an ext2 image, names it in the
// metadata store's baseline URI and executes the object the factory returns, with the simulator
// playing the virtual drive. What happened is read from the return code, the captured console, the
// log and the stored polling interval, which starts at 60 so that an applied file shows as a
// different number. The fixture carries the shared steps, and their order matters: drive knobs
// first, then the image, then the run. The last table needs neither drive nor image; it calls the
// file search directly on temporary directories.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::anyLineHas;
using zuvtest::hasLine;
using zuvtest::jqDocument;
using zuvtest::LogLines;
using zuvtest::runShell;
using zuvtest::TempDir;
using zuvtest::writeFile;

// Held as a std::string so that the expected log lines in the tables can be joined to it with +.
const std::string kLocalPoint = CGlobal::kVirtualMediaMountPoint;
// The two names differ only in the release, "-1" against "-2", so this one sorts first. The rows
// about the order of directories depend on that.
const char *const kConf = "dwozuv-1.0.1-1.linux.x86_64_conf";
const char *const kConf2 = "dwozuv-1.0.1-2.linux.x86_64_conf";

// A map is sorted by key, so files are written in path order whatever order a row lists them in. A
// row therefore cannot control which directory is created first.
typedef std::map<std::string, std::string> Tree; // relative path -> content

bool isMounted(const std::string &path)
{
    // The blanks on both sides make the path match a whole field of the mount table, so a longer
    // path that merely starts the same way does not count.
    return zuvtest::readFile("/proc/self/mounts").find(" " + path + " ") != std::string::npos;
}

// Writes the tree below root and makes the parent directories as it goes.
void layOut(const std::string &root, const Tree &tree)
{
    for (const auto &entry : tree) {
        // The joined path holds at least the "/" added here, so the rfind below finds one even for
        // a file directly under root.
        const std::string path = root + "/" + entry.first;
        QDir().mkpath(QString::fromStdString(path.substr(0, path.rfind('/'))));
        writeFile(path, entry.second);
    }
}

// Shared state for the tests that execute the command. image() has to be called before run(),
// because it writes the URI that tells the import what to mount.
class ImportFromVrkSim : public zuvtest::SetCommandSim
{
protected:
    static void SetUpTestSuite()
    {
        // Static functions are hidden, not overridden, so the base's suite setup runs only because
        // it is called here.
        SetCommandSim::SetUpTestSuite();
        ASSERT_EQ(CGlobal::loadOpenSSLLibrary(), 0);
    }
    void SetUp() override
    {
        SetCommandSim::SetUp();
        // The trust anchor beside the program, as the install places it.
        g_applicationDirectory = QDir(QStringLiteral("/opt/zuv/bin"));
        zuvtest::installAnchor("/opt/zuv/data");
        std::string why;
        ASSERT_TRUE(s_sim.ctl({"vdvd", "on"}, &why)) << why;
        // Just the first element spells out its type, because the loop's list is deduced from it;
        // bare braces alone would not compile. The knobs are set again for each test, which also
        // undoes a row that switched "appear" off.
        for (const std::vector<std::string> &knob :
             {std::vector<std::string>{"vdvd", "appear", "on"}, {"vdvd", "vendor", "FYX"},
              {"vdvd", "model", "Virtual DVD-ROM"}, {"vdvd", "automount", "off"}})
            ASSERT_TRUE(s_sim.ctl(knob));
    }
    void TearDown() override
    {
        // Mounts can be stacked on one point and each call takes away the top one, hence the loop.
        // A failing umount2 ends it, so teardown cannot hang. MNT_DETACH lets the unmount succeed
        // while something still has a file open there.
        while (isMounted(kLocalPoint) && umount2(kLocalPoint.c_str(), MNT_DETACH) == 0) {
        }
        // The simulator is shared between tests, so a medium left inserted or a busy state left on
        // would change the result of the next one.
        s_sim.ctl({"redfish-vmedia", "eject", "2"});
        s_sim.ctl({"redfish-vmedia", "busy", "off"});
        SetCommandSim::TearDown();
    }
    // Puts the store into the state the admission table shows as accepted, so that the image rows
    // get past admission.
    void selfUpdateInstalling()
    {
        ASSERT_EQ(0, m_meta->setString("Settings", "RequestStatus", "Installing"));
        ASSERT_EQ(0, m_meta->setBool("DWOZUV", "IsSelfUpdate", true));
    }
    // An ext2 image of the tree, named in the store's baseline URI. Its
    // settings files are named in the signed list of their package root as
    // sign says: "signed", "none" (no list), "other-key", "changed" after
    // signing, "other-file" (the list names only another file).
    void image(const Tree &tree, const std::string &sign = "signed")
    {
        // m_images is new for each test, so no file of an earlier image can slip into this tree.
        const std::string root = m_images.file("tree");
        // The order is fixed: lay out, sign, then pack. mke2fs copies the directory as it stands
        // at that moment, so anything written to the tree later would not be in the image.
        layOut(root, tree);
        if (sign != "none")
            signSettingsFiles(root, tree, sign);
        // The name ends in .iso although the content is an ext2 file system.
        const std::string made = m_images.file("vrk.iso");
        ASSERT_EQ(0, runShell("mke2fs -q -t ext2 -d " + root + " " + made + " 8M 2>&1"));
        ASSERT_EQ(0, m_meta->setString("Settings", "UriBaseline", QString::fromStdString("file://" + made)));
    }
    // Builds the executor through the factory and returns what execute() returned. The factory
    // check is an EXPECT because the ASSERT macros of gtest can only be used in functions
    // returning void.
    int run(std::string *console, const QList<HSharedPtr> &parameters = {})
    {
        CCommandExecutorFactory factory(m_meta.get(), m_adapter.get(), m_vsq.get(), false, false, false, false);
        QSharedPointer<CCommandExecutor> executor;
        EXPECT_TRUE(
            factory.createCommandExecutor(CCommand::CommandImportConfigFromVrk, parameters, &executor, false));
        // No row expects -1, so a missing executor fails the caller's comparison as well instead
        // of crashing on a null pointer.
        if (!executor)
            return -1;
        // The capture starts after the factory call, so the console text compared is that of
        // execute() alone.
        zuvtest::OutputCapture capture(1);
        const int result = executor->execute();
        *console = capture.finish();
        return result;
    }
    // Writes one list per package root that holds a settings file, with paths relative to that
    // root. "packages/" + kConf + "/zuv_cfg.dat" becomes a line with the digest, two blanks and
    // kConf + "/zuv_cfg.dat", stored in packages/assets/signature/. A root without a settings file
    // gets no list.
    static void signSettingsFiles(const std::string &root, const Tree &tree, const std::string &sign)
    {
        std::map<std::string, std::string> lists;  // package root -> list text
        for (const auto &entry : tree) {
            for (const std::string packageRoot : {"packages/", "dwo/swpackages/"}) {
                const std::string &path = entry.first;
                // "/zuv_cfg.dat" has 12 characters. The length test must come before the compare:
                // for a shorter path size() - 12 would wrap around and compare would throw.
                if (path.rfind(packageRoot, 0) != 0 || path.size() < 12 ||
                    path.compare(path.size() - 12, 12, "/zuv_cfg.dat") != 0)
                    continue;
                std::string relative = path.substr(packageRoot.size());
                std::string output;
                zuvtest::runProgram({"sha512sum", root + "/" + path}, &output);
                // The digest stays right and the name alone is changed, so this list is correctly
                // signed but says nothing about the settings file.
                if (sign == "other-file")
                    relative = relative.substr(0, relative.size() - 12) + "/other_cfg.dat";
                // A SHA-512 digest is 128 hex digits. The rest of the tool's output is dropped
                // because it repeats the full path under root, while the list needs the relative
                // one.
                lists[packageRoot] += output.substr(0, 128) + "  " + relative + "\n";
            }
        }
        // Signing comes after all lines are collected, since the signature covers the finished
        // list.
        for (const auto &list : lists) {
            const std::string signature = root + "/" + list.first + "assets/signature/";
            QDir().mkpath(QString::fromStdString(signature));
            writeFile(signature + "drav_aggr_linux64.hash", list.second);
            zuvtest::signCompsig(signature + "drav_aggr_linux64.hash", signature + "drav_aggr_linux64.compsig",
                                 sign == "other-key" ? "other" : "anchor");
        }
        // Rewriting after the digests were taken leaves the signature valid and breaks the digest.
        // The new value 99 differs from both 60 and 77, so it would be noticed if it were applied.
        if (sign == "changed") {
            for (const auto &entry : tree)
                if (entry.first.size() > 12 && entry.first.compare(entry.first.size() - 12, 12, "/zuv_cfg.dat") == 0)
                    writeFile(root + "/" + entry.first, "[<POLLINGINTERVALINMINUTES>]\n99\n");
        }
    }
    // Counts the PATCH requests to slot 2 whose body sets Image to null. The isMember test is
    // needed because reading a missing member also gives null, so a PATCH without Image would
    // otherwise count. A PATCH that inserts an image carries a non-null value and is left out.
    static size_t ejects()
    {
        size_t n = 0;
        for (const Json::Value &entry : zuvtest::requestLog(s_sim))
            n += entry["method"].asString() == "PATCH" &&
                 entry["path"].asString().find("VirtualMedia/2") != std::string::npos &&
                 entry["json"].isMember("Image") && entry["json"]["Image"].isNull();
        return n;
    }

    TempDir m_images;
};

// ---- Admission ----

struct AdmissionRow
{
    const char *name;
    const char *requestStatus;
    bool isSelfUpdate;
    const char *operationMode;
    // Decides all three expectations at once: no refusal line, result 0 and polling 77, or the
    // line, result 1 and 60.
    bool allowed;
};

// gtest finds this by argument lookup and prints the row's name in a failure instead of its raw
// bytes.
void PrintTo(const AdmissionRow &row, std::ostream *os) { *os << row.name; }

class VrkAdmission : public ImportFromVrkSim, public testing::WithParamInterface<AdmissionRow>
{
};

TEST_P(VrkAdmission, OnlyASelfUpdateThatIsInstalling)
{
    const AdmissionRow &row = GetParam();
    ASSERT_EQ(0, m_meta->setString("Settings", "RequestStatus", row.requestStatus));
    ASSERT_EQ(0, m_meta->setBool("DWOZUV", "IsSelfUpdate", row.isSelfUpdate));
    ASSERT_EQ(0, m_meta->setString("Settings", "OperationMode", row.operationMode));
    ASSERT_EQ(0, m_meta->setInteger("DWOZUV", "PollingIntervalInMinutes", 60));
    // The image is valid and signed in each row, so a value that stays 60 was kept by the
    // admission check and not by a bad file.
    image({{std::string("packages/") + kConf + "/zuv_cfg.dat", "[<POLLINGINTERVALINMINUTES>]\n77\n"}});
    LogLines log;
    std::string console;
    const int result = run(&console);
    EXPECT_EQ("", console);
    // The refusal quotes the status as stored in the row, letter case included.
    const std::string refusal = std::string("INFO Current deploy status is ") + row.requestStatus +
                                ". ImportConfig command is not allowed";
    // Compares in both directions: an allowed row must not have the line, a refused row must have
    // it.
    EXPECT_EQ(row.allowed, !hasLine(log.lines(), refusal)) << testing::PrintToString(log.lines());
    EXPECT_EQ(row.allowed ? 0 : 1, result);
    EXPECT_EQ(row.allowed ? "77" : "60", jqDocument("CZUVData", ".PollingIntervalInMinutes"));
}

// "INSTALLING" is accepted like "Installing", so the status is compared without regard to case.
// The Offline rows are refused just as the Online ones are, so the operation mode opens no second
// way in.
INSTANTIATE_TEST_SUITE_P(
    Table, VrkAdmission,
    testing::Values(AdmissionRow{"InstallingInASelfUpdate", "Installing", true, "Online", true},
                    AdmissionRow{"InstallingInOtherLetters", "INSTALLING", true, "Online", true},
                    AdmissionRow{"InstallingOutsideASelfUpdate", "Installing", false, "Online", false},
                    AdmissionRow{"InstallingOutsideASelfUpdateOffline", "Installing", false, "Offline", false},
                    AdmissionRow{"IdleInASelfUpdate", "Idle", true, "Online", false},
                    AdmissionRow{"StagedInASelfUpdate", "Staged", true, "Offline", false},
                    AdmissionRow{"IdleOffline", "Idle", false, "Offline", false}),
    [](const testing::TestParamInfo<AdmissionRow> &info) { return std::string(info.param.name); });

// ---- Images ----

struct ImageRow
{
    const char *name;
    Tree tree;
    // Passed to the simulator after the image is built; an empty vector changes nothing.
    std::vector<std::string> knob; // a fault of the virtual media
    int result;
    const char *polling;  // PollingIntervalInMinutes afterwards
    // An empty string skips the check. It does not claim that nothing was logged.
    std::string logged;   // "" for none
    size_t ejectsAfter;   // the import's own, and the mounter's after a failed mount
    bool dismounted;
    // Only the value rule speaks: its complaint reaches the console.
    std::string console = "";
    // How the image's signed list covers its settings files (see image()).
    std::string sign = "signed";
};

void PrintTo(const ImageRow &row, std::ostream *os) { *os << row.name; }

class VrkImage : public ImportFromVrkSim, public testing::WithParamInterface<ImageRow>
{
};

TEST_P(VrkImage, FileResultAndEject)
{
    const ImageRow &row = GetParam();
    selfUpdateInstalling();
    ASSERT_EQ(0, m_meta->setInteger("DWOZUV", "PollingIntervalInMinutes", 60));
    image(row.tree, row.sign);
    if (!row.knob.empty()) {
        ASSERT_TRUE(s_sim.ctl(row.knob));
    }
    // Cleared after all preparation, so that ejects() counts the requests of this run and not
    // those left by setup or an earlier teardown.
    ASSERT_TRUE(s_sim.ctl({"redfish-log", "clear"}));
    LogLines log;
    std::string console;
    // FILENAME is no business of this command.
    EXPECT_EQ(row.result, run(&console, parameters({"FILENAME=/tmp/ignored.dat"})));
    EXPECT_EQ(row.console, console);
    EXPECT_EQ(row.polling, jqDocument("CZUVData", ".PollingIntervalInMinutes"));
    // The interval is read a second time from the store's root document, so the value has to agree
    // in both places.
    EXPECT_EQ(row.polling, jqStore("root", ".PollingIntervalInMinutes"));
    if (!row.logged.empty()) {
        EXPECT_TRUE(hasLine(log.lines(), row.logged)) << testing::PrintToString(log.lines());
    }
    EXPECT_EQ(row.ejectsAfter, ejects());
    EXPECT_EQ(row.dismounted, hasLine(log.lines(), "INFO Dismounting ISO"));
    // Holds for the failing rows too: whatever goes wrong, the mount point is free afterwards.
    EXPECT_FALSE(isMounted(kLocalPoint));
}

std::string packagesFile(const char *conf = kConf) { return std::string("packages/") + conf + "/zuv_cfg.dat"; }
// Two values, so that a row with two files tells by the number which one was used.
const char *const kPolling77 = "[<POLLINGINTERVALINMINUTES>]\n77\n";
const char *const kPolling88 = "[<POLLINGINTERVALINMINUTES>]\n88\n";

// A missing file is no failure: those rows return 0, log an ERROR and keep 60. Where no directory
// matched, the path in the message is empty, hence its two blanks. A first match without the file
// is not passed over for the second. A bad or uncovered file returns 1 and nothing of it is
// applied, not even the valid 77 before the bad MODE line. A busy medium returns 28 without an
// eject; a drive that never appears still gets one, but no dismount.
INSTANTIATE_TEST_SUITE_P(
    Table, VrkImage,
    testing::Values(
        ImageRow{"Packages", {{packagesFile(), kPolling77}}, {}, 0, "77",
                 "INFO Configuration settings imported successfully and will take effect during stage/deploy "
                 "operation",
                 1, true},
        ImageRow{"SwPackagesInDwo", {{std::string("dwo/swpackages/") + kConf + "/zuv_cfg.dat", kPolling88}}, {}, 0,
                 "88", "", 1, true},
        ImageRow{"PackagesBeforeSwPackages",
                 {{packagesFile(), kPolling77}, {std::string("dwo/swpackages/") + kConf + "/zuv_cfg.dat", kPolling88}},
                 {}, 0, "77", "", 1, true},
        ImageRow{"FirstOfSeveralMatchingDirectories", {{packagesFile(kConf2), kPolling88}, {packagesFile(), kPolling77}},
                 {}, 0, "77", "", 1, true},
        ImageRow{"FirstMatchWithoutTheFile",
                 {{std::string("packages/") + kConf + "/other.dat", kPolling88}, {packagesFile(kConf2), kPolling88}},
                 {}, 0, "60",
                 "ERROR Config file " + kLocalPoint + "/packages/" + kConf + "/zuv_cfg.dat does not exist in VRK", 1,
                 true},
        ImageRow{"NoMatchingDirectory", {{"packages/dwozuv-2.0.0-1.conf/zuv_cfg.dat", kPolling77}}, {}, 0, "60",
                 "ERROR Config file  does not exist in VRK", 1, true},
        ImageRow{"NoPackageRoot", {{"other/readme.txt", "x"}}, {}, 0, "60", "ERROR Config file  does not exist in VRK",
                 1, true},
        ImageRow{"FileWithABadLine", {{packagesFile(), "[<POLLINGINTERVALINMINUTES>]\n77\n[<MODE>]\nsometimes\n"}}, {}, 1,
                 "60", "ERROR Error while reading config file " + kLocalPoint + "/packages/" + kConf + "/zuv_cfg.dat",
                 1, true, "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot\n"},
        ImageRow{"NoSignedList", {{packagesFile(), kPolling77}}, {}, 1, "60",
                 "ERROR The file " + std::string(kConf) + "/zuv_cfg.dat is not covered by a signed list: " +
                     kLocalPoint + "/packages/assets/signature/drav_aggr_linux64.hash is missing",
                 1, true, "", "none"},
        ImageRow{"ListSignedByAnotherKey", {{packagesFile(), kPolling77}}, {}, 1, "60",
                 "ERROR The settings file " + kLocalPoint + "/packages/" + kConf +
                     "/zuv_cfg.dat is not covered by the image's signed lists; nothing of it is applied",
                 1, true, "", "other-key"},
        ImageRow{"FileChangedAfterSigning", {{packagesFile(), kPolling77}}, {}, 1, "60",
                 "ERROR Verification failed for " + std::string(kConf) + "/zuv_cfg.dat", 1, true, "", "changed"},
        ImageRow{"ListNamesAnotherFile", {{packagesFile(), kPolling77}}, {}, 1, "60",
                 "ERROR Error while reading config file " + kLocalPoint + "/packages/" + kConf + "/zuv_cfg.dat", 1,
                 true, "", "other-file"},
        ImageRow{"BusyMedium", {{packagesFile(), kPolling77}}, {"redfish-vmedia", "busy", "on"}, 28, "60",
                 "ERROR Unable to mount VRK because Qmx virtual media is busy", 0, false},
        ImageRow{"DriveNeverAppears", {{packagesFile(), kPolling77}}, {"vdvd", "appear", "off"}, 1, "60",
                 "ERROR Unable to mount VRK", 1, false}),
    [](const testing::TestParamInfo<ImageRow> &info) { return std::string(info.param.name); });

// ---- Which file ----

struct FindRow
{
    const char *name;
    // The tree at index i is laid out in a directory "m" + i, so the expected paths start with
    // "m0" or "m1".
    std::vector<Tree> mountPoints;
    std::string expected; // relative to the temporary directory, "" for none
};

void PrintTo(const FindRow &row, std::ostream *os) { *os << row.name; }

class VrkFindConfigFile : public testing::TestWithParam<FindRow>
{
};

TEST_P(VrkFindConfigFile, FirstPackageRootThenFirstDirectoryByName)
{
    const FindRow &row = GetParam();
    TempDir dir;
    QStringList points;
    for (size_t i = 0; i < row.mountPoints.size(); ++i) {
        const std::string point = dir.file("m" + std::to_string(i));
        // Made explicitly because layOut creates directories only for the files it writes; an
        // empty tree would leave the point missing.
        QDir().mkpath(QString::fromStdString(point));
        layOut(point, row.mountPoints[i]);
        points << QString::fromStdString(point);
    }
    const QString found = CImportConfigFromVRKCommandExecutor::findConfigFile(points);
    // Qt compares a null and an empty string as equal, so either form of "none found" passes.
    EXPECT_EQ(row.expected.empty() ? QString() : QString::fromStdString(dir.file(row.expected)), found);
}

// A point with a package root ends the search even if nothing in it matches: "m0" with an
// unrelated file in dwo/swpackages gives "", although "m1" holds a settings file. ByNameOrder gets
// a path whose file does not exist, so the search picks the directory and leaves the file check to
// its caller.
INSTANTIATE_TEST_SUITE_P(
    Table, VrkFindConfigFile,
    testing::Values(
        FindRow{"NoMountPoint", {}, ""},
        FindRow{"SecondMountPointOnlyWhenTheFirstHasNoRoot",
                {{{"other/x", ""}}, {{std::string("packages/") + kConf + "/zuv_cfg.dat", ""}}},
                std::string("m1/packages/") + kConf + "/zuv_cfg.dat"},
        FindRow{"FirstOfTwoMatchingMountPoints",
                {{{"dwo/swpackages/x", ""}}, {{std::string("packages/") + kConf + "/zuv_cfg.dat", ""}}},
                ""},
        FindRow{"PackagesBeforeSwPackages",
                {{{std::string("packages/") + kConf + "/zuv_cfg.dat", ""},
                  {std::string("dwo/swpackages/") + kConf + "/zuv_cfg.dat", ""}}},
                std::string("m0/packages/") + kConf + "/zuv_cfg.dat"},
        FindRow{"ByNameOrder",
                {{{std::string("packages/") + kConf2 + "/zuv_cfg.dat", ""},
                  {std::string("packages/") + kConf + "/x", ""}}},
                std::string("m0/packages/") + kConf + "/zuv_cfg.dat"},
        FindRow{"AFileOfTheNameIsNoDirectory",
                {{{std::string("packages/") + kConf, ""}, {std::string("packages/") + kConf2 + "/zuv_cfg.dat", ""}}},
                std::string("m0/packages/") + kConf2 + "/zuv_cfg.dat"}),
    [](const testing::TestParamInfo<FindRow> &info) { return std::string(info.param.name); });

} // namespace
