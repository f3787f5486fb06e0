// labels: unit
// Component installs through deploy over packages built with zip, the fake
// esxcli and vmware of sim/bin and installers that record their runs: the
// route by the bundle's name, the exact argument vector of every esxcli and
// installer call and its working directory, the second attempt, the removal
// after a firmware bundle or a refused downgrade, the outcome (result,
// identifier, return code), the install log, the audit record, and the
// package, its unpack folder and "/opt/Vantic_Component" gone afterwards. A
// decoy "Execute_Component" in the process's working directory records any run.
#include "install.h"

#include "auditsink.h"
#include "constants.h"
#include "global.h"
#include "logger.h"

#include "support/componentpackages.h"
#include "support/fakeesxihost.h"
#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <QDir>
#include <QFile>
#include <QTextCodec>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The fixture deletes and recreates fixed absolute paths under /opt with rm -rf, so running these
// cases outside the sandbox would destroy a real component folder.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::directoryEntries;
using zuvtest::hasLine;
using zuvtest::InstallerRun;
using zuvtest::LogLines;
using zuvtest::readFile;
using zuvtest::TempDir;
using zuvtest::writeFile;

using Argv = std::vector<std::string>;

QString q(const std::string &text) { return QString::fromStdString(text); }

// The search resumes behind the inserted text, so a replacement that itself contains the searched
// text is not expanded again. The searched text must not be empty, since an empty one matches at
// every position and the loop would not end. With "@" and "/tmp/x", "@/pkg" becomes "/tmp/x/pkg".
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

