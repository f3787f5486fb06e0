// labels: unit
// Start-up initialisation against a state access in memory: the missing vital
// documents made from the defaults beside the program, the freshness sync of
// the provider check, the current provider, the migration of another
// version's entry with the backup it imports (the provider-migration
// fixtures), and the recovery through DEPLOYFINISH. This file has its own
// main: the application object is the process's one QCoreApplication.
#include "dwotoolsapplication.h"

#include "global.h"
#include "support/fakeapplicationstate.h"
#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"
#include "support/testapplication.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>


// Runs initializeDatabase, initializeProvider and recoverInitialisation on one shared application
// object, with a FakeApplicationState standing in for the store, the documents and the executors.
// The cases place default documents and backup files on disk, seed the provider type and flags,
// and compare the ordered list of recorded calls, the import request and the captured log lines.
// The order matters most in the migration, where the settings must be exported before the old
// entry is removed and imported after the new one is registered. The parameter fixtures build on
// Init, which empties the directories before a case and detaches the state after it.
ZUV_TEST_NEEDS_SANDBOX();
ZUV_TEST_NEEDS_PRIVATE_PROCESSES();

namespace {

using zuvtest::anyLineHas;
using zuvtest::hasLine;
using zuvtest::LogLines;
using zuvtest::runShell;
using zuvtest::writeFile;

// Borrowed from main's unique_ptr and set there before the first fixture uses it without a check.
CDWOTOOLSApplication *g_application = nullptr;

// Resolves against the directory of the test program itself, not the working directory, because
// that is where the defaults are looked up.
std::string besideProgram(const std::string &relative)
{
    return QCoreApplication::applicationDirPath().toStdString() + "/" + relative;
}

// Read from the source tree and copied into place by the cases, so the fixture files themselves
// are never changed.
std::string fixture(const std::string &name)
{
    return zuvtest::sourceDir() + "/sim/fixtures/provider-migration/" + name;
}

class Init : public testing::Test
{
protected:
    void SetUp() override
    {
        g_application->setMetadataAccess(&state);
        // The paths are quoted but the wildcards stand outside the quotes, so the shell still
        // expands them. This empties the directories beside the program, which is why main must
        // first have made them private to this process.
        runShell("rm -rf /opt/zuv/tmp/* /opt/zuv/vital/* '" + besideProgram("../data") + "'/* '" +
                 besideProgram("../schemas") + "'/*");
        // Executor 7 is the import and 16 the recovery through DEPLOYFINISH. Both succeed unless a
        // test changes or removes the entry.
        state.results[7] = 0;
        state.results[16] = 0;
        // With all three documents present, a provider test is not disturbed by documents being
        // created.
        state.documents = {"CZUVData", "CZUVSettingsData", "CSystemInventory"};
    }
    // The application outlives the fixture, so it must not keep a pointer to the state that is
    // about to be destroyed.
    void TearDown() override { g_application->setMetadataAccess(nullptr); }

    // The file the import was asked to read, or "" when none was.
    QString importedFile() const
    {
        // Takes the first import request that carries a parameter and reads the path from it;
        // requests to other executors are passed over.
        for (const CExecutorRequest &request : state.requests)
            if (request.index == 7 && !request.parameters.isEmpty())
                return request.parameters.first()->getString("parameter_value");
        return QString();
    }

    zuvtest::FakeApplicationState state;
};

// ---- initializeDatabase ----

TEST_F(Init, AllDocumentsPresentWritesAndLogsNothing)
{
    state.documents = {"CZUVData", "CZUVSettingsData", "CSystemInventory"};
    // Created before the call, so that it captures the lines written during it.
    LogLines log;
    g_application->initializeDatabase();
    EXPECT_TRUE(state.calls.isEmpty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Init, MissingDocumentsFromTheDefaultsBesideTheProgram)
{
    state.documents.clear();
    // The default names another staging directory on purpose: the written document must hold the
    // agent's fixed path instead, while the mode is taken over as it stands.
    writeFile(besideProgram("../data/ZUV.json"), R"({"Mode":"ondemand","StagingDirectory":"/elsewhere"})");
    writeFile(besideProgram("../schemas/ZUVSettings.json"), R"({"RequestStatus":"Idle"})");
    LogLines log;
    g_application->initializeDatabase();
    // Compares the whole list, so the order is part of the check and an extra write would fail it
    // too.
    EXPECT_EQ(state.calls,
              (QStringList{"writeDWOToolsNS", "writeDWOToolsSettingsNS", "initSystemInventoryDocument"}));
    EXPECT_TRUE(state.writtenRoot.contains(R"("StagingDirectory":"/opt/zuv/tmp/stagingdirectory")"))
        << state.writtenRoot.toStdString();
    EXPECT_TRUE(state.writtenRoot.contains(R"("Mode":"ondemand")"));
    EXPECT_TRUE(state.writtenSettings.contains(R"("RequestStatus":"Idle")"));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "INFO The ZUV DB has been initialized with default Schema values",
                               "INFO The ZUV Settings DB has been initialized with default Schema values",
                               "INFO initializing System Inventory Db"}));
}

