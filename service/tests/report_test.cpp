// labels: unit
// The status report against documents held in memory: whole reports compared
// byte for byte with golden files (trailing blanks included), to the console
// and to the deploy-results file; the field line, the advice table with the
// service running or not in a process table of the test's own, the registry texts and the
// choice of inventory.
#include "report.h"

#include "global.h"
#include "messageidkey.h"
#include "support/capture.h"
#include "support/fakereportmetadata.h"
#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <QDir>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mount.h>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::anyLineHas;
using zuvtest::FakeReportMetadata;
using zuvtest::hasLine;
using zuvtest::LogLines;
using zuvtest::OutputCapture;
using zuvtest::readFile;
using zuvtest::TempDir;
using zuvtest::writeFile;

QString q(const std::string &text) { return QString::fromStdString(text); }
std::string s(const QString &text) { return text.toStdString(); }

// Fixed, so the reports name the same directory on every run.
const std::string kStaging = "/opt/zuv/staging";

const char *kProductRegistry = R"({"@odata.type": "#MessageRegistry.v1_0_0.MessageRegistry",
 "Messages": {
  "QmxQueuedUpdateRebootRequired": {"Message": "The queued update waits for a reboot.",
                                    "Resolution": "Reboot the server to finish the queued update."},
  "QmxQueuedUpdatePending": {"Message": "A queued update is pending.", "Resolution": "None"},
  "DWODRAVDeploymentFailed": {"Message": "Deployment failed.", "Resolution": "Review %1 and deploy again."},
  "ComponentFailedToDeploy": {"Message": "Component %1 failed to deploy. ",
                              "Resolution": "Deploy %1 again or remove it from the baseline."},
  "OnlyMessage": {"Message": "Only the message.", "Resolution": "NONE"},
  "StagingComponents": {"Message": "Copying %1 of %2 files. ", "Resolution": "None"}
 }})";

const char *kDravRegistry = R"({"Messages": {
  "ComponentDeploymentInProgress": {"Message": "Deploying %1 of %2: %3.", "Resolution": "None"},
  "MissingDependency": {"Message": "%1 needs %2. ", "Resolution": "Install %2 before %1."},
  "Success": {"Message": "Done.", "Resolution": "None"}
 }})";

// In place of /proc while a probe runs: the instance count then sees the
// service exactly when the test says so, whatever else runs on the host.
class ProcessTable
{
public:
    explicit ProcessTable(bool service, bool updateManager = false)
    {
        std::filesystem::create_directories(m_dir.file("self"));  // not a process
        // The service counts by this install's program, run by root.
        std::filesystem::create_directories("/opt/zuv/bin");
        if (!std::filesystem::exists("/opt/zuv/bin/zuv"))
            writeFile("/opt/zuv/bin/zuv", "");
        if (service)
            add("100", "zuv", {"/opt/zuv/bin/zuv", "/svc"});
        add("101", "zuv", {"zuv", "-status"});
        // An update manager that outlived its agent; the kernel cuts its name.
        if (updateManager)
            add("102", "drav_service_x6", {kStaging + "/x64/drav_service_x64"});
    }
    template <typename Probe> void probe(Probe body)
    {
        ASSERT_EQ(mount(m_dir.path().c_str(), "/proc", nullptr, MS_BIND, nullptr), 0);
        body();
        ASSERT_EQ(umount2("/proc", MNT_DETACH), 0);
    }

private:
    void add(const std::string &pid, const std::string &comm, const std::vector<std::string> &argv)
    {
        std::filesystem::create_directories(m_dir.file(pid));
        writeFile(m_dir.file(pid + "/comm"), comm + "\n");
        std::string cmdline;
        for (const std::string &argument : argv)
            cmdline += argument + '\0';
        writeFile(m_dir.file(pid + "/cmdline"), cmdline);
        writeFile(m_dir.file(pid + "/status"), "Uid:\t0\t0\t0\t0\n");
        std::filesystem::create_symlink("/opt/zuv/bin/zuv", m_dir.file(pid + "/exe"));
    }
    TempDir m_dir;
};

class ReportTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_install.file("bin"));
        std::filesystem::create_directories(m_install.file("data"));
        writeFile(m_install.file("data/ZUVRegistryEN_Redfish.json"), kProductRegistry);
        std::filesystem::create_directories(kStaging);
        writeFile(kStaging + "/.zuv-staging", "");
        writeFile(kStaging + "/DRAVRegistryEN.json", kDravRegistry);
        m_savedDirectory = g_applicationDirectory;
        g_applicationDirectory.setPath(q(m_install.file("bin")));
        g_supportedQmxPresent = true;
        meta.setDocument("CZUVData", q(R"({"Mode": "onDemand", "OperationRequestor": "",
            "StagingDirectory": ")" + kStaging + R"(", "PollingIntervalInMinutes": 30, "Verify": ""})"));
        meta.setDocument("CZUVSettingsData", R"({"RequestStatus": "Idle"})");
    }
    void TearDown() override
    {
        g_applicationDirectory = m_savedDirectory;
        g_supportedQmxPresent = true;
        std::filesystem::remove_all(kStaging);
    }
    // The whole report as the console shows it.
    std::string consoleReport(bool veltrax)
    {
        OutputCapture out(1);
        {
            CReport report(&meta, QString(), false);
            report.generateReport(veltrax);
        }
        return out.finish();
    }
    std::string fileReport(bool veltrax, const std::string &path)
    {
        {
            CReport report(&meta, q(path), true);
            report.generateReport(veltrax);
        }
        return readFile(path);
    }
    // The settings record after loadSettings.
    HSharedPtr loadedSettings(bool veltrax)
    {
        CReport report(&meta, QString(), false);
        report.loadSettings(veltrax);
        return report.settings();
    }
    void settingsDocument(const std::string &json) { meta.setDocument("CZUVSettingsData", q(json)); }
    void rootDocument(const std::string &mode, const std::string &requestor, const std::string &more = "")
    {
        meta.setDocument("CZUVData", q(R"({"Mode": ")" + mode + R"(", "OperationRequestor": ")" + requestor +
                                       R"(", "StagingDirectory": ")" + kStaging + R"(",
                                       "PollingIntervalInMinutes": 30)" + more + "}"));
    }

    FakeReportMetadata meta;
    TempDir m_install;
    QDir m_savedDirectory;
};

std::string fieldLine(const std::string &label, const std::string &value)
{
    OutputCapture out(1);
    {
        FakeReportMetadata meta;
        CReport report(&meta, QString(), false);
        report.printField(q(label), q(value));
    }
    return out.finish();
}

// ---- the field line ----

struct FieldCase
{
    const char *name;
    std::string label;
    std::string value;
    std::string line;
};
void PrintTo(const FieldCase &c, std::ostream *os) { *os << c.name; }

class FieldLine : public testing::TestWithParam<FieldCase> {};