bool exists(const std::string &path)
{
    // lstat does not follow links, so a dangling link left behind still counts as existing. A
    // failure for another reason than absence also reads as not existing.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The answer names of the install-answers scenario are also the file names here, which lets a case
// state the expected console text by the name of its answer.
std::string fixture(const std::string &name)
{
    return readFile(zuvtest::sourceDir() + "/service/tests/fixtures/esxclioutput/" + name + ".txt");
}

const std::string kPayloadRoot = "/opt/Vantic_Component";

// An audit log that keeps what it is given.
struct AuditRecord
{
    std::string message;
    int result;
    std::string component;
    bool summary;
    int sinkMask;
    int kind;
};

class CRecordingAudit : public CAuditSink
{
public:
    // Static because the logger creates the sink through the factory and the tests hold no pointer
    // to that instance. What one case records would reach the next, so SetUp clears both.
    static std::vector<AuditRecord> records;
    static std::string bufferedText;
    static CAuditSink *create() { return new CRecordingAudit; }
    bool isRegistered() const override { return true; }
    bool log(const QString &message, int result, const QString &component, bool summary, int sinkMask,
             int kind) override
    {
        records.push_back({message.toStdString(), result, component.toStdString(), summary, sinkMask, kind});
        return true;
    }
    bool logText(const QString &text, int) override
    {
        // Texts are joined without a separator, so the tests look for substrings and do not
        // compare the whole.
        bufferedText += text.toStdString();
        return true;
    }
};
std::vector<AuditRecord> CRecordingAudit::records;
std::string CRecordingAudit::bufferedText;

// The fakes of sim/bin with a scenario, log and working directory of the
// test's; the working directory holds the decoy installer.
class DeployHost : public testing::Test
{
protected:
    // The records are emptied before the log is opened, so a case sees only its own audit entries.
    // If the assertion on chmod ends SetUp early, m_log is still null and TearDown's delete does
    // nothing.
    void SetUp() override
    {
        writeFile(work.file("Execute_Component"), zuvtest::installerScript({decoyRuns.path()}));
        ASSERT_EQ(::chmod(work.file("Execute_Component").c_str(), 0755), 0);
        CLogger::setAuditLogFactory(&CRecordingAudit::create);
        CRecordingAudit::records.clear();
        CRecordingAudit::bufferedText.clear();
        m_log = new LogLines;
        // Cleared here as well as in TearDown, because a run that was killed never reached its
        // TearDown and would leave a payload or an old update log for this case.
        clearFixedPaths();
    }
    void TearDown() override
    {
        delete m_log;
        // The factory is process-wide, so it is reset here; otherwise later suites in the same
        // binary would also log into CRecordingAudit.
        CLogger::setAuditLogFactory(nullptr);
        clearFixedPaths();
    }
    static void clearFixedPaths()
    {
        // The paths reach the shell unquoted and so must hold no blanks or shell characters. With
        // -f, a path that does not exist is no failure.
        zuvtest::runShell("rm -rf " + kPayloadRoot + " " + COMPONENT_UPDATE_LOG_PATH.toStdString());
    }
    void setScenario(const std::string &name, const std::string &value) { host.setScenario(name, value); }

    // deploy on the package written into the staging directory.
    int deploy(const std::string &package, const std::string &bytes, const QStringList &parameters,
               QString &installLog, QString &messageId)
    {
        writeFile(staging.file(package), bytes);
        // Each call gets a fresh CInstall, so state that carries over between two deploys of one
        // case can only be process-wide. DeployAfterReboot relies on this.
        CInstall install;
        const int result = install.deploy(q(staging.path()), q(package), parameters, installLog, messageId);
        // The buffered audit text is checked right after this returns, so it is flushed here and
        // need not wait for a later flush.
        g_globalLogger->flushAuditLog();
        return result;
    }
    std::vector<Argv> esxcliCalls() const { return host.esxcliCalls(); }
    std::vector<std::string> logLines() const { return m_log->lines(); }

    zuvtest::FakeEsxiHost host;
    // These references point into host, and members are initialised in the order of their
    // declaration, so host has to stay declared above them.
    const TempDir &logDirectory = host.logDirectory();
    const TempDir &work = host.work();
    // The package is written here and unpacked below it. The folder starts empty, which is why the
    // cases can demand an empty listing after the clean-up.
    TempDir staging;
    TempDir installerRuns;
    TempDir decoyRuns;

private:
    // A pointer, so that the log exists only between SetUp and TearDown: it is built after the
    // audit factory is set and deleted before the factory is reset.
    LogLines *m_log = nullptr;
};

// ---- One table over the three routes ----

enum class Package { Firmware, Software, Executable };

// The three helpers firmware, software and executable fill this struct by position, so a field
// that is added, removed or moved here must be changed in all three. Neighbouring fields of
// convertible types, such as the exit code and the signal, would be swapped without a compiler
// error.
struct DeployCase
{
    // Becomes the name of the parameterised test, for which googletest takes only letters, digits
    // and underscores and wants no duplicates within the table.
    const char *name;
    const char *esxi;
    Package kind;
    std::string bundle;         // the bundle or executable inside the package "pkg.zip"
    QStringList parameters;
    std::string answers;        // install-answers; "" for the fake's default
    int installerExit;
    int installerSignal;
    bool payload;               // the fake leaves the firmware payload
    bool stalePayload;          // an installer of an earlier install waits in the payload folder
    std::vector<Argv> esxcli;   // "@" stands for the staging directory
    std::vector<Argv> runs;     // working directory first, then the installer's argv
    // What deploy returns, which is not the same as returnCode, the number in the audit record and
    // the software install log. A software install that needs a reboot has 0 here and 1 there; a
    // dependency error has 6 here and -1 there.
    int result;
    std::string identifier;
    int returnCode;
    // Checked twice: as the number in the "had been attempted to install" line, and through the
    // retry message, which must be there exactly when this is 2.
    int attempts;
    std::vector<std::string> logLines;  // lines that must be there ("@" as above)
    std::string console;        // software route: the esxcli console text of the last attempt
};

void PrintTo(const DeployCase &c, std::ostream *os) { *os << c.name; }

// The "pkg" in the path is the package name "pkg.zip" without its suffix, so these helpers fit
// only cases deployed under that name. Validation is expected once per deploy; a second attempt
// does not repeat it.
Argv validation(const std::string &bundle) { return {"software", "sources", "component", "list", "-d", "@/pkg/" + bundle}; }
Argv apply7(const std::string &bundle, const Argv &extra = {})
{
    // Extra arguments belong between the command and "-d". With "--no-sig-check" and "bundle.zip"
    // the vector is software, component, apply, --no-sig-check, -d, @/pkg/bundle.zip.
    Argv call = {"software", "component", "apply"};
    call.insert(call.end(), extra.begin(), extra.end());
    call.insert(call.end(), {"-d", "@/pkg/" + bundle});
    return call;
}
Argv install6(const std::string &bundle, const Argv &extra = {})
{
    // The form for version 6, which is also expected when the host reports no version at all.
    Argv call = {"software", "vib", "install"};
    call.insert(call.end(), extra.begin(), extra.end());
    call.insert(call.end(), {"-d", "@/pkg/" + bundle});
    return call;
}
// The name is used as given. After a firmware bundle, version 7 expects it with the prefix
// "Vantic-Component-", while version 6 expects the bare "Fyx-fw", so the caller has to pass the
// right form.
Argv remove7(const std::string &name) { return {"software", "component", "remove", "-n", name}; }
Argv remove6(const std::string &name) { return {"software", "vib", "remove", "-n", name}; }

// A firmware bundle's calls on 7: its validation, then apply and removal per attempt.
std::vector<Argv> firmwareCalls(int attempts, const std::string &bundle = "Fyx-fw_VMw.zip",
                                const std::string &removed = "Vantic-Component-Fyx-fw", const Argv &extra = {})
{
    std::vector<Argv> calls = {validation(bundle)};
    // The removal follows each apply, even a refused one. Two attempts therefore make five calls:
    // validation, apply, remove, apply, remove.
    for (int i = 0; i < attempts; ++i)
        calls.insert(calls.end(), {apply7(bundle, extra), remove7(removed)});
    return calls;
}

// An outcome that is no success: return code -1.
void failed(DeployCase &c, int result, const char *identifier, int attempts)
{
    c.result = result;
    c.identifier = identifier;
    c.returnCode = -1;
    c.attempts = attempts;
}

const std::string kFw = "Fyx-fw_VMw.zip";
// The folder below the payload root is the bundle name without "_VMw.zip", so "Fyx-fw_VMw.zip"
// leads to "Fyx-fw". This has to be kept in step with kFw.
const std::string kFwInstaller = "/opt/Vantic_Component/Fyx-fw/Execute_Component";
// The first entry is the working directory, the second is the installer's own argv[0], and "-s -f"
// are the defaults used when the caller passes no parameters. It copies kFwInstaller and so must
// stay below it.
const Argv kFwRun = {"/opt/Vantic_Component/Fyx-fw", kFwInstaller, "-s", "-f"};
// The whole text, with its blanks, parentheses and "<", is expected as one single argument after
// "-n". A call built as a shell line would split it or fail on it.
const std::string kDowngraded = "Fyx-qmx(700.10.6.0.0-1OEM.700.1.0.15843807 < 700.10.7.5.0-1OEM.700.1.0.15843807)";
// Splitting at blanks gives the four words "-s", "$(touch", "pwned)" and ";x"; the double blank
// yields no empty word. If a shell ever saw the text, a file "pwned" would appear in the working
// directory, which the table test would notice.
const QString kHostile = QStringLiteral("-s  $(touch pwned) ;x");

DeployCase firmware(const char *name, const char *esxi)
{
    // The defaults describe a success at the first attempt with a payload in place. The expected
    // esxcli calls and installer runs are left empty, so a case that omits them states that none
    // happen.
    DeployCase c{name, esxi, Package::Firmware, kFw, {}, "", 0, 0, true, false, {}, {}, 0, "Success", 0, 1, {}, ""};
    return c;
}

std::vector<DeployCase> firmwareCases()
{
    std::vector<DeployCase> cases;
    DeployCase c = firmware("FirmwareOn7", "7.0.3");
    c.esxcli = firmwareCalls(1);
    c.runs = {kFwRun};
    c.logLines = {"INFO Setting the default fw component parameters -s -f ",
                  "INFO Vantic_Component folder Successfully removed "};
    cases.push_back(c);

    c = firmware("FirmwareOn6", "6.7.0");
    c.esxcli = {validation(kFw), install6(kFw), remove6("Fyx-fw")};
    c.runs = {kFwRun};
    cases.push_back(c);

    c = firmware("FirmwareWithoutAVersion", "");
    c.esxcli = {validation(kFw), install6(kFw), remove6("Fyx-fw")};
    c.runs = {kFwRun};
    cases.push_back(c);

    // The switch goes to esxcli alone. The installer still gets its defaults "-s -f", unlike on
    // the executable route, where the same parameter leaves the installer without arguments.
    c = firmware("FirmwareNoSigCheck", "7.0.3");
    c.parameters = QStringList{"--no-sig-check"};
    c.esxcli = firmwareCalls(1, kFw, "Vantic-Component-Fyx-fw", {"--no-sig-check"});
    c.runs = {kFwRun};
    c.logLines = {"INFO Setting the passed parameters --no-sig-check"};
    cases.push_back(c);

    // Here the caller's words replace "-s -f" for the installer, and the esxcli calls stay free of
    // them. The software route is the opposite: it hands the same words to esxcli.
    c = firmware("FirmwareParametersAsWords", "7.0.3");
    c.parameters = QStringList{kHostile};
    c.esxcli = firmwareCalls(1);
    c.runs = {{"/opt/Vantic_Component/Fyx-fw", kFwInstaller, "-s", "$(touch", "pwned)", ";x"}};
    cases.push_back(c);

    // The installer's exit code 1 becomes the result of deploy, whereas the software route returns
    // 0 for the same esxcli answer. Only one attempt is expected, since a required reset is no
    // failure.
    c = firmware("FirmwareRebootRequired", "7.0.3");
    c.answers = "*\t*\tapply-finished-reboot\n";
    c.installerExit = 1;
    c.esxcli = firmwareCalls(1);
    c.runs = {kFwRun};
    c.result = 1;
    c.identifier = "SystemResetRequired";
    c.returnCode = 1;
    cases.push_back(c);

    // The installer's 3 is named without a header: "AlreadyUpToDate".
    c = firmware("FirmwareInstallerExit3", "7.0.3");
    c.installerExit = 3;
    c.esxcli = firmwareCalls(1);
    c.runs = {kFwRun};
    failed(c, 3, "AlreadyUpToDate", 1);
    cases.push_back(c);

    // The runs stay empty because a refused apply must not lead to the installer. The removal is
    // still expected after both attempts.
    c = firmware("FirmwareDowngrade", "7.0.3");
    c.answers = "*\t*\tdowngrade-error\n";
    c.esxcli = firmwareCalls(2);
    failed(c, 95, "UpdateFailed", 2);
    cases.push_back(c);

    // This answer gives 6 and its own identifier, while "dependency-error-other" in the next case
    // gives the general 7 with "UpdateFailed". Both are tried twice.
    c = firmware("FirmwareDependencyErrorTwice", "7.0.3");
    c.answers = "*\t*\tdependency-error-acceptance-level\n";
    c.esxcli = firmwareCalls(2);
    failed(c, 6, "UpdateDependencyFailure", 2);
    cases.push_back(c);

    // A refused apply never runs the installer an earlier install left.
    c = firmware("FirmwareRefusedWithAStalePayload", "7.0.3");
    c.answers = "*\t*\tdependency-error-other\n";
    c.payload = false;
    // The old installer is planted at exactly the path where a fresh payload would put its own,
    // and it records into a folder of its own. A check for the file's existence alone would run
    // it.
    c.stalePayload = true;
    c.esxcli = firmwareCalls(2);
    failed(c, 7, "UpdateFailed", 2);
    cases.push_back(c);

    // The apply itself succeeds, yet without an installer the attempt counts as failed, is undone
    // by the removal and is repeated. The payload root was not created either, so the final
    // clean-up reports that it could not remove it.
    c = firmware("FirmwareAppliedWithoutAPayload", "7.0.3");
    c.payload = false;
    c.esxcli = firmwareCalls(2);
    failed(c, 7, "UpdateFailed", 2);
    c.logLines = {"ERROR The firmware payload folder /opt/Vantic_Component/Fyx-fw holds no installer "
                  "Execute_Component",
                  "ERROR Failed to remove the folder /opt/Vantic_Component"};
    cases.push_back(c);

    // Signal 1 has the same number as the exit code for a required reset. The case makes sure that
    // a killed installer is not taken for one that ended with 1: it is run twice and the result is
    // 7.
    c = firmware("FirmwareInstallerKilledByHangup", "7.0.3");
    c.installerSignal = 1;
    c.esxcli = firmwareCalls(2);
    c.runs = {kFwRun, kFwRun};
    failed(c, 7, "UpdateFailed", 2);
    c.logLines = {"ERROR The installer " + kFwInstaller + " was ended by a signal"};
    cases.push_back(c);

    // The route ignores case; the suffix is removed only as written, so the
    // fake leaves no payload where the name would put it.
    c = firmware("FirmwareLowerCaseSuffix", "7.0.3");
    c.bundle = "pkg_vmw.zip";
    c.esxcli = firmwareCalls(2, "pkg_vmw.zip", "Vantic-Component-pkg_vmw.zip");
    failed(c, 7, "UpdateFailed", 2);
    c.logLines = {"ERROR The firmware payload folder /opt/Vantic_Component/pkg_vmw.zip holds no installer "
                  "Execute_Component"};
    cases.push_back(c);
    return cases;
}

DeployCase software(const char *name, const char *esxi, const std::string &answer)
{
    // The answer is used twice, as the fake's scenario and as the name of the fixture holding the
    // expected console text. A case that changes answers afterwards must therefore set console
    // too.
    DeployCase c{name, esxi, Package::Software, "bundle.zip", {}, "*\t*\t" + answer + "\n", 0, 0, false, false,
                 {}, {}, 0, "Success", 0, 1, {}, fixture(answer)};
    return c;
}

std::vector<DeployCase> softwareCases()
{
    std::vector<DeployCase> cases;
    DeployCase c = software("SoftwareOn7", "7.0.3", "apply-finished");
    c.esxcli = {validation("bundle.zip"), apply7("bundle.zip")};
    cases.push_back(c);

    c = software("SoftwareOn6", "6.7.0", "vib-update-completed");
    c.esxcli = {validation("bundle.zip"), install6("bundle.zip")};
    cases.push_back(c);

    // The need for a reboot shows only in the identifier and the return code; result keeps its
    // default 0.
    c = software("SoftwareRebootRequired", "7.0.3", "apply-finished-reboot");
    c.esxcli = {validation("bundle.zip"), apply7("bundle.zip")};
    c.identifier = "SystemResetRequired";
    c.returnCode = 1;
    cases.push_back(c);

    c = software("SoftwareNoSigCheck", "7.0.3", "apply-finished");
    c.parameters = QStringList{"--no-sig-check"};
    c.esxcli = {validation("bundle.zip"), apply7("bundle.zip", {"--no-sig-check"})};
    cases.push_back(c);

    // A refused install is no success: the result is its code, not 0.
    c = software("SoftwareDependencyErrorTwice", "7.0.3", "dependency-error-acceptance-level");
    c.esxcli = {validation("bundle.zip"), apply7("bundle.zip"), apply7("bundle.zip")};
    failed(c, 6, "UpdateDependencyFailure", 2);
    c.logLines = {"INFO Retrying the deployment of bundle.zip"};
    cases.push_back(c);

    // A refused downgrade is followed by a removal before the next attempt, which other refusals
    // on this route are not: the dependency error above has two applies in a row.
    c = software("SoftwareDowngrade", "7.0.3", "downgrade-error");
    c.esxcli = {validation("bundle.zip"), apply7("bundle.zip"), remove7(kDowngraded), apply7("bundle.zip"),
                remove7(kDowngraded)};
    failed(c, 95, "UpdateFailed", 2);
    cases.push_back(c);

    c = software("SoftwareDowngradeOn6", "6.7.0", "downgrade-error");
    c.esxcli = {validation("bundle.zip"), install6("bundle.zip"), remove6(kDowngraded), install6("bundle.zip"),
                remove6(kDowngraded)};
    failed(c, 95, "UpdateFailed", 2);
    cases.push_back(c);

    // The same result 95 as a downgrade, but with another identifier, no removal and no second
    // attempt.
    c = software("SoftwareUntrustedSigner", "7.0.3", "installation-error-trusted-signer");
    c.esxcli = {validation("bundle.zip"), apply7("bundle.zip")};
    failed(c, 95, "UpdateInvalidFile", 1);
    cases.push_back(c);

    // Every word its own argument: the fake refuses "-s" as esxcli would.
    c = software("SoftwareParametersAsWords", "7.0.3", "apply-finished");
    // Dropping the fixed answer leaves the fake to judge the arguments itself. The console text
    // from the fixture no longer applies and is replaced below.
    c.answers = "";
    c.parameters = QStringList{kHostile};
    c.esxcli = {validation("bundle.zip"), apply7("bundle.zip", {"-s", "$(touch", "pwned)", ";x"}),
                apply7("bundle.zip", {"-s", "$(touch", "pwned)", ";x"})};
    c.console = "Error: Invalid option -s\n";
    failed(c, 7, "UpdateFailed", 2);
    cases.push_back(c);

    // A blank and a semicolon in the file name must stay inside the one argument after "-d". Split
    // or run by a shell, the path would end at "a".
    c = software("SoftwareBundleNamedWithBlankAndSemicolon", "7.0.3", "apply-finished");
    c.bundle = "a b;c.zip";
    c.esxcli = {validation("a b;c.zip"), apply7("a b;c.zip")};
    cases.push_back(c);
    return cases;
}

DeployCase executable(const char *name, const char *esxi, const std::string &file)
{
    // This route makes no esxcli call, not even the validation. The file runs from the unpack
    // folder, which is also its working directory.
    DeployCase c{name, esxi, Package::Executable, file, {}, "", 0, 0, false, false,
                 {}, {{"@/pkg", "@/pkg/" + file, "-s", "-f"}}, 0, "Success", 0, 1, {}, ""};
    return c;
}

std::vector<DeployCase> executableCases()
{
    std::vector<DeployCase> cases;
    cases.push_back(executable("Vmexe64On7", "7.0.3", "fyx.vmexe64"));
    cases.push_back(executable("VmexeOn6", "6.7.0", "fyx.vmexe"));

    DeployCase c = executable("ExecutableExit1", "7.0.3", "fyx.vmexe64");
    c.installerExit = 1;
    c.result = 1;
    c.identifier = "SystemResetRequired";
    c.returnCode = 1;
    cases.push_back(c);

    c = executable("ExecutableNoSigCheck", "7.0.3", "fyx.vmexe64");
    c.parameters = QStringList{"--no-sig-check"};
    // The parameter is not passed on, and it also suppresses the defaults "-s -f", so only the
    // program's own path remains.
    c.runs = {{"@/pkg", "@/pkg/fyx.vmexe64"}};
    cases.push_back(c);

    c = executable("ExecutableParametersAsWords", "7.0.3", "fyx.vmexe64");
    c.parameters = QStringList{kHostile};
    c.runs = {{"@/pkg", "@/pkg/fyx.vmexe64", "-s", "$(touch", "pwned)", ";x"}};
    cases.push_back(c);

    c = executable("ExecutableKilledByHangup", "7.0.3", "fyx.vmexe64");
    c.installerSignal = 1;
    // The list on the right copies the old first run twice before the assignment replaces the
    // vector, so reading c.runs inside it is sound.
    c.runs = {c.runs[0], c.runs[0]};
    failed(c, 7, "UpdateFailed", 2);
    cases.push_back(c);
    return cases;
}

std::vector<DeployCase> allCases()
{
    std::vector<DeployCase> cases = firmwareCases();
    for (const auto &more : {softwareCases(), executableCases()})
        cases.insert(cases.end(), more.begin(), more.end());
    return cases;
}

// Works on a copy, so the table's parameters stay unchanged. Every "@" is replaced, so no case may
// use that character in another meaning.
std::vector<Argv> withStaging(std::vector<Argv> calls, const std::string &staging)
{
    for (Argv &call : calls) {
        for (std::string &argument : call)
            argument = replaced(argument, "@", staging);
    }
    return calls;
}

std::vector<Argv> runsOf(const std::string &recordDir)
{
    std::vector<Argv> runs;
    for (const InstallerRun &run : zuvtest::installerRuns(recordDir)) {
        // The directory goes in front to match the layout of DeployCase::runs. One comparison then
        // covers the working directory, the arguments and the number of runs.
        Argv argv = {run.directory};
        argv.insert(argv.end(), run.argv.begin(), run.argv.end());
        runs.push_back(argv);
    }
    return runs;
}

class DeployRoutes : public DeployHost, public testing::WithParamInterface<DeployCase>
{
protected:
    // Both the package's script and the expected install log are built from this, so they agree on
    // the component log text the installer writes.
    zuvtest::Installer installer() const
    {
        zuvtest::Installer made{installerRuns.path()};
        made.exitCode = GetParam().installerExit;
        made.signal = GetParam().installerSignal;
        return made;
    }
    std::string package() const
    {
        const DeployCase &c = GetParam();
        const std::string script = zuvtest::installerScript(installer());
        switch (c.kind) {
        case Package::Firmware:
            return zuvtest::packageWithFirmwarePayload(c.bundle, script);
        case Package::Executable:
            return zuvtest::packageWithExecutable(c.bundle, script);
        // Software returns behind the switch instead of through a default label, which lets the
        // compiler warn when a new kind is added and not handled here.
        case Package::Software:
            break;
        }
        return zuvtest::packageWithSoftwareBundle(c.bundle);
    }
    std::string expectedInstallLog() const
    {
        const DeployCase &c = GetParam();
        // The software log carries the console text and the return code, so a dependency error
        // ends in "Return Code : -1" and not in the result 6. The other two routes show neither of
        // them.
        if (c.kind == Package::Software)
            return INSTALL_LOG_HEADER.toStdString() + "\nComponent name : " + c.bundle + "\n" + c.console +
                   "Return Code : " + std::to_string(c.returnCode) + INSTALL_LOG_END_MARKER.toStdString();
        // The last attempt's section of the component update log.
        return INSTALL_LOG_HEADER.toStdString() + (c.runs.empty() ? "" : installer().componentLog);
    }
};

TEST_P(DeployRoutes, RunsEveryCallAsArgumentsAndCleansUp)
{
    const DeployCase &c = GetParam();
    setScenario("esxi-version", c.esxi);
    if (!c.answers.empty())
        setScenario("install-answers", c.answers);
    if (!c.payload)
        setScenario("firmware-payload", "none");
    TempDir staleRuns;
    if (c.stalePayload) {
        ASSERT_EQ(zuvtest::runShell("mkdir -p /opt/Vantic_Component/Fyx-fw"), 0);
        writeFile(kFwInstaller, zuvtest::installerScript({staleRuns.path()}));
        ASSERT_EQ(::chmod(kFwInstaller.c_str(), 0755), 0);
    }
    // Both start with text of the caller's, so the comparisons below show that deploy replaced the
    // values and did not append to them or leave them alone.
    QString installLog = QStringLiteral("caller's log");
    QString messageId = QStringLiteral("caller's id");
    const int result = deploy("pkg.zip", package(), c.parameters, installLog, messageId);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(messageId, q(c.identifier));
    EXPECT_EQ(installLog.toStdString(), expectedInstallLog());
    EXPECT_EQ(esxcliCalls(), withStaging(c.esxcli, staging.path()));
    EXPECT_EQ(runsOf(installerRuns.path()), withStaging(c.runs, staging.path()));
    EXPECT_EQ(directoryEntries(decoyRuns.path()), std::vector<std::string>{}) << "the decoy ran";
    EXPECT_EQ(directoryEntries(staleRuns.path()), std::vector<std::string>{}) << "the stale installer ran";

    // One audit record: the install log, the return code and the bundle.
    ASSERT_EQ(CRecordingAudit::records.size(), 1u);
    const AuditRecord &record = CRecordingAudit::records[0];
    EXPECT_EQ(record.message, installLog.toStdString());
    EXPECT_EQ(record.result, c.returnCode);
    EXPECT_EQ(record.component, c.bundle);
    EXPECT_TRUE(record.summary);
    EXPECT_EQ(record.sinkMask, 3);
    EXPECT_EQ(record.kind, 1);
    const std::string attempted = "Component " + c.bundle + " had been attempted to install " +
                                  std::to_string(c.attempts) + " time(s)";
    EXPECT_NE(CRecordingAudit::bufferedText.find(attempted), std::string::npos) << CRecordingAudit::bufferedText;
    // Compares two truths, so it fails both when a second attempt is not announced and when a
    // single attempt announces one.
    EXPECT_EQ(CRecordingAudit::bufferedText.find("Retrying the deployment of ") != std::string::npos,
              c.attempts == 2);

    const std::vector<std::string> lines = logLines();
    EXPECT_TRUE(zuvtest::anyLineHas(lines, "INFO " + attempted));
    for (const std::string &line : c.logLines)
        EXPECT_TRUE(zuvtest::anyLineHas(lines, replaced(line, "@", staging.path()))) << line;

    // Nothing of the package stays, and no command in a parameter ran.
    EXPECT_EQ(directoryEntries(staging.path()), std::vector<std::string>{});
    EXPECT_FALSE(exists(kPayloadRoot));
    // The process runs in this folder, so "touch pwned" from the hostile parameter would add an
    // entry next to the decoy.
    EXPECT_EQ(directoryEntries(work.path()), std::vector<std::string>{"Execute_Component"});
}

INSTANTIATE_TEST_SUITE_P(Table, DeployRoutes, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<DeployCase> &info) { return std::string(info.param.name); });

