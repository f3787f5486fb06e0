// labels: sim
// IMPORTCONFIG as the factory builds it over the simulated store: its
// admission as one table, the file name taken only from a first FILENAME, a
// file that does not read leaving both documents and both store pages as they
// were, the set executor's result passed on, the values as SET's rule leaves
// them, and the inventory step (importeverything, or an imported
// ISSELFUPDATE) whose failures reach the log only.
#include "command.h"
#include "commandexecutorfactory.h"
#include "importconfigcommandexecutor.h"
#include "setcommandexecutor.h"

#include "support/capture.h"
#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/setcommandsim.h"
#include "support/tempdir.h"

#include <QDir>

#include <ostream>
#include <string>
#include <vector>

// Has the factory build the import executor over the simulated store, runs it, and compares its
// result, its console text, its log and the stored state. Each test first sets RequestStatus,
// because admission is decided before the settings file is looked at. It then writes its input
// files and calls run(), which returns execute()'s result and hands back the console text. State
// is read back through jq from the JSON documents and the store pages, where strings appear in
// quotes and an absent member as null.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::anyLineHas;
using zuvtest::hasLine;
using zuvtest::jqDocument;
using zuvtest::LogLines;
using zuvtest::writeFile;

// The test of parameter names spells this path out again in its "filename_x=" entry, so the two
// have to change together.
const char *const kFile = "/tmp/import-cfg.dat";
const char *const kStaging = "/tmp/import-staging";

class ImportConfigSim : public zuvtest::SetCommandSim
{
protected:
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; callers have
    // to check for a null executor themselves. The factory is gone on return, so the executor must
    // work without it.
    QSharedPointer<CCommandExecutor> build(const QList<HSharedPtr> &parameters, bool veltrax = false)
    {
        CCommandExecutorFactory factory(m_meta.get(), m_adapter.get(), m_vsq.get(), false, veltrax, false, false);
        QSharedPointer<CCommandExecutor> executor;
        EXPECT_TRUE(factory.createCommandExecutor(CCommand::CommandImportConfig, parameters, &executor, false));
        return executor;
    }
    // Returns -1 and leaves the console string untouched when no executor could be built. No
    // expected result here is -1, so that case cannot pass unnoticed.
    int run(const QList<HSharedPtr> &parameters, std::string *console)
    {
        const QSharedPointer<CCommandExecutor> executor = build(parameters);
        if (!executor)
            return -1;
        // Capturing starts after the build, so the text holds only what execute() prints.
        zuvtest::OutputCapture capture(1);
        const int result = executor->execute();
        *console = capture.finish();
        return result;
    }
    // FILENAME goes first because the import takes a file name from the first parameter only;
    // extra follows it.
    static QList<HSharedPtr> fileParameter(const char *extra = nullptr)
    {
        std::vector<std::string> pieces{std::string("FILENAME=") + kFile};
        if (extra)
            pieces.push_back(extra);
        return parameters(pieces);
    }
    // Both documents and both store pages, in jq's sorted form.
    std::string everything()
    {
        // Joins all four into one string, so comparing it before and after a run shows a change in
        // any of them.
        return jqDocument("CZUVData", ".") + jqDocument("CZUVSettingsData", ".") + jqStore("root", ".") +
               jqStore("settings", ".");
    }
    // Points the stored StagingDirectory at kStaging and puts the export there under the name the
    // inventory step looks for. A failing ASSERT leaves only this helper, not the calling test.
    void writeInventory(const std::string &json)
    {
        ASSERT_EQ(0, m_meta->setString("DWOZUV", "StagingDirectory", kStaging));
        QDir().mkpath(kStaging);
        // The agent's own staging directory, as the stage leaves it.
        writeFile(std::string(kStaging) + "/.zuv-staging", "");
        writeFile(std::string(kStaging) + "/ExportedSystemInventoryData.json", json);
    }
};

// ---- Admission ----

struct AdmissionRow
{
    const char *name;
    const char *requestStatus;
    bool isSelfUpdate;
    const char *operationMode;
    bool veltrax;
    // Decides only which console text is expected; the result is 1 either way.
    bool allowed;
};

