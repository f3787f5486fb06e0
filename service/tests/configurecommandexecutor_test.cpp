// labels: sim
// CONFIGURE over the simulated store and BLOB store: the gate and its flags,
// the exit-code table of both kinds, the pieces a listing names and the plain
// names a ProgramName must have, and configuring runs whose programs are zips
// built here (a __main__.py that records how it ran), cut into pieces with
// split, put into the BLOB store and signed with throwaway keys by the real
// gpg: the run order, the joined file byte for byte, the task pages written,
// and each failure with its state, message and what ran. Root's keyring stays
// as it was and no keyring directory is left behind. Staging takes the keys
// only from the processor's virtual floppy, never from a USB stick, a tmpfs
// or a FUSE mount holding them.
#include "configurecommandexecutor.h"

#include "dwotoolsapplication.h"
#include "global.h"

#include "support/baseline.h"
#include "support/capture.h"
#include "support/host.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"
#include "support/vsqinterfacesim.h"

#include <QFileInfo>

#include <cctype>
#include <cstdio>
#include <functional>
#include <sys/mount.h>

// The suites below delete and rewrite fixed paths under /opt/zuv and /var/vqz, import a key into
// root's keyring and mount media, so running them on an ordinary host would change that host.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::readFile;
using zuvtest::runShell;

typedef QList<QSharedPointer<CHIntent> > ParameterList;

// Where the pieces are joined and the program is run. The value ends in a slash so that names can
// be appended; a comparison with os.getcwd() has to cut that slash off first.
const std::string kWork = "/opt/zuv/tmp/stagingdirectory/configure/";
const std::string kSignatures = "/opt/zuv/signature_files/";
const std::string kBuild = "/var/vqz/configure-build/";
// Each program built by program() appends one line here when it starts. The lines give the run
// order, and the mere existence of the file shows that a program ran, so it has to be gone before
// a test begins.
const std::string kRan = "/var/vqz/configure-ran";
const std::string kSigner = "/var/vqz/gpg-signer";
const std::string kStranger = "/var/vqz/gpg-stranger";