// ---- Console files ----

class DeployConsole : public DeployHost {};

TEST_F(DeployConsole, AnExecutablesConsoleFileHoldsItsComponentLogSection)
{
    setScenario("esxi-version", "7.0.3");
    zuvtest::Installer made{installerRuns.path()};
    made.exitCode = 1;
    QString installLog;
    QString messageId;
    EXPECT_EQ(deploy("pkg.zip", zuvtest::packageWithExecutable("fyx.vmexe64", zuvtest::installerScript(made)), {},
                     installLog, messageId),
              1);
    const std::string section = INSTALL_LOG_HEADER.toStdString() + made.componentLog;
    // The dot in "fyx.vmexe64" turns into an underscore in the console file's name, whereas a
    // bundle merely loses ".zip", as in "bundle.log".
    EXPECT_EQ(readFile(logDirectory.file("fyx_vmexe64.log")), section);
    // An exact match is possible because SetUp deleted the update log at its fixed path; leftovers
    // of another case would stand in front of this section.
    EXPECT_EQ(readFile(COMPONENT_UPDATE_LOG_PATH.toStdString()), section);
}

TEST_F(DeployConsole, AFirmwareConsoleFileHoldsTheApplyTheInstallerAndTheRemoval)
{
    setScenario("esxi-version", "7.0.3");
    zuvtest::Installer made{installerRuns.path()};
    QString installLog;
    QString messageId;
    EXPECT_EQ(deploy("pkg.zip", zuvtest::packageWithFirmwarePayload(kFw, zuvtest::installerScript(made)), {},
                     installLog, messageId),
              0);
    // Fixes the order in one file: the apply's text, then the installer's output, then the
    // removal's. A step that reopened the file by truncating it would lose the parts before it.
    EXPECT_EQ(readFile(logDirectory.file("Fyx-fw_VMw.log")),
              fixture("apply-finished") + made.output +
                  "Removal Result\n   Message: Operation finished successfully.\n   Reboot Required: false\n"
                  "   Removed: Vantic-Component-Fyx-fw\n");
}