void PrintTo(const AdmissionRow &row, std::ostream *os) { *os << row.name; }

class ImportAdmission : public ImportConfigSim, public testing::WithParamInterface<AdmissionRow>
{
};

TEST_P(ImportAdmission, AllowsOrRefusesWithTheStatus)
{
    const AdmissionRow &row = GetParam();
    ASSERT_EQ(0, m_meta->setString("Settings", "RequestStatus", row.requestStatus));
    ASSERT_EQ(0, m_meta->setBool("DWOZUV", "IsSelfUpdate", row.isSelfUpdate));
    ASSERT_EQ(0, m_meta->setString("Settings", "OperationMode", row.operationMode));
    // No parameters are given, so an admitted run goes on to fail for want of a file name. That
    // keeps the table free of side effects, and the console text tells admitted from refused.
    const QSharedPointer<CCommandExecutor> executor = build({}, row.veltrax);
    ASSERT_TRUE(executor);
    zuvtest::OutputCapture capture(1);
    const int result = executor->execute();
    const std::string console = capture.finish();
    // The status is repeated in the spelling it was stored with.
    const std::string refusal =
        std::string("Current deploy status is ") + row.requestStatus + ". ImportConfig command is not allowed\n";
    EXPECT_EQ(1, result);
    // The two blanks in "file  does" surround the empty file name.
    if (row.allowed)
        EXPECT_EQ("Importing configuration settings\nConfig file  does not exist in VRK\n", console);
    else
        EXPECT_EQ(refusal, console);
}

// The first seven rows are admitted without a self-update. Staged, Scheduled and Installing get in
// only during one, and ScheduleFailed is refused even then. Offline mode admits a status that
// would be refused, such as Staging, unless veltrax is set; veltrax does not stop StageFailed,
// which needs no such exception. Status and mode are both matched in any letter case.
INSTANTIATE_TEST_SUITE_P(
    Table, ImportAdmission,
    testing::Values(AdmissionRow{"Idle", "Idle", false, "Online", false, true},
                    AdmissionRow{"PendingInOtherLetters", "PENDING", false, "Online", false, true},
                    AdmissionRow{"StageFailed", "StageFailed", false, "Online", true, true},
                    AdmissionRow{"InstallFailed", "InstallFailed", false, "Online", false, true},
                    AdmissionRow{"Activated", "Activated", false, "Online", false, true},
                    AdmissionRow{"ActivateFailed", "ActivateFailed", false, "Online", false, true},
                    AdmissionRow{"InstalledPendingReboot", "InstalledPendingReboot", false, "Online", false, true},
                    AdmissionRow{"Staging", "Staging", false, "Online", false, false},
                    AdmissionRow{"Activating", "Activating", false, "Online", false, false},
                    AdmissionRow{"StagedOutsideASelfUpdate", "Staged", false, "Online", false, false},
                    AdmissionRow{"StagedInASelfUpdate", "Staged", true, "Online", false, true},
                    AdmissionRow{"ScheduledInASelfUpdate", "Scheduled", true, "Online", false, true},
                    AdmissionRow{"InstallingInASelfUpdate", "Installing", true, "Online", false, true},
                    AdmissionRow{"ScheduleFailedInASelfUpdate", "ScheduleFailed", true, "Online", false, false},
                    AdmissionRow{"StagingOffline", "Staging", false, "Offline", false, true},
                    AdmissionRow{"StagingOfflineUnderVeltrax", "Staging", false, "Offline", true, false},
                    AdmissionRow{"InstallingOfflineInOtherLetters", "Installing", false, "OFFLINE", false, true}),
    [](const testing::TestParamInfo<AdmissionRow> &info) { return std::string(info.param.name); });

// ---- The import ----

