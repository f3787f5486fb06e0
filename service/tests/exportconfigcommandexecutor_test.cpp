// labels: unit
// EXPORTCONFIG and the settings backups over the vital documents: the summary
// and the messages byte for byte, the default name at a fixed clock, writes
// that fail (no directory, a full file system), the backups' paths, modes and
// content, the inventory export, and backups killed while they are written.
#include "exportconfigcommandexecutor.h"

#include "commandexecutorfactory.h"
#include "global.h"
#include "jsoninterface.h"
#include "zuvmetadatainterface.h"

#include "support/capture.h"
#include "support/fakeclock.h"
#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/settingsdocuments.h"
#include "support/tempdir.h"
#include "support/zuvmetadatasim.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::anyLineHas;
using zuvtest::LogLines;
using zuvtest::readFile;
using zuvtest::runShell;
using zuvtest::SettingsDocuments;

const std::string kGolden = "/service/tests/golden/";

QList<HSharedPtr> fileParameter(const char *name, const char *value)
{
    HSharedPtr record(new CHIntent());
    record->setString("parameter_name", name);
    record->setString("parameter_value", value);
    return QList<HSharedPtr>{record};
}

std::string mode(const std::string &path)
{
    std::string out;
    runShell("stat -c %a '" + path + "'", &out);
    return out;
}

bool exists(const std::string &path) { return QFile::exists(QString::fromStdString(path)); }

class ExportConfig : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CGlobal::initLogAndTempDirectories());
        ASSERT_EQ(0, runShell("rm -rf /opt/stage /opt/zuv/config /opt/zuv/vital/backup_cfg.dat /opt/zuv/out && "
                              "mkdir -p /opt/stage /opt/zuv/config /opt/zuv/out /opt/zuv/tmp /opt/zuv/vital"));
    }

    // The command's executor over docs; the console in *console.
    int run(const SettingsDocuments &docs, const QList<HSharedPtr> &parameters, std::string *console)
    {
        docs.write();
        CJsonInterface documents(0, true);
        CZUVMetadataInterface metadata(nullptr, &documents, 0);
        CExportConfigCommandExecutor executor(false, false, false, &metadata, parameters, false);
        zuvtest::OutputCapture capture(1);
        const int result = executor.execute();
        *console = capture.finish();
        return result;
    }

    // A backup writer of the factory; the console in *console.
    static int backup(const char *name, bool includeOperationState, std::string *console)
    {
        CJsonInterface documents(0, true);
        CZUVMetadataInterface metadata(nullptr, &documents, 0);
        const QSharedPointer<CCommandExecutor> writer =
            CCommandExecutorFactory::createBackupExportExecutor(false, true, name, &metadata, includeOperationState);
        zuvtest::OutputCapture capture(1);
        const int result = writer->execute();
        *console = capture.finish();
        return result;
    }
};

TEST_F(ExportConfig, SummaryAndMessagesByteForByte)
{
    std::string console;
    EXPECT_EQ(0, run(SettingsDocuments(), fileParameter("FILENAME", "/opt/zuv/out/settings.dat"), &console));
    EXPECT_EQ(console, "Exporting configuration setting to /opt/zuv/out/settings.dat\n" +
                           readFile(zuvtest::sourceDir() + kGolden + "settings-example-summary.txt") +
                           "\nExported to /opt/zuv/out/settings.dat successfully\n");
    EXPECT_EQ(readFile("/opt/zuv/out/settings.dat"), readFile(zuvtest::sourceDir() + kGolden + "settings-example.dat"));
}

TEST_F(ExportConfig, LongValuesAreNotCut)
{
    SettingsDocuments docs;
    const std::string message(120, 'm');
    docs.rebootOptions = R"({"Action": "IfNeeded", "RebootMessage": ")" + message + R"(", "DelaySeconds": 60})";
    std::string console;
    EXPECT_EQ(0, run(docs, fileParameter("FILENAME", "/opt/zuv/out/long.dat"), &console));
    EXPECT_NE(console.find("RebootMessage" + std::string(37, '.') + ":  " + message + "\n"), std::string::npos)
        << console;
}