TEST_P(FieldLine, LabelDottedAndValueBlankedToFortyCharacters)
{
    EXPECT_EQ(fieldLine(GetParam().label, GetParam().value), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, FieldLine,
    testing::Values(
        FieldCase{"Short", "Mode of Operation", "onDemand",
                  "Mode of Operation.......................: onDemand                                \n"},
        FieldCase{"EmptyValue", "Task Status", "",
                  "Task Status.............................:                                         \n"},
        FieldCase{"LabelOfForty", std::string(40, 'L'), std::string(40, 'v'),
                  std::string(40, 'L') + ": " + std::string(40, 'v') + "\n"},
        FieldCase{"LongerTextsWrittenWhole", std::string(45, 'L'), std::string(50, 'v'),
                  std::string(45, 'L') + ": " + std::string(50, 'v') + "\n"},
        FieldCase{"BlankLabel", std::string(30, ' '), "libfoo",
                  std::string(30, ' ') + "..........: libfoo                                  \n"},
        FieldCase{"Utf8", "Baseline Version", "2026.12 \xc3\xa9t\xc3\xa9",
                  "Baseline Version........................: 2026.12 \xc3\xa9t\xc3\xa9" + std::string(29, ' ') +
                      "\n"}),
    [](const testing::TestParamInfo<FieldCase> &info) { return std::string(info.param.name); });

// ---- whole reports against golden files ----

struct GoldenCase
{
    const char *name;
    bool veltrax;
    std::function<void(FakeReportMetadata &)> setup;
    bool service = false; // the service runs, so a stage or deployment may be working
};

void PrintTo(const GoldenCase &c, std::ostream *os) { *os << c.name; }

std::string root(const std::string &mode, const std::string &requestor, const std::string &more = "")
{
    return R"({"Mode": ")" + mode + R"(", "OperationRequestor": ")" + requestor + R"(", "StagingDirectory": ")" +
           kStaging + R"(", "PollingIntervalInMinutes": 30)" + more + "}";
}

const char *kComponents = R"([
  {"ComponentFileName": "cp040001.zip", "ComponentName": "Network driver", "ComponentType": "driver",
   "DeploymentResult": "Success", "InstalledVersion": "1.2.0", "PreviousInstalledVersion": "1.1.0",
   "VersionInBaseline": "1.2.0", "RebootRequired": "Yes"},
  {"ComponentFileName": "cp040002.zip", "ComponentName": "System ROM", "ComponentType": "Firmware",
   "DeploymentResult": "Failed", "InstalledVersion": "2.10", "PreviousInstalledVersion": "2.10",
   "VersionInBaseline": "2.20", "RebootRequired": "No"},
  {"ComponentFileName": "cp040003.zip", "ComponentName": "Agent tools", "ComponentType": "SOFTWARE",
   "DeploymentResult": "Success", "InstalledVersion": "3.0", "VersionInBaseline": "",
   "RebootRequired": "No"},
  {"ComponentFileName": "cp040004.zip", "ComponentName": "Release notes", "ComponentType": "document"}
 ])";

const std::vector<GoldenCase> &goldenCases()
{
    static const std::vector<GoldenCase> cases = {
        {"idle-defaults", false,
         [](FakeReportMetadata &m) {
             m.setDocument("CZUVData", q(root("onDemand", "")));
             m.setDocument("CZUVSettingsData", R"({"RequestStatus": "Idle", "UriBaselineVersion": ""})");
         }},
        {"tarvel-staged", false,
         [](FakeReportMetadata &m) {
             m.setDocument("CZUVData", q(root("AUTOSTAGE", "dwotarvel")));
             m.setDocument("CKELBData", R"({"ApplianceUri": "https://admin:s3cret@tarvel.example.net/rest",
                                           "InstallType": "FirmwareAndSoftware"})");
             m.setDocument("CZUVSettingsData", q(std::string(R"({"RequestStatus": "Staged",
                 "UriBaseline": "http://user:pw@repo.example.net/vrk/2026.12.iso",
                 "UriBaselineVersion": "2026.12.0", "UpdateSubOperationAllowed": "Deploy,Reboot",
                 "InstallationOptions": {"Rewrite": false, "Downgrade": true},
                 "OptionalComponents": {"LYR": false, "SNMP": true, "WBEM": true},
                 "EnableQmxQueuedUpdates": false})")));
             m.setDocument("CSystemInventory", q(std::string(R"({"HasFailedDependencies": true,
                 "HasOmittedComponents": false, "RebootRequiredAfterDeploy": true, "ComponentCount": 4,
                 "SoftwareAndDriverComponentCount": 2, "FirmwareComponentCount": 0,
                 "ComponentInventory": )") + kComponents + R"(,
                 "FailedDependencyComponents": [
                   {"ComponentFileName": "cp040005.zip", "ComponentName": "Storage agent",
                    "VersionInBaseline": "5.1", "ReasonForFailedDependency": "libstor.so,libnet.so,"}]})"));
             m.securityState = "HighSecurity";
             m.certificateLogin = true;
         }},
        {"activated-full", false,
         [](FakeReportMetadata &m) {
             m.setDocument("CZUVData", q(root("autoDeployReboot", "Qmx Harnoq Pack")));
             m.setDocument("CZUVSettingsData", R"({"RequestStatus": "Activated",
                 "UriBaseline": "https://repo.example.net/vrk/2026.12.iso", "UriBaselineVersion": "2026.12.0",
                 "Schedule": {"DateTime": "2026-12-27T02:00:00Z", "ScheduleStatus": "Completed"},
                 "InstallationOptions": {"Rewrite": false, "Downgrade": false},
                 "OptionalComponents": {"LYR": false, "SNMP": false, "WBEM": false}})");
             m.setDocument("CSystemInventory", q(std::string(R"({"IsInstallerSuccess": true,
                 "NodeStatus": "Activated", "HasFailedDependencies": false, "HasOmittedComponents": true,
                 "RebootRequiredAfterDeploy": false, "ComponentCount": 4,
                 "SoftwareAndDriverComponentCount": 2, "FirmwareComponentCount": 1,
                 "ComponentInventory": )") + kComponents + "}"));
             m.qmxDateTime = "2026-12-27T02:30:00Z";
             m.strictMode = true;
         }},
        {"direct-deploy-pending-reboot", false,
         [](FakeReportMetadata &m) {
             m.setDocument("CZUVData", q(root("onDemand", "")));
             m.setDocument("CZUVSettingsData", R"({"RequestStatus": "InstalledPendingReboot",
                 "UriBaselineVersion": "2026.12.0", "DirectDeploy": true})");
             m.setDocument("CSystemInventory", R"({"IsInstallerSuccess": false, "NodeStatus": "InstallFailed",
                 "HasFailedDependencies": false, "RebootRequiredAfterDeploy": true, "ComponentCount": 2,
                 "SoftwareAndDriverComponentCount": 1, "FirmwareComponentCount": 1,
                 "ComponentInventory": [
                   {"ComponentFileName": "cp050002.zip", "ComponentType": "firmware", "InstalledVersion": "4.0"},
                   {"ComponentFileName": "cp050001.zip", "ComponentName": "NIC driver", "ComponentType": "driver",
                    "DeploymentResult": "Success", "VersionInBaseline": "7.1"}]})");
         }},
        {"tolvenra-queued", false,
         [](FakeReportMetadata &m) {
             m.setDocument("CZUVData", q(root("autoDeploy", "Qmx Harnoq Pack")));
             m.setDocument("CZUVSettingsData", R"({"RequestStatus": "Installing", "EnableQmxQueuedUpdates": true,
                 "UriBaselineVersion": "2026.12.0"})");
             m.setDocument("CSystemInventory", R"({"HasFailedDependencies": false, "ComponentCount": 0})");
             m.queuedUpdateStatus = 86;
         }},
        {"schedule-missed-queries-failed", false,
         [](FakeReportMetadata &m) {
             m.setDocument("CZUVData", q(root("autoDeploy", "Qmx Harnoq Pack")));
             m.setDocument("CZUVSettingsData", R"({"RequestStatus": "Scheduled",
                 "Schedule": {"DateTime": "2026-12-27T02:00:00Z", "ScheduleStatus": "waiting"},
                 "AdditionalMessageIDs": [{"MessageID": "zuv.2.7.2.RetryStageAtScheduleTime", "MessageArgs": []}]})");
             m.setDocument("CSystemInventory", R"({"HasFailedDependencies": false, "ComponentCount": 0})");
             m.qmxDateTime = "2026-12-27T02:16:00Z";
             m.securityStateResult = 1;
             m.certificateResult = 7;
         }},
        {"install-failed-advice", false,
         [](FakeReportMetadata &m) {
             m.setDocument("CZUVData", q(root("onDemand", "")));
             m.setDocument("CZUVSettingsData", R"({"RequestStatus": "InstallFailed",
                 "MessageID": "DWODRAVDeploymentFailed", "UriBaselineVersion": "2026.12.0",
                 "AdditionalMessageIDs": [
                   {"MessageID": "zuv.2.7.2.ComponentFailedToDeploy", "MessageArgs": ["cp040002.zip"]},
                   {"MessageID": "DRAV.1.0.MissingDependency", "MessageArgs": ["Storage agent", "libstor.so"]},
                   {"MessageID": "zuv.2.7.2.FailedDependencyComponent", "MessageArgs": []},
                   {"MessageID": "", "MessageArgs": []}]})");
             m.setDocument("CSystemInventory", R"({"IsInstallerSuccess": false, "NodeStatus": "InstallFailed",
                 "HasFailedDependencies": true, "HasOmittedComponents": false, "RebootRequiredAfterDeploy": false,
                 "ComponentCount": 0,
                 "FailedDependencyComponents": [{"ComponentFileName": "cp040005.zip"}]})");
         }},
        {"installing-operation-status", false,
         [](FakeReportMetadata &m) {
             m.setDocument("CZUVData", q(root("onDemand", "")));
             m.setDocument("CZUVSettingsData", R"({"RequestStatus": "Installing", "UriBaselineVersion": "2026.12.0",
                 "EnableQmxQueuedUpdates": false,
                 "AdditionalMessageIDs": [{"MessageID": "DRAV.1.0.ComponentDeploymentInProgress",
                   "MessageArgs": ["node1", "stage", "3", "7", "cp040001.zip"]}]})");
             m.setDocument("CSystemInventory", q(std::string(R"({"HasFailedDependencies": false,
                 "HasOmittedComponents": false, "RebootRequiredAfterDeploy": false, "ComponentCount": 4,
                 "SoftwareAndDriverComponentCount": 2, "FirmwareComponentCount": 1,
                 "ComponentInventory": )") + kComponents + "}"));
             m.certificateResult = 1;
         },
         true},
        {"veltrax-task-settings", true,
         [](FakeReportMetadata &m) {
             m.setDocument("CZUVData", q(root("onDemand", "DWOTarvel")));
             m.setDocument("CKELBData", R"({"ApplianceUri": "", "InstallType": "Firmware"})");
             m.setDocument("CZUVSettingsData", R"({"RequestStatus": "Staging", "OperationMode": "Offline",
                 "AdditionalMessageIDs": [{"MessageID": "zuv.2.7.2.StagingComponents", "MessageArgs": ["1", "2"]}]})");
             m.setDocument("tasksettings", R"({"TaskSettings": [
                 {"Properties": {"BaselineSettings": {"Type": "bios"}, "TaskResults": {"TaskState": "Pending"}}},
                 {"Properties": {"BaselineSettings": {"Type": "Storage"}}},
                 {"Properties": {"BaselineSettings": {"Type": "BIOS"}, "TaskResults": {"TaskState": "Completed"}}},
                 {"Properties": {"TaskResults": {"TaskState": "Lost"}}}]})");
         },
         true},
    };
    return cases;
}