// Two stages in one test: first the default files are absent, then they exist but the store
// rejects the writes.
TEST_F(Init, MissingDefaultsAndFailedWrites)
{
    state.documents = {"CSystemInventory"};
    LogLines log;
    g_application->initializeDatabase();
    EXPECT_TRUE(state.calls.isEmpty()) << "no defaults: nothing written";
    // One line is expected although two documents are missing, and the missing inventory message
    // confirms that the third is present.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO Could not get the HIntent content from schema file"});
    state.documents = {"CSystemInventory"};
    writeFile(besideProgram("../data/ZUV.json"), R"({"Mode":"ondemand"})");
    writeFile(besideProgram("../schemas/ZUVSettings.json"), R"({"RequestStatus":"Idle"})");
    state.documentWriteResult = 1;
    // Drops the lines of the first stage, as the comparison below is with the complete list.
    log.clear();
    g_application->initializeDatabase();
    // The same text twice, once for the root document and once for the settings, so the first
    // failure does not keep the second write from being tried.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"ERROR Failed to initialize DB with default Schema values",
                                                     "ERROR Failed to initialize DB with default Schema values"}));
}

// ---- initializeProvider: freshness and the current provider ----

struct FreshCase
{
    // One row holds the etag of the store's page, the one of the local document, and the mode that
    // can suppress the sync.
    const char *name;
    const char *storeEtag;
    const char *documentEtag;
    const char *operationMode;
    bool synced;
};

void PrintTo(const FreshCase &c, std::ostream *os) { *os << c.name; }

class Freshness : public Init, public testing::WithParamInterface<FreshCase>
{
};

TEST_P(Freshness, SyncOnlyWhenTheRootPageChangedBehindTheProgram)
{
    const FreshCase &c = GetParam();
    state.documents = {"CZUVData", "CZUVSettingsData", "CSystemInventory"};
    // The current version, so that no migration gets in the way and the sync depends on the row
    // alone.
    state.providerType = "#DwoZuv.2_7_2.DwoZuv";
    state.storeEtag = c.storeEtag;
    state.strings["CZUVData/etag"] = c.documentEtag;
    state.operationMode = c.operationMode;
    // The value 1 is expected with and without a sync: nothing was migrated. A finished migration
    // returns 0.
    EXPECT_EQ(g_application->initializeProvider(false), 1);
    EXPECT_EQ(state.calls.contains("syncFromVSQ 1111"), c.synced);
    EXPECT_FALSE(state.calls.contains("deleteProvider"));
}

// W/"1" against W/"2" syncs, while W/"ab" against W/"AB" counts as equal. A document with no etag
// differs from a store that has one, but two empty etags are equal, and offline mode skips the
// sync even for 1 against 2.
INSTANTIATE_TEST_SUITE_P(Table, Freshness,
                         testing::Values(FreshCase{"Differ", "W/\"1\"", "W/\"2\"", "", true},
                                         FreshCase{"DifferOnlyInCase", "W/\"ab\"", "W/\"AB\"", "", false},
                                         FreshCase{"BothEmpty", "", "", "", false},
                                         FreshCase{"OnlyTheStoreHasOne", "W/\"1\"", "", "", true},
                                         FreshCase{"OfflineWithoutVeltrax", "W/\"1\"", "W/\"2\"", "offline",
                                                   false}));