TEST_F(DeployConsole, ASoftwareInstallLogWithResult100IsTheGoldenOne)
{
    setScenario("esxi-version", "7.0.3");
    setScenario("install-answers", "*\t*\tinstallation-error-trusted-signer\n");
    QString installLog;
    QString messageId;
    EXPECT_EQ(deploy("pkg.zip", zuvtest::packageWithSoftwareBundle("bundle.zip"), {}, installLog, messageId), 95);
    // The table builds its expected log from the same constants as the program and would not
    // notice a change to them. The golden file holds the literal bytes, so a changed header or end
    // marker fails here.
    EXPECT_EQ(installLog.toUtf8().toStdString(),
              readFile(zuvtest::sourceDir() + "/service/tests/golden/install-software-untrusted-signer.txt"));
    EXPECT_EQ(readFile(logDirectory.file("bundle.log")), fixture("installation-error-trusted-signer"));
}

TEST_F(DeployConsole, AFailedRemovalIsLoggedAndChangesNothing)
{
    setScenario("esxi-version", "7.0.3");
    // Makes the removal after the firmware install fail. The outcome must remain the installer's,
    // with result 0 and "Success", and the failure appears only in the log.
    setScenario("remove-failures", "*\n");
    zuvtest::Installer made{installerRuns.path()};
    QString installLog;
    QString messageId;
    EXPECT_EQ(deploy("pkg.zip", zuvtest::packageWithFirmwarePayload(kFw, zuvtest::installerScript(made)), {},
                     installLog, messageId),
              0);
    EXPECT_EQ(messageId, "Success");
    EXPECT_TRUE(zuvtest::anyLineHas(logLines(), "ERROR Uninstalling component (Fyx-fw_VMw.zip) failed with return code 1 "));
}