// Turns a label into a name gtest accepts for a parameterised case, where letters, digits and
// underscores are allowed: "bios exit 16" becomes bios_exit_16. Labels in one table must still
// differ after this, since gtest refuses duplicate names. The key generation also uses it to make
// a user id from a directory path.
std::string caseName(const std::string &label)
{
    std::string name;
    // The cast matters because std::isalnum is undefined for a negative char, which a byte above
    // 127 is where char is signed.
    for (char c : label)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// Builds the parameter records from name and value pairs, one record per pair in the order given.
// An empty value is still set, so a flag such as STAGE arrives as a record with both strings.
ParameterList parameters(const std::vector<std::pair<const char *, const char *>> &pairs)
{
    ParameterList list;
    for (const auto &pair : pairs) {
        QSharedPointer<CHIntent> record(new CHIntent);
        record->setString(QStringLiteral("parameter_name"), QString::fromLatin1(pair.first));
        record->setString(QStringLiteral("parameter_value"), QString::fromLatin1(pair.second));
        list.append(record);
    }
    return list;
}

// ---- The gate ----

struct GateCase
{
    const char *name;
    std::vector<std::pair<const char *, const char *>> parameters;
    // Expected answers in the order isCommandAllowed, biosRequested, localStorageRequested,
    // stageRequested; the rows below fill them by position.
    bool allowed, bios, storage, stage;
};
// gtest finds this overload by argument lookup and prints the case's label in a failure message
// instead of the raw bytes of the struct.
void PrintTo(const GateCase &c, std::ostream *os) { *os << c.name; }

class ConfigureGate : public testing::TestWithParam<GateCase>
{
};

TEST_P(ConfigureGate, ParametersSetTheFlags)
{
    const GateCase &c = GetParam();
    // The three pointers are null and execute() is not called, so the four answers have to come
    // from the parameter list alone.
    CConfigureCommandExecutor executor(false, true, parameters(c.parameters), nullptr, nullptr, nullptr, true, false);
    EXPECT_EQ(c.allowed, executor.isCommandAllowed());
    EXPECT_EQ(c.bios, executor.biosRequested());
    EXPECT_EQ(c.storage, executor.localStorageRequested());
    EXPECT_EQ(c.stage, executor.stageRequested());
}

// The rows fix where each word is looked for. BIOS and LOCALSTORAGE count in the value of OPTIONS,
// in either case and also together in one value; BIOS as a parameter name does not count. STAGE
// counts inside a parameter name, as in preStageNow. SERVERSETTINGS by itself does not allow the
// command.
INSTANTIATE_TEST_SUITE_P(
    Flags, ConfigureGate,
    testing::Values(GateCase{"bios lower case", {{"OPTIONS", "bios"}}, true, true, false, false},
                    GateCase{"local storage", {{"OPTIONS", "LocalStorage"}}, true, false, true, false},
                    GateCase{"both in one value", {{"OPTIONS", "BIOS,LOCALSTORAGE"}}, true, true, true, false},
                    GateCase{"stage in a name", {{"preStageNow", ""}}, true, false, false, true},
                    GateCase{"stage with bios", {{"STAGE", ""}, {"OPTIONS", "BIOS"}}, true, true, false, true},
                    GateCase{"serversettings alone", {{"SERVERSETTINGS", ""}}, false, false, false, false},
                    GateCase{"no parameter", {}, false, false, false, false},
                    GateCase{"bios in a name only", {{"BIOS", "x"}}, false, false, false, false}),
    [](const testing::TestParamInfo<GateCase> &info) { return caseName(info.param.name); });

TEST(ConfigureExitCodes, EveryRowOfBothColumns)
{
    struct Row
    {
        int code;
        const char *bios;
        const char *storage;
    };
    // The fallback for a code without a row in the column asked for. Spelling it as one variable
    // makes the gaps visible: code 5 has a storage message but none for bios, and 101 the reverse.
    const char *bad = "IncorrectExitCodeForConfigure";
    // 0 stands here with the fallback in both columns and 16 with it in the storage column, yet a
    // run that ends with either is activated, as the run tests show. Success is therefore not
    // decided by this table, and giving these codes a message here would not change that.
    const Row rows[] = {{1, "BiosSettingFailLoadSettingsBlob", "LssStorageSettingFailLoadSettingsBlob"},
                        {2, "BiosSettingFailLoadCurrentSettings", "LssFailEstablishInitialState"},
                        {3, "BiosSettingFailApplySettings", "LssFailEstablishReadControllerNode"},
                        {4, "BiosSettingFailValidateSettings", "LssMismatchConfigurationsNotSupportedEncryption"},
                        {5, bad, "LssReinitializeControllerFailed"},
                        {6, bad, "LssInternalError"},
                        {7, bad, "LssMultipleLogicalDrives"},
                        {8, bad, "LssMismatchGuid"},
                        {9, bad, "LssMismatchConfigurationsNotSupported"},
                        {10, bad, "LssLogicalDriveAddFailed"},
                        {11, bad, "LssSetPriorityNoneFailed"},
                        {12, bad, bad},
                        {13, bad, "LssInternalErrorDuringExecution"},
                        {14, bad, "LssWriteResultToBlobFailed"},
                        {15, bad, "LssMismatchConfigurationsNotSupportedAztDrivetype"},
                        {16, bad, bad},
                        {101, "BiosSettingInternalError", bad},
                        {111, bad, "LssSetPriorityPrimaryFailed"},
                        {170, bad, "LssNoLogicalDriveResent"},
                        {171, bad, "LssR662XMismatchGuid"},
                        {173, bad, "LssUnableDeleteLogicalDrive"},
                        {201, "BiosWriteResultToBlobFailed", bad},
                        {0, bad, bad},
                        {255, bad, bad},
                        {-3, bad, bad}};
    for (const Row &row : rows) {
        // The type is given in lower case here to hold the lookup to ignoring case for bios.
        EXPECT_EQ(QString(row.bios), CConfigureCommandExecutor::getMessageIdForExitCode(row.code, "bios")) << row.code;
        EXPECT_EQ(QString(row.storage), CConfigureCommandExecutor::getMessageIdForExitCode(row.code, "STORAGE"))
            << row.code;
        // A type that is neither of the two kinds gets the storage column, so an unknown type does
        // not yield the bios texts.
        EXPECT_EQ(QString(row.storage), CConfigureCommandExecutor::getMessageIdForExitCode(row.code, "other"))
            << row.code;
    }
}

// ---- Pieces and plain names ----

struct ListingCase
{
    const char *name;
    const char *type;
    // The raw listing as one string, a key per line, deliberately out of order in several cases so
    // that the sorting is really exercised.
    const char *listing;
    QStringList pieces;
};
void PrintTo(const ListingCase &c, std::ostream *os) { *os << c.name; }

class ConfigurePieces : public testing::TestWithParam<ListingCase>
{
};

// piecesInListing is static and works on text alone, so these cases need neither the simulator nor
// a program.
TEST_P(ConfigurePieces, ListingGivesPiecesInNumberOrder)
{
    const ListingCase &c = GetParam();
    EXPECT_EQ(c.pieces, CConfigureCommandExecutor::piecesInListing(c.listing, c.type));
}

// Order is by the value of the trailing number: ZIP2 comes before ZIP10, although text order would
// reverse them. The 20-digit key 12345678901234567890 is above the signed 64-bit maximum of about
// 9.2e18, so converting to such an integer would lose its place. 07 and 7 are equal in value and
// both stay, with 07 first even though the listing has it second.
INSTANTIATE_TEST_SUITE_P(
    Listings, ConfigurePieces,
    testing::Values(
        ListingCase{"ten before two by number", "BIOS",
                    "biosActuatorZIP10\nbiosActuatorZIP2\nbiosActuatorZIP1\n",
                    {"biosActuatorZIP1", "biosActuatorZIP2", "biosActuatorZIP10"}},
        ListingCase{"bare name first", "bios", "biosActuatorZIP3\nbiosActuatorZIP\n",
                    {"biosActuatorZIP", "biosActuatorZIP3"}},
        ListingCase{"a key listed twice is read once", "BIOS", "biosActuatorZIP1\nbiosActuatorZIP1\n",
                    {"biosActuatorZIP1"}},
        ListingCase{"only whole lines", "BIOS",
                    "xbiosActuatorZIP1\nbiosActuatorZIP1.sig\nbiosActuatorZIP 2\nbiosActuatorZIP4\n",
                    {"biosActuatorZIP4"}},
        ListingCase{"the other kind is passed over", "STORAGE",
                    "biosActuatorZIP1\nlocalStorageActuatorZIP1\nlocalStorageActuatorZIP12\n",
                    {"localStorageActuatorZIP1", "localStorageActuatorZIP12"}},
        ListingCase{"numbers longer than any integer", "BIOS",
                    "biosActuatorZIP12345678901234567890\nbiosActuatorZIP999999999999999999\n"
                    "biosActuatorZIP0000000000000000000002\nbiosActuatorZIP1\n",
                    {"biosActuatorZIP1", "biosActuatorZIP0000000000000000000002",
                     "biosActuatorZIP999999999999999999", "biosActuatorZIP12345678901234567890"}},
        ListingCase{"leading zeros keep both keys of one number", "STORAGE",
                    "localStorageActuatorZIP7\nlocalStorageActuatorZIP07\nlocalStorageActuatorZIP6\n",
                    {"localStorageActuatorZIP6", "localStorageActuatorZIP07", "localStorageActuatorZIP7"}},
        ListingCase{"case counts", "BIOS", "BIOSACTUATORZIP1\n", {}},
        ListingCase{"unknown type", "NIC", "biosActuatorZIP1\n", {}},
        ListingCase{"empty listing", "BIOS", "", {}}),
    [](const testing::TestParamInfo<ListingCase> &info) { return caseName(info.param.name); });

// Dots are allowed inside a name, as in a.b_c-9, but the whole names "." and ".." are refused
// because they mean directories. The last bad name holds a control character after a legal dash,
// so a check that stops at the first character would miss it.
TEST(ConfigurePlainNames, LettersDigitsDotUnderscoreDashOnly)
{
    for (const char *good : {"cfg", "biosActuatorZIP", "a.b_c-9"})
        EXPECT_TRUE(CConfigureCommandExecutor::isPlainName(good)) << good;
    for (const char *bad : {"", ".", "..", "a b", "a;b", "a/b", "a$b", "a\tb", "a\nb", "-\x01"})
        EXPECT_FALSE(CConfigureCommandExecutor::isPlainName(bad)) << bad;
}

// ---- Configuring against the simulated store ----

// A task of the list as Tarvel writes it.
std::string task(const std::string &type, int order, const std::string &programName,
                 const std::string &state = "Pending", const std::string &uri = "http://127.0.0.1/floppy.img")
{
    // The strings are pasted in without JSON escaping, so a quote or backslash in an argument
    // would break the page. MessageID starts empty, which is why an untouched task reads as
    // "Pending/" in result().
    return "{\"Properties\":{\"BaselineSettings\":{\"Type\":\"" + type + "\",\"Order\":" + std::to_string(order) +
           ",\"ProgramName\":\"" + programName + "\",\"SourceUri\":\"" + uri + "\"},"
           "\"TaskResults\":{\"TaskState\":\"" + state + "\",\"MessageID\":\"\"}}}";
}

// Joins the tasks with commas in the order given; that position is the index result() takes,
// whatever Order the tasks carry. An empty vector gives a valid page with an empty TaskSettings
// array.
std::string taskList(const std::vector<std::string> &tasks)
{
    std::string json = "{\"TaskSettings\":[";
    for (size_t i = 0; i < tasks.size(); ++i)
        json += (i ? "," : "") + tasks[i];
    return json + "]}";
}

// Fixture for real runs. A test builds and stores programs with program(), writes the list with
// tasks(), calls run() and then reads the outcome through result(), the run record and the logs.
// tasks() must come before run(), because it is what calls makeInterface for the store objects
// that run() passes on.
class Configure : public zuvtest::VsqInterfaceSim
{
public:
    // gtest calls this once for each suite that inherits it, so it runs again for ConfigureFailure
    // and ConfigureStaging. Key generation is skipped when the home already lists a secret key,
    // which avoids piling up keys and lets the suites share the same two signers.
    static void SetUpTestSuite()
    {
        VsqInterfaceSim::SetUpTestSuite();
        // Two throwaway signers: the one whose key is staged, and one whose
        // key only root's own keyring holds.
        for (const std::string &home : {kSigner, kStranger})
            ASSERT_EQ(0, runShell("mkdir -p -m 700 " + home + " && { gpg --homedir " + home +
                                  " --list-secret-keys 2>/dev/null | grep -q . || gpg --homedir " + home +
                                  " --batch --passphrase '' --quick-gen-key " + caseName(home) +
                                  "@example.invalid default default never; } > /dev/null 2>&1"));
        // The stranger's public key goes into root's default keyring on purpose. A check that fell
        // back to that keyring would accept the stranger's signature, and the test of a key only
        // root holds would catch it.
        ASSERT_EQ(0, runShell("mkdir -p -m 700 /root/.gnupg && gpg --homedir " + kStranger +
                              " --export --armor | gpg --batch --import > /dev/null 2>&1"));
    }

    static void TearDownTestSuite()
    {
        // The agents gpg started for the signers and root's keyring go too.
        for (const std::string &home : {kSigner, kStranger, std::string("/root/.gnupg")})
            runShell("gpgconf --homedir " + home + " --kill all > /dev/null 2>&1");
        VsqInterfaceSim::TearDownTestSuite();
    }

protected:
    void SetUp() override
    {
        VsqInterfaceSim::SetUp();
        ASSERT_TRUE(CGlobal::initLogAndTempDirectories());
        ASSERT_TRUE(s_sim.ctl({"blob", "clear"}));
        ASSERT_TRUE(s_sim.ctl({"blob", "log", "clear"}));
        // The simulator is shared between tests, so the read failure set up by failFirstRead has
        // to be overwritten here or it could reach into the next test.
        ASSERT_TRUE(s_sim.ctl({"blob", "failop", "read", "0", "0"}));
        // Starts from no run record, no joined files and a signature directory holding just
        // signer.pub. A leftover record would make a test believe its program ran, and a leftover
        // signature or key could make a check pass that should fail.
        ASSERT_EQ(0, runShell("rm -rf " + kBuild + " " + kRan + " " + kWork + " " + kSignatures + " && mkdir -p " +
                              kBuild + " " + kSignatures + " && gpg --homedir " + kSigner + " --export --armor > " +
                              kSignatures + "signer.pub"));
        // The limit is static state of the executor and outlives a test, so it is put back both
        // here and in TearDown after limitRun has shortened it.
        CConfigureCommandExecutor::setRunLimitMs(0);
    }

    void TearDown() override
    {
        CConfigureCommandExecutor::setRunLimitMs(0);
        VsqInterfaceSim::TearDown();
    }

    // A program that records its argument and working directory and ends as
    // body says, zipped, signed by signer as name.sig in the signature
    // directory, cut into pieces keyed piece1..pieceN in nameSpace (one piece:
    // the key is piece itself).
    void program(const std::string &piece, const std::string &name, const std::string &nameSpace, int pieces,
                 const std::string &body, const std::string &signer = kSigner)
    {
        const std::string dir = kBuild + piece + "/";
        ASSERT_EQ(0, runShell("mkdir -p " + dir + "src"));
        // The record line is the piece name, the arguments and the working directory. sys.argv[0]
        // is the path of the zip being run, so copying it keeps the joined file for a byte
        // comparison. The body is placed at column zero after the record is written, so it may
        // span several lines, and a program that kills itself has still left its line.
        zuvtest::writeFile(dir + "src/__main__.py",
                           "import os, shutil, sys\n"
                           "with open('" + kRan + "', 'a') as f:\n"
                           "    f.write('" + piece + " ' + ' '.join(sys.argv) + ' ' + os.getcwd() + '\\n')\n"
                           "shutil.copyfile(sys.argv[0], '" + kBuild + piece + "/ran.zip')\n"
                           "# padding so that every piece has bytes of its own: " + std::string(400, 'x') + "\n" +
                               body + "\n");
        // The zip is made from inside src so that __main__.py sits at its root; Python runs an
        // archive directly only when it finds it there.
        ASSERT_EQ(0, runShell("cd " + dir + "src && zip -q ../whole.zip __main__.py"));
        // The signature covers the whole zip, not the pieces. A changed, missing or misplaced
        // piece therefore shows up when the joined file is checked.
        ASSERT_EQ(0, runShell("gpg --homedir " + signer + " --batch --yes --detach-sign -o " + kSignatures + name +
                              ".sig " + dir + "whole.zip"));
        // A single piece is stored under the bare key, without a number, which is the form the
        // listing sorts first.
        if (pieces == 1) {
            ASSERT_TRUE(s_sim.ctl({"blob", "put", nameSpace, piece, dir + "whole.zip"}));
            return;
        }
        // split numbers its parts from 0 with three digits while the keys count from 1: part.000
        // becomes piece 1 and part.011 becomes piece 12. With twelve pieces, joining in text order
        // would put 10, 11 and 12 before 2 and spoil the file.
        ASSERT_EQ(0, runShell("cd " + dir + " && split -n " + std::to_string(pieces) + " -d -a 3 whole.zip part."));
        for (int i = 0; i < pieces; ++i) {
            char part[16];
            std::snprintf(part, sizeof part, "part.%03d", i);
            ASSERT_TRUE(s_sim.ctl({"blob", "put", nameSpace, piece + std::to_string(i + 1), dir + part}));
        }
    }

    std::string whole(const std::string &piece) const { return kBuild + piece + "/whole.zip"; }

    // The task list as the agent's page and Tarvel's page hold it.
    void tasks(const std::vector<std::string> &list)
    {
        // Both pages start with identical content, so a later difference between them shows which
        // one the run wrote.
        putPage(kTaskSettings, taskList(list));
        tarvelPut("tasksettings", taskList(list));
        makeInterface(true, true);
    }

    // Builds a fresh executor, runs it once and returns what execute() returned; the tests expect
    // 0 for success and 1 for failure. The console text is handed over only when a pointer is
    // given.
    int run(const std::vector<std::pair<const char *, const char *>> &pairs, std::string *console = nullptr,
            bool veltrax = true)
    {
        // The constructor takes the server settings flag separately from the parameter list, so it
        // is derived here from the parameter names, ignoring case. Without this the two could
        // contradict each other in a test.
        bool serverSettings = false;
        for (const auto &pair : pairs)
            serverSettings = serverSettings || QString(pair.first).compare("serversettings", Qt::CaseInsensitive) == 0;
        CConfigureCommandExecutor executor(false, false, parameters(pairs), nullptr, m_vsq.get(), m_adapter.get(),
                                           veltrax, serverSettings);
        // The capture starts after the executor is built, so the console text holds what execute()
        // prints and nothing from the constructor. It is finished before a test compares, which
        // lets gtest's own output through again.
        zuvtest::OutputCapture capture(1);
        const int result = executor.execute();
        const std::string out = capture.finish();
        if (console)
            *console = out;
        return result;
    }

    // State and message of task i of a page.
    static std::string result(const char *page, int i)
    {
        // State and message are joined with a slash so that one comparison covers both:
        // "Activated/Success", or "Pending/" while the message is empty. A task that is not on the
        // page reads as "/".
        const Json::Value r = pageBody(page)["TaskSettings"][i]["Properties"]["TaskResults"];
        return r["TaskState"].asString() + "/" + r["MessageID"].asString();
    }

    // The keys of root's keyring as text, to compare before and after a run. The tru line is
    // dropped because it describes the trust database, which gpg may refresh without a key having
    // changed.
    static std::string rootKeys()
    {
        std::string out;
        runShell("gpg --batch --list-keys --with-colons 2>/dev/null | grep -v '^tru'", &out);
        return out;
    }
    // Lists the temporary keyring directories still present. When none matches, ls prints its
    // error to the discarded stream and the result is empty, which is what the tests ask for after
    // success and failure alike.
    static std::string keyringDirectories()
    {
        std::string out;
        runShell("ls -d /tmp/zuvgpg.* 2>/dev/null; true", &out);
        return out;
    }
};

// Three parts separated by slashes. The middle one is the BLOB namespace, cfg, and the last is the
// file name that the joined program and its signature carry.
const char kBiosName[] = "tarvel/cfg/biosActuatorZIP";
const char kStorageName[] = "tarvel/cfg/localStorageActuatorZIP";

TEST_F(Configure, WithoutVeltraxPrintsTheOnlineMessageAndAsksTheStoreNothing)
{
    tasks({task("BIOS", 1, kBiosName)});
    // The log is cleared after tasks(), so requests made while preparing the pages are not
    // mistaken for requests of the run.
    clearRequestLog();
    std::string console;
    EXPECT_EQ(1, run({{"OPTIONS", "BIOS"}}, &console, false));
    EXPECT_EQ("Configure Command, Mode is recognised as Online. Will not continue\n", console);
    EXPECT_TRUE(requestLog().empty());
}

TEST_F(Configure, TasksRunInOrderJoinedWholeAndBothPagesSayActivated)
{
    program("biosActuatorZIP", "biosActuatorZIP", "cfg", 3, "sys.exit(0)");
    // Exit code 16 counts as success for storage, while the same code from a bios program is a
    // failure in the table of failures below.
    program("localStorageActuatorZIP", "localStorageActuatorZIP", "cfg", 12, "sys.exit(16)");
    // Storage has order -1 and bios order 5, so storage must run first although it is second in
    // the list. This also holds negative orders to being sorted as numbers and not skipped.
    tasks({task("BIOS", 5, kBiosName), task("STORAGE", -1, kStorageName)});
    const std::string keysBefore = rootKeys();
    EXPECT_EQ(0, run({{"OPTIONS", "BIOS,LOCALSTORAGE"}}));
    // The record is compared as a whole, so it proves the order, the path each program ran as and
    // that there were no extra arguments or extra runs. The directory is kWork without its last
    // slash, as getcwd reports it.
    EXPECT_EQ("localStorageActuatorZIP " + kWork + "localStorageActuatorZIP " + kWork.substr(0, kWork.size() - 1) +
                  "\nbiosActuatorZIP " + kWork + "biosActuatorZIP " + kWork.substr(0, kWork.size() - 1) + "\n",
              readFile(kRan));
    // The file each program ran as, copied by the program itself.
    EXPECT_EQ(0, runShell("cmp " + whole("localStorageActuatorZIP") + " " + kBuild + "localStorageActuatorZIP/ran.zip"));
    EXPECT_EQ(0, runShell("cmp " + whole("biosActuatorZIP") + " " + kBuild + "biosActuatorZIP/ran.zip"));
    for (const char *page : {kTaskSettings, kKelbTaskSettings}) {
        EXPECT_EQ("Activated/Success", result(page, 0)) << page;
        EXPECT_EQ("Activated/Success", result(page, 1)) << page;
    }
    EXPECT_EQ(keysBefore, rootKeys());
    EXPECT_EQ("", keyringDirectories());
}

TEST_F(Configure, WithServerSettingsOnlyTarvelsPageIsWritten)
{
    program("biosActuatorZIP", "biosActuatorZIP", "cfg", 2, "sys.exit(0)");
    tasks({task("BIOS", 1, kBiosName)});
    EXPECT_EQ(0, run({{"OPTIONS", "BIOS"}, {"SERVERSETTINGS", ""}}));
    EXPECT_EQ("Activated/Success", result(kKelbTaskSettings, 0));
    EXPECT_EQ("Pending/", result(kTaskSettings, 0));
}

TEST_F(Configure, OnlyTheLaterOfTwoTasksOfOneOrderAndOnlyPendingOnesRun)
{
    program("biosActuatorZIP", "biosActuatorZIP", "cfg", 2, "sys.exit(0)");
    // The first two tasks share type and order, and the later one wins. The earlier names a file
    // that was never stored, so running it would fail the command. The storage task is already
    // Failed and is not picked up again, which leaves storage with nothing to do; that is reported
    // on the console but is not an error.
    tasks({task("BIOS", 1, "tarvel/cfg/other"), task("BIOS", 1, kBiosName),
           task("STORAGE", 2, kStorageName, "Failed")});
    std::string console;
    EXPECT_EQ(0, run({{"OPTIONS", "BIOS,LOCALSTORAGE"}}, &console));
    EXPECT_EQ("Pending/", result(kTaskSettings, 0));
    EXPECT_EQ("Activated/Success", result(kTaskSettings, 1));
    EXPECT_EQ("Failed/", result(kTaskSettings, 2));
    EXPECT_NE(std::string::npos,
              console.find("No configuration requested for STORAGE; skipping configuration for STORAGE"))
        << console;
}

TEST_F(Configure, EmptyListFailsAndUnrequestedKindsChangeNothing)
{
    // An empty list is a failure, while a list whose tasks are all of a kind that was not
    // requested is a success that changes nothing. The two outcomes are easy to merge by accident.
    tasks({});
    EXPECT_EQ(1, run({{"OPTIONS", "BIOS"}}));
    tasks({task("STORAGE", 1, kStorageName)});
    EXPECT_EQ(0, run({{"OPTIONS", "BIOS"}}));
    EXPECT_EQ("Pending/", result(kTaskSettings, 0));
}

TEST_F(Configure, PiecesAreReadFromTheNamespaceThatWasListed)
{
    program("biosActuatorZIP", "biosActuatorZIP", "cfg", 2, "sys.exit(0)");
    tasks({task("BIOS", 1, kBiosName)});
    EXPECT_EQ(0, run({{"OPTIONS", "BIOS"}}));
    // The text is compared exactly: one listing, then one read per piece in number order, all in
    // cfg. A second listing or a repeated read would fail here.
    EXPECT_EQ("list cfg\nread cfg biosActuatorZIP1\nread cfg biosActuatorZIP2\n",
              s_sim.ctlOut({"blob", "log"}));
}

// ---- Failures ----

struct FailureCase
{
    const char *name;
    const char *type;
    // Used for the first task only; the second task gets the correct name.
    const char *programName;
    int pieces;
    const char *body;
    // Extra setup after the program is in place.
    std::function<void(const zuvtest::QmxSim &)> prepare;
    const char *expected; // TaskState/MessageID
    int ran;              // 1 the program ran, 0 it did not, -1 either (its start races the limit)
};
void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class ConfigureFailure : public Configure, public testing::WithParamInterface<FailureCase>
{
};

TEST_P(ConfigureFailure, TaskFailsWithItsMessageAndLaterTasksStayPending)
{
    const FailureCase &c = GetParam();
    const bool bios = std::string(c.type) == "BIOS";
    const std::string piece = bios ? "biosActuatorZIP" : "localStorageActuatorZIP";
    // The program is stored and signed under its correct name even when the case gives a bad
    // ProgramName, so the failure comes from the name and not from a program that is absent.
    program(piece, piece, "cfg", c.pieces, c.body);
    // This has to follow program(), because the preparations change the parts and the signature it
    // has just written.
    if (c.prepare)
        c.prepare(s_sim);
    // The second task has the same type, a later order and a correct name. In the cases where the
    // name or the program's exit is at fault, it staying "Pending/" shows that the run stopped at
    // the first failure.
    tasks({task(c.type, 1, c.programName), task(c.type, 2, bios ? kBiosName : kStorageName)});
    const std::string keysBefore = rootKeys();
    EXPECT_EQ(1, run({{"OPTIONS", "BIOS,LOCALSTORAGE"}}));
    EXPECT_EQ(c.expected, result(kTaskSettings, 0));
    EXPECT_EQ(c.expected, result(kKelbTaskSettings, 0));
    EXPECT_EQ("Pending/", result(kTaskSettings, 1));
    if (c.ran >= 0) {
        EXPECT_EQ(c.ran == 1, QFileInfo::exists(QString::fromStdString(kRan))) << readFile(kRan);
    }
    EXPECT_EQ(keysBefore, rootKeys());
    EXPECT_EQ("", keyringDirectories());
}

void failFirstRead(const zuvtest::QmxSim &sim)
{
    // An earlier run's files of those names, whole and good, must not take
    // the pieces' place.
    ASSERT_EQ(0, runShell("mkdir -p " + kWork + " && cp " + kBuild + "biosActuatorZIP/part.000 " + kWork +
                          "biosActuatorZIP1 && cp " + kBuild + "biosActuatorZIP/part.001 " + kWork +
                          "biosActuatorZIP2"));
    // With good copies of both pieces already in the work directory, a run that ignored the failed
    // read would join them and pass the signature check. The expected read failure proves that it
    // does not.
    ASSERT_TRUE(sim.ctl({"blob", "failop", "read", "1", "203", "20"}));
}

// Overwrites the byte at offset 3 of the second part and stores it again as piece 2, since parts
// count from 0 and keys from 1. notrunc keeps the length, so a size comparison could not notice
// the change and the signature has to.
void tamperPiece(const zuvtest::QmxSim &sim)
{
    const std::string part = kBuild + "biosActuatorZIP/part.001";
    ASSERT_EQ(0, runShell("printf 'X' | dd of=" + part + " bs=1 seek=3 conv=notrunc 2>/dev/null"));
    ASSERT_TRUE(sim.ctl({"blob", "put", "cfg", "biosActuatorZIP2", part}));
}

// Replaces the good signature with a valid one from the other signer. Root's keyring knows that
// key but the signature directory does not, so the check must use the staged keys alone.
void signByStranger(const zuvtest::QmxSim &)
{
    ASSERT_EQ(0, runShell("gpg --homedir " + kStranger + " --batch --yes --detach-sign -o " + kSignatures +
                          "biosActuatorZIP.sig " + kBuild + "biosActuatorZIP/whole.zip"));
}

// 1.5 seconds against a program that sleeps for 60, so the limit is what ends it. Python may or
// may not have written its record by then, hence the -1 in that case.
void limitRun(const zuvtest::QmxSim &) { CConfigureCommandExecutor::setRunLimitMs(1500); }

// Shorthand for cases where everything up to the start is in order and only the program's end
// differs. The program is expected to have run, because it writes its record before the body is
// reached.
FailureCase exitCase(const char *name, const char *type, const char *body, const char *expected)
{
    return FailureCase{name, type,
                       std::string(type) == "BIOS" ? kBiosName : kStorageName, 3, body, nullptr, expected, 1};
}

// The name cases separate two stages. A name without a slash or with an illegal part is refused as
// an invalid script, while cfg/biosActuatorZIP passes that check and fails at the read. A program
// killed by a signal has no exit code of its own and gets the fallback message, the same as a code
// without a row.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigureFailure,
    testing::Values(
        FailureCase{"no slash", "BIOS", "biosActuatorZIP", 2, "sys.exit(0)", nullptr,
                    "Failed/InvalidConfigureScript", 0},
        FailureCase{"two parts", "BIOS", "cfg/biosActuatorZIP", 2, "sys.exit(0)", nullptr,
                    "Failed/ScriptReadFromBlobFailed", 0},
        FailureCase{"namespace with a blank", "BIOS", "tarvel/c fg/biosActuatorZIP", 2, "sys.exit(0)", nullptr,
                    "Failed/InvalidConfigureScript", 0},
        FailureCase{"file name with a semicolon", "BIOS", "tarvel/cfg/biosActuatorZIP;id", 2, "sys.exit(0)",
                    nullptr, "Failed/InvalidConfigureScript", 0},
        FailureCase{"namespace dot dot", "BIOS", "tarvel/../biosActuatorZIP", 2, "sys.exit(0)", nullptr,
                    "Failed/InvalidConfigureScript", 0},
        FailureCase{"failing piece read with a stale file", "BIOS", kBiosName, 2, "sys.exit(0)", failFirstRead,
                    "Failed/ScriptReadFromBlobFailed", 0},
        FailureCase{"no piece in the namespace", "BIOS", "tarvel/empty/biosActuatorZIP", 2, "sys.exit(0)",
                    nullptr, "Failed/ScriptReadFromBlobFailed", 0},
        FailureCase{"signed by a key only root holds", "BIOS", kBiosName, 3, "sys.exit(0)", signByStranger,
                    "Failed/SignatureValidationFailed", 0},
        FailureCase{"tampered piece", "BIOS", kBiosName, 3, "sys.exit(0)", tamperPiece,
                    "Failed/SignatureValidationFailed", 0},
        exitCase("bios exit 16", "BIOS", "sys.exit(16)", "Failed/IncorrectExitCodeForConfigure"),
        exitCase("bios exit 12", "BIOS", "sys.exit(12)", "Failed/IncorrectExitCodeForConfigure"),
        exitCase("bios exit 101", "BIOS", "sys.exit(101)", "Failed/BiosSettingInternalError"),
        exitCase("bios exit 201", "BIOS", "sys.exit(201)", "Failed/BiosWriteResultToBlobFailed"),
        exitCase("bios exit 255", "BIOS", "sys.exit(255)", "Failed/IncorrectExitCodeForConfigure"),
        exitCase("bios killed", "BIOS", "os.kill(os.getpid(), 9)", "Failed/IncorrectExitCodeForConfigure"),
        exitCase("storage exit 12", "STORAGE", "sys.exit(12)", "Failed/IncorrectExitCodeForConfigure"),
        exitCase("storage exit 1", "STORAGE", "sys.exit(1)", "Failed/LssStorageSettingFailLoadSettingsBlob"),
        exitCase("storage exit 101", "STORAGE", "sys.exit(101)", "Failed/IncorrectExitCodeForConfigure"),
        exitCase("storage exit 201", "STORAGE", "sys.exit(201)", "Failed/IncorrectExitCodeForConfigure"),
        exitCase("storage exit 255", "STORAGE", "sys.exit(255)", "Failed/IncorrectExitCodeForConfigure"),
        exitCase("storage killed", "STORAGE", "os.kill(os.getpid(), 9)", "Failed/IncorrectExitCodeForConfigure"),
        FailureCase{"run limit passed", "BIOS", kBiosName, 2, "import time\ntime.sleep(60)", limitRun,
                    "Failed/UnableToRunScript", -1}),
    [](const testing::TestParamInfo<FailureCase> &info) { return caseName(info.param.name); });