TEST_F(ImportConfigSim, FileNameOnlyFromAFirstFilenameParameter)
{
    ASSERT_EQ(0, m_meta->setString("Settings", "RequestStatus", "Idle"));
    // A readable file lies at the path on purpose: if one of the lists below were accepted, Mode
    // would turn to autostage and the last check would see it.
    writeFile(kFile, "[<MODE>]\nautostage\n");
    // The three lists have no parameter at all, FILENAME in second place, and a name that merely
    // begins with "filename".
    for (const QList<HSharedPtr> &list :
         {QList<HSharedPtr>(), parameters({"importeverything", std::string("FILENAME=") + kFile}),
          parameters({"filename_x=/tmp/import-cfg.dat"})}) {
        std::string console;
        EXPECT_EQ(1, run(list, &console));
        EXPECT_EQ("Importing configuration settings\nConfig file  does not exist in VRK\n", console);
    }
    EXPECT_EQ("\"ondemand\"", jqDocument("CZUVData", ".Mode"));
}

struct ReadFailureRow
{
    const char *name;
    // A std::string rather than a character pointer, because one row carries a NUL in the middle
    // of its text.
    std::string text;
    const char *logged;
};

void PrintTo(const ReadFailureRow &row, std::ostream *os) { *os << row.name; }

class ImportReadFailure : public ImportConfigSim, public testing::WithParamInterface<ReadFailureRow>
{
};

// Covers files that fail part way through. The good entries ahead of the bad one must not be
// applied either, so the whole file has to be read before anything is set.
TEST_P(ImportReadFailure, NothingOfTheFileIsApplied)
{
    const ReadFailureRow &row = GetParam();
    ASSERT_EQ(0, m_meta->setString("Settings", "RequestStatus", "Idle"));
    writeFile(kFile, row.text);
    // Taken after RequestStatus is set, since that write itself changes the settings.
    const std::string before = everything();
    LogLines log;
    std::string console;
    EXPECT_EQ(1, run(fileParameter(), &console));
    // The value rule's own complaint may come between.
    EXPECT_EQ(0u, console.find("Importing configuration settings\n")) << console;
    const std::string last = std::string("Error while reading config file ") + kFile + "\n";
    // The last place the message occurs must be exactly its own length from the end, so nothing
    // may be printed after it.
    EXPECT_EQ(console.size() - last.size(), console.rfind(last)) << console;
    EXPECT_TRUE(hasLine(log.lines(), std::string("INFO ") + row.logged)) << testing::PrintToString(log.lines());
    EXPECT_EQ(before, everything());
    // A successful import leaves this backup behind; a file that does not read must not get that
    // far.
    EXPECT_FALSE(QFile::exists("/opt/zuv/vital/backup_cfg.dat"));
}

// In the first row MODE and SAVELOGS are fine and only the delay of 5 is refused. A key is put in
// upper case for the message, a key of blanks counts as empty, and a value ahead of any key is
// reported as multiple values. The NUL row needs its explicit length, as the text would otherwise
// end at the NUL: 9 + 10 + 1 + 13 + 5 = 38 characters.
INSTANTIATE_TEST_SUITE_P(
    Table, ImportReadFailure,
    testing::Values(
        ReadFailureRow{"BadValueAfterGoodOnes", "[<MODE>]\nautostage\n[<SAVELOGS>]\ntrue\n[<REBOOTDELAY>]\n5\n",
                       "Parameter value 5 for parameter REBOOTDELAY is invalid"},
        ReadFailureRow{"UnknownKey", "[<POLLINGINTERVALINMINUTES>]\n30\n[<colour>]\nred\n",
                       "Parameter name COLOUR is invalid"},
        ReadFailureRow{"ValueFirst", "autostage\n[<MODE>]\nautostage\n", "Parameter followed by multiple values"},
        ReadFailureRow{"EmptyKey", "[<MODE>]\nautostage\n[<   >]\n1\n",
                       "Parameter name is an empty string; config file incorrect"},
        ReadFailureRow{"NulAfterGoodEntries", std::string("[<MODE>]\nautostage\n\0[<SAVELOGS>]\ntrue\n", 38),
                       "Config file holds a NUL character; config file incorrect"}),
    [](const testing::TestParamInfo<ReadFailureRow> &info) { return std::string(info.param.name); });