class GoldenReport : public ReportTest, public testing::WithParamInterface<GoldenCase>
{
protected:
    std::string golden() const
    {
        return zuvtest::sourceDir() + "/service/tests/golden/status-" + GetParam().name + ".txt";
    }
};

TEST_P(GoldenReport, ConsoleAndDeployResultsFileMatchTheGoldenFile)
{
    GetParam().setup(meta);
    std::string console;
    ProcessTable processes(GetParam().service);
    processes.probe([&] { console = consoleReport(GetParam().veltrax); });
    if (std::getenv("ZUV_UPDATE_GOLDEN"))
        writeFile(golden(), console);
    EXPECT_EQ(console, readFile(golden()));
    // An earlier file's content is gone.
    TempDir logs;
    const std::string results = logs.file(CReport::kDeployResultsFileName);
    writeFile(results, std::string(20000, 'x'));
    EXPECT_EQ(fileReport(GetParam().veltrax, results), console);
}

INSTANTIATE_TEST_SUITE_P(States, GoldenReport, testing::ValuesIn(goldenCases()),
                         [](const testing::TestParamInfo<GoldenCase> &info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_F(ReportTest, FileThatCannotBeOpenedIsLoggedAndGetsNothing)
{
    LogLines log;
    const std::string path = m_install.file("missing/zuv_deploy_results.txt");
    {
        OutputCapture out(1);
        CReport report(&meta, q(path), true);
        report.generateReport(false);
        EXPECT_EQ(out.finish(), "");
    }
    EXPECT_TRUE(hasLine(log.lines(), "ERROR Failed to open " + path + " for writing"));
    EXPECT_FALSE(std::filesystem::exists(path));
}

// ---- settings values ----

TEST_F(ReportTest, CertificateLoginLinesOnlyWithTheSupportedProcessor)
{
    meta.certificateLogin = true;
    g_supportedQmxPresent = false;
    const std::string without = consoleReport(false);
    g_supportedQmxPresent = true;
    EXPECT_EQ(without.find("Qmx CAC"), std::string::npos);
    EXPECT_NE(without.find("Qmx Security Mode.......................: Production"), std::string::npos);
    EXPECT_NE(consoleReport(false).find("Qmx CAC Smartcard Authentication........: On "), std::string::npos);
}

TEST_F(ReportTest, TarvelRequestorWithoutApplianceUriWritesAnEmptyUrlLine)
{
    rootDocument("onDemand", "DWOTARVEL");
    meta.setDocument("CKELBData", R"({"InstallType": "Software"})");
    const std::string report = consoleReport(false);
    EXPECT_NE(report.find("System Update Manager...................: Fyx Tarvel"), std::string::npos);
    EXPECT_NE(report.find("Update Manager URL......................: " + std::string(40, ' ') + "\n"),
              std::string::npos);
    EXPECT_NE(report.find("Deploy Type.............................: Software "), std::string::npos);
}

TEST_F(ReportTest, RequestorNamedLikeTarvelWritesEmptyUrlAndDeployType)
{
    rootDocument("onDemand", "Fyx Tarvel");
    meta.setDocument("CKELBData", R"({"ApplianceUri": "https://tarvel", "InstallType": "Software"})");
    const std::string report = consoleReport(false);
    EXPECT_NE(report.find("Update Manager URL......................: " + std::string(40, ' ') + "\n"),
              std::string::npos);
    EXPECT_NE(report.find("Deploy Type.............................: " + std::string(40, ' ') + "\n"),
              std::string::npos);
}

TEST_F(ReportTest, StoreTextsShowTheirControlCharactersAsCodes)
{
    rootDocument("onDemand", "DWOTarvel");
    meta.setDocument("CKELBData", R"({"ApplianceUri": "https://t\u001b[2J/", "InstallType": "So\nft"})");
    settingsDocument(R"({"RequestStatus": "Idle", "UriBaseline": "https://depot/\u001b[2J\u0007\r.iso"})");
    const std::string report = consoleReport(false);
    EXPECT_EQ(report.find_first_of("\x1b\a\r"), std::string::npos);
    EXPECT_NE(report.find("Baseline URI............................: https://depot/\\x1B[2J\\x07\\x0D.iso "),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("Update Manager URL......................: https://t\\x1B[2J/ "), std::string::npos);
    EXPECT_NE(report.find("Deploy Type.............................: So\\x0Aft "), std::string::npos);
    // The same in a report written to a file.
    const std::string written = fileReport(false, m_install.file("results.txt"));
    EXPECT_EQ(written.find_first_of("\x1b\a\r"), std::string::npos);
    EXPECT_NE(written.find("Deploy Type.............................: So\\x0Aft "), std::string::npos);
}

TEST_F(ReportTest, AResultsFileIsTheOwnersAloneAnOlderOneToo)
{
    umask(022);
    const std::string path = m_install.file("results.txt");
    fileReport(false, path);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    EXPECT_NE(fileReport(false, path).find("Mode of Operation"), std::string::npos);
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ReportTest, ApplianceAndBaselineCredentialsNeverReachTheReport)
{
    rootDocument("onDemand", "DWOTarvel");
    meta.setDocument("CKELBData", R"({"ApplianceUri": "https://admin:p@ss@tarvel.example/x"})");
    settingsDocument(R"({"RequestStatus": "Idle", "UriBaseline": "http://u:topsecret@repo/x.iso"})");
    const std::string report = consoleReport(false);
    EXPECT_EQ(report.find("p@ss"), std::string::npos);
    EXPECT_EQ(report.find("topsecret"), std::string::npos);
    EXPECT_NE(report.find("https://<********>tarvel.example/x"), std::string::npos);
    EXPECT_NE(report.find("http://<********>repo/x.iso"), std::string::npos);
}

struct ScheduleCase
{
    const char *name;
    std::string scheduled;
    std::string qmxTime;
    std::string status;
};
void PrintTo(const ScheduleCase &c, std::ostream *os) { *os << c.name; }

class Schedule : public ReportTest, public testing::WithParamInterface<ScheduleCase> {};

TEST_P(Schedule, MinutesFromTheProcessorsClock)
{
    settingsDocument(R"({"RequestStatus": "Idle", "Schedule": {"DateTime": ")" + GetParam().scheduled +
                     R"(", "ScheduleStatus": "Waiting"}})");
    meta.qmxDateTime = q(GetParam().qmxTime);
    const HSharedPtr settings = loadedSettings(false);
    EXPECT_EQ(s(settings->getString("Scheduled Status")), GetParam().status);
    EXPECT_EQ(s(settings->getString("Scheduled Time in UTC")),
              GetParam().scheduled + "(+15 minutes window to execute the schedule)");
}

const std::string kPassed =
    " minutes have passed since the scheduled time, schedule will be executed in next polling interval)";

INSTANTIATE_TEST_SUITE_P(
    Times, Schedule,
    testing::Values(
        ScheduleCase{"NinetySecondsAhead", "2026-12-27T02:01:30Z", "2026-12-27T02:00:00Z",
                     "Waiting (1 minutes remaining until deployment)"},
        ScheduleCase{"FiftyNineSecondsAhead", "2026-12-27T02:00:59Z", "2026-12-27T02:00:00Z",
                     "Waiting (0" + kPassed},
        ScheduleCase{"FifteenMinutesFiftyNineBehind", "2026-12-27T02:00:00Z", "2026-12-27T02:15:59Z",
                     "Waiting (15" + kPassed},
        ScheduleCase{"SixteenMinutesBehind", "2026-12-27T02:00:00Z", "2026-12-27T02:16:00Z",
                     "Missed (More than 15 minutes have passed since the scheduled time, schedule could not be "
                     "honored)"},
        ScheduleCase{"ClockUnreadable", "2026-12-27T02:00:00Z", "", "Waiting (0" + kPassed},
        ScheduleCase{"OffsetsCount", "2026-12-27T03:30:00+01:00", "2026-12-27T02:00:00Z",
                     "Waiting (30 minutes remaining until deployment)"}),
    [](const testing::TestParamInfo<ScheduleCase> &info) { return std::string(info.param.name); });

TEST_F(ReportTest, MissingScheduleIsLoggedAndLeavesNoScheduleLines)
{
    LogLines log;
    const std::string report = consoleReport(false);
    EXPECT_TRUE(hasLine(log.lines(), "INFO Schedule is null"));
    EXPECT_EQ(report.find("Scheduled"), std::string::npos);
    EXPECT_EQ(meta.qmxDateTimeReads, 0);
}

TEST_F(ReportTest, ScheduleWithoutDateTimeAsksNoClock)
{
    settingsDocument(R"({"RequestStatus": "Idle", "Schedule": {"DateTime": "", "ScheduleStatus": "Waiting"}})");
    EXPECT_EQ(consoleReport(false).find("Scheduled"), std::string::npos);
    EXPECT_EQ(meta.qmxDateTimeReads, 0);
}

// ---- advice ----

struct AdviceCase
{
    const char *name;
    std::string state;
    std::string mode;
    std::string requestor;
    std::string allowed;  // UpdateSubOperationAllowed
    bool waiting;         // a waiting schedule ahead
    bool dravRunning;     // the additional messages report a running update manager
    bool service;         // a service process runs
    std::string advice;
};

void PrintTo(const AdviceCase &c, std::ostream *os) { *os << c.name; }

class Advice : public ReportTest, public testing::WithParamInterface<AdviceCase> {};

const std::string kWaitingForInstruction =
    "The update state is waiting for a user triggered action. Provide further instructions from Management "
    "Appliance to allow the update to proceed.";
const std::string kDravRunning =
    "An instance of DRAV is found to be running. Stage/Deploy operation cannot be performed when DRAV is running.";
const std::string kHigherMode =
    "The current mode of ZUV is not sufficient to proceed with update. Upgrade the ZUV mode to proceed.";
const std::string kDeploy = "Execute \"deploy\" or \"deployreboot\" command to deploy the components";
const std::string kActivate =
    "Execute \"activate\" or \"deployreboot\" command to reboot the system to activate the components";

TEST_P(Advice, FromStateModeAndRequestor)
{
    const AdviceCase &c = GetParam();
    rootDocument(c.mode, c.requestor);
    QString fullDravId;
    CGlobal::buildMessageId(49, &fullDravId);
    const std::string messages =
        c.dravRunning ? R"([{"MessageID": "zuv.2.7.2.Success"}, {"MessageID": ")" + s(fullDravId) + R"("}])"
                      : R"([{"MessageID": "zuv.2.7.2.Success"}])";
    const std::string schedule =
        c.waiting ? R"(, "Schedule": {"DateTime": "2026-12-27T03:00:00Z", "ScheduleStatus": "Waiting"})" : "";
    meta.qmxDateTime = "2026-12-27T02:00:00Z";
    settingsDocument(R"({"RequestStatus": ")" + c.state + R"(", "UpdateSubOperationAllowed": ")" + c.allowed +
                     R"(", "AdditionalMessageIDs": )" + messages + schedule + "}");
    ProcessTable processes(c.service);
    HSharedPtr settings;
    processes.probe([&] {
        EXPECT_EQ(CGlobal::isServiceRunning(), c.service);
        settings = loadedSettings(false);
    });
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->hasMember("User Action Needed"));
    EXPECT_EQ(s(settings->getString("User Action Needed")), c.advice);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Advice,
    testing::Values(
        AdviceCase{"IdleManagedByTarvel", "Idle", "autoDeploy", "dwotarvel", "", false, false, false,
                   "If the mode is one of the auto modes, wait for the service to start the operation / If the "
                   "mode is onDemand, execute any command to update the status"},
        AdviceCase{"IdleUnmanaged", "Idle", "onDemand", "", "", false, false, false,
                   "To perform the firmware updates import the server to Tarvel or use Qmx Harnoq Pack. If "
                   "imported into Tarvel create a server profile with a firmware baseline and apply the profile "
                   "to the server."},
        AdviceCase{"ScheduledServiceStoppedWhateverTheMode", "Scheduled", "autoDeploy", "DWOTarvel", "", true,
                   true, false,
                   "Currently ZUV Service is not running, ZUV service must be running at the scheduled time for "
                   "deployment to happen."},
        AdviceCase{"ScheduledOnDemandForTarvel", "Pending", "onDemand", "DWOTarvel", "", true, false, true,
                   "Current mode is not supported for schedule, please make sure that mode is changed to "
                   "AutoDeployReboot before schedule time."},
        AdviceCase{"ScheduledAutoStageForOthers", "Scheduled", "autoStage", "Qmx Harnoq Pack", "", true, false,
                   true,
                   "Current mode is not supported for schedule, please make sure that mode is changed to "
                   "AutoDeploy/AutoDeployReboot before schedule time."},
        AdviceCase{"ScheduledWhileDravRuns", "Scheduled", "AutoDeployReboot", "DWOTarvel", "", true, true, true,
                   kDravRunning},
        AdviceCase{"ScheduledReady", "Scheduled", "autodeploy", "DWOTarvel", "", true, false, true, "None"},
        AdviceCase{"PendingOnDemand", "Pending", "ONDEMAND", "", "", false, false, false,
                   "Execute \"stage\" or \"deploy\" or \"deployreboot\" command to stage or deploy the components"},
        AdviceCase{"PendingAutoWithoutStageAllowed", "Pending", "autoDeploy", "DWOTarvel", "Deploy", false, false,
                   false, kWaitingForInstruction},
        AdviceCase{"PendingWhileDravRuns", "Pending", "autoDeploy", "DWOTarvel", "Stage", false, true, false,
                   kDravRunning},
        AdviceCase{"PendingAllowed", "Pending", "autoDeploy", "DWOTarvel", "STAGE", false, false, false, "None"},
        AdviceCase{"StagingWithTheService", "Staging", "autoDeploy", "", "", false, false, true,
                   "Staging is in progress and will take several minutes to complete"},
        AdviceCase{"StagedOnDemand", "Staged", "onDemand", "", "", false, false, false, kDeploy},
        AdviceCase{"StagedAutoStageInCapitalsDeployAllowed", "Staged", "AUTOSTAGE", "DWOTarvel", "Deploy,Reboot",
                   false, false, false, kHigherMode},
        AdviceCase{"StagedAutoStageNothingAllowed", "Staged", "AUTOSTAGE", "DWOTarvel", "", false, false, false,
                   kDeploy},
        AdviceCase{"StagedAutoDeployWithoutDeployAllowed", "Staged", "autoDeploy", "DWOTarvel", "Stage", false,
                   false, false, kWaitingForInstruction},
        AdviceCase{"StagedWhileDravRuns", "Staged", "autoDeploy", "DWOTarvel", "deploy", false, true, false,
                   kDravRunning},
        AdviceCase{"StagedAllowed", "Staged", "autoDeploy", "DWOTarvel", "deploy", false, false, false, "None"},
        AdviceCase{"InstallingWithTheService", "Installing", "onDemand", "", "", false, false, true,
                   "Deploy is in progress, user needs to wait for the operation to complete"},
        AdviceCase{"PendingRebootOnDemand", "InstalledPendingReboot", "onDemand", "", "", false, false, false,
                   kActivate},
        AdviceCase{"PendingRebootAutoDeployRebootAllowed", "InstalledPendingReboot", "autoDeploy", "DWOTarvel",
                   "Reboot", false, false, false, kHigherMode},
        AdviceCase{"PendingRebootAutoStage", "InstalledPendingReboot", "autoStage", "DWOTarvel", "", false, false,
                   false, kActivate},
        AdviceCase{"PendingRebootAutoDeployRebootWithoutReboot", "InstalledPendingReboot", "autodeployreboot",
                   "DWOTarvel", "Deploy", false, false, false, kWaitingForInstruction},
        AdviceCase{"PendingRebootAutoDeployRebootWithReboot", "InstalledPendingReboot", "autodeployreboot",
                   "DWOTarvel", "Deploy,Reboot", false, false, false, "None"},
        AdviceCase{"ActivatingOnDemand", "Activating", "onDemand", "", "", false, false, false,
                   "Execute verify command after the system gets rebooted"},
        AdviceCase{"ActivatingAuto", "Activating", "autoDeploy", "", "", false, false, false, "None"},
        AdviceCase{"Activated", "Activated", "autoStage", "DWOTarvel", "", false, false, false,
                   "None. Activation is complete and node is updated with the current baseline"},
        AdviceCase{"ActivatedInLowerCaseIsUnknown", "activated", "autoStage", "", "", false, false, false, ""},
        AdviceCase{"EmptyState", "", "onDemand", "", "", false, false, false, ""}),
    [](const testing::TestParamInfo<AdviceCase> &info) { return std::string(info.param.name); });

TEST_F(ReportTest, ActivatingOnDemandWithAutomaticVerify)
{
    rootDocument("onDemand", "", R"(, "Verify": "AUTOVERIFY")");
    settingsDocument(R"({"RequestStatus": "Activating"})");
    EXPECT_EQ(s(loadedSettings(false)->getString("User Action Needed")),
              "Verification is automatic, user needs to wait until the state moves to Activated");
}

TEST_F(ReportTest, OfflineOperationModeWinsOverEveryStateWithoutVeltrax)
{
    const std::string offline = "Mode is recognised as Offline, but the Environment is Online. \"stage\", "
                                "\"deploy\" and \"deployreboot\" commands are not allowed.";
    for (const char *state : {"Idle", "Staged", "Activated", "InstallFailed", "Bogus"}) {
        settingsDocument(R"({"RequestStatus": ")" + std::string(state) + R"(", "OperationMode": "OFFLINE"})");
        EXPECT_EQ(s(loadedSettings(false)->getString("User Action Needed")), offline) << state;
        EXPECT_NE(s(loadedSettings(true)->getString("User Action Needed")), offline) << state;
    }
}

struct FailureCase
{
    const char *name;
    std::string messages;   // AdditionalMessageIDs
    std::string messageId;  // the stored MessageID
    bool set;
    std::string advice;
};
void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class FailureAdvice : public ReportTest, public testing::WithParamInterface<FailureCase> {};

// The failed activation and schedule as the Part gives them; a failed stage
// or deployment says the way on as well (StageAndDeployAdvice).
TEST_P(FailureAdvice, FromTheLastQualifyingMessage)
{
    for (const char *state : {"ActivateFailed", "ScheduleFailed"}) {
        settingsDocument(R"({"RequestStatus": ")" + std::string(state) + R"(", "MessageID": ")" +
                         GetParam().messageId + R"(", "AdditionalMessageIDs": )" + GetParam().messages + "}");
        const HSharedPtr settings = loadedSettings(false);
        EXPECT_EQ(settings->hasMember("User Action Needed"), GetParam().set) << state;
        EXPECT_EQ(s(settings->getString("User Action Needed")), GetParam().advice) << state;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, FailureAdvice,
    testing::Values(
        FailureCase{"LaterOfTwoQualifying",
                    R"([{"MessageID": "DRAV.1.0.MissingDependency", "MessageArgs": ["A", "B"]},
                        {"MessageID": "ZUV.2.7.2.ComponentFailedToDeploy", "MessageArgs": ["cp1.zip"]},
                        {"MessageID": "zuv.2.7.2.Success"}])",
                    "", true, "Component cp1.zip failed to deploy. Deploy cp1.zip again or remove it from the baseline."},
        FailureCase{"UpdateManagerPrefixReadsTheStagedRegistry",
                    R"([{"MessageID": "DRAV.1.0.MissingDependency", "MessageArgs": ["Agent", "lib%1"]}])", "", true,
                    "Agent needs lib%1. Install lib%1 before Agent."},
        FailureCase{"OnlySuccessAndDependencyFallBackToTheStoredId",
                    R"([{"MessageID": "zuv.2.7.2.Success"}, {"MessageID": "dwozuv.2.7.2.FailedDependencyComponent"}])",
                    "DWODRAVDeploymentFailed", true, "Review %1 and deploy again."},
        FailureCase{"EmptyListFallsBack", "[]", "DWODRAVDeploymentFailed", true, "Review %1 and deploy again."},
        FailureCase{"OnlyTheFirstOfTenCarriesAnId",
                    R"([{"MessageID": "zuv.2.7.2.ComponentFailedToDeploy", "MessageArgs": ["cp7.zip"]},
                        {"MessageID": ""}, {"MessageID": ""}, {"MessageID": ""}, {"MessageID": ""},
                        {"MessageID": ""}, {"MessageID": ""}, {"MessageID": ""}, {"MessageID": ""},
                        {"MessageID": ""}])",
                    "DWODRAVDeploymentFailed", true,
                    "Component cp7.zip failed to deploy. Deploy cp7.zip again or remove it from the baseline."},
        FailureCase{"EmptyIdExaminedQualifiesAndLeavesTheAdviceUnset",
                    R"([{"MessageID": ""}, {"MessageID": "zuv.2.7.2.Success"}])", "DWODRAVDeploymentFailed", false,
                    ""},
        FailureCase{"UnknownKeyLeavesTheAdviceUnset", R"([{"MessageID": "zuv.2.7.2.NoSuchKey"}])", "", false, ""},
        FailureCase{"UnknownStoredIdLeavesTheAdviceUnset", "[]", "NoSuchKey", false, ""}),
    [](const testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

TEST_F(ReportTest, QueuedUpdateAdviceIsTheBareResolutionEvenWhenNone)
{
    meta.queuedUpdateStatus = 86;
    EXPECT_EQ(s(loadedSettings(false)->getString("User Action Needed")),
              "Reboot the server to finish the queued update.");
    meta.queuedUpdateStatus = 85;
    EXPECT_EQ(s(loadedSettings(false)->getString("User Action Needed")), "None");
    meta.queuedUpdateStatus = 90;  // no text in this registry: stored empty
    const HSharedPtr settings = loadedSettings(false);
    EXPECT_TRUE(settings->hasMember("User Action Needed"));
    EXPECT_EQ(s(settings->getString("User Action Needed")), "");
}

// ---- current operation status ----

struct OperationCase
{
    const char *name;
    std::string state;
    std::string messages;
    bool queuedUpdates;
    bool veltrax;
    bool set;
    std::string text;
};
void PrintTo(const OperationCase &c, std::ostream *os) { *os << c.name; }

class OperationStatus : public ReportTest, public testing::WithParamInterface<OperationCase> {};

TEST_P(OperationStatus, FromTheFirstAdditionalMessage)
{
    const OperationCase &c = GetParam();
    settingsDocument(R"({"RequestStatus": ")" + c.state + R"(", "EnableQmxQueuedUpdates": )" +
                     (c.queuedUpdates ? "true" : "false") + R"(, "AdditionalMessageIDs": )" + c.messages + "}");
    // The service runs: a running operation's progress.
    ProcessTable processes(true);
    HSharedPtr settings;
    processes.probe([&] { settings = loadedSettings(c.veltrax); });
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->hasMember("Current Operation Status"), c.set);
    EXPECT_EQ(s(settings->getString("Current Operation Status")), c.text);
}