TEST_F(Init, CurrentProviderIsNotMigrated)
{
    LogLines log;
    // Both spellings of the version, with underscores and with dots, must be recognised as the
    // program's own. They have to follow the program when its version changes.
    for (const char *type : {"#DwoZuv.2_7_2.DwoZuv", "DwoZuv 2.7.2"}) {
        state.providerType = type;
        EXPECT_EQ(g_application->initializeProvider(false), 1) << type;
    }
    EXPECT_FALSE(state.calls.contains("deleteProvider"));
    EXPECT_FALSE(state.calls.contains("initializeVSQNamespaces 1"));
    // Belongs to the first round; the type is logged as it was read, beside the version it is
    // compared with.
    EXPECT_TRUE(hasLine(log.lines(), "INFO The provider type from VSQ is #DwoZuv.2_7_2.DwoZuv and the "
                                     "dwozuvversion is 2_7_2"));
}

// The same type as in the previous test, where it was not registered; the offline mode alone makes
// the difference.
TEST_F(Init, CurrentProviderOfflineIsRegisteredAgain)
{
    state.providerType = "#DwoZuv.2_7_2.DwoZuv";
    state.operationMode = "offline";
    EXPECT_EQ(g_application->initializeProvider(false), 1);
    EXPECT_TRUE(state.calls.contains("initializeVSQNamespaces 1"));
}

TEST_F(Init, UnreadableProviderTypeMigratesNothing)
{
    LogLines log;
    // No provider type is seeded, so the read yields none. The old entry must stay, since an
    // unknown version is no proof of an outdated one.
    EXPECT_EQ(g_application->initializeProvider(false), 1);
    EXPECT_TRUE(hasLine(log.lines(), "INFO Could not read provider type from QMX"));
    EXPECT_FALSE(state.calls.contains("deleteProvider"));
}

// ---- the migration of another version's entry ----

struct MigrationCase
{
    const char *name;
    bool selfUpdate;
    // Decides between the default backup and the one in the log directory: 2.4.9 takes the latter
    // if it exists, 2.6.0 does not.
    const char *serviceVersion;
    // The three flags say which fixture files are laid out before the run; they are inputs, not
    // expectations.
    bool vitalBackup;
    bool logBackup;
    bool selfUpdateBackup;
    const char *imported; // "" for the default backup
};

void PrintTo(const MigrationCase &c, std::ostream *os) { *os << c.name; }

class Migration : public Init, public testing::WithParamInterface<MigrationCase>
{
};

// Lays out the row's backups, migrates a 2_6_0 entry, and checks the exact order of the steps, the
// file imported and the clearing of the self-update flag.
TEST_P(Migration, RemovesTheEntryRegistersAndImportsTheRightBackup)
{
    const MigrationCase &c = GetParam();
    // SetUp empties these directories but does not create them, and the copies below need them.
    runShell("mkdir -p /opt/zuv/vital /opt/zuv/tmp");
    if (c.vitalBackup)
        runShell("cp '" + fixture("vital-backup_cfg.dat") + "' /opt/zuv/vital/backup_cfg.dat");
    if (c.logBackup)
        runShell("cp '" + fixture("log-backup_cfg.dat") + "' /opt/zuv/tmp/backup_cfg.dat");
    if (c.selfUpdateBackup)
        runShell("cp '" + fixture("log-backup_cfg_selfupdate.dat") + "' /opt/zuv/tmp/backup_cfg_selfupdate.dat");
    // Any version other than the program's 2_7_2 starts the migration; this one is shared by all
    // rows so that the backup choice stands alone.
    state.providerType = "#DwoZuv.2_6_0.DwoZuv";
    state.bools["DWOZUV/IsSelfUpdate"] = c.selfUpdate;
    state.strings["DWOZUV/ServiceVersion"] = c.serviceVersion;
    state.results[7] = 0;
    EXPECT_EQ(g_application->initializeProvider(true), 0);
    QStringList expected;
    // The export must come first, as the next step deletes the entry that the settings are read
    // from.
    if (c.selfUpdate)
        expected << "export backup_cfg_selfupdate.dat 1 1 1" << "execute export";
    // After the removal the three cached documents are invalidated before the new registration, so
    // that they cannot keep content of the old entry. The import is last because it needs the new
    // entry to write to.
    expected << "deleteProvider" << "invalidate DWOZUV" << "invalidate Settings" << "invalidate SystemInventory"
             << "initializeVSQNamespaces 1" << "create 7 service silent" << "execute 7";
    QStringList calls = state.calls;
    // The freshness syncs have tests of their own; dropping them keeps this list to the migration
    // steps.
    calls.removeAll("syncFromVSQ 1111");
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(importedFile(), *c.imported ? QString::fromLatin1(c.imported)
                                          : QStringLiteral("/opt/zuv/vital/backup_cfg.dat"));
    // Tied to the self-update backup on disk and not to the flag: the last row has the flag unset
    // but still expects the write.
    EXPECT_EQ(state.writes.contains("DWOZUV/IsSelfUpdate=false"), c.selfUpdateBackup);
}