TEST_F(Configure, ExitZeroOfEitherKindActivates)
{
    for (const char *type : {"BIOS", "STORAGE"}) {
        SCOPED_TRACE(type);
        const bool bios = std::string(type) == "BIOS";
        const std::string piece = bios ? "biosActuatorZIP" : "localStorageActuatorZIP";
        // The second round runs over what the first left in the store and on disk. That is
        // harmless because the two kinds use different piece names and tasks() writes both pages
        // anew.
        program(piece, piece, "cfg", 2, "sys.exit(0)");
        tasks({task(type, 1, bios ? kBiosName : kStorageName)});
        EXPECT_EQ(0, run({{"OPTIONS", "BIOS,LOCALSTORAGE"}}));
        EXPECT_EQ("Activated/Success", result(kTaskSettings, 0));
    }
}

TEST_F(Configure, SinglePieceKeepsItsOwnName)
{
    program("biosActuatorZIP", "biosActuatorZIP", "cfg", 1, "sys.exit(0)");
    tasks({task("BIOS", 1, kBiosName)});
    EXPECT_EQ(0, run({{"OPTIONS", "BIOS"}}));
    EXPECT_EQ("Activated/Success", result(kTaskSettings, 0));
}

TEST_F(Configure, NoStagedKeyFailsTheCheck)
{
    program("biosActuatorZIP", "biosActuatorZIP", "cfg", 2, "sys.exit(0)");
    // Only the key is removed; the signature stays. The failure therefore comes from having no key
    // to check with, even though root's keyring is not empty.
    ASSERT_EQ(0, runShell("rm -f " + kSignatures + "*.pub"));
    tasks({task("BIOS", 1, kBiosName)});
    EXPECT_EQ(1, run({{"OPTIONS", "BIOS"}}));
    EXPECT_EQ("Failed/SignatureValidationFailed", result(kTaskSettings, 0));
    EXPECT_EQ("", keyringDirectories());
}