// ---- The file name ----

struct NameCase
{
    const char *name;
    QList<HSharedPtr> parameters;
    // Rows run in parallel and the file lands in the one program directory:
    // each row's own second keeps one row from removing another's file.
    int second;
};

void PrintTo(const NameCase &c, std::ostream *os) { *os << c.name; }

class ExportConfigDefaultName : public ExportConfig, public testing::WithParamInterface<NameCase>
{
};

TEST_P(ExportConfigDefaultName, IsDatedBesideTheProgram)
{
    zuvtest::FakeClock clock(QDateTime(QDate(2024, 3, 5), QTime(14, 7, GetParam().second)));
    const std::string path = QCoreApplication::applicationDirPath().toStdString() +
                             "/VanticUpdateToolsConfiguration_05-03-2024_14-07-" +
                             QString::number(GetParam().second).rightJustified(2, '0').toStdString() + ".dat";
    QFile::remove(QString::fromStdString(path));
    std::string console;
    EXPECT_EQ(0, run(SettingsDocuments(), GetParam().parameters, &console));
    EXPECT_TRUE(exists(path));
    EXPECT_NE(console.find("Exported to " + path + " successfully\n"), std::string::npos) << console;
    QFile::remove(QString::fromStdString(path));
}

INSTANTIATE_TEST_SUITE_P(Parameters, ExportConfigDefaultName,
                         testing::Values(NameCase{"EmptyValue", fileParameter("FILENAME", ""), 9},
                                         NameCase{"NoParameter", QList<HSharedPtr>(), 10},
                                         NameCase{"OtherName", fileParameter("PATH", "/opt/zuv/out/other.dat"), 11},
                                         NameCase{"NameInOtherCase", fileParameter("filename", "/opt/zuv/out/o.dat"),
                                                  12}),
                         [](const testing::TestParamInfo<NameCase> &info) { return std::string(info.param.name); });

// ---- Writes that fail ----

struct FailCase
{
    const char *name;
    const char *path;
};

void PrintTo(const FailCase &c, std::ostream *os) { *os << c.name; }

class ExportConfigFailure : public ExportConfig, public testing::WithParamInterface<FailCase>
{
protected:
    void TearDown() override { runShell("umount /opt/zuv/full 2>/dev/null; rmdir /opt/zuv/full 2>/dev/null"); }
};

TEST_P(ExportConfigFailure, PrintsTheMessageAndStillExportsTheInventory)
{
    // A file system of a few pages, filled up.
    ASSERT_EQ(0, runShell("mkdir -p /opt/zuv/full && mount -t tmpfs -o size=16k tmpfs /opt/zuv/full && "
                          "(dd if=/dev/zero of=/opt/zuv/full/fill bs=4k count=64 2>/dev/null; true)"));
    SettingsDocuments docs;
    docs.selfUpdate = true;
    const std::string path = GetParam().path;
    std::string console;
    LogLines log;
    EXPECT_EQ(1, run(docs, fileParameter("FILENAME", GetParam().path), &console));
    EXPECT_EQ(console, "Failed to export: Unable to create " + path + " file\n");
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(anyLineHas(log.lines(), "ERROR Failed to export: Unable to create " + path + " file"));
    EXPECT_TRUE(anyLineHas(log.lines(), "INFO Successfully exported system inventory content"));
    EXPECT_TRUE(exists("/opt/stage/ExportedSystemInventoryData.json"));
}

INSTANTIATE_TEST_SUITE_P(Writes, ExportConfigFailure,
                         testing::Values(FailCase{"NoDirectory", "/opt/zuv/missing/settings.dat"},
                                         FailCase{"FullFileSystem", "/opt/zuv/full/settings.dat"}),
                         [](const testing::TestParamInfo<FailCase> &info) { return std::string(info.param.name); });