// The first and third rows have the same files and differ in the service version: 2.4.9 imports
// from the log directory, 2.6.0 from the vital one. A self-update backup outranks both, whatever
// the version or the flag.
const MigrationCase kMigrations[] = {
    {"OldReleaseTakesTheLogDirectorysBackup", false, "2.4.9", true, true, false, "/opt/zuv/tmp/backup_cfg.dat"},
    {"OldReleaseWithoutOneTakesTheDefault", false, "2.4.9", true, false, false, ""},
    {"NewerReleaseTakesTheDefaultWhateverTheLogDirectoryHolds", false, "2.6.0", true, true, false, ""},
    {"SelfUpdateTakesItsOwnBackupAndClearsTheFlag", true, "2.6.0", true, true, true,
     "/opt/zuv/tmp/backup_cfg_selfupdate.dat"},
    // A backup left by a self-update counts even when the flag was cleared meanwhile.
    {"LeftSelfUpdateBackupIsTakenFirst", false, "2.4.9", true, true, true, "/opt/zuv/tmp/backup_cfg_selfupdate.dat"},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, Migration, testing::ValuesIn(kMigrations),
                         [](const testing::TestParamInfo<MigrationCase> &info) { return info.param.name; });

// A row describes one way for the export to fall short and the message that must explain it.
struct KeptEntryCase
{
    const char *name;
    bool exporterAvailable;
    int exportResult;
    // Whether the backup file exists on disk; kept apart from the export's result because both are
    // needed for the migration to go on.
    bool backupWritten;
    const char *logged;
};

void PrintTo(const KeptEntryCase &c, std::ostream *os) { *os << c.name; }

class KeptEntry : public Init, public testing::WithParamInterface<KeptEntryCase>
{
};

// The self-update's settings live only in the entry until the export has
// written them: without that backup the entry stays, and the log says why.
TEST_P(KeptEntry, SelfUpdateWithoutItsBackupKeepsTheOldEntry)
{
    const KeptEntryCase &c = GetParam();
    runShell("mkdir -p /opt/zuv/tmp");
    // The fake exporter writes no file itself, so the copy placed here decides whether one is
    // found after the export.
    if (c.backupWritten)
        runShell("cp '" + fixture("log-backup_cfg_selfupdate.dat") + "' /opt/zuv/tmp/backup_cfg_selfupdate.dat");
    state.providerType = "#DwoZuv.2_6_0.DwoZuv";
    state.bools["DWOZUV/IsSelfUpdate"] = true;
    state.exporterAvailable = c.exporterAvailable;
    state.exportResult = c.exportResult;
    LogLines log;
    // The same 1 as for a current provider: the old entry is still in place and nothing was
    // migrated.
    EXPECT_EQ(g_application->initializeProvider(true), 1);
    EXPECT_FALSE(state.calls.contains("deleteProvider"));
    EXPECT_FALSE(state.calls.contains("initializeVSQNamespaces 1"));
    EXPECT_TRUE(state.requests.isEmpty()) << "nothing imported";
    // The flag must survive, otherwise the entry would no longer be marked as a self-update whose
    // settings are still to be saved.
    EXPECT_FALSE(state.writes.contains("DWOZUV/IsSelfUpdate=false"));
    EXPECT_TRUE(anyLineHas(log.lines(), c.logged)) << c.logged;
    // The removal must not even be announced, which shows that the check comes before it and not
    // after a failed attempt.
    EXPECT_FALSE(anyLineHas(log.lines(), "Provider Migration: Removing ZUV external provider"));
}

// Three separate failures: no exporter at all, error 5 although a file exists, and result 0
// without a file. So neither a file nor a zero result is enough on its own.
INSTANTIATE_TEST_SUITE_P(
    Exports, KeptEntry,
    testing::Values(KeptEntryCase{"NoExporter", false, 0, false,
                                  "ERROR Unable to create the settings backup /opt/zuv/tmp/backup_cfg_selfupdate.dat: "
                                  "the program cannot export its settings yet. Keeping the ZUV external provider of "
                                  "the previous version"},
                    KeptEntryCase{"ExportFailed", true, 5, true,
                                  "ERROR Unable to write the settings backup /opt/zuv/tmp/backup_cfg_selfupdate.dat "
                                  "(error 5). Keeping the ZUV external provider of the previous version"},
                    KeptEntryCase{"ExportWroteNothing", true, 0, false,
                                  "ERROR Unable to write the settings backup /opt/zuv/tmp/backup_cfg_selfupdate.dat "
                                  "(error 0). Keeping the ZUV external provider of the previous version"}),
    [](const testing::TestParamInfo<KeptEntryCase> &info) { return info.param.name; });