// ---- Packages without a bundle ----

class DeployWithoutBundle : public DeployHost {};

TEST_F(DeployWithoutBundle, KeepsTheCallersValuesWritesNoAuditRecordAndStillCleansUp)
{
    // No bundle is found, so there is no install to report: the result is 95, the two output
    // values are untouched and no audit record is written. The clean-up still has to run on this
    // early way out.
    setScenario("esxi-version", "7.0.3");
    QString installLog = QStringLiteral("caller's log");
    QString messageId = QStringLiteral("caller's id");
    EXPECT_EQ(deploy("pkg.zip", zuvtest::plainZip({{"readme.txt", "no bundle here\n"}}), {}, installLog, messageId),
              95);
    EXPECT_EQ(installLog, "caller's log");
    EXPECT_EQ(messageId, "caller's id");
    EXPECT_TRUE(CRecordingAudit::records.empty());
    EXPECT_TRUE(hasLine(logLines(), "ERROR Failed to get the bundle zip from the component pkg.zip located at " +
                                        staging.path()));
    EXPECT_EQ(directoryEntries(staging.path()), std::vector<std::string>{});
}

// Package names whose unpack folder would be the staging directory itself or
// what holds it.
struct DotsCase
{
    const char *name;
    std::string package;
    // What remains of the package name without ".zip": "...zip" leaves "..", "..zip" leaves "."
    // and ".zip" leaves nothing. The slash is part of the value because the log line is built as
    // inner + folder, and the last case adds none.
    std::string folder;  // the unpack folder it names, below the staging directory
};