TEST_F(ImportConfigSim, ValuesAsSetsRuleLeavesThemAndTheMaskedUriDropped)
{
    ASSERT_EQ(0, m_meta->setString("Settings", "RequestStatus", "Idle"));
    // Starts from false, so the true found later can only come from the file.
    ASSERT_EQ(0, m_meta->setBool("Settings", "RebootAllowed", false));
    // Mixes what a hand-edited file may contain: a comment line, CRLF line ends, blanks around a
    // value and upper-case words. The asterisks in the URI stand where an export masks the
    // credentials.
    writeFile(kFile, "# by hand\r\n[<REBOOTALLOWED>]\r\n  YES \r\n[<FORCE>]\r\nREWRITE,ALL\r\n"
                     "[<BASELINEURI>]\r\nhttps://<********>depot/vrk.iso\r\n[<POLLINGINTERVALINMINUTES>]\r\n45\r\n");
    const std::string uriBefore = jqDocument("CZUVSettingsData", ".UriBaseline");
    std::string console;
    EXPECT_EQ(0, run(fileParameter(), &console)) << console;
    EXPECT_NE(console.find("\nConfiguration settings imported successfully and will take effect during "
                           "stage/deploy operation\n"),
              std::string::npos)
        << console;
    EXPECT_EQ("true", jqDocument("CZUVSettingsData", ".RebootAllowed"));
    EXPECT_EQ("true", jqStore("settings", ".RebootAllowed"));
    EXPECT_EQ("true", jqDocument("CZUVSettingsData", ".InstallationOptions.Rewrite"));
    // Downgrade is named nowhere in the file, so it has to come from ALL.
    EXPECT_EQ("true", jqDocument("CZUVSettingsData", ".InstallationOptions.Downgrade"));
    // The masked URI is left out without failing the import, and the stored one stays as it was.
    EXPECT_EQ(uriBefore, jqDocument("CZUVSettingsData", ".UriBaseline"));
    // 45 without quotes shows that the text from the file was stored as a number.
    EXPECT_EQ("45", jqDocument("CZUVData", ".PollingIntervalInMinutes"));
    EXPECT_EQ("45", jqStore("root", ".PollingIntervalInMinutes"));
    EXPECT_TRUE(QFile::exists("/opt/zuv/vital/backup_cfg.dat"));
}

TEST_F(ImportConfigSim, SetExecutorsFailurePassedOn)
{
    // Offline lets the import run while staging; SET itself refuses a new
    // staging directory in that state.
    ASSERT_EQ(0, m_meta->setString("Settings", "RequestStatus", "Staging"));
    ASSERT_EQ(0, m_meta->setString("Settings", "OperationMode", "Offline"));
    writeFile(kFile, "[<STAGINGDIRECTORY>]\n/tmp/elsewhere\n");
    std::string console;
    // The set executor's own code comes through unchanged; a file that is missing or does not read
    // gives 1 instead.
    EXPECT_EQ(14, run(fileParameter(), &console));
    EXPECT_NE(console.find("Failed to import configuration settings\n"), std::string::npos) << console;
    EXPECT_EQ(console.find("imported successfully"), std::string::npos) << console;
}

// ---- The inventory step ----

const char *const kExportedInventory = R"({"Type": "x", "@odata.id": "/gone", "@odata.context": "gone",)"
                               R"( "@odata.type": "gone", "InventoryMarker": "from the export"})";

// The settings file does not exist, so the result is 1, yet the inventory is still imported: the
// step does not depend on the settings part succeeding. The parameter is matched in any letter
// case.
TEST_F(ImportConfigSim, ImportEverythingBringsTheInventoryBackEvenWithoutASettingsFile)
{
    ASSERT_EQ(0, m_meta->setString("Settings", "RequestStatus", "Idle"));
    writeInventory(kExportedInventory);
    LogLines log;
    std::string console;
    EXPECT_EQ(1, run(parameters({"FILENAME=/tmp/none.dat", "ImportEverything"}), &console));
    EXPECT_EQ("\"from the export\"", jqDocument("CSystemInventory", ".InventoryMarker"));
    // Type and the @odata members of the export are not taken over, so jq finds nothing under
    // these names, while InventoryMarker arrives.
    EXPECT_EQ("null", jqDocument("CSystemInventory", ".Type"));
    EXPECT_EQ("null", jqDocument("CSystemInventory", ".[\"@odata.type\"]"));
    EXPECT_TRUE(hasLine(log.lines(), "INFO Successfully imported system inventory name space content"))
        << testing::PrintToString(log.lines());
}