const std::string kDeploying =
    R"([{"MessageID": "DRAV.1.0.ComponentDeploymentInProgress", "MessageArgs": ["a", "b", "3", "7", "cp9.zip"]}])";

INSTANTIATE_TEST_SUITE_P(
    Messages, OperationStatus,
    testing::Values(
        OperationCase{"LastThreeArgumentsOfADeployment", "Installing", kDeploying, false, false, true,
                      "Deploying 3 of 7: cp9.zip."},
        OperationCase{"FewerThanThreeArgumentsAllUsed", "Activating",
                      R"([{"MessageID": "DRAV.1.0.ComponentDeploymentInProgress", "MessageArgs": ["1", "2"]}])",
                      false, false, true, "Deploying 1 of 2: %3."},
        OperationCase{"OwnMessage", "Staging",
                      R"([{"MessageID": "dwozuv.2.7.2.StagingComponents", "MessageArgs": ["4", "9"]}])", false, false,
                      true, "Copying 4 of 9 files. "},
        OperationCase{"UnknownKeyWritesAnEmptyValue", "Staging", R"([{"MessageID": "zuv.2.7.2.NoSuchKey"}])", false,
                      false, true, ""},
        OperationCase{"SuccessWritesNothing", "Installing", R"([{"MessageID": "DRAV.1.0.Success"}])", false, false,
                      false, ""},
        OperationCase{"EmptyListWritesNothing", "Installing", "[]", false, false, false, ""},
        OperationCase{"OtherStateWritesNothing", "Staged", kDeploying, false, false, false, ""},
        OperationCase{"QueuedUpdatesWriteNothing", "Installing", kDeploying, true, false, false, ""},
        OperationCase{"VeltraxWritesNothing", "Installing", kDeploying, false, true, false, ""}),
    [](const testing::TestParamInfo<OperationCase> &info) { return std::string(info.param.name); });

