// labels: unit
// The on-demand dispatch against a state access in memory: options, refusals
// and their texts, which commands are prepared (restore, provider, sync,
// queued-update status) and which go straight to the factory, the flags the
// factory is asked with, the queued-update refusals 27, the recovery marker,
// the session kept or deleted, and the settings-backup helpers with real
// backup files. This file has its own main: the application object is the
// process's one QCoreApplication.
#include "dwotoolsapplication.h"

#include "global.h"
#include "support/capture.h"
#include "support/fakeapplicationstate.h"
#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"
#include "support/testapplication.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// Sets a command line on the one application object, runs it, and compares the result, console
// text, log lines and recorded state calls with what the command should cause. Each test gets a
// fresh state object that replays the executor results it was given and records calls and factory
// requests in order; the fixture attaches it to the application and detaches it afterwards. Two
// tables cover the queued-update statuses and the commands' paths, and single tests cover failures
// and the static helpers. The application, a global flag and files at fixed paths outlive a test,
// so the fixture resets them, and main must create the application first.
ZUV_TEST_NEEDS_SANDBOX();
ZUV_TEST_NEEDS_PRIVATE_PROCESSES();

namespace {

using zuvtest::anyLineHas;
using zuvtest::hasLine;
using zuvtest::LogLines;
using zuvtest::runShell;
using zuvtest::writeFile;

// Borrowed from the unique_ptr in main, which sets it before any test runs. All tests share the
// object, so anything a test sets on it stays until it is set again.
CDWOTOOLSApplication *g_application = nullptr;

const char kMarker[] = "/usr/local/zuv/zuv_recovery.dat";
// A backup alternates a [<KEY>] line with the line of its value. The broken one starts with a good
// MODE entry, so a reader that applied entries as it went would be caught applying half a file.
const char kValidBackup[] = "[<MODE>]\nautodeploy\n[<SAVELOGS>]\ntrue\n";
const char kBrokenBackup[] = "[<MODE>]\nautodeploy\n[<NOSUCHKEY>]\nx\n";

// Asks for the path at each call instead of keeping a constant, because a constant here would be
// computed before main has built the application.
std::string installingBackup() { return CDWOTOOLSApplication::installingBackupPath().toStdString(); }

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Holds an argument vector for the application for as long as it lives.
class Arguments
{
public:
    explicit Arguments(const std::vector<std::string> &words)
    {
        m_words.push_back("zuv");
        // All words go in before a pointer is taken: growing m_words can move the strings, and
        // short strings keep their text inside the string object, so earlier pointers would
        // dangle.
        m_words.insert(m_words.end(), words.begin(), words.end());
        for (std::string &word : m_words)
            m_vector.push_back(&word[0]);
        // The closing null follows the argv convention and is not counted: {"-stage"} gives a
        // count of 2 and an array of 3 pointers.
        m_vector.push_back(nullptr);
        g_application->setArguments(static_cast<int>(m_words.size()), m_vector.data());
    }

private:
    std::vector<std::string> m_words;
    std::vector<char *> m_vector;
};

// GoogleTest builds a new fixture for each test, so state and console start fresh, while the
// application and the files on disk do not. The state must therefore be detached in TearDown,
// before it is destroyed with the fixture.
class Dispatch : public testing::Test
{
protected:
    void SetUp() override
    {
        g_application->setMetadataAccess(&state);
        // A process-wide flag that a deploy or configure run can leave set; cleared so that a test
        // sees only what its own commands did.
        g_gatherLogsOnExit = false;
        runShell("rm -f /usr/local/zuv/zuv_recovery.dat '" + installingBackup() + "'");
        // Gives every command index from 1 to 28 an executor that succeeds. Tests then change an
        // entry for another result, remove it for a factory that yields no executor, or list the
        // index in throwing.
        for (int index = 1; index <= 28; ++index)
            state.results[index] = 0;
        state.documents = {"CZUVData", "CZUVSettingsData", "CSystemInventory"};
    }
    void TearDown() override { g_application->setMetadataAccess(nullptr); }