TEST_F(ImportConfigSim, AnImportedSelfUpdateFlagRunsTheInventoryStep)
{
    ASSERT_EQ(0, m_meta->setString("Settings", "RequestStatus", "Idle"));
    writeInventory(kExportedInventory);
    // The flag is given only in the file, with no importeverything parameter, so the step has to
    // act on the value just imported.
    writeFile(kFile, "[<ISSELFUPDATE>]\ntrue\n");
    std::string console;
    EXPECT_EQ(0, run(fileParameter(), &console)) << console;
    EXPECT_EQ("true", jqDocument("CZUVData", ".IsSelfUpdate"));
    EXPECT_EQ("\"from the export\"", jqDocument("CSystemInventory", ".InventoryMarker"));
}

TEST_F(ImportConfigSim, WithoutEitherTheInventoryStaysUntouched)
{
    ASSERT_EQ(0, m_meta->setString("Settings", "RequestStatus", "Idle"));
    // The export is in place and readable, so a missing marker means that the step did not run,
    // not that it failed.
    writeInventory(kExportedInventory);
    writeFile(kFile, "[<MODE>]\nautostage\n");
    LogLines log;
    std::string console;
    EXPECT_EQ(0, run(fileParameter(), &console)) << console;
    EXPECT_EQ("null", jqDocument("CSystemInventory", ".InventoryMarker"));
    EXPECT_FALSE(anyLineHas(log.lines(), "Importing system inventory content"));
}

struct InventoryRow
{
    const char *name;
    const char *json; // nullptr: no file
    // Must contain %1, which the test replaces with the full path; without it find() returns npos
    // and replace() throws.
    const char *logged;
};

void PrintTo(const InventoryRow &row, std::ostream *os) { *os << row.name; }

class ImportInventoryFailure : public ImportConfigSim, public testing::WithParamInterface<InventoryRow>
{
};

TEST_P(ImportInventoryFailure, LoggedOnlyAndTheResultStays)
{
    const InventoryRow &row = GetParam();
    ASSERT_EQ(0, m_meta->setString("Settings", "RequestStatus", "Idle"));
    // The row without a file uses a directory of its own, into which nothing here writes an
    // export.
    if (row.json)
        writeInventory(row.json);
    else
        ASSERT_EQ(0, m_meta->setString("DWOZUV", "StagingDirectory", "/tmp/import-empty"));
    writeFile(kFile, "[<MODE>]\nautostage\n");
    const std::string before = jqDocument("CSystemInventory", ".");
    LogLines log;
    std::string console;
    // The settings file is valid, so the result is 0 although the inventory step fails.
    EXPECT_EQ(0, run(fileParameter("importeverything"), &console));
    // The failure must not show on the console; the two ERROR lines in the log are its only trace.
    EXPECT_EQ(console.find("inventory"), std::string::npos) << console;
    const std::string path = std::string(row.json ? kStaging : "/tmp/import-empty") +
                             "/ExportedSystemInventoryData.json";
    std::string logged = row.logged;
    // Swaps the two characters of %1 for the path, giving for example "File
    // /tmp/import-empty/ExportedSystemInventoryData.json does not exists".
    logged.replace(logged.find("%1"), 2, path);
    EXPECT_TRUE(hasLine(log.lines(), "ERROR " + logged))
        << testing::PrintToString(log.lines());
    EXPECT_TRUE(hasLine(log.lines(), "ERROR Failed to import system inventory name space content"));
    EXPECT_EQ(before, jqDocument("CSystemInventory", "."));
}

// The last row is valid JSON, but numbers directly inside an array are refused with the same
// message as text that does not parse.
INSTANTIATE_TEST_SUITE_P(
    Table, ImportInventoryFailure,
    testing::Values(InventoryRow{"Missing", nullptr, "File %1 does not exists"},
                    InventoryRow{"NotJson", "not json at all", "Failed to create JSON out of %1"},
                    InventoryRow{"NumberInAnArray", R"({"List": [1, 2]})", "Failed to create JSON out of %1"}),
    [](const testing::TestParamInfo<InventoryRow> &info) { return std::string(info.param.name); });

} // namespace