// ---- registry texts ----

TEST_F(ReportTest, RegistryFailuresAreLoggedAndGiveTheEmptyText)
{
    CReport report(&meta, QString(), false);
    const std::string product = m_install.file("bin") + "/../data/ZUVRegistryEN_Redfish.json";
    struct Broken
    {
        std::string content;
        std::string error;
    };
    for (const Broken &broken :
         {Broken{"", "Could not convert JSON content from " + product + " to HIntent"},
          Broken{"{\"Messages\": [1, 2]}", "Could not convert JSON content from " + product + " to HIntent"},
          Broken{"{\"Messages\": {\"Other\": {}}", "Could not convert JSON content from " + product + " to HIntent"},
          Broken{"{\"Registry\": {}}", "File " + product + " does not contain 'Messages' section"},
          Broken{"{\"Messages\": {\"Other\": {}}}", "File " + product + " does not contain OnlyMessage code"}}) {
        writeFile(m_install.file("data/ZUVRegistryEN_Redfish.json"), broken.content);
        LogLines log;
        EXPECT_EQ(s(report.resolveMessage("OnlyMessage", true, false)), "") << broken.content;
        EXPECT_TRUE(hasLine(log.lines(), "ERROR " + broken.error)) << broken.content;
    }
    LogLines log;
    EXPECT_EQ(s(report.resolveMessage("MissingDependency", true, true)), "%1 needs %2. Install %2 before %1.");
    EXPECT_TRUE(hasLine(log.lines(), "INFO Resolution message is%1 needs %2. Install %2 before %1."));
    std::filesystem::remove(kStaging + "/DRAVRegistryEN.json");
    EXPECT_EQ(s(report.resolveMessage("MissingDependency", true, true)), "");
    EXPECT_TRUE(hasLine(log.lines(), "ERROR Reading Contents from file " + kStaging + "/DRAVRegistryEN.json failed"));
}