void PrintTo(const DotsCase &c, std::ostream *os) { *os << c.name; }

class DeployNamedDots : public DeployHost, public testing::WithParamInterface<DotsCase> {};

TEST_P(DeployNamedDots, RemovesNothingButThePackage)
{
    setScenario("esxi-version", "7.0.3");
    TempDir parent;
    // A staging directory inside a parent of the test's own, so that removing ".." would take the
    // sentinel and nothing outside. The deploy helper always uses the fixture's staging directory,
    // hence the direct call below.
    const std::string inner = parent.file("staging");
    ASSERT_EQ(::mkdir(inner.c_str(), 0755), 0);
    writeFile(parent.file("sentinel"), "kept\n");
    writeFile(inner + "/other", "kept too\n");
    writeFile(inner + "/" + GetParam().package, zuvtest::packageWithSoftwareBundle("bundle.zip"));
    QString installLog;
    QString messageId;
    CInstall install;
    EXPECT_EQ(install.deploy(q(inner), q(GetParam().package), {}, installLog, messageId), 95);
    EXPECT_EQ(directoryEntries(parent.path()), (std::vector<std::string>{"sentinel", "staging"}));
    EXPECT_EQ(readFile(parent.file("sentinel")), "kept\n");
    EXPECT_EQ(directoryEntries(inner), std::vector<std::string>{"other"}) << "the package itself goes";
    EXPECT_EQ(readFile(inner + "/other"), "kept too\n");
    EXPECT_TRUE(zuvtest::anyLineHas(logLines(), "ERROR The folder " + inner + GetParam().folder +
                                                    " is not inside " + inner + " and is left in place"))
        << testing::PrintToString(logLines());
}