    int run(const std::vector<std::string> &words)
    {
        // Must stay alive until the command has returned, as it owns the strings the argument
        // pointers refer to.
        Arguments arguments(words);
        zuvtest::OutputCapture capture(1);
        const int result = g_application->executeOnDemandCommand();
        // Replaces the text of the run before, whereas state.calls and state.requests keep growing
        // over several runs; tests that run more than once clear the calls themselves where it
        // matters.
        console = capture.finish();
        return result;
    }
    // The calls after the credentials step, without it.
    QStringList callsAfterCredentials() const
    {
        QStringList calls = state.calls;
        // Drops everything up to the first credentials call, and that call too. If the step was
        // never recorded the result is empty, so an expectation of any later call fails. After
        // several runs just the first credentials call is cut off, and the later ones stay in the
        // list.
        while (!calls.isEmpty() && !calls.first().startsWith(QLatin1String("handleQMXCredentials")))
            calls.removeFirst();
        // removeFirst needs a non-empty list, and the loop above may have used it up.
        if (!calls.isEmpty())
            calls.removeFirst();
        return calls;
    }

    zuvtest::FakeApplicationState state;
    std::string console;
};

// What a prepared command records first, in this order. It has to stand above the tables that use
// it, since objects in one source file are initialised in the order of their definitions.
const QStringList kPrepared = {QStringLiteral("syncFromVSQ 1111"), QStringLiteral("checkQueuedUpdateStatus")};

// ---- the queued-update status against the command ----

struct StatusCase
{
    const char *name;
    std::vector<std::string> words;
    int status;
    // Stored as DWOZUV/OperationRequestor before the run; with status 85 it decides whether the
    // request status is reset.
    const char *requestor;
    int result;
    QStringList calls; // after the preparation's common calls
    // Compared with the whole output, so an empty string demands that nothing was printed.
    std::string console;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case by its name instead
// of as raw bytes.
void PrintTo(const StatusCase &c, std::ostream *os) { *os << c.name; }

class QueuedStatus : public Dispatch, public testing::WithParamInterface<StatusCase>
{
};

TEST_P(QueuedStatus, DecidesRefusalAndQueuedMode)
{
    const StatusCase &c = GetParam();
    state.queuedStatus = c.status;
    state.strings["DWOZUV/OperationRequestor"] = c.requestor;
    // Index 4 is the executor of -deploy. With 5 as its result, a run that returns 5 shows that
    // the executor's own value came through, and a refusal's 27 cannot have come from it.
    state.results[4] = 5;
    EXPECT_EQ(run(c.words), c.result);
    // Even a refused command has synced and read the status first, as the refusal depends on that
    // status.
    EXPECT_EQ(callsAfterCredentials(), kPrepared + c.calls);
    EXPECT_EQ(console, c.console);
}

const std::string kNotSupported = "Firmware update request is not supported\n";
const std::string kNoAction = "No action needed, firmware deployment request and Qmx task queue both are empty.\n";

// Status 84 refuses the stage and deploy commands but lets -status run unqueued, with a sync
// argument of 0. Status 83 refuses -stage and -deploy, while -set goes on queued. From 85 to 88
// commands are queued with a sync argument of 1, and the request is reset before the executor is
// created only in the 85 row with the administrator as requestor. For example, 83 with -stage
// gives 27, the no-action text and nothing beyond deleteSession after the preparation. Status 1
// has no such sync; there executor 18 precedes a stage or deployment.
const StatusCase kStatusCases[] = {
    {"LegacyRequestRefusesStage", {"-stage"}, 84, "", 27, {"deleteSession"}, kNotSupported},
    {"LegacyRequestRefusesDeploy", {"-deploy"}, 84, "", 27, {"deleteSession"}, kNotSupported},
    {"LegacyRequestRefusesDeployReboot", {"-deployreboot"}, 84, "", 27, {"deleteSession"}, kNotSupported},
    {"LegacyRequestLetsStatusRunClassic", {"-status"}, 84, "", 0,
     {"syncKELBToDWOTools 0", "create 2", "execute 2", "deleteSession"}, ""},
    {"EmptyQueueRefusesStage", {"-stage"}, 83, "", 27, {"deleteSession"}, kNoAction},
    {"EmptyQueueRefusesDeploy", {"-deploy"}, 83, "", 27, {"deleteSession"}, kNoAction},
    {"EmptyQueueRunsSetQueued", {"-set", "mode=autodeploy"}, 83, "", 0,
     {"syncKELBToDWOTools 1", "create 6 queued", "execute 6", "deleteSession"}, ""},
    {"PendingByAdministratorResetsTheRequest", {"-deploy"}, 85, "os administrator", 5,
     {"syncKELBToDWOTools 1", "resetRequestStatus", "create 4 queued", "execute 4", "deleteSession"}, ""},
    {"PendingByTarvelKeepsTheRequest", {"-deploy"}, 85, "DWOTarvel", 5,
     {"syncKELBToDWOTools 1", "create 4 queued", "execute 4", "deleteSession"}, ""},
    {"RebootRequiredByAdministratorKeepsTheRequest", {"-deploy"}, 86, "OS Administrator", 5,
     {"syncKELBToDWOTools 1", "create 4 queued", "execute 4", "deleteSession"}, ""},
    {"InProgressIsQueued", {"-stage"}, 87, "", 0,
     {"syncKELBToDWOTools 1", "create 3 queued", "execute 3", "deleteSession"}, ""},
    {"CompletedIsQueued", {"-status"}, 88, "", 0,
     {"syncKELBToDWOTools 1", "create 2 queued", "execute 2", "deleteSession"}, ""},
    // Outside the queued-update executor's statuses a stage or deployment
    // first recovers an interrupted one; other commands do not.
    {"UnreadableStatusRunsClassic", {"-deploy"}, 1, "", 5,
     {"create 18", "execute 18", "create 4", "execute 4", "deleteSession"}, ""},
    {"UnreadableStatusRecoversBeforeStage", {"-stage"}, 1, "", 0,
     {"create 18", "execute 18", "create 3", "execute 3", "deleteSession"}, ""},
    {"UnreadableStatusRecoversBeforeDeployReboot", {"-deployreboot"}, 1, "", 0,
     {"create 18", "execute 18", "create 5", "execute 5", "deleteSession"}, ""},
    {"UnreadableStatusLetsStatusRunWithoutRecovery", {"-status"}, 1, "", 0,
     {"create 2", "execute 2", "deleteSession"}, ""},
};

// The case name becomes part of the test's name, so it must be unique in the table and consist of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, QueuedStatus, testing::ValuesIn(kStatusCases),
                         [](const testing::TestParamInfo<StatusCase> &info) { return info.param.name; });

// The command's own gate speaks after the recovery, whatever it returned.
TEST_F(Dispatch, StageGoesOnWhateverTheRecoveryReturned)
{
    state.queuedStatus = 1;
    // 14 is none of the recovery results tried below, so a returned 14 can only be the stage
    // executor's.
    state.results[3] = 14;
    for (int recovered : {1, 16, 27, 56, 57}) {
        state.calls.clear();
        state.results[18] = recovered;
        EXPECT_EQ(run({"-stage"}), 14) << recovered;
        EXPECT_TRUE(state.calls.contains(QStringLiteral("execute 3"))) << recovered;
    }
    state.calls.clear();
    // Now the factory throws for the recovery executor instead of returning a result; that too is
    // absorbed, and the stage still runs.
    state.throwing = {18};
    EXPECT_EQ(run({"-stage"}), 14);
    EXPECT_TRUE(state.calls.contains(QStringLiteral("execute 3")));
}

TEST_F(Dispatch, QueuedRefusalLogsItsTexts)
{
    LogLines log;
    state.queuedStatus = 84;
    EXPECT_EQ(run({"-stage"}), 27);
    EXPECT_TRUE(hasLine(log.lines(), "INFO Mode of update is detected as 84."));
    EXPECT_TRUE(hasLine(log.lines(), "INFO A legacy update is initiated on a VMWare system. Skipping the request"));
    state.queuedStatus = 83;
    log.clear();
    // For status 83 the log carries the console text without its newline; for 84 above, the two
    // texts differ.
    EXPECT_EQ(run({"-deploy"}), 27);
    EXPECT_TRUE(hasLine(log.lines(),
                        "INFO No action needed, firmware deployment request and Qmx task queue both are empty."));
}

// ---- which commands are prepared ----

struct PathCase
{
    const char *name;
    std::vector<std::string> words;
    QStringList calls; // after the credentials step
};

void PrintTo(const PathCase &c, std::ostream *os) { *os << c.name; }

class CommandPath : public Dispatch, public testing::WithParamInterface<PathCase>
{
};

TEST_P(CommandPath, PreparationRecoveryAndSession)
{
    // A marker the recovery finishes, as its executor does.
    writeFile(kMarker, "");
    // Removes the marker when index 16 runs, which the recovery needs to count as finished. Other
    // indexes leave it, and -deployfinish reaches this branch as well because it runs 16 as its
    // own command.
    state.onExecute = [](int index) {
        if (index == 16)
            unlink(kMarker);
    };
    EXPECT_EQ(run(GetParam().words), 0);
    EXPECT_EQ(callsAfterCredentials(), GetParam().calls);
}

// The service flag tells the recovery's use of executor 16 apart from the -deployfinish command,
// which asks for the same index without it.
const QStringList kRecovery = {"create 16 service", "execute 16"};

// Every case starts with a marker present, so a row without the recovery calls proves that the
// command ignores it. The -deregister row recovers but is not prepared, and plain -status does
// both, recovery first. With an extra word such as serversettings, the same -status skips both.
// The rows that lack deleteSession are the commands that keep the session.
const PathCase kPathCases[] = {
    {"HelpKeepsTheSessionWithoutRecovery", {"-help"}, {"create 1", "execute 1"}},
    {"VersionKeepsTheSessionWithoutRecovery", {"-version"}, {"create 15", "execute 15"}},
    {"ClearCredentialsKeepsTheSession", {"-clearqmxcreds"}, {"create 26", "execute 26"}},
    {"DeployFinishWithoutRecovery", {"-deployfinish"}, {"create 16", "execute 16", "deleteSession"}},
    {"ClearCertificateWithoutRecovery", {"-clearcertificate"}, {"create 28", "execute 28", "deleteSession"}},
    {"DeregisterAfterRecoveryWithoutPreparation", {"-deregister"},
     kRecovery + QStringList{"create 10", "execute 10", "deleteSession"}},
    {"StatusRecoveredThenPrepared", {"-status"},
     kRecovery + kPrepared + QStringList{"create 2", "execute 2", "deleteSession"}},
    {"OfflineHighSecurityDeployGoesStraight", {"-deploy", "offlinehighsecurity"},
     {"create 4", "execute 4", "deleteSession"}},
    {"ServerSettingsStatusGoesStraight", {"-status", "serversettings"}, {"create 2", "execute 2", "deleteSession"}},
};

INSTANTIATE_TEST_SUITE_P(Table, CommandPath, testing::ValuesIn(kPathCases),
                         [](const testing::TestParamInfo<PathCase> &info) { return info.param.name; });

TEST_F(Dispatch, FailedRecoveryEndsTheCommandWithOne)
{
    writeFile(kMarker, "");
    // The command returns 1, not this 7: the recovery's own code is not passed on, and executor 2
    // is never asked for.
    state.results[16] = 7;
    EXPECT_EQ(run({"-status"}), 1);
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping
    // and would split the macro's arguments at the commas.
    EXPECT_EQ(callsAfterCredentials(), (QStringList{"create 16 service", "execute 16", "deleteSession"}));
    EXPECT_TRUE(exists(kMarker));
}

TEST_F(Dispatch, RecoveryWithoutItsExecutorLeavesTheMarker)
{
    writeFile(kMarker, "");
    state.results.remove(16);
    // An exception from the factory during the recovery ends in result 1 as well; it does not
    // leave the dispatcher.
    state.throwing << 16;
    EXPECT_EQ(run({"-status"}), 1);
    EXPECT_TRUE(exists(kMarker));
}

// A process table of our own bound over /proc: the service "runs".
TEST_F(Dispatch, MarkerWhileTheServiceRunsIsRefused)
{
    writeFile(kMarker, "");
    zuvtest::TempDir proc;
    ASSERT_EQ(mkdir(proc.file("100").c_str(), 0755), 0);
    writeFile(proc.file("100/comm"), "zuv\n");
    // The arguments in cmdline are separated by null bytes, so the length is given explicitly: 16
    // for the path, 1 null, 4 for /svc and 1 null make 22. Without it the string would end at the
    // first null and lose /svc.
    writeFile(proc.file("100/cmdline"), std::string("/opt/zuv/bin/zuv\0/svc\0", 22));
    // Root's run of this install's program.
    writeFile(proc.file("100/status"), "Uid:\t0\t0\t0\t0\n");
    ASSERT_EQ(symlink("/opt/zuv/bin/zuv", proc.file("100/exe").c_str()), 0);
    mkdir("/opt/zuv/bin", 0755);
    // Creates the link's target only when it is missing, so an existing program file is not
    // emptied.
    if (access("/opt/zuv/bin/zuv", F_OK) != 0)
        writeFile("/opt/zuv/bin/zuv", "");
    // From here to the unmount no assertion may leave the test, or later tests would run with this
    // table over /proc. That is why the result is kept in a variable and checked only afterwards.
    ASSERT_EQ(mount(proc.path().c_str(), "/proc", nullptr, MS_BIND, nullptr), 0);
    const int result = run({"-status"});
    ASSERT_EQ(umount2("/proc", MNT_DETACH), 0);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(console, "ZUV initialization is in progress, please retry the command later.\n");
    // The refusal comes before the recovery and the preparation; only the session is closed.
    EXPECT_EQ(callsAfterCredentials(), QStringList{"deleteSession"});
}

// ---- options, refusals, flags ----

TEST_F(Dispatch, SilentOptionIsDroppedInItsOwnSpellingOnly)
{
    state.results[2] = 0;
    EXPECT_EQ(run({"-status", "--silent"}), 0);
    EXPECT_TRUE(state.calls.contains("execute 2"));
    // Without this the "execute 2" of the first run would still be in the list and fail the check
    // below.
    state.calls.clear();
    LogLines log;
    EXPECT_EQ(run({"-status", "--SILENT"}), 1);
    EXPECT_FALSE(state.calls.contains("execute 2"));
    EXPECT_EQ(console, "Command or parameter(s) is invalid or out-of-range. Use zuv /help to get available "
                       "commands and syntax.\nUnknown parameter: --SILENT\n");
}

TEST_F(Dispatch, InstallerOptionReachesTheFactoryAndIsLoggedMasked)
{
    LogLines log;
    EXPECT_EQ(run({"-installer", "-set", "qmxusername=u", "qmxpassword=Secret7"}), 0);
    // -installer is taken off the front and turned into a factory flag; what remains is handled as
    // an ordinary -set, index 6.
    EXPECT_TRUE(state.calls.contains("create 6 installer"));
    EXPECT_TRUE(hasLine(log.lines(), "INFO Detected Installer parameter, truncating it to -set qmxusername=u "
                                     "qmxpassword=<********>"));
    // The credential records never reach the executor.
    ASSERT_FALSE(state.requests.isEmpty());
    for (const HSharedPtr &parameter : state.requests.last().parameters)
        EXPECT_FALSE(parameter->getString("parameter_name").startsWith("QMX"));
    // Looks through every collected line, not just the masked one, so the password must not turn
    // up in any other message either.
    for (const std::string &line : log.lines())
        EXPECT_EQ(line.find("Secret7"), std::string::npos) << line;
}

TEST_F(Dispatch, RefusedKeywordsAndTheirResult)
{
    for (const char *keyword : {"-Stop", "/START", "-register"}) {
        EXPECT_EQ(run({keyword}), 1) << keyword;
        EXPECT_EQ(console, "Command not allowed.\n") << keyword;
    }
    EXPECT_TRUE(state.requests.isEmpty());
    // The three runs add one deleteSession each and nothing else, so a refused keyword is turned
    // away even before the credentials step.
    EXPECT_EQ(state.calls, (QStringList{"deleteSession", "deleteSession", "deleteSession"}));
}

TEST_F(Dispatch, NoExecutorIsOneDirectAndTwentySevenPrepared)
{
    // With no results at all the factory yields no executor. The direct -version then returns 1
    // and the prepared -status 27.
    state.results.clear();
    LogLines log;
    EXPECT_EQ(run({"-version"}), 1);
    EXPECT_EQ(run({"-status"}), 27);
    EXPECT_TRUE(hasLine(log.lines(), "INFO Object creation failed for command command 2"));
}

TEST_F(Dispatch, UnsupportedIndexLeavesTheDispatcher)
{
    // Unlike the exceptions for the recovery executors 16 and 18, one for the command's own
    // executor passes through to the caller.
    state.throwing << 2;
    Arguments arguments({"-status"});
    EXPECT_THROW(g_application->executeOnDemandCommand(), std::runtime_error);
}

TEST_F(Dispatch, LogGatheringRequestedForDeployAndConfigure)
{
    state.results[4] = 5;
    run({"-deploy"});
    EXPECT_TRUE(g_gatherLogsOnExit);
    // Reset so that the configure run has to set the flag itself. The last run then starts with it
    // set, which shows that success clears it.
    g_gatherLogsOnExit = false;
    state.results[20] = 1;
    run({"-configure", "options=bios"});
    EXPECT_TRUE(g_gatherLogsOnExit) << "kept after a failed configure";
    state.results[20] = 0;
    run({"-configure", "options=bios"});
    EXPECT_FALSE(g_gatherLogsOnExit) << "cleared after a configure that succeeded";
}

// ---- settings restored after an installation ----

TEST_F(Dispatch, InstallersBackupIsImportedOnceAndRemoved)
{
    writeFile(installingBackup(), kValidBackup);
    EXPECT_EQ(run({"-status"}), 0);
    // Compares only the calls of the restore, which come before the command's own; the 0 above is
    // the result of -status, not of the import.
    EXPECT_EQ(callsAfterCredentials().mid(0, 3),
              (QStringList{"isProviderPagePresent", "create 7 silent", "execute 7"}));
    ASSERT_GE(state.requests.size(), 1);
    const HIntentList &parameters = state.requests.first().parameters;
    ASSERT_EQ(parameters.size(), 2);
    EXPECT_EQ(parameters.at(0)->getString("parameter_name"), "FILENAME");
    EXPECT_EQ(parameters.at(0)->getString("parameter_value"), QString::fromStdString(installingBackup()));
    EXPECT_EQ(parameters.at(1)->getString("parameter_name"), "importeverything");
    // importeverything is a bare switch: the record has a name but no value member.
    EXPECT_FALSE(parameters.at(1)->hasMember("parameter_value"));
    EXPECT_FALSE(exists(installingBackup()));
}

TEST_F(Dispatch, InstallersBackupOfARegisteredProgramIsRemovedUnused)
{
    writeFile(installingBackup(), kValidBackup);
    state.providerPagePresent = true;
    // The direct calls of this helper in these tests all return 1, whether the backup was unused,
    // unreadable or absent. The outcome shows in the recorded calls and in whether the file is
    // still there.
    EXPECT_EQ(CDWOTOOLSApplication::restoreSettingsAfterInstall(false, &state, false), 1);
    EXPECT_FALSE(state.calls.contains("create 7 silent"));
    EXPECT_FALSE(exists(installingBackup()));
}

TEST_F(Dispatch, InstallersBackupThatDoesNotReadIsKeptAndNothingApplied)
{
    writeFile(installingBackup(), kBrokenBackup);
    LogLines log;
    EXPECT_EQ(CDWOTOOLSApplication::restoreSettingsAfterInstall(false, &state, false), 1);
    EXPECT_TRUE(state.requests.isEmpty()) << "no import executor runs on it";
    EXPECT_TRUE(exists(installingBackup()));
    EXPECT_TRUE(hasLine(log.lines(), "INFO Parameter name NOSUCHKEY is invalid"));
    EXPECT_TRUE(anyLineHas(log.lines(), "cannot be read; it is kept and nothing of it is applied"));
}

TEST_F(Dispatch, InstallersBackupWithoutAnImportExecutorIsKept)
{
    writeFile(installingBackup(), kValidBackup);
    // No executor could be created, so no import was tried and the backup stays for later. Once an
    // import has run the file is removed even if it failed, as the next test shows.
    state.results.remove(7);
    state.throwing << 7;
    LogLines log;
    EXPECT_EQ(CDWOTOOLSApplication::restoreSettingsAfterInstall(false, &state, false), 1);
    EXPECT_TRUE(exists(installingBackup()));
    EXPECT_TRUE(hasLine(log.lines(), "INFO Unable to create import command executor object"));
}

TEST_F(Dispatch, InstallersBackupWhoseImportFailedIsUsedUp)
{
    writeFile(installingBackup(), kValidBackup);
    state.results[7] = 1;
    EXPECT_EQ(CDWOTOOLSApplication::restoreSettingsAfterInstall(false, &state, false), 1);
    EXPECT_FALSE(exists(installingBackup()));
}

TEST_F(Dispatch, NoInstallersBackupNothingToDo)
{
    EXPECT_EQ(CDWOTOOLSApplication::restoreSettingsAfterInstall(false, &state, false), 1);
    // Without a file not even the provider page is looked up.
    EXPECT_TRUE(state.calls.isEmpty());
}

// ---- the two other helpers ----

TEST_F(Dispatch, ImportFromBackupPassesOnlyTheFileAndLogsTheOutcome)
{
    zuvtest::TempDir dir;
    writeFile(dir.file("backup.dat"), kValidBackup);
    const QString file = QString::fromStdString(dir.file("backup.dat"));
    LogLines log;
    EXPECT_EQ(CDWOTOOLSApplication::importSettingsFromBackup(true, &state, true, file, false), 0);
    ASSERT_EQ(state.requests.size(), 1);
    // Refers into state.requests, so it must not be used after the second import below, which can
    // add to that list and move its elements.
    const CExecutorRequest &request = state.requests.first();
    EXPECT_EQ(request.index, 7);
    EXPECT_TRUE(request.serviceMode);
    EXPECT_TRUE(request.veltraxFlag);
    EXPECT_TRUE(request.silent);
    EXPECT_FALSE(request.queuedUpdateMode);
    // Only the file is passed here, without the importeverything switch that the restore after an
    // installation adds.
    ASSERT_EQ(request.parameters.size(), 1);
    EXPECT_EQ(request.parameters.first()->getString("parameter_value"), file);
    EXPECT_TRUE(hasLine(log.lines(), "INFO Imported settings from backup successfully"));
    state.results[7] = 3;
    log.clear();
    EXPECT_EQ(CDWOTOOLSApplication::importSettingsFromBackup(false, &state, false, file, false), 3);
    EXPECT_TRUE(hasLine(log.lines(), "INFO Unable to import settings from backup"));
}

TEST_F(Dispatch, QueuedUpdateCommandCarriesTheReturnCode)
{
    state.results[25] = 4;
    LogLines log;
    EXPECT_EQ(CDWOTOOLSApplication::runQueuedUpdate(true, &state, false, QStringLiteral("1")), 4);
    ASSERT_EQ(state.requests.size(), 1);
    EXPECT_TRUE(state.requests.first().queuedUpdateMode);
    EXPECT_FALSE(state.requests.first().serviceMode);
    EXPECT_FALSE(state.requests.first().silent);
    // value(0) gives a null pointer for an empty list instead of failing, so the assertion below
    // reports a missing parameter cleanly.
    const HSharedPtr parameter = state.requests.first().parameters.value(0);
    ASSERT_TRUE(parameter);
    EXPECT_EQ(parameter->getString("parameter_name"), "zuvreturncode");
    EXPECT_EQ(parameter->getString("parameter_value"), "1");
    EXPECT_TRUE(hasLine(log.lines(), "INFO qmxqueuedupdate object creation successful"));
    // With its entry gone the factory returns no executor, which becomes result 1 and a log line.
    state.results.remove(25);
    log.clear();
    EXPECT_EQ(CDWOTOOLSApplication::runQueuedUpdate(false, &state, false, QString()), 1);
    EXPECT_TRUE(hasLine(log.lines(), "INFO qmxqueuedupdate command executor object creation failed"));
}

// A factory that throws while it builds the queued-update executor (an index
// outside its table): a failed creation, and the process goes on.
TEST_F(Dispatch, QueuedUpdateRefusedByTheFactoryIsAFailedCreation)
{
    state.throwing = {25};
    LogLines log;
    EXPECT_EQ(CDWOTOOLSApplication::runQueuedUpdate(true, &state, false, QStringLiteral("1")), 1);
    EXPECT_TRUE(hasLine(log.lines(), "INFO qmxqueuedupdate command executor object creation failed"));
}

} // namespace

int main(int argc, char **argv)
{
    if (!zuvtest::initTestProgram(&argc, argv))
        return 1;
    // Owns the application until main returns, so it outlives every test that uses the borrowed
    // pointer.
    const std::unique_ptr<CDWOTOOLSApplication> application = zuvtest::makeTestApplication();
    g_application = application.get();
    // The installer's backup lives beside the program's directory: a directory
    // of this process's own, as parallel cases run at once.
    const std::string error = zuvtest::privateDirectoriesBesideProgram({"config"});
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The recovery marker is written here; SetUp deletes the file but does not create its
    // directory.
    runShell("mkdir -p /usr/local/zuv");
    return RUN_ALL_TESTS();
}