// The registry delivered beside the program, read back with jq.
TEST_F(ReportTest, ShippedRegistryGivesTheQueuedUpdateAndFailureTexts)
{
    const std::string shipped = zuvtest::sourceDir() + "/data/ZUVRegistryEN_Redfish.json";
    std::filesystem::copy_file(shipped, m_install.file("data/ZUVRegistryEN_Redfish.json"),
                               std::filesystem::copy_options::overwrite_existing);
    auto jq = [&](const std::string &filter) {
        std::string out;
        EXPECT_EQ(zuvtest::runShell("jq -j '" + filter + "' " + zuvtest::shellQuoted(shipped), &out), 0) << filter;
        return out;
    };
    for (int code = 85; code <= 90; ++code) {
        const std::string key = s(getMessageIdKey(code));
        meta.queuedUpdateStatus = code;
        const std::string resolution = jq(".Messages." + key + ".Resolution");
        EXPECT_FALSE(resolution.empty()) << key;
        EXPECT_EQ(s(loadedSettings(false)->getString("User Action Needed")), resolution) << key;
    }
    meta.queuedUpdateStatus = 84;
    settingsDocument(R"({"RequestStatus": "InstallFailed", "AdditionalMessageIDs": [
        {"MessageID": "zuv.2.7.2.ComponentFailedToDeploy", "MessageArgs": ["cp9.zip"]}]})");
    std::string expected = jq(".Messages.ComponentFailedToDeploy | .Message + .Resolution");
    expected.replace(expected.find("%1"), 2, "cp9.zip");
    EXPECT_EQ(s(loadedSettings(false)->getString("User Action Needed")),
              expected + " To go on, start a new request with zuv -set baselineuri=<URI>, then stage or deploy.");
}