// ---- Staging the signature files ----

std::vector<int> g_waits;
// Stands in for the real wait: it notes the length and returns at once. Tests can then check how
// long the code meant to wait without spending the time.
void recordConfigureWait(int milliseconds) { g_waits.push_back(milliseconds); }

// Adds a simulated virtual floppy, an image server and recorded waits to the fixture above. Its
// setup leaves no signature directory, so whatever staged() shows was put there by the run or by
// the test itself.
class ConfigureStaging : public Configure
{
protected:
    void SetUp() override
    {
        Configure::SetUp();
        m_savedPath = qgetenv("PATH");
        // The simulator's directory goes in front, so its programs are found before the system's
        // of the same name. The old value is saved first because the change affects the whole
        // process and TearDown has to undo it.
        qputenv("PATH", QByteArray::fromStdString(zuvtest::sourceDir() + "/sim/bin:") + m_savedPath);
        qputenv("ZUV_SCENARIO_DIR", QByteArray::fromStdString(m_scenario.path()));
        g_waits.clear();
        CDWOTOOLSApplication::setWaitFunction(recordConfigureWait);
        CVSQAdapter::setSleepFunction([](int) {});
        ASSERT_TRUE(s_sim.ctl({"set", "security", "3"}));
        ASSERT_TRUE(s_sim.ctl({"firmware", "5", "2.10"}));
        std::string why;
        ASSERT_TRUE(s_sim.ctl({"vfloppy", "on"}, &why)) << why;
        ASSERT_TRUE(s_sim.ctl({"vfloppy", "appear", "on"}));
        ASSERT_TRUE(s_sim.ctl({"redfish-vmedia", "busy", "off"}));
        // Removes the signature directory the base setup has just filled, so staging must create
        // it itself and a test that signs programs must make it again. deep.pub lies in a
        // subdirectory to catch a copy that goes below the top level.
        ASSERT_EQ(0, runShell("rm -rf " + kSignatures + " " + kFloppyTree + " && mkdir -p " + kFloppyTree +
                              "/sub && echo sig > " + kFloppyTree + "/biosActuatorZIP.sig && echo key > " +
                              kFloppyTree + "/signer.pub && echo deep > " + kFloppyTree + "/sub/deep.pub"));
        // mke2fs -d fills each ext2 image from a directory, so no mount is needed to build it.
        // foreign.img comes from a separate directory and serves as the wrong floppy.
        ASSERT_EQ(0, runShell("mkdir -p /var/vqz/images && mke2fs -q -t ext2 -d " + kFloppyTree +
                              " /var/vqz/images/floppy.img 1M && mkdir -p /var/vqz/foreign && mke2fs -q -t ext2 -d "
                              "/var/vqz/foreign /var/vqz/images/foreign.img 1M"));
    }