// ---- The inventory ----

TEST_F(ExportConfig, InventoryGoesIntoTheStagingDirectoryWithoutItsType)
{
    zuvtest::writeVital("CSystemInventory",
                        R"({"Type": "#SystemInventory", "@odata.type": "#SystemInventory.v1", "ComponentCount": 3, "ComponentInventory": []})");
    SettingsDocuments docs;
    docs.selfUpdate = true;
    std::string console;
    EXPECT_EQ(0, run(docs, fileParameter("FILENAME", "/opt/zuv/out/s.dat"), &console));
    std::string out;
    runShell("jq -c '[has(\"Type\"), has(\"@odata.type\"), .ComponentCount]' "
             "/opt/stage/ExportedSystemInventoryData.json",
             &out);
    EXPECT_EQ(out, "[false,false,3]\n");
}

TEST_F(ExportConfig, MissingStagingDirectoryChangesNoResult)
{
    SettingsDocuments docs;
    docs.selfUpdate = true;
    docs.stagingDirectory = "/opt/nostage";
    std::string console;
    LogLines log;
    EXPECT_EQ(0, run(docs, fileParameter("FILENAME", "/opt/zuv/out/s.dat"), &console));
    EXPECT_TRUE(anyLineHas(log.lines(),
                           "ERROR Staging Directory /opt/nostage does not exists; system inventory export failed"));
    EXPECT_TRUE(anyLineHas(log.lines(), "ERROR Failed to export system inventory content"));
    EXPECT_EQ(console.find("inventory"), std::string::npos);
}

TEST_F(ExportConfig, NoInventoryWithoutTheOperationState)
{
    std::string console;
    EXPECT_EQ(0, run(SettingsDocuments(), fileParameter("FILENAME", "/opt/zuv/out/s.dat"), &console));
    EXPECT_FALSE(exists("/opt/stage/ExportedSystemInventoryData.json"));
}

// ---- The backups ----

struct PathCase
{
    const char *name;
    const char *file;
    const char *path;
};

void PrintTo(const PathCase &c, std::ostream *os) { *os << c.name; }

class BackupPath : public ExportConfig, public testing::WithParamInterface<PathCase>
{
};

TEST_P(BackupPath, NameGivesThePath)
{
    EXPECT_EQ(CCommandExecutorFactory::backupPath(GetParam().file).toStdString(), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Names, BackupPath,
    testing::Values(PathCase{"Vital", "backup_cfg.dat", "/opt/zuv/vital/backup_cfg.dat"},
                    PathCase{"OtherCase", "Backup_cfg.dat", "/opt/zuv/tmp/Backup_cfg.dat"},
                    PathCase{"SelfUpdate", "backup_cfg_selfupdate.dat", "/opt/zuv/tmp/backup_cfg_selfupdate.dat"},
                    PathCase{"Installing", "../config/backup_cfg_installing.dat",
                             "/opt/zuv/config/backup_cfg_installing.dat"}),
    [](const testing::TestParamInfo<PathCase> &info) { return std::string(info.param.name); });

TEST_F(ExportConfig, BackupsAreSilentOwnerOnlyAndKeepTheUriWhole)
{
    SettingsDocuments docs;
    docs.selfUpdate = true;
    docs.uri = "https://admin:s3cret@repo.example/baseline.iso";
    docs.write();
    const std::string selfUpdate = "/opt/zuv/tmp/backup_cfg_selfupdate.dat";
    const std::string installing = "/opt/zuv/config/backup_cfg_installing.dat";
    const std::string vital = "/opt/zuv/vital/backup_cfg.dat";
    for (const std::string &path : {selfUpdate, installing, vital})
        ASSERT_EQ(0, runShell("echo old > '" + path + "' && chmod 0644 '" + path + "'"));
    std::string console;
    EXPECT_EQ(0, backup("backup_cfg_selfupdate.dat", true, &console));
    EXPECT_EQ(console, "");
    EXPECT_EQ(0, backup("../config/backup_cfg_installing.dat", true, &console));
    EXPECT_EQ(console, "");
    EXPECT_EQ(0, backup("backup_cfg.dat", false, &console));
    EXPECT_EQ(console, "");
    for (const std::string &path : {selfUpdate, installing, vital})
        EXPECT_EQ(mode(path), "600\n") << path;
    for (const std::string &path : {selfUpdate, installing}) {
        const std::string text = readFile(path);
        EXPECT_EQ(text.rfind("[<ISSELFUPDATE>]\ntrue\n", 0), 0u) << path;
        EXPECT_NE(text.find("[<BASELINEURI>]\nhttps://admin:s3cret@repo.example/baseline.iso\n"), std::string::npos);
    }
    EXPECT_EQ(readFile(vital).find("ISSELFUPDATE"), std::string::npos);
    EXPECT_EQ(readFile(vital).find("BASELINEURI"), std::string::npos);

    // The command's own file masks the credentials and keeps its mode.
    ASSERT_EQ(0, runShell("echo old > /opt/zuv/out/cmd.dat && chmod 0644 /opt/zuv/out/cmd.dat"));
    EXPECT_EQ(0, run(docs, fileParameter("FILENAME", "/opt/zuv/out/cmd.dat"), &console));
    EXPECT_NE(readFile("/opt/zuv/out/cmd.dat").find("[<BASELINEURI>]\nhttps://<********>repo.example/baseline.iso\n"),
              std::string::npos);
    EXPECT_EQ(mode("/opt/zuv/out/cmd.dat"), "644\n");
}

TEST_F(ExportConfig, SelfUpdateBackupWithTheFlagClearSaysSo)
{
    SettingsDocuments docs;
    docs.write();
    std::string console;
    EXPECT_EQ(0, backup("backup_cfg_selfupdate.dat", true, &console));
    EXPECT_EQ(readFile("/opt/zuv/tmp/backup_cfg_selfupdate.dat").rfind("[<ISSELFUPDATE>]\nfalse\n", 0), 0u);
}

// A backup killed at any point leaves the old file or the new one, whole and
// owner-only.
TEST_F(ExportConfig, BackupKilledWhileWritingLeavesOneWholeFile)
{
    const std::string target = "/opt/zuv/vital/backup_cfg.dat";
    SettingsDocuments first;
    first.stagingDirectory = "/opt/stage/first";
    SettingsDocuments second;
    second.stagingDirectory = "/opt/stage/second";
    std::string contents[2];
    std::string documents[2];
    std::string console;
    for (int i = 0; i < 2; ++i) {
        (i == 0 ? first : second).write();
        documents[i] = readFile("/opt/zuv/vital/CZUVData.json");
        ASSERT_EQ(0, backup("backup_cfg.dat", false, &console));
        contents[i] = readFile(target);
    }
    ASSERT_NE(contents[0], contents[1]);
    std::mt19937 random(61);
    for (int round = 0; round < 40; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) {
                if (!CGlobal::writeFileAtomically(QByteArray::fromStdString(documents[i % 2]),
                                                  QStringLiteral("/opt/zuv/vital/CZUVData.json")))
                    _exit(2);
                CJsonInterface json(0, true);
                CZUVMetadataInterface metadata(nullptr, &json, 0);
                CCommandExecutorFactory::createBackupExportExecutor(false, true, "backup_cfg.dat", &metadata, false)
                    ->execute();
            }
        }
        usleep(1000 + random() % 30000);
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";
        const std::string now = readFile(target);
        EXPECT_TRUE(now == contents[0] || now == contents[1]) << "round " << round << ":\n" << now;
        EXPECT_EQ(mode(target), "600\n");
    }
}

} // namespace