// ---- a stage or deployment that failed, or that nothing runs any more ----

struct StageAndDeployCase
{
    const char *name;
    std::string state;
    std::string messageId;  // the stored MessageID
    std::string messages;   // AdditionalMessageIDs
    std::string requestor;
    bool service;           // the service runs
    bool updateManager;     // an update manager that outlived its agent runs
    std::string advice;
    const char *operation = nullptr; // the Current Operation Status; none without
};
void PrintTo(const StageAndDeployCase &c, std::ostream *os) { *os << c.name; }

class StageAndDeployAdvice : public ReportTest, public testing::WithParamInterface<StageAndDeployCase> {};

// Against the registry delivered beside the program.
TEST_P(StageAndDeployAdvice, NamesTheFailureAndTheWayOnNeverAProgressText)
{
    const StageAndDeployCase &c = GetParam();
    std::filesystem::copy_file(zuvtest::sourceDir() + "/data/ZUVRegistryEN_Redfish.json",
                               m_install.file("data/ZUVRegistryEN_Redfish.json"),
                               std::filesystem::copy_options::overwrite_existing);
    rootDocument("onDemand", c.requestor);
    settingsDocument(R"({"RequestStatus": ")" + c.state + R"(", "MessageID": ")" + c.messageId +
                     R"(", "AdditionalMessageIDs": )" + c.messages + "}");
    ProcessTable processes(c.service, c.updateManager);
    HSharedPtr settings;
    processes.probe([&] {
        EXPECT_EQ(CGlobal::isUpdateManagerServiceRunning(), c.updateManager);
        settings = loadedSettings(false);
    });
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->hasMember("User Action Needed"));
    EXPECT_EQ(s(settings->getString("User Action Needed")), c.advice);
    EXPECT_EQ(settings->hasMember("Current Operation Status"), c.operation != nullptr);
    if (c.operation)
        EXPECT_EQ(s(settings->getString("Current Operation Status")), c.operation);
    EXPECT_EQ(settings->hasMember("Current Operation Status"), c.operation != nullptr);
    if (c.operation)
        EXPECT_EQ(s(settings->getString("Current Operation Status")), c.operation);
}

const std::string kNewRequest = "To go on, start a new request with zuv -set baselineuri=<URI>, then stage or deploy.";
const std::string kStagingInterrupted =
    "Staging was interrupted and nothing is staging now: the next stage or deploy command, or the service's next "
    "pass, records it as failed";
const std::string kInstallingInterrupted =
    "The deployment was interrupted and nothing is deploying now: the next deploy command, or the service's next "
    "pass, records its outcome";

INSTANTIATE_TEST_SUITE_P(
    States, StageAndDeployAdvice,
    testing::Values(
        StageAndDeployCase{"InterruptedStageRecovered", "StageFailed", "RecoveryStageFailed", "[]", "", false, false,
                           "The interrupted staging could not be recovered. Stage the components again. " +
                               kNewRequest},
        StageAndDeployCase{"InterruptedDeploymentRecovered", "InstallFailed", "RecoveryDeployFailed", "[]",
                           "OS Administrator", false, false,
                           "The interrupted deployment could not be recovered. Deploy the components again. " +
                               kNewRequest},
        StageAndDeployCase{"MountFailedForTarvel", "StageFailed", "VirtualMediaMountingFailed", "[]", "DWOTarvel",
                           false, false,
                           "The baseline could not be mounted as virtual media. Make sure that the management "
                           "processor can reach the baseline URI and that no other virtual media is connected, then "
                           "stage again. To go on, request the update again from Tarvel."},
        StageAndDeployCase{"FailureWithItsDetail", "StageFailed", "InvalidBaselineUri",
                           R"([{"MessageID": "zuv.2.7.2.InvalidBaselineUriDetail", "MessageArgs": ["http://h/b.img"]},
                               {"MessageID": ""}])",
                           "", false, false,
                           "The baseline URI http://h/b.img is invalid. Provide a baseline URI that starts with "
                           "http:// or https:// and ends with .iso. " + kNewRequest},
        StageAndDeployCase{"UnknownFailureStillGivesTheWayOn", "InstallFailed", "NoSuchKey", "[]", "", false, false,
                           kNewRequest},
        StageAndDeployCase{"StagingThatNothingRuns", "Staging", "Success",
                           R"([{"MessageID": "zuv.2.7.2.CopyingRequiredFiles"}])", "", false, false,
                           kStagingInterrupted, "None. The stage was interrupted"},
        StageAndDeployCase{"StagingWhileTheUpdateManagerRuns", "Staging", "Success",
                           R"([{"MessageID": "zuv.2.7.2.CopyingRequiredFiles"}])", "", false, true,
                           "Staging is in progress and will take several minutes to complete",
                           "The required files are being copied to the staging directory."},
        StageAndDeployCase{"InstallingThatNothingRuns", "Installing", "Success",
                           R"([{"MessageID": "zuv.2.7.2.LaunchDRAVInstall"}])", "", false, false,
                           kInstallingInterrupted, "None. The deployment was interrupted"},
        StageAndDeployCase{"InstallingWhileTheUpdateManagerRuns", "Installing", "Success", "[]", "", false, true,
                           "Deploy is in progress, user needs to wait for the operation to complete"},
        StageAndDeployCase{"FailedActivationAsThePartSays", "ActivateFailed", "ActivationFailed", "[]", "", false,
                           false, "Review the deploy results, then deploy and activate the components again."}),
    [](const testing::TestParamInfo<StageAndDeployCase> &info) { return std::string(info.param.name); });

TEST_F(ReportTest, ResolutionNoneInCapitalsGivesTheMessageOnlyWhenAskedFor)
{
    CReport report(&meta, QString(), false);
    EXPECT_EQ(s(report.resolveMessage("OnlyMessage", true, false)), "Only the message.");
    EXPECT_EQ(s(report.resolveMessage("OnlyMessage", false, false)), "NONE");
    EXPECT_EQ(s(report.resolveMessage("ComponentFailedToDeploy", false, false)),
              "Deploy %1 again or remove it from the baseline.");
}

TEST_F(ReportTest, StagingDirectoryEndingInASlashGetsNoSecond)
{
    rootDocument("onDemand", "", "");
    meta.setDocument("CZUVData", q(R"({"StagingDirectory": ")" + kStaging + R"(/"})"));
    CReport report(&meta, QString(), false);
    LogLines log;
    std::filesystem::remove(kStaging + "/DRAVRegistryEN.json");
    report.resolveMessage("Any", false, true);
    EXPECT_TRUE(hasLine(log.lines(), "ERROR Reading Contents from file " + kStaging + "/DRAVRegistryEN.json failed"));
}