TEST_F(Init, FailedRemovalStopsBeforeTheRegistration)
{
    state.providerType = "#DwoZuv.2_6_0.DwoZuv";
    // An unusual value, to show that the error of the removal is handed back as it is and not
    // turned into a general 1.
    state.deleteProviderResult = 19;
    LogLines log;
    EXPECT_EQ(g_application->initializeProvider(false), 19);
    EXPECT_TRUE(hasLine(log.lines(), "ERROR Failed to remove the ZUV external Provider"));
    // Registering now would put a new entry beside one that could not be removed, so the migration
    // has to stop here, and the import with it.
    EXPECT_FALSE(state.calls.contains("initializeVSQNamespaces 1"));
    EXPECT_TRUE(state.requests.isEmpty());
}

TEST_F(Init, BackupThatDoesNotReadIsKeptAndNotImported)
{
    runShell("mkdir -p /opt/zuv/vital");
    // The first MODE section is valid and the second is not. One bad value is enough to reject the
    // whole file, so no half of it is imported.
    writeFile("/opt/zuv/vital/backup_cfg.dat", "[<MODE>]\nautostage\n[<MODE>]\nnever\n");
    state.providerType = "#DwoZuv.2_6_0.DwoZuv";
    state.strings["DWOZUV/ServiceVersion"] = "2.6.0";
    LogLines log;
    EXPECT_EQ(g_application->initializeProvider(false), 1);
    // The backup is checked before the import executor is asked for, so the request list stays
    // empty.
    EXPECT_TRUE(state.requests.isEmpty());
    EXPECT_TRUE(hasLine(log.lines(), "INFO Parameter value never for parameter MODE is invalid"));
    // The content must be unchanged to the byte, since it may be the last copy of the
    // administrator's settings.
    EXPECT_EQ(zuvtest::readFile("/opt/zuv/vital/backup_cfg.dat"), "[<MODE>]\nautostage\n[<MODE>]\nnever\n");
}

// ---- recoverInitialisation ----

TEST_F(Init, RecoveryRunsDeployFinishInServiceMode)
{
    // Neither 0 nor 1, so the check below can tell the executor's result from a value the method
    // makes up.
    state.results[16] = 6;
    LogLines log;
    EXPECT_EQ(g_application->recoverInitialisation(), 6);
    // Stops the test if there is no request, since first() must not be called on an empty list.
    ASSERT_EQ(state.requests.size(), 1);
    const CExecutorRequest &request = state.requests.first();
    EXPECT_EQ(request.index, 16);
    EXPECT_TRUE(request.serviceMode);
    EXPECT_FALSE(request.silent);
    EXPECT_FALSE(request.queuedUpdateMode);
    EXPECT_TRUE(request.parameters.isEmpty());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO In CDWOTOOLSApplication::recoverInitialisation()",
                                                     "INFO Performing recovery of initialisation"}));
    // Without an entry the fake refuses to create the executor, and the recovery reports that as
    // 1.
    state.results.remove(16);
    EXPECT_EQ(g_application->recoverInitialisation(), 1);
}

} // namespace

int main(int argc, char **argv)
{
    if (!zuvtest::initTestProgram(&argc, argv))
        return 1;
    const std::unique_ptr<CDWOTOOLSApplication> application = zuvtest::makeTestApplication();
    g_application = application.get();
    // Makes the log directory the place where the migration cases put their backups; the expected
    // paths under /opt/zuv/tmp depend on it.
    g_logDirectory.setPath(QStringLiteral("/opt/zuv/tmp"));
    // The defaults live beside the program's directory: directories of this
    // process's own, as parallel cases run at once.
    const std::string error = zuvtest::privateDirectoriesBesideProgram({"data", "schemas"});
    // An empty text means success. The program must not go on after a failure, because SetUp
    // deletes the contents of both directories.
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return RUN_ALL_TESTS();
}