    void TearDown() override
    {
        s_sim.ctl({"vfloppy", "off"});
        // These functions and the environment belong to the process and not to the fixture, so
        // leaving them set would change later tests.
        CDWOTOOLSApplication::setWaitFunction(nullptr);
        CVSQAdapter::setSleepFunction(nullptr);
        qputenv("PATH", m_savedPath);
        qunsetenv("ZUV_SCENARIO_DIR");
        Configure::TearDown();
    }

    // Counts PATCH requests to a virtual media path. An eject is such a request too, so one insert
    // followed by one eject counts as 2.
    size_t floppyInserts() const
    {
        size_t n = 0;
        for (const Json::Value &entry : requestLog())
            n += entry["method"].asString() == "PATCH" &&
                 QString::fromStdString(entry["path"].asString()).contains("virtualmedia", Qt::CaseInsensitive);
        return n;
    }
    std::string floppyUrl() const
    {
        Json::Value status = zuvtest::parseJson(s_sim.ctlOut({"vfloppy", "status"}));
        return status["url"].asString();
    }
    // One line per staged file with its name and mode, sorted by the shell. A directory that is
    // missing or empty gives an empty string, so both read as nothing staged.
    static std::string staged()
    {
        std::string out;
        runShell("cd " + kSignatures + " && stat -c '%n %A' * 2>/dev/null", &out);
        return out;
    }