struct FillCase
{
    const char *name;
    std::string text;
    QStringList arguments;
    std::string filled;
};
void PrintTo(const FillCase &c, std::ostream *os) { *os << c.name; }

class Placeholders : public testing::TestWithParam<FillCase> {};

TEST_P(Placeholders, EachArgumentTakesTheLowestLeft)
{
    EXPECT_EQ(s(CReport::fillPlaceholders(q(GetParam().text), GetParam().arguments)), GetParam().filled);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Placeholders,
    testing::Values(FillCase{"InOrder", "%1 of %2", {"3", "7"}, "3 of 7"},
                    FillCase{"LowestFirstWhateverTheOrder", "%2 before %1", {"a", "b"}, "b before a"},
                    FillCase{"RepeatedPlaceholder", "%1 and %1 need %2", {"x", "y"}, "x and x need y"},
                    FillCase{"MoreArgumentsThanPlaceholders", "only %1", {"a", "b", "c"}, "only a"},
                    FillCase{"FewerArguments", "%1, %2, %3", {"a"}, "a, %2, %3"},
                    FillCase{"ArgumentTextIsNotFilledAgain", "%1 then %2", {"%2", "z"}, "%2 then z"},
                    FillCase{"TwoDigitNumbers", "%10 %9", {"nine", "ten"}, "ten nine"},
                    FillCase{"PercentWithoutDigit", "100% of %1", {"disk"}, "100% of disk"},
                    FillCase{"ZeroIsNoPlaceholder", "%0 %1", {"a"}, "%0 a"}),
    [](const testing::TestParamInfo<FillCase> &info) { return std::string(info.param.name); });

// ---- choice of inventory ----

struct KindCase
{
    const char *name;
    std::string state;
    bool retryStage;
    int kind;  // 0 none, 1 staging-based, 2 full
};
void PrintTo(const KindCase &c, std::ostream *os) { *os << c.name; }

class InventoryChoice : public ReportTest, public testing::WithParamInterface<KindCase> {};

TEST_P(InventoryChoice, ByRequestState)
{
    QString retry;
    CGlobal::buildMessageId(70, &retry);
    settingsDocument(R"({"RequestStatus": ")" + GetParam().state + R"(", "AdditionalMessageIDs": [)" +
                     (GetParam().retryStage ? R"({"MessageID": ")" + s(retry.toUpper()) + R"("})" : "") + "]}");
    meta.setDocument("CSystemInventory", R"({"NodeStatus": "Done", "ComponentCount": 0})");
    const std::string report = consoleReport(false);
    EXPECT_EQ(report.find("[ INVENTORY REPORT ]") != std::string::npos, GetParam().kind > 0);
    EXPECT_EQ(report.find("NodeStatus") != std::string::npos, GetParam().kind == 2);
}

INSTANTIATE_TEST_SUITE_P(
    States, InventoryChoice,
    testing::Values(KindCase{"Staged", "staged", false, 1}, KindCase{"Installing", "Installing", false, 1},
                    KindCase{"Scheduled", "Scheduled", false, 1},
                    KindCase{"ScheduledRetryingStage", "scheduled", true, 0}, KindCase{"Idle", "Idle", false, 0},
                    KindCase{"Pending", "PENDING", false, 0}, KindCase{"Staging", "Staging", false, 0},
                    KindCase{"StageFailed", "StageFailed", false, 0},
                    KindCase{"ScheduleFailed", "ScheduleFailed", false, 0},
                    KindCase{"InstalledPendingReboot", "InstalledPendingReboot", false, 2},
                    KindCase{"InstallFailed", "InstallFailed", false, 2},
                    KindCase{"Activating", "Activating", false, 2},
                    KindCase{"ActivateFailed", "ActivateFailed", false, 2},
                    KindCase{"Activated", "Activated", true, 2}, KindCase{"Empty", "", false, 2},
                    KindCase{"Unknown", "Rebooting", false, 2}),
    [](const testing::TestParamInfo<KindCase> &info) { return std::string(info.param.name); });

TEST_F(ReportTest, NoInventoryFieldWritesNoHeaderAndLogsEachMissingKey)
{
    settingsDocument(R"({"RequestStatus": "Activated"})");
    meta.setDocument("CSystemInventory", R"({"ComponentInventory": [{"ComponentFileName": "a.zip"}]})");
    LogLines log;
    const std::string report = consoleReport(false);
    EXPECT_EQ(report.find("INVENTORY"), std::string::npos);
    for (const char *key : {"IsInstallerSuccess", "NodeStatus", "HasFailedDependencies", "HasOmittedComponents",
                            "RebootRequiredAfterDeploy", "ComponentCount"})
        EXPECT_TRUE(hasLine(log.lines(), "INFO Field " + std::string(key) + " does not exist in CSystemInventory namespace"))
            << key;
    EXPECT_FALSE(anyLineHas(log.lines(), "Field ComponentInventory"));
}

TEST_F(ReportTest, InstallerOutcomeGivesThePlainTitleToAStagingBasedReport)
{
    settingsDocument(R"({"RequestStatus": "Scheduled"})");
    meta.setDocument("CSystemInventory", R"({"IsInstallerSuccess": true, "NodeStatus": "Done", "ComponentCount": 0})");
    const std::string report = consoleReport(false);
    EXPECT_NE(report.find("\n\n--------------------\n[ INVENTORY REPORT ]\n--------------------\n\n"
                          "ComponentCount..........................: 0 "),
              std::string::npos);
    EXPECT_EQ(report.find("NodeStatus"), std::string::npos);
    EXPECT_EQ(report.find("IsInstallerSuccess"), std::string::npos);
}

TEST_F(ReportTest, SplitCopiesCarryAllSevenTextsAndDropOtherTypes)
{
    const HSharedPtr inventory =
        CHIntent::fromJSONString(q(std::string(R"({"ComponentInventory": )") + kComponents + "}"));
    HIntentList software;
    HIntentList firmware;
    LogLines log;
    CReport::splitComponentsByType(inventory->getHIntentList("ComponentInventory"), software, firmware);
    ASSERT_EQ(software.size(), 2);
    ASSERT_EQ(firmware.size(), 1);
    EXPECT_EQ(s(software.at(1)->getString("ComponentFileName")), "cp040003.zip");
    EXPECT_TRUE(software.at(1)->hasMember("PreviousInstalledVersion"));
    EXPECT_FALSE(software.at(1)->hasMember("ComponentType"));
    EXPECT_EQ(software.at(1)->getMemberNames().size(), 7);
    EXPECT_TRUE(hasLine(log.lines(), "INFO Component cp040004.zip is not Software or Driver or Firmware"));
}

} // namespace

namespace {

// The update manager's registry is staged from the baseline: above 16 MiB
// it is not read at all, as an unreadable one.
TEST_F(ReportTest, StagedRegistryAboveTheBoundGivesTheEmptyText)
{
    CReport report(&meta, QString(), false);
    const std::string registry = kStaging + "/DRAVRegistryEN.json";
    const std::string text = R"({"Messages": {"MissingDependency": {"Resolution": "r"}}})";
    writeFile(registry, text + std::string(16 * 1024 * 1024 + 1 - text.size(), ' '));
    LogLines log;
    EXPECT_EQ(s(report.resolveMessage("MissingDependency", true, true)), "");
    EXPECT_TRUE(hasLine(log.lines(), "ERROR The file " + registry + " is 16777217 bytes, larger than 16777216"));
    std::filesystem::resize_file(registry, 16 * 1024 * 1024);
    EXPECT_EQ(s(report.resolveMessage("MissingDependency", true, true)), "r") << "at the bound it is read";
}

} // namespace