INSTANTIATE_TEST_SUITE_P(Names, DeployNamedDots,
                         testing::Values(DotsCase{"ThreeDots", "...zip", "/.."}, DotsCase{"TwoDots", "..zip", "/."},
                                         DotsCase{"OneDot", ".zip", ""}),
                         [](const testing::TestParamInfo<DotsCase> &info) { return std::string(info.param.name); });

// ---- The clean-up by the names' bytes ----

struct CleanUpCase
{
    const char *name;
    std::vector<std::string> files;  // made below the staging directory, folders with them
    // May contain bytes that are not valid UTF-8, so it is kept as a std::string and decoded only
    // when handed over.
    std::string package;             // its bytes; handed over as the listing decodes them
    bool result;
    std::vector<std::string> left;   // the staging directory's entries afterwards
};

void PrintTo(const CleanUpCase &c, std::ostream *os) { *os << c.name; }

// Names come from listings decoded as UTF-8: a byte that is none reaches the
// clean-up as a replacement character.
class CleanUpByBytes : public DeployHost, public testing::WithParamInterface<CleanUpCase>
{
protected:
    void SetUp() override
    {
        DeployHost::SetUp();
        // The locale codec is process-wide and decides how QFile::decodeName reads bytes. It is
        // saved here so that TearDown can put it back for later suites.
        m_codec = QTextCodec::codecForLocale();
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    }
    void TearDown() override
    {
        QTextCodec::setCodecForLocale(m_codec);
        DeployHost::TearDown();
    }

private:
    QTextCodec *m_codec = nullptr;
};