    const std::string kFloppyTree = "/var/vqz/floppy-tree";
    zuvtest::TempDir m_scenario;
    zuvtest::ImageServer m_images{"/var/vqz/images"};
    QByteArray m_savedPath;
};

// Neither the sub directory nor the lost+found that mke2fs creates may appear. The source files
// are written by echo without an execute bit, so the x for the owner has to come from staging.
const char kStagedTopLevel[] = "biosActuatorZIP.sig -rwxr--r--\nsigner.pub -rwxr--r--\n";

TEST_F(ConfigureStaging, FloppyInsertedCopiedAndEjected)
{
    ASSERT_TRUE(m_images.isRunning());
    tasks({task("BIOS", 1, kBiosName, "Pending", m_images.url("floppy.img"))});
    clearRequestLog();
    EXPECT_EQ(0, run({{"STAGE", ""}, {"OPTIONS", "BIOS"}}));
    EXPECT_EQ(kStagedTopLevel, staged()) << "top-level files only, each owner-executable";
    EXPECT_EQ(2u, floppyInserts()) << "one insert, one eject";
    EXPECT_EQ("", floppyUrl());
    EXPECT_EQ("Pending/", result(kTaskSettings, 0)) << "staging runs no task";
}

TEST_F(ConfigureStaging, FloppyAlreadyInPlaceIsUsedWhereItIs)
{
    // The floppy is put in under a file URL while the task gives an http one, so the two addresses
    // do not match as text and it must still be accepted. It was not inserted by the run, so the
    // run must not eject it either.
    ASSERT_TRUE(s_sim.ctl({"redfish-vmedia", "insert", "1", "file:///var/vqz/images/floppy.img"}));
    tasks({task("BIOS", 1, kBiosName, "Pending", m_images.url("floppy.img"))});
    clearRequestLog();
    EXPECT_EQ(0, run({{"STAGE", ""}}));
    EXPECT_EQ(kStagedTopLevel, staged());
    EXPECT_EQ(0u, floppyInserts()) << "no insert, no eject";
}

