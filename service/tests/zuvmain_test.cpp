// labels: e2e
// cost: 20 ZuvTarvelReads.*WithoutThePage
// The zuv executable in the sandbox: the platform refusal, the guards of both
// roles (installer lock, another service, another command), the crypto
// library missing, the upgrade wait, the storage migration's failure, the
// commands that run and the exit status of each, with what reaches the log.
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <cstdlib>
#include <string>

namespace {

using zuvtest::runShell;

const char kNotSupported[] = "ZUV is not supported on pre-Vyr10(Vyr9/Vyr8) systems.\n";
const char kInstalling[] = "ZUV installation is in progress, please retry the command later.\n";
const char kAnotherService[] = "Another Instance of ZUV service is running already.\n";
const char kAnotherCommand[] = "Another Instance of ZUV ondemand instance is running already / update through "
                               "ZUV is happening in background. Please retry the command later\n";
const char kInvalid[] = "Command or parameter(s) is invalid or out-of-range. Use zuv /help to get available "
                        "commands and syntax.\n";

// Holds a lock of the program the way another instance does (an fcntl write
// lock) until the command under test has ended; "ready" once it is held.
std::string holdLock(const std::string &file, int seconds = 60)
{
    return "python3 -c 'import fcntl,sys,time; f=open(\"/opt/zuv/" + file +
           "\",\"a\"); fcntl.lockf(f, fcntl.LOCK_EX|fcntl.LOCK_NB); print(\"ready\", flush=True); "
           "time.sleep(" + std::to_string(seconds) + ")' > /var/vqz/holder & holder=$!; "
           "for i in $(seq 100); do grep -q ready /var/vqz/holder 2>/dev/null && break; sleep 0.05; done; ";
}

struct RunCase
{
    const char *name;
    std::string setup;     // shell text run inside the sandbox first
    const char *arguments; // shell words after /opt/zuv/bin/zuv
    int exitStatus;
    std::string console;   // standard output and error, exactly
    const char *logFile;   // in /opt/zuv/tmp; empty: no log directory entry at all
    const char *logged;    // a text the log must hold ("" for none)
    const char *sandboxOptions = "";
};

std::string runInSandbox(const RunCase &c, int *status, std::string *log)
{
    const std::string logPath = std::string("/opt/zuv/tmp/") + (*c.logFile ? c.logFile : "*");
    const std::string inner = c.setup + " /opt/zuv/bin/zuv " + c.arguments +
                              " > /var/vqz/out 2>&1; echo $? > /var/vqz/rc; "
                              "test -n \"$holder\" && kill $holder 2>/dev/null; "
                              "cat /var/vqz/rc; cat /var/vqz/out; echo '==log'; cat " + logPath + " 2>/dev/null; true";
    // Through the environment: the text keeps its quotes without escaping.
    setenv("ZUV_E2E_SCRIPT", inner.c_str(), 1);
    std::string out;
    const int rc = runShell(zuvtest::shellQuoted(zuvtest::sourceDir() + "/sim/zuv-sandbox") + " --no-sim " + c.sandboxOptions + " --build " +
                                zuvtest::shellQuoted(zuvtest::binaryDir()) + " -- sh -c \"$ZUV_E2E_SCRIPT\" 2>&1",
                            &out);
    EXPECT_EQ(rc, 0) << out;
    const size_t firstLine = out.find('\n');
    const size_t logMark = out.find("==log\n");
    if (firstLine == std::string::npos || logMark == std::string::npos) {
        ADD_FAILURE() << out;
        return std::string();
    }
    *status = std::stoi(out.substr(0, firstLine));
    *log = out.substr(logMark + 6);
    return out.substr(firstLine + 1, logMark - firstLine - 1);
}

void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

class ZuvRun : public testing::TestWithParam<RunCase>
{
};

TEST_P(ZuvRun, ConsoleExitStatusAndLog)
{
    const RunCase &c = GetParam();
    int status = -1;
    std::string log;
    const std::string console = runInSandbox(c, &status, &log);
    EXPECT_EQ(console, c.console);
    EXPECT_EQ(status, c.exitStatus);
    if (!*c.logFile) {
        EXPECT_EQ(log, "") << "a log was written";
    }
    if (*c.logged) {
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    // A password given on the command line reaches no log line.
    EXPECT_EQ(log.find("Secret"), std::string::npos) << log;
}

const std::string kVersion = "ZUV version 2.7.2.\n";

// DEPLOYFINISH is not prepared: the refusal comes at once.
// Without the simulator the store adapter says once why the store cannot be reached.
const std::string kPrepared =
    "ZUV service is not running. Execute '/etc/init.d/zuv restart' and retry the command.\n"
    "The configuration changes for the command will be saved once the details are provided\n";

// SET runs on the documents: the stored mode is the one asked for.
const std::string kSetWithoutStore =
    std::string("ZUV service is not running. Execute '/etc/init.d/zuv restart' and retry the command.\n"
                "The configuration changes for the command will be saved once the details are provided\n") +
    "Mode already set to ondemand\n";

const std::string kSetFailed =
    std::string("ZUV service is not running. Execute '/etc/init.d/zuv restart' and retry the command.\n"
                "The configuration changes for the command will be saved once the details are provided\n") +
    "Failed to set StagingDirectory: Target directory is not empty\n\n";

// A service whose pid file cannot be written ends before its loop. Its state
// goes to the store first, which is not there: the once-per-process advice.
const char kServiceEndsAtOnce[] = "mkdir /var/run/vmware/daemon-zuv-zuv.pid;";
const char kServiceWithoutStore[] =
    "Communication to Qmx failed. If Qmx is configured in any of the higher security modes, then use zuv -set "
    "qmxusername=<username> qmxpassword=<password> to set the Qmx credentials. If Qmx is in CAC mode, then use zuv "
    "-addcertificate <path_to_certificate_file> to set the certificate details\n"
    "The configuration changes for the command will be saved once the details are provided\n";

const RunCase kRuns[] = {
    // The platform probe comes before everything, the logger included.
    {"UnsupportedProcessor", "echo unsupported > $ZUV_SCENARIO_DIR/qmx-pci;", "-version", 1, kNotSupported, "", ""},
    {"NoProcessor", "echo absent > $ZUV_SCENARIO_DIR/qmx-pci;", "", 1, kNotSupported, "", ""},
    {"Version", "", "-version", 0, kVersion, "zuv_1.log", "Arguments=-version"},
    {"VersionShortAnyCase", "", "/VERSION SHORT", 0, "2.7.2.\n", "zuv_1.log", "Executing command 15"},
    {"HelpFileMissing", "rm /opt/zuv/data/OnDemandHelp.txt;", "-?", 1,
     "Failed to read the ../data/OnDemandHelp.txt content\n", "zuv_1.log",
     "Failed to read the ../data/OnDemandHelp.txt content"},
    // A refusal's second line names what was wrong.
    {"UnknownKeyword", "", "-bogus", 1, kInvalid + std::string("Unknown command: -bogus\n"), "zuv_1.log",
     "Arguments=-bogus"},
    {"MistypedKeyword", "", "-stauts", 1, kInvalid + std::string("Unknown command: -stauts\n"), "zuv_1.log", ""},
    {"UnknownSetParameter", "", "-set mdoe=autodeploy", 1, kInvalid + std::string("Unknown parameter: mdoe\n"),
     "zuv_1.log", ""},
    {"UnknownDeployParameter", "", "-deploy nosuch", 1, kInvalid + std::string("Unknown parameter: nosuch\n"),
     "zuv_1.log", ""},
    {"ImportFileMissing", "", "-importconfig /var/vqz/none.dat", 1,
     kInvalid + std::string("The file /var/vqz/none.dat does not exist\n"), "zuv_1.log", ""},
    // The value is cut at its blank: the blank is named, not the rule its first part breaks.
    {"SetValueWithABlank", "", "-set 'baselineuri=http://h/base line.iso'", 1,
     kInvalid + std::string("Values cannot contain blanks: baselineuri=http://h/base line.iso\n"), "zuv_1.log", ""},
    {"SetPasswordWithABlankIsMasked", "", "-set 'qmxpassword=Secret3 x' mode=ondemand", 1,
     kInvalid + std::string("Values cannot contain blanks: qmxpassword=<********> <********>\n"), "zuv_1.log", ""},
    // A SET that could not set a value ends non-zero.
    {"SetThatFailsEndsNonZero", "mkdir -p /var/vqz/full && touch /var/vqz/full/x;",
     "-set stagingdirectory=/var/vqz/full", 1, kSetFailed, "zuv_1.log", ""},
    {"RefusedKeyword", "", "-start", 1, "Command not allowed.\n", "zuv_1.log", "Command not allowed."},
    {"RefusedKeywordInAnyCase", "", "-Stop", 1, "Command not allowed.\n", "zuv_1.log", "Command not allowed."},
    // DEPLOYFINISH without the recovery marker: the provider registered
    // again (the store advice without one), nothing else, and 1.
    {"DeployFinishWithoutMarker", "", "-deployfinish", 1, kPrepared, "zuv_1.log",
     "Performing the initialization related to installation"},
    {"PasswordMaskedInArguments", "", "\"-set qmxpassword=Secret1 mode=ondemand\"", 0, kSetWithoutStore,
     "zuv_1.log", "Arguments=-set qmxpassword=<********> mode=ondemand"},
    {"PasswordOfASetNeverLogged", "", "-set qmxpassword=Secret2 mode=ondemand", 0, kSetWithoutStore, "zuv_1.log",
     "Executing command 6"},
    // Prepared first: without a store the task queue counts as empty and the
    // queued-update flag as off. The import from a Vrk baseline then refuses
    // outside a self-update, silently.
    {"PreparedFirst", "", "-importconfigfromvrk", 1, kPrepared, "zuv_1.log",
     "Mode of update is detected as 84."},
    // The installer's lock in /tmp.
    {"InstallerLockBlocksACommand", "touch /tmp/installer.lock;", "-version", 1, kInstalling, "zuv_1.log",
     "ZUV installation is in progress, please retry the command later"},
    {"InstallerLockLetsTheInstallerRun", "touch /tmp/installer.lock;", "-installer -version", 0, kVersion,
     "zuv_1.log", "Detected Installer parameter, truncating it to -version"},
    {"InstallerLockLetsTheMigrationRun", "touch /tmp/installer.lock;", "-migratedb", 1, "", "zuv_1.log",
     "Arguments=-migratedb"},
    {"InstallerLockOfAnotherUserIsNotTheInstallers", "touch /tmp/installer.lock; chown nobody /tmp/installer.lock;",
     "-version", 0, kVersion, "zuv_1.log", "Arguments=-version"},
    {"InstallerLockAsALinkIsNotTheInstallers", "touch /var/vqz/x; ln -s /var/vqz/x /tmp/installer.lock;",
     "-version", 0, kVersion, "zuv_1.log", "Arguments=-version"},
    {"InstallerLockDoesNotStopTheService", std::string("touch /tmp/installer.lock;") + kServiceEndsAtOnce, "", 1,
     kServiceWithoutStore, "zuvservice_1.log", "Arguments=/svc"},
    // Single instance.
    {"CommandWhileAnotherHoldsTheOnDemandLock", holdLock("ondemand.lock"), "-version", 1, kAnotherCommand,
     "zuv_1.log", "Another Instance of ZUV ondemand instance is running already"},
    {"CommandWhileTheServiceRuns", holdLock("service.lock"), "-version", 0, kVersion, "zuv_1.log", ""},
    {"SecondService", holdLock("service.lock"), "/svc", 1, kAnotherService, "zuvservice_1.log",
     "Another Instance of ZUV service is running already."},
    {"ServiceWithoutArguments", kServiceEndsAtOnce, "", 1, kServiceWithoutStore, "zuvservice_1.log", "Arguments=/svc"},
    {"ServiceInLongerTextAnyCase", kServiceEndsAtOnce, "x/SVCx", 1, kServiceWithoutStore, "zuvservice_1.log",
     "Arguments=x/SVCx"},
    // Storage.
    // "-migratedb" ends with 1 also after a migration that succeeded; the
    // "log" here is the vital document it wrote.
    {"MigrateDbCarriesThePreviousRecordAndEndsWith1",
     "mkdir -p /opt/zuv/2_7_1_5 /opt/zuv/2_7_2_; echo '{\"username\":\"old\"}' > /opt/zuv/2_7_1_5/CZUVQmxDetails.json;",
     "-migratedb", 1, "", "../vital/CZUVQmxDetails.json", "\"username\":\"old\""},
    // Every other start brings the current database forward first.
    {"StartCreatesTheDatabaseAndTheCredentialRecord", "", "-version", 0, kVersion, "../vital/CZUVQmxDetails.json",
     "\"zuvversionDB\":\"2.7.2.\""},
    // The upgrade wait ends at once when no command runs; no command runs.
    {"WaitForUpgradeWithNoCommand", "", "/waitforupgrade", 1, "", "zuv_1.log", ""},
    // The crypto library missing.
    {"CryptoLibraryMissing", "", "-version", 1, "Error While loading OpenSSL library\n", "zuv_1.log",
     "Error While loading OpenSSL library", "--hide-crypto"},
};

INSTANTIATE_TEST_SUITE_P(Table, ZuvRun, testing::ValuesIn(kRuns),
                         [](const testing::TestParamInfo<RunCase> &info) { return info.param.name; });

// A whole script in the sandbox, with the simulator unless noSim; its output.
std::string sandboxScript(const std::string &script, bool noSim, const std::string &options = "")
{
    setenv("ZUV_E2E_SCRIPT", script.c_str(), 1);
    std::string out;
    const int rc = runShell(zuvtest::shellQuoted(zuvtest::sourceDir() + "/sim/zuv-sandbox") + " " + (noSim ? "--no-sim " : "") + options +
                                " --build " +
                                zuvtest::shellQuoted(zuvtest::binaryDir()) + " -- sh -c \"$ZUV_E2E_SCRIPT\" 2>&1",
                            &out);
    EXPECT_EQ(rc, 0) << out;
    return out;
}

TEST(ZuvRecovery, MarkerWithoutConfigurationFilesIsRemovedAndVersionRunsNoRecovery)
{
    const std::string out = sandboxScript(
        "touch /usr/local/zuv/zuv_recovery.dat; /opt/zuv/bin/zuv -version >/dev/null; echo version=$?; "
        "grep -c recoverInitialisation /opt/zuv/tmp/zuv_1.log; /opt/zuv/bin/zuv -status >/dev/null; "
        "test -e /usr/local/zuv/zuv_recovery.dat && echo marker-kept || echo marker-removed; "
        "grep -c 'In CDWOTOOLSApplication::recoverInitialisation()' /opt/zuv/tmp/zuv_1.log; "
        "grep -c 'Recovery file successfully deleted after initialisation' /opt/zuv/tmp/zuv_1.log; "
        "grep -c 'Mode of update is detected' /opt/zuv/tmp/zuv_1.log; true",
        true);
    // VERSION: no recovery. STATUS: the recovery runs DEPLOYFINISH, which
    // with no configuration file to import removes the marker, and the
    // command goes on to its preparation.
    EXPECT_EQ(out, "version=0\n0\nmarker-removed\n1\n1\n1\n");
}

// Without a processor the import of a backup that reads whole runs and fails,
// and the backup is used up all the same; one that does not read stays. The
// import with a processor is the import-config run's.
TEST(ZuvRestore, InstallersBackupIsUsedUpByTheImportAndKeptWhenItDoesNotRead)
{
    const std::string out = sandboxScript(
        "cfg=/opt/zuv/config/backup_cfg_installing.dat; printf '[<MODE>]\\nautostage\\n' > $cfg; "
        "/opt/zuv/bin/zuv -status >/dev/null; test -e $cfg && echo kept || echo gone; "
        "printf '[<MODE>]\\nsometimes\\n' > $cfg; /opt/zuv/bin/zuv -status >/dev/null; test -e $cfg && echo kept; "
        "grep -c 'Unable to import settings from backup' /opt/zuv/tmp/zuv_1.log; "
        "grep -c 'Parameter value sometimes for parameter MODE is invalid' /opt/zuv/tmp/zuv_1.log",
        true);
    EXPECT_EQ(out, "gone\nkept\n2\n1\n");
}

// HELP, VERSION and CLEARQMXCREDS keep the processor's session; no run of this
// program sends a session DELETE while it keeps no session location.
TEST(ZuvSession, NoSessionDeleteReachesTheProcessor)
{
    const std::string sim = zuvtest::shellQuoted(zuvtest::binaryDir() + "/sim/qmxsim");
    const std::string out = sandboxScript(
        sim + " ctl redfish-log clear >/dev/null; /opt/zuv/bin/zuv -version >/dev/null; "
              "/opt/zuv/bin/zuv -status >/dev/null 2>&1; " +
            sim + " ctl redfish-log > /var/vqz/requests; echo requests=$(wc -l < /var/vqz/requests); "
                  "jq -r 'select(.method == \"DELETE\") | .path' /var/vqz/requests; "
                  "grep -c 'OS and Qmx details' /opt/zuv/tmp/zuv_1.log",
        false);
    EXPECT_EQ(out.substr(out.find('\n') + 1), "1\n") << out;
    EXPECT_EQ(out.find("DELETE"), std::string::npos) << out;
}

// The agent's root and Settings pages in the simulated store, from the
// shipped defaults, with the provider type and the queued-update flag given;
// the root page's ServiceVersion too when one is given, and further members
// (", \"Name\": value") after it.
std::string seedPages(const std::string &sim, const std::string &type, bool queuedUpdates,
                      const std::string &serviceVersion = "", const std::string &moreRootMembers = "")
{
    const std::string version =
        (serviceVersion.empty() ? "" : ", \"ServiceVersion\": \"" + serviceVersion + "\"") + moreRootMembers;
    return "jq -n --slurpfile r /opt/zuv/data/ZUV.json --slurpfile s /opt/zuv/data/ZUVSettings_Vyr10.json "
           "'{\"/redfish/v1/systems/1/dwozuv/\": ($r[0] + {\"@odata.type\": \"" + type + "\"" + version +
           "}), \"/redfish/v1/systems/1/dwozuv/Settings/\": ($s[0] + {\"EnableQmxQueuedUpdates\": " +
           (queuedUpdates ? "true" : "false") + "})}' > /var/vqz/seed.json; " + sim +
           " ctl redfish-seed /var/vqz/seed.json >/dev/null; ";
}

// The queued-update status the store gives refuses a stage: 83 with the flag
// on and an empty task queue, 84 with the flag off. The agent registers first,
// so that its other pages and Tarvel's are there and no read waits out its
// retries.
TEST(ZuvQueuedUpdate, StageRefusedWithTheTextOfTheStatus)
{
    const std::string sim = zuvtest::shellQuoted(zuvtest::binaryDir() + "/sim/qmxsim");
    const std::string out = sandboxScript(
        "/opt/zuv/bin/zuv -status >/dev/null 2>&1; : > /opt/zuv/tmp/zuv_1.log; " +
            seedPages(sim, "#DwoZuv.2_7_2.DwoZuv", true) + "/opt/zuv/bin/zuv -stage > /var/vqz/83; echo 83=$?; " +
            seedPages(sim, "#DwoZuv.2_7_2.DwoZuv", false) + "/opt/zuv/bin/zuv -stage > /var/vqz/84; echo 84=$?; " +
            "grep -c 'No action needed, firmware deployment request and Qmx task queue both are empty.' /var/vqz/83; "
            "grep -c 'Firmware update request is not supported' /var/vqz/84; "
            "grep -c 'Firmware update request is not supported' /var/vqz/83; "
            "grep 'Mode of update is detected' /opt/zuv/tmp/zuv_1.log | sed 's/.*:: //'; true",
        false);
    EXPECT_EQ(out, "83=1\n84=1\n1\n1\n0\nMode of update is detected as 83.\nMode of update is detected as 84.\n");
}

// A store entry an older release left is migrated at the next command: its
// root page, changed behind the agent's back, is pulled into the document
// first; then the entry is removed, the current release registered, and the
// settings backup the old ServiceVersion calls for handed to the import (the
// fixtures of sim/fixtures/provider-migration).
TEST(ZuvProviderMigration, ImportsTheBackupTheOldReleaseLeft)
{
    const std::string sim = zuvtest::shellQuoted(zuvtest::binaryDir() + "/sim/qmxsim");
    const std::string fixtures = zuvtest::shellQuoted(zuvtest::sourceDir() + "/sim/fixtures/provider-migration");
    const std::string out = sandboxScript(
        "/opt/zuv/bin/zuv -status >/dev/null 2>&1; "
        "cp " + fixtures + "/vital-backup_cfg.dat /opt/zuv/vital/backup_cfg.dat; "
        "cp " + fixtures + "/log-backup_cfg.dat /opt/zuv/tmp/backup_cfg.dat; " +
            seedPages(sim, "#DwoZuv.2_4_9.DwoZuv", false, "2.4.9") + " : > /opt/zuv/tmp/zuv_1.log; " +
            "before=$(" + sim + " ctl redfish-log | wc -l); /opt/zuv/bin/zuv -status >/dev/null 2>&1; "
            "grep -E 'Provider Migration|removed ZUV|Provider version|Importing settings from backup /' "
            "/opt/zuv/tmp/zuv_1.log | sed 's/.*:: //'; " +
            sim + " ctl redfish-log | tail -n +$((before + 1)) | jq -r 'select(.method == \"POST\") | .path'; "
            "test -e /opt/zuv/tmp/backup_cfg.dat && echo backup-kept; true",
        false);
    EXPECT_EQ(out, "Provider Migration: Removing ZUV external provider\n"
                   "Successfully removed ZUV external Provider\n"
                   "Provider version is lower than 250\n"
                   "Importing settings from backup /opt/zuv/tmp/backup_cfg.dat (2 settings)\n"
                   "/redfish/v1/Providers/\n"
                   "backup-kept\n");
}

// A self-update's settings live only in the old entry until a backup of them
// is written: the backup comes first, owner-only and with the operation
// state, and only then does the entry go.
TEST(ZuvProviderMigration, SelfUpdateWritesItsBackupBeforeTheEntryGoes)
{
    const std::string sim = zuvtest::shellQuoted(zuvtest::binaryDir() + "/sim/qmxsim");
    const std::string out = sandboxScript(
        "/opt/zuv/bin/zuv -status >/dev/null 2>&1; rm -f /opt/zuv/tmp/backup_cfg_selfupdate.dat; " +
            seedPages(sim, "#DwoZuv.2_6_0.DwoZuv", false, "2.6.0", ", \"IsSelfUpdate\": true") +
            " : > /opt/zuv/tmp/zuv_1.log; before=$(" + sim + " ctl redfish-log | wc -l); "
            "/opt/zuv/bin/zuv -status >/dev/null 2>&1; "
            "grep -aE 'Keeping the ZUV external provider|Provider Migration' /opt/zuv/tmp/zuv_1.log | "
            "sed 's/.*:: //' | tr -s ' '; " +
            sim + " ctl redfish-log | tail -n +$((before + 1)) | jq -r 'select(.method == \"DELETE\") | .path'; "
            "stat -c %a /opt/zuv/tmp/backup_cfg_selfupdate.dat; head -2 /opt/zuv/tmp/backup_cfg_selfupdate.dat; "
            "grep -c '^\\[<' /opt/zuv/tmp/backup_cfg_selfupdate.dat; "
            "echo imported=$(grep -c 'Imported settings from backup successfully' /opt/zuv/tmp/zuv_1.log); "
            "echo selfupdate=$(jq .IsSelfUpdate /opt/zuv/vital/CZUVData.json); "
            "echo store-selfupdate=$(" + sim + " ctl redfish-page /redfish/v1/systems/1/dwozuv/ | jq .body.IsSelfUpdate); true",
        false);
    EXPECT_EQ(out.find("Keeping the ZUV external provider of the previous version"), std::string::npos) << out;
    // The backup is imported into the new entry, and the self-update is over.
    EXPECT_NE(out.find("imported=1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nselfupdate=false\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nstore-selfupdate=false\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Provider Migration: Removing ZUV external provider"), std::string::npos) << out;
    EXPECT_NE(out.find("/redfish/v1/Providers/"), std::string::npos) << "the old entry deleted: " << out;
    EXPECT_NE(out.find("\n600\n[<ISSELFUPDATE>]\ntrue\n"), std::string::npos) << out;
}

// EXPORTCONFIG: the file given, with the summary and its message, and the
// dated name beside the program when no path is given.
TEST(ZuvExportConfig, WritesTheFileGivenOrTheDatedNameBesideTheProgram)
{
    const std::string out = sandboxScript(
        "/opt/zuv/bin/zuv -exportconfig /opt/zuv/out/s.dat > /var/vqz/console; echo rc=$?; "
        "head -1 /var/vqz/console; tail -1 /var/vqz/console; grep -c '\\.\\.:  ' /var/vqz/console; "
        "head -1 /opt/zuv/out/s.dat; "
        "cd /var/vqz && /opt/zuv/bin/zuv -exportconfig > /dev/null; echo rc=$?; "
        "ls /opt/zuv/bin | grep -cE '^VanticUpdateToolsConfiguration_[0-9]{2}-[0-9]{2}-[0-9]{4}_[0-9]{2}-[0-9]{2}-[0-9]{2}\\.dat$'; "
        "true",
        false);
    EXPECT_EQ(out, "rc=0\nExporting configuration setting to /opt/zuv/out/s.dat\n"
                   "Exported to /opt/zuv/out/s.dat successfully\n14\n[<FORCE>]\nrc=0\n1\n");
}

// Reads of Tarvel's baseline page by a first command: the store-to-document
// pull of the dispatcher reads it forced, after the operation requestor's
// read through the cache, the process's first; the program's own provider
// registration is no change behind its back, so there is no further pull. A
// missing page costs three attempts a read.
struct TarvelReadCase
{
    const char *name;
    const char *arguments;
    bool tarvelPage; // Tarvel puts its page once the agent has registered
    const char *gets; // statuses of the page's GETs, one a line
};

void PrintTo(const TarvelReadCase &c, std::ostream *os) { *os << c.name; }

class ZuvTarvelReads : public testing::TestWithParam<TarvelReadCase>
{
};

TEST_P(ZuvTarvelReads, FirstCommandReadsTheBaselinePageTwice)
{
    const TarvelReadCase &c = GetParam();
    const std::string sim = zuvtest::shellQuoted(zuvtest::binaryDir() + "/sim/qmxsim");
    const std::string out = sandboxScript(
        "/opt/zuv/bin/zuv " + std::string(c.arguments) + " </dev/null >/dev/null 2>&1; " + sim +
            " ctl redfish-log | jq -r 'select(.method == \"GET\" and (.path | test(\"dwoserversettings/"
            "firmwaredriverbaselinesettings\"; \"i\"))) | .status'; "
            "echo pulls=$(grep -ac 'Inside syncFromVSQ$' /opt/zuv/tmp/zuv_1.log); true",
        false, c.tarvelPage ? "" : "--no-tarvel-page");
    EXPECT_EQ(out, std::string(c.gets) + "pulls=1\n");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ZuvTarvelReads,
    testing::Values(TarvelReadCase{"StageWithoutThePage", "-stage", false, "404\n404\n404\n404\n404\n404\n"},
                    TarvelReadCase{"StatusWithoutThePage", "-status", false, "404\n404\n404\n404\n404\n404\n"},
                    TarvelReadCase{"StageWithThePage", "-stage", true, "200\n200\n"}),
    [](const testing::TestParamInfo<TarvelReadCase> &info) { return info.param.name; });

// The page the agent registered and wrote itself answers with the type it was
// registered with: the next command takes it for the current provider and
// migrates nothing.
TEST(ZuvProviderType, OwnRegistrationIsTheCurrentProvider)
{
    const std::string out = sandboxScript(
        "/opt/zuv/bin/zuv -status >/dev/null 2>&1; : > /opt/zuv/tmp/zuv_1.log; "
        "/opt/zuv/bin/zuv -status >/dev/null 2>&1; "
        "grep -aE 'provider type|Provider Migration' /opt/zuv/tmp/zuv_1.log | sed 's/.*:: //'; true",
        false);
    EXPECT_EQ(out, "The provider type from VSQ is #ZUV.v2_7_2.ZUV and the dwozuvversion is 2_7_2\n");
}

// Credentials of a SET are tested against the processor and stored before
// the command goes on; the password reaches neither the log nor the record in clear.
TEST(ZuvCredentials, SetStoresTheCredentialsBeforeTheCommand)
{
    const std::string out = sandboxScript(
        "/opt/zuv/bin/zuv -set qmxusername=admin qmxpassword=Secret5 mode=ondemand | head -1; "
        "jq -r .username /opt/zuv/vital/CZUVQmxDetails.json; "
        "cat /opt/zuv/tmp/zuv_1.log /opt/zuv/vital/CZUVQmxDetails.json | grep -c Secret5; true",
        false);
    EXPECT_EQ(out, "Successfully saved Qmx credentials. Use the command zuv -clearqmxcreds to clear stored Qmx "
                   "credentials.\nadmin\n0\n");
}

TEST(ZuvHelp, PrintsTheHelpFileAsItIsAndNeverLogsIt)
{
    const std::string help = zuvtest::readFile(zuvtest::sourceDir() + "/data/OnDemandHelp.txt");
    ASSERT_NE(help.find("  -version [short]"), std::string::npos);
    RunCase c{"", "", "-help", 0, "", "zuv_1.log", ""};
    int status = -1;
    std::string log;
    EXPECT_EQ(runInSandbox(c, &status, &log), help + "\n");
    EXPECT_EQ(status, 0);
    EXPECT_NE(log.find("Executing command 1"), std::string::npos);
    EXPECT_EQ(log.find("-version [short]"), std::string::npos);
}

TEST(ZuvWaitForUpgrade, ReturnsOnceTheRunningCommandHasEnded)
{
    // A command holds the on-demand lock for 2 s; the wait looks every 10 s.
    RunCase c{"", "", "", 0, "", "zuv_1.log", ""};
    c.setup = holdLock("ondemand.lock", 2);
    c.arguments = "/waitforupgrade";
    const auto start = std::chrono::steady_clock::now();
    int status = -1;
    std::string log;
    const std::string console = runInSandbox(c, &status, &log);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(status, 1);
    EXPECT_GE(seconds.count(), 9);
    EXPECT_LT(seconds.count(), 60);
    EXPECT_EQ(log.find("Arguments="), std::string::npos) << "the wait runs no command";
}

} // namespace