TEST_P(CleanUpByBytes, RemovesThePackageAndItsFolderAndTellsAFailure)
{
    const CleanUpCase &c = GetParam();
    for (const std::string &file : c.files) {
        const size_t slash = file.find('/');
        if (slash != std::string::npos) {
            // The folder is made anew for each file with a slash, so a case can list only one file
            // per folder, and only one level deep; a second one would fail because the folder
            // exists.
            ASSERT_EQ(::mkdir(staging.file(file.substr(0, slash)).c_str(), 0700), 0) << file;
        }
        writeFile(staging.file(file), "x");
    }
    // For "caf\xE9.zip" the byte E9 starts no valid UTF-8 sequence, so it decodes to a replacement
    // character. Encoding that name again gives other bytes than the file's, so a plain removal by
    // name would miss it.
    const QString name = QFile::decodeName(QByteArray::fromStdString(c.package));
    EXPECT_EQ(CInstall::cleanUp(q(staging.path()), name, false), c.result);
    EXPECT_EQ(directoryEntries(staging.path()), c.left);
}

// The result is false as soon as one part fails, but the other part is still done: "a.zip" goes
// although its folder stays with the hidden file, and the folder "b" goes although "b.zip" is
// absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanUpByBytes,
    testing::Values(CleanUpCase{"NamesInNoUtf8", {"caf\xE9.zip", "caf\xE9/x", "other"}, "caf\xE9.zip", true, {"other"}},
                    CleanUpCase{"AFolderThatCannotBeEmptied", {"a.zip", "a/.kept", "other"}, "a.zip", false,
                                {"a", "other"}},
                    CleanUpCase{"APackageThatIsNotThere", {"b/x", "other"}, "b.zip", false, {"other"}}),
    [](const testing::TestParamInfo<CleanUpCase> &info) { return std::string(info.param.name); });

// ---- The firmware bundle flag after a software result 1 ----

class DeployAfterReboot : public DeployHost {};

TEST_F(DeployAfterReboot, AFirmwareOnlyPackageIsRefusedInTheSameProcess)
{
    setScenario("esxi-version", "7.0.3");
    setScenario("install-answers", "bundle.zip\t*\tapply-finished-reboot\n");
    QString installLog;
    QString messageId;
    ASSERT_EQ(deploy("pkg.zip", zuvtest::packageWithSoftwareBundle("bundle.zip"), {}, installLog, messageId), 0);
    ASSERT_EQ(messageId, "SystemResetRequired");
    // The flag is a global, so the outcome of this deploy reaches the next one although that uses
    // a new CInstall. With it false, a package holding only a firmware bundle counts as having no
    // bundle.
    EXPECT_FALSE(g_preferVmwBundle);

    // The first deploy left its own record, which would make the later check for no record fail.
    CRecordingAudit::records.clear();
    installLog = QStringLiteral("caller's log");
    messageId = QStringLiteral("caller's id");
    const std::string firmware = zuvtest::packageWithFirmwarePayload(kFw, zuvtest::installerScript({installerRuns.path()}));
    EXPECT_EQ(deploy("fw.zip", firmware, {}, installLog, messageId), 95);
    EXPECT_EQ(installLog, "caller's log");
    EXPECT_EQ(messageId, "caller's id");
    EXPECT_TRUE(CRecordingAudit::records.empty());
    EXPECT_TRUE(hasLine(logLines(), "ERROR Failed to get the bundle zip from the component fw.zip located at " +
                                        staging.path()));
    EXPECT_EQ(directoryEntries(staging.path()), std::vector<std::string>{});
    EXPECT_TRUE(zuvtest::installerRuns(installerRuns.path()).empty());

    // A new process takes it again.
    char self[4096] = {};
    // readlink writes no terminating zero. The zeroed buffer and the size less one guarantee that
    // one follows the path.
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::string output;
    // The variable unlocks the probe and the filter keeps the child to that one case. The child's
    // fixture clears the same fixed paths under /opt, so nothing there may be checked after this
    // call.
    EXPECT_EQ(zuvtest::runShell(std::string("ZUV_DEPLOY_NEW_PROCESS=1 '") + self +
                                    "' --gtest_filter=DeployAfterReboot.NewProcessProbe 2>&1",
                                &output),
              0)
        << output;
    // The exit code alone proves little, since googletest also returns 0 when the filter matches
    // nothing or the case was skipped. The two checks on the output rule out both.
    EXPECT_NE(output.find("[       OK ] DeployAfterReboot.NewProcessProbe"), std::string::npos) << output;
    EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
}

// Run only by the case above, in a process of its own.
TEST_F(DeployAfterReboot, NewProcessProbe)
{
    // In an ordinary run an earlier case of the same process may already have changed the global
    // flag, so the result would depend on the order of the cases.
    if (!std::getenv("ZUV_DEPLOY_NEW_PROCESS"))
        GTEST_SKIP() << "run by AFirmwareOnlyPackageIsRefusedInTheSameProcess";
    setScenario("esxi-version", "7.0.3");
    QString installLog;
    QString messageId;
    const std::string firmware = zuvtest::packageWithFirmwarePayload(kFw, zuvtest::installerScript({installerRuns.path()}));
    EXPECT_EQ(deploy("fw.zip", firmware, {}, installLog, messageId), 0);
    EXPECT_EQ(messageId, "Success");
    EXPECT_EQ(zuvtest::installerRuns(installerRuns.path()).size(), 1u);
}

} // namespace