TEST_F(ConfigureStaging, ForeignFloppyIsEjectedFirst)
{
    ASSERT_TRUE(s_sim.ctl({"redfish-vmedia", "insert", "1", "file:///var/vqz/images/foreign.img"}));
    tasks({task("BIOS", 1, kBiosName, "Pending", m_images.url("floppy.img"))});
    clearRequestLog();
    EXPECT_EQ(0, run({{"STAGE", ""}}));
    EXPECT_EQ(kStagedTopLevel, staged());
    EXPECT_EQ(3u, floppyInserts()) << "eject, insert, eject";
    ASSERT_FALSE(g_waits.empty());
    // The first recorded wait has to be the one for the foreign floppy, which places it ahead of
    // other waits of the run.
    EXPECT_EQ(CConfigureCommandExecutor::kForeignFloppyWaitMs, g_waits.front());
}

// The floppy's keys become trust: a USB stick, a tmpfs and a FUSE mount any
// user could make, each holding a key made on the spot, the signature and
// the program's marker, are not the medium; nothing of theirs is staged or runs.
TEST_F(ConfigureStaging, MediaNotOfTheProcessorAreNotTheFloppy)
{
    ASSERT_EQ(0, runShell("mkdir -p " + kSignatures));
    // Signed by the stranger, whose key root's keyring also holds, so this program would run if
    // either a foreign medium or that keyring were trusted.
    program("biosActuatorZIP", "biosActuatorZIP", "cfg", 1, "sys.exit(0)", kStranger);
    const std::string foreign = "/var/vqz/foreign-tree";
    // The signature is moved, not copied, so after this it exists only on the foreign medium, next
    // to the key that would verify it. The program itself stays in the BLOB store, ready to run if
    // the check were passed.
    ASSERT_EQ(0, runShell("rm -rf " + foreign + " && mkdir -p " + foreign + " && mv " + kSignatures +
                          "biosActuatorZIP.sig " + foreign + "/ && gpg --homedir " + kStranger + " --export --armor > " +
                          foreign + "/stranger.pub"));
    struct Medium
    {
        const char *name;
        // Mounts the medium and returns an empty string on success, otherwise a text that the
        // assertion shows.
        std::function<std::string()> mount;
        std::string point;
    };
    const Medium media[] = {
        {"tmpfs", [&] { return zuvtest::mountMemoryMedium(foreign, "/var/vqz/notausbstick"); }, "/var/vqz/notausbstick"},
        {"fuse", [&] { return zuvtest::mountFuseMedium(foreign, "/media/usbfuse"); }, "/media/usbfuse"},
        {"stick", [&] { return zuvtest::mountDiskMedium(foreign, "/var/vqz/stick.img", "/media/usb0"); }, "/media/usb0"}};
    tasks({task("BIOS", 1, kBiosName, "Pending", "")});
    for (const Medium &medium : media) {
        SCOPED_TRACE(medium.name);
        ASSERT_EQ(medium.mount(), "");
        // Makes sure the key is really visible at the mount point. Without this an empty mount
        // would let the expectations below pass for the wrong reason.
        ASSERT_EQ(0, runShell("test -s " + medium.point + "/stranger.pub"));
        EXPECT_EQ(1, run({{"STAGE", ""}})) << "no floppy";
        EXPECT_EQ("", staged());
        // A second run without STAGE shows that the refused medium is not used at the signature
        // check either.
        EXPECT_EQ(1, run({{"OPTIONS", "BIOS"}}));
        EXPECT_EQ("Failed/SignatureValidationFailed", result(kTaskSettings, 0));
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(kRan))) << "their program ran";
        // Detaching works even while the mount is busy, and it leaves each round with its own
        // medium alone.
        umount2(medium.point.c_str(), MNT_DETACH);
        // The run has marked the task Failed, and only pending tasks are run, so the list is
        // written again for the next medium.
        tasks({task("BIOS", 1, kBiosName, "Pending", "")});
    }
}

// The processor's floppy carries the keys: staged from it, the task it signs runs.
TEST_F(ConfigureStaging, FloppyStagesAndTheTaskItSignsRuns)
{
    ASSERT_EQ(0, runShell("mkdir -p " + kSignatures + " && gpg --homedir " + kSigner + " --export --armor > " +
                          kSignatures + "signer.pub"));
    program("biosActuatorZIP", "biosActuatorZIP", "cfg", 2, "sys.exit(0)");
    // The key and the signature are copied into the image and then deleted from the signature
    // directory. The later run can pass its check only with what staging brought back from the
    // floppy.
    ASSERT_EQ(0, runShell("rm -rf /var/vqz/signed-tree && cp -r " + kSignatures + " /var/vqz/signed-tree && rm -rf " +
                          kSignatures + "* && mke2fs -q -t ext2 -d /var/vqz/signed-tree /var/vqz/images/signed.img 1M"));
    tasks({task("BIOS", 1, kBiosName, "Pending", m_images.url("signed.img"))});
    EXPECT_EQ(0, run({{"STAGE", ""}}));
    EXPECT_EQ("biosActuatorZIP.sig -rwxr--r--\nsigner.pub -rwxr--r--\n", staged());
    EXPECT_EQ(0, run({{"OPTIONS", "BIOS"}}));
    EXPECT_EQ("Activated/Success", result(kTaskSettings, 0));
    EXPECT_NE(std::string::npos, readFile(kRan).find("biosActuatorZIP ")) << "the signed program ran";
}

TEST_F(ConfigureStaging, UrlOfAnotherSchemeOrNameIsNeverMounted)
{
    // Each address breaks one rule: the first has the right file name but the wrong scheme, the
    // second the right scheme but the wrong name. A check that looked at just one of the two would
    // let one of them through.
    for (const std::string &url : {std::string("ftp://127.0.0.1/floppy.img"), m_images.url("floppy.iso")}) {
        SCOPED_TRACE(url);
        tasks({task("BIOS", 1, kBiosName, "Pending", url)});
        clearRequestLog();
        EXPECT_EQ(1, run({{"STAGE", ""}}));
        EXPECT_EQ(0u, floppyInserts());
    }
}

TEST_F(ConfigureStaging, ThreeBusyAttemptsWaitTwiceThenFail)
{
    ASSERT_TRUE(s_sim.ctl({"redfish-vmedia", "busy", "on"}));
    tasks({task("BIOS", 1, kBiosName, "Pending", m_images.url("floppy.img"))});
    EXPECT_EQ(1, run({{"STAGE", ""}}));
    // Three attempts have two gaps between them, so two retry waits are expected and none after
    // the last attempt. Other waits may be recorded as well, so only those of the retry length are
    // counted.
    int retryWaits = 0;
    for (int wait : g_waits)
        retryWaits += wait == CConfigureCommandExecutor::kMountRetryWaitMs;
    EXPECT_EQ(2, retryWaits);
    EXPECT_EQ("", staged());
}

} // namespace
