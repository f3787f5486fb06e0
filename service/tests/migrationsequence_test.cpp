// labels: unit
// The credential record carried forward: from the current database or an
// older install's directory (databases made here by the sqlite3 CLI in the
// older table layout), read back with jq and sqlite3; the choice of install,
// the "_old" renames, refusals, links planted in the old tree, and runs that
// fail or are killed half-way and are completed by the next run.
#include "migrationsequence.h"

#include "dbconnectionpool.h"
#include "global.h"

#include "support/loglines.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <QDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Builds version trees under /opt/zuv with shell commands, runs the migration on them and judges
// the result from outside, by file contents, modes and directory names. The fixture empties the
// tree before each of its tests, so a test lays down its installs first, then calls
// migrateLocalDatabase for the current database or migrateFromPreviousInstall for an older
// install. The latter is expected to return 0 even when it refuses an install or cannot save the
// record, so the outcome has to be read from the files and the log. The version comparisons at the
// end need no tree.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::runShell;

const std::string kRoot = "/opt/zuv";
const std::string kVital = "/opt/zuv/vital";
const std::string kDocument = "/opt/zuv/vital/CZUVQmxDetails.json";

// A failing command is reported as a non-fatal failure together with its output, and the test goes
// on with whatever was printed. Trailing newlines are stripped so that results compare directly
// with literals.
std::string sh(const std::string &command)
{
    std::string output;
    EXPECT_EQ(0, runShell(command, &output)) << command << "\n" << output;
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

// The filter is put between single quotes for the shell, so it must not contain one itself. With
// -r, strings come without quotes and a missing member prints as "null", which is different from
// the empty text of a member that is present but blank.
std::string jq(const std::string &filter, const std::string &file = kDocument)
{
    return sh("jq -r '" + filter + "' " + file);
}

// "-e" follows links and is false for one whose target is gone; "-L" adds that case, so a dangling
// link still counts as existing.
bool exists(const std::string &path) { return runShell("test -e " + path + " -o -L " + path) == 0; }

// A database as versions before 2.7 left it: the record's table without the
// members added since, and its link table.
void makeOldDatabase(const std::string &path, const std::string &rows)
{
    // The quoted 'EOF' keeps the shell from expanding anything in the rows, so the SQL reaches
    // sqlite3 exactly as written.
    sh("mkdir -p \"$(dirname " + path + ")\" && sqlite3 " + path + " <<'EOF'\n"
       "CREATE TABLE CZUVQmxDetails (h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT,"
       "attachable_id_h_LONGLONG INTEGER,attachable_type_h_STRING TEXT,created_at_h_STRING TEXT,"
       "update_at_h_STRING TEXT,qmxname_h_STRING TEXT,passphrase_h_STRING TEXT,"
       "username_h_STRING TEXT,password_h_STRING TEXT,zuvversionDB_h_STRING TEXT);\n"
       "CREATE TABLE CZUVQmxDetails_polymorphic ( h_id INTEGER PRIMARY KEY AUTOINCREMENT,"
       "parent_id INTEGER NOT NULL,child_id INTEGER NOT NULL,child_type TEXT NOT NULL,"
       "child_name TEXT NOT NULL);\n" +
       rows + "\nEOF");
}

// The arguments go into the SQL text as they are, so none may contain a single quote. The fixed
// "phrase" and "c0ffee" are the values the tests look for after a migration.
std::string recordRow(const std::string &name, const std::string &user, const std::string &version)
{
    return "INSERT INTO CZUVQmxDetails (attachable_id_h_LONGLONG,attachable_type_h_STRING,"
           "qmxname_h_STRING,passphrase_h_STRING,username_h_STRING,password_h_STRING,"
           "zuvversionDB_h_STRING) VALUES (-1,'','" +
           name + "','phrase','" + user + "','c0ffee','" + version + "');";
}

// The version column gets the directory name with its underscores, for example "2_6_1_3", so a
// document that reads "2.7.2." afterwards must have been stamped and not merely copied from the
// row.
void makeOldInstall(const std::string &directory, const std::string &user)
{
    makeOldDatabase(kRoot + "/" + directory + "/zuv.pdb",
                    recordRow("localqmx", user, directory));
}

class MigrationTest : public ::testing::Test
{
protected:
    // Everything visible under /opt/zuv is deleted here, which is why these tests need the
    // sandbox. The connection pool and the current directory belong to the process and outlive a
    // test, so the pool is reset and the directory saved before it is changed.
    void SetUp() override
    {
        sh("rm -rf /opt/zuv/* && mkdir -p /opt/zuv/bin /opt/zuv/vital");
        g_applicationDirectory = QDir(QStringLiteral("/opt/zuv/bin"));
        CDBConnectionPool::getInstance()->reset();
        m_savedDirectory = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(m_work.path()));
    }
    // Runs before m_work is destroyed, so the process has already left the temporary directory by
    // then.
    void TearDown() override
    {
        CDBConnectionPool::getInstance()->reset();
        QDir::setCurrent(m_savedDirectory);
    }
    // Compares whole lines, level included: a message logged at another level, or with anything
    // added to it, does not count.
    bool logged(const std::string &text) const
    {
        const std::vector<std::string> lines = m_log.lines();
        return std::find(lines.begin(), lines.end(), "INFO " + text) != lines.end();
    }
    void writeDocument(const std::string &json) { zuvtest::writeFile(kDocument, json); }

    zuvtest::TempDir m_work; // the working directory, where "zuvversion.txt" lies
    zuvtest::LogLines m_log;
    QString m_savedDirectory;
};

// ---- Every ordinary start ----

TEST_F(MigrationTest, PresentDocumentIsStampedWithoutTouchingAnyDatabase)
{
    writeDocument(R"({"qmxname":"localqmx","username":"admin","zuvversionDB":"2.6.1.3"})");
    EXPECT_EQ(0, CMigrationSequence().migrateLocalDatabase());
    EXPECT_EQ("2.7.2.", jq(".zuvversionDB"));
    EXPECT_EQ("admin", jq(".username"));
    // The absent database file shows that a present document is enough: none is opened or created
    // on this path.
    EXPECT_FALSE(exists(kVital + "/zuv.pdb"));
}

TEST_F(MigrationTest, MissingDocumentIsTakenFromTheDatabaseRowWhichStays)
{
    // The "remote" row comes first, so taking simply the first row would give "other" instead of
    // "admin".
    makeOldDatabase(kVital + "/zuv.pdb", recordRow("remote", "other", "2.6.0.1") +
                                             recordRow("localqmx", "admin", "2.6.0.1"));
    EXPECT_EQ(0, CMigrationSequence().migrateLocalDatabase());
    EXPECT_EQ("admin|c0ffee|phrase|2.7.2.",
              jq(R"J("\(.username)|\(.password)|\(.passphrase)|\(.zuvversionDB)")J"));
    // Members the older table lacks keep their defaults.
    EXPECT_EQ("0|false", jq(R"J("\(.providertype)|\(.isread)")J"));
    EXPECT_EQ("600", sh("stat -c %a " + kDocument));
    EXPECT_EQ("admin", sh("sqlite3 " + kVital +
                          "/zuv.pdb \"SELECT username_h_STRING FROM CZUVQmxDetails WHERE "
                          "qmxname_h_STRING='localqmx'\""));
}

TEST_F(MigrationTest, DatabaseWithoutTheLocalRowGivesTheDefaultRecord)
{
    makeOldDatabase(kVital + "/zuv.pdb", recordRow("remote", "other", "2.6.0.1"));
    EXPECT_EQ(0, CMigrationSequence().migrateLocalDatabase());
    EXPECT_TRUE(logged("No entry in the DB..adding default values"));
    EXPECT_TRUE(logged("updated the JSON file"));
    // The username is empty text here, not "null", so the default record writes the member out.
    EXPECT_EQ("localqmx||2.7.2.", jq(R"J("\(.qmxname)|\(.username)|\(.zuvversionDB)")J"));
    // The count stays at 1: the default record goes to the document only and is not inserted into
    // the database.
    EXPECT_EQ("1", sh("sqlite3 " + kVital + "/zuv.pdb 'SELECT count(*) FROM CZUVQmxDetails'"));
}

TEST_F(MigrationTest, FirstStartCreatesTheDatabaseAndADefaultRecord)
{
    EXPECT_EQ(0, CMigrationSequence().migrateLocalDatabase());
    EXPECT_TRUE(logged("No previous version of ZUV DB detected to migrate"));
    EXPECT_TRUE(logged("written to JSON file"));
    EXPECT_EQ("localqmx|2.7.2.|false", jq(R"J("\(.qmxname)|\(.zuvversionDB)|\(.isread)")J"));
    EXPECT_EQ("600", sh("stat -c %a " + kDocument));
    const std::string tables = sh("sqlite3 " + kVital + "/zuv.pdb .tables");
    EXPECT_NE(std::string::npos, tables.find("CZUVQmxDetails_polymorphic")) << tables;
}

// ---- An older install beside the program ----

struct ChoiceCase
{
    const char *name;
    const char *versionFile; // null: no "zuvversion.txt"
    const char *chosen;
};
// Found by GoogleTest through the argument's namespace; without it a failing case would be printed
// as the raw bytes of its pointers.
void PrintTo(const ChoiceCase &c, std::ostream *os) { *os << c.name; }

class PreviousInstallChoice : public MigrationTest, public ::testing::WithParamInterface<ChoiceCase>
{};

TEST_P(PreviousInstallChoice, ChosenDatabaseIsMigratedAndEveryInstallIsRenamed)
{
    // Each user name repeats its directory, so the name in the migrated document tells which
    // database was chosen.
    makeOldInstall("2_6_0_10", "user-2_6_0_10");
    makeOldInstall("2_6_1_3", "user-2_6_1_3");
    if (GetParam().versionFile)
        zuvtest::writeFile(m_work.file("zuvversion.txt"), GetParam().versionFile);
    EXPECT_EQ(0, CMigrationSequence().migrateFromPreviousInstall());
    EXPECT_EQ(std::string("user-") + GetParam().chosen, jq(".username"));
    EXPECT_EQ("2.7.2.", jq(".zuvversionDB"));
    EXPECT_EQ("600", sh("stat -c %a " + kDocument));
    // The test never makes "2_7_2_"; the migration does. The install that was not chosen is
    // renamed as well, so neither is a candidate on a later run.
    EXPECT_EQ("2_6_0_10_old 2_6_1_3_old 2_7_2_ bin vital", sh("ls /opt/zuv | xargs"));
    EXPECT_TRUE(logged("Updated the version in the JSON file"));
    // The old database keeps its record.
    EXPECT_EQ(std::string("user-") + GetParam().chosen,
              sh(std::string("sqlite3 /opt/zuv/") + GetParam().chosen +
                 "_old/zuv.pdb 'SELECT username_h_STRING FROM CZUVQmxDetails'"));
}

INSTANTIATE_TEST_SUITE_P(
    Choice, PreviousInstallChoice,
    ::testing::Values(ChoiceCase{"NewestWithoutVersionFile", nullptr, "2_6_1_3"},
                      ChoiceCase{"NamedByVersionFile", "2.6.0.10", "2_6_0_10"},
                      ChoiceCase{"LineBreakPreventsTheMatch", "2.6.0.10\n", "2_6_1_3"}),
    [](const ::testing::TestParamInfo<ChoiceCase> &info) { return std::string(info.param.name); });

TEST_F(MigrationTest, DocumentOfA27InstallIsCopiedOwnerOnlyAndStamped)
{
    sh("mkdir -p /opt/zuv/2_7_1_5 /opt/zuv/2_7_2_");
    zuvtest::writeFile("/opt/zuv/2_7_1_5/CZUVQmxDetails.json",
                       R"({"qmxname":"localqmx","username":"old","zuvversionDB":"2.7.1."})");
    // The source is made readable to others so that mode 600 on the copy proves the mode is set by
    // the migration and not carried over from the original.
    sh("chmod 644 /opt/zuv/2_7_1_5/CZUVQmxDetails.json");
    writeDocument(R"({"qmxname":"localqmx","username":"vital","zuvversionDB":"2.7.1."})");
    EXPECT_EQ(0, CMigrationSequence().migrateFromPreviousInstall());
    EXPECT_TRUE(logged("Version is greater than or equal to 270"));
    EXPECT_TRUE(logged("File copied successfully"));
    EXPECT_EQ("old", jq(".username", "/opt/zuv/2_7_2_/CZUVQmxDetails.json"));
    EXPECT_EQ("600", sh("stat -c %a /opt/zuv/2_7_2_/CZUVQmxDetails.json"));
    // The two documents stay separate: the old record goes to "2_7_2_", while the one in "vital"
    // keeps its own user and only has its version stamped.
    EXPECT_EQ("vital|2.7.2.", jq(R"J("\(.username)|\(.zuvversionDB)")J"));
    // An install that has only a document is not renamed to "_old".
    EXPECT_EQ("2_7_1_5 2_7_2_ bin vital", sh("ls /opt/zuv | xargs"));
}

TEST_F(MigrationTest, ExistingCopyStaysAndTheVitalDocumentIsStampedAllTheSame)
{
    sh("mkdir -p /opt/zuv/2_7_1_5 /opt/zuv/2_7_2_");
    zuvtest::writeFile("/opt/zuv/2_7_1_5/CZUVQmxDetails.json", R"({"username":"old"})");
    zuvtest::writeFile("/opt/zuv/2_7_2_/CZUVQmxDetails.json", R"({"username":"kept"})");
    writeDocument(R"({"username":"vital","zuvversionDB":"2.7.1."})");
    EXPECT_EQ(0, CMigrationSequence().migrateFromPreviousInstall());
    EXPECT_FALSE(logged("File copied successfully"));
    EXPECT_EQ("kept", jq(".username", "/opt/zuv/2_7_2_/CZUVQmxDetails.json"));
    EXPECT_EQ("vital|2.7.2.", jq(R"J("\(.username)|\(.zuvversionDB)")J"));
}

TEST_F(MigrationTest, WithoutAVitalDocumentThePreviousRecordIsCarriedOver)
{
    // Same layout as in the two tests before, but with no document in "vital": only then does the
    // old user name reach it.
    sh("mkdir -p /opt/zuv/2_7_1_5 /opt/zuv/2_7_2_");
    zuvtest::writeFile("/opt/zuv/2_7_1_5/CZUVQmxDetails.json", R"({"username":"old"})");
    EXPECT_EQ(0, CMigrationSequence().migrateFromPreviousInstall());
    EXPECT_EQ("old|2.7.2.", jq(R"J("\(.username)|\(.zuvversionDB)")J"));
    EXPECT_EQ("600", sh("stat -c %a " + kDocument));
}

class RefusedVersion : public MigrationTest, public ::testing::WithParamInterface<const char *>
{};

TEST_P(RefusedVersion, NothingChanges)
{
    makeOldInstall(GetParam(), "user");
    EXPECT_EQ(0, CMigrationSequence().migrateFromPreviousInstall());
    QString dotted = QString::fromLatin1(GetParam()).replace('_', '.');
    // The first of the two final dots belongs to the version text "2.7.2.", the second ends the
    // message.
    EXPECT_TRUE(logged("Migration not allowed from " + dotted.toStdString() + " to 2.7.2.."));
    EXPECT_FALSE(exists(kDocument));
    // No "2_7_2_" appears and nothing is renamed, so the refusal comes before the tree is changed.
    EXPECT_EQ(std::string(GetParam()) + " bin vital", sh("ls /opt/zuv | xargs"));
}

// 2_7_2_9 shares its first three fields with the running version and is refused just like the
// higher 3_0_0_1: only an older version may be migrated.
INSTANTIATE_TEST_SUITE_P(Versions, RefusedVersion, ::testing::Values("2_7_2_9", "3_0_0_1"));

TEST_F(MigrationTest, NamesOutsideThePatternAreNeverConsidered)
{
    // Each name gets a usable database with a local row, so only the name can rule it out: three
    // fields, a suffix, a plain word, a letter in the last field. Leaving out "_old" is what keeps
    // a migrated install from being taken again.
    for (const char *name : {"2_6_0", "2_6_0_10_old", "backup", "2_6_0_1a"})
        makeOldInstall(name, "user");
    EXPECT_EQ(0, CMigrationSequence().migrateFromPreviousInstall());
    EXPECT_TRUE(
        logged("No previous version of ZUV detected to migrate, migration is not needed."));
    EXPECT_FALSE(exists(kDocument));
}

TEST_F(MigrationTest, DatabasesOutrankDocumentOnlyInstalls)
{
    makeOldInstall("2_6_0_10", "from-database");
    // 2_7_1_5 is the higher version, yet the database of 2_6_0_10 is preferred, and the install
    // with only a document keeps its name.
    sh("mkdir -p /opt/zuv/2_7_1_5");
    zuvtest::writeFile("/opt/zuv/2_7_1_5/CZUVQmxDetails.json", R"({"username":"from-document"})");
    EXPECT_EQ(0, CMigrationSequence().migrateFromPreviousInstall());
    EXPECT_EQ("from-database", jq(".username"));
    EXPECT_EQ("2_6_0_10_old 2_7_1_5 2_7_2_ bin vital", sh("ls /opt/zuv | xargs"));
}

TEST_F(MigrationTest, PreviousDatabaseWithoutTheLocalRowMigratesNothing)
{
    makeOldDatabase("/opt/zuv/2_6_1_3/zuv.pdb", recordRow("remote", "other", "2.6.1.3"));
    writeDocument(R"({"username":"vital"})");
    EXPECT_EQ(0, CMigrationSequence().migrateFromPreviousInstall());
    EXPECT_EQ("vital", jq(".username"));
    // "null" means the member is absent: when there is no record to carry over, the present
    // document is not even stamped.
    EXPECT_EQ("null", jq(".zuvversionDB"));
}

TEST_F(MigrationTest, UnreadablePreviousDatabaseKeepsItsInstall)
{
    // Random bytes are not a SQLite database, so the file exists and is a candidate by name but
    // yields no record.
    sh("mkdir -p /opt/zuv/2_6_1_3 && head -c 4096 /dev/urandom > /opt/zuv/2_6_1_3/zuv.pdb");
    writeDocument(R"({"username":"vital"})");
    EXPECT_EQ(0, CMigrationSequence().migrateFromPreviousInstall());
    EXPECT_EQ("vital", jq(".username"));
    EXPECT_EQ("2_6_1_3 2_7_2_ bin vital", sh("ls /opt/zuv | xargs"));
}

TEST_F(MigrationTest, LinksPlantedInTheOldTreeAreNotFollowed)
{
    // A linked version directory and a linked database point at a decoy.
    makeOldDatabase("/srv-decoy/zuv.pdb", recordRow("localqmx", "decoy", "2.6.9.9"));
    // 2_6_9_9 would win as the newest version if the linked directory were accepted, and then
    // "decoy" would end up in the document.
    sh("mkdir -p /opt/zuv/2_6_0_10 && ln -s /srv-decoy /opt/zuv/2_6_9_9 && "
       "ln -s /srv-decoy/zuv.pdb /opt/zuv/2_6_0_10/zuv.pdb");
    makeOldInstall("2_6_1_3", "real");
    EXPECT_EQ(0, CMigrationSequence().migrateFromPreviousInstall());
    EXPECT_EQ("real", jq(".username"));
    EXPECT_EQ("2_6_0_10 2_6_1_3_old 2_6_9_9 2_7_2_ bin vital", sh("ls /opt/zuv | xargs"));
    // Only the database itself is there: no journal or other file was left beside it, and it was
    // not renamed.
    EXPECT_EQ("zuv.pdb", sh("ls /srv-decoy | xargs"));
    // SetUp clears only /opt/zuv, so this directory has to be removed here.
    sh("rm -rf /srv-decoy");
}

TEST_F(MigrationTest, LinkedDocumentOfA27InstallIsNotCopied)
{
    zuvtest::writeFile(m_work.file("secret"), R"({"username":"secret"})");
    sh("mkdir -p /opt/zuv/2_7_1_5 /opt/zuv/2_7_2_ && ln -s " + m_work.file("secret") +
       " /opt/zuv/2_7_1_5/CZUVQmxDetails.json");
    EXPECT_EQ(0, CMigrationSequence().migrateFromPreviousInstall());
    EXPECT_FALSE(exists("/opt/zuv/2_7_2_/CZUVQmxDetails.json"));
    EXPECT_FALSE(exists(kDocument));
}

// ---- Runs that do not finish ----

TEST_F(MigrationTest, RecordThatCannotBeSavedLeavesTheInstallsForTheNextRun)
{
    makeOldInstall("2_6_0_10", "user-2_6_0_10");
    makeOldInstall("2_6_1_3", "user-2_6_1_3");
    // A directory in the document's place makes the write fail even for root, whom file
    // permissions would not stop. Since the record is not saved, neither install may be renamed,
    // or the next run would find nothing to migrate.
    sh("mkdir " + kDocument); // the document cannot be written
    EXPECT_EQ(0, CMigrationSequence().migrateFromPreviousInstall());
    EXPECT_EQ("2_6_0_10 2_6_1_3 2_7_2_ bin vital", sh("ls /opt/zuv | xargs"));
    sh("rmdir " + kDocument);
    EXPECT_EQ(0, CMigrationSequence().migrateFromPreviousInstall());
    EXPECT_EQ("user-2_6_1_3", jq(".username"));
    EXPECT_EQ("2_6_0_10_old 2_6_1_3_old 2_7_2_ bin vital", sh("ls /opt/zuv | xargs"));
}

TEST_F(MigrationTest, FailedRenameKeepsTheChosenInstallForTheNextRun)
{
    makeOldInstall("2_6_0_10", "user-2_6_0_10");
    makeOldInstall("2_6_1_3", "user-2_6_1_3");
    // The inner directory matters: a rename may replace an empty directory but fails on one that
    // has contents.
    sh("mkdir -p /opt/zuv/2_6_0_10_old/earlier"); // an earlier migration's directory
    EXPECT_EQ(0, CMigrationSequence().migrateFromPreviousInstall());
    EXPECT_EQ("2_6_0_10 2_6_0_10_old 2_6_1_3 2_7_2_ bin vital", sh("ls /opt/zuv | xargs"));
    EXPECT_TRUE(exists("/opt/zuv/2_6_0_10_old/earlier"));
    // The next run picks the same install, not the older one still unrenamed.
    sh("rm -rf /opt/zuv/2_6_0_10_old");
    // Overwriting the document makes the second run visible: "user-2_6_1_3" can be there
    // afterwards only if the record was migrated again.
    writeDocument(R"({"username":"changed-since"})");
    EXPECT_EQ(0, CMigrationSequence().migrateFromPreviousInstall());
    EXPECT_EQ("user-2_6_1_3", jq(".username"));
    EXPECT_EQ("2_6_0_10_old 2_6_1_3_old 2_7_2_ bin vital", sh("ls /opt/zuv | xargs"));
}

// A child doing the migration is killed at points spread over a whole run;
// whatever it left, a following run ends with the chosen install's record and
// every install renamed, and no old database loses its row.
TEST_F(MigrationTest, MigrationKilledAnywhereIsCompletedByTheNextRun)
{
    const auto fixture = [] {
        sh("rm -rf /opt/zuv/* && mkdir -p /opt/zuv/bin /opt/zuv/vital");
        makeOldInstall("2_6_0_10", "user-2_6_0_10");
        makeOldInstall("2_6_1_3", "user-2_6_1_3");
        makeOldInstall("2_5_0_1", "user-2_5_0_1");
    };
    const auto child = [] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The child inherits a copy of the parent's pool, and SQLite connections must not be
            // used across a fork, so it starts with a reset one. It leaves through _exit, which
            // skips the exit handlers and buffers it shares with the test program.
            CDBConnectionPool::getInstance()->reset();
            CMigrationSequence().migrateFromPreviousInstall();
            ::_exit(0);
        }
        return pid;
    };
    fixture();
    // One undisturbed run is timed, fork and wait included, to give the span over which the kills
    // are spread.
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    const pid_t first = child();
    ASSERT_GT(first, 0);
    ASSERT_EQ(first, ::waitpid(first, &status, 0));
    const auto whole = std::chrono::steady_clock::now() - start;
    const int points = 24;
    for (int point = 0; point < points; ++point) {
        fixture();
        const pid_t pid = child();
        ASSERT_GT(pid, 0);
        // For a run of 240 ms, point 0 kills at once, point 6 after 60 ms and point 23 after 230
        // ms. Multiplying before dividing keeps the integer rounding small. A child that has
        // already finished stays a zombie until waitpid, so the signal cannot hit another process.
        std::this_thread::sleep_for(whole * point / points);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        const pid_t again = child();
        ASSERT_GT(again, 0);
        ASSERT_EQ(again, ::waitpid(again, &status, 0));
        // The child exits with 0 whatever the migration returned, so this shows only that it ran
        // to its end; the checks below tell whether the work was completed.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "point " << point;
        EXPECT_EQ("user-2_6_1_3|2.7.2.", jq(R"J("\(.username)|\(.zuvversionDB)")J"))
            << "point " << point;
        EXPECT_EQ("2_5_0_1_old 2_6_0_10_old 2_6_1_3_old 2_7_2_ bin vital",
                  sh("ls /opt/zuv | xargs"))
            << "point " << point;
        for (const char *name : {"2_5_0_1", "2_6_0_10", "2_6_1_3"})
            EXPECT_EQ(std::string("user-") + name,
                      sh(std::string("sqlite3 /opt/zuv/") + name +
                         "_old/zuv.pdb 'SELECT username_h_STRING FROM CZUVQmxDetails'"))
                << "point " << point;
    }
}

// ---- Version texts ----

TEST(MigrationVersions, ComparisonsUseTheirFieldsAsNumbers)
{
    EXPECT_TRUE(CMigrationSequence::isVersionBelow27("2.6.9.9"));
    EXPECT_TRUE(CMigrationSequence::isVersionBelow27("1.9"));
    EXPECT_FALSE(CMigrationSequence::isVersionBelow27("2.7.0.1"));
    // As text "2.10" would sort below "2.7"; as numbers 10 is above 7.
    EXPECT_FALSE(CMigrationSequence::isVersionBelow27("2.10.0"));
    EXPECT_TRUE(CMigrationSequence::isVersionOlder("2.7.2.", "2.6.10.1"));
    EXPECT_TRUE(CMigrationSequence::isVersionOlder("2.7.2.", "2.7.1.99"));
    // A fourth field after an equal 2.7.2 does not make a version older, which is why the install
    // 2_7_2_9 is refused above.
    EXPECT_FALSE(CMigrationSequence::isVersionOlder("2.7.2.", "2.7.2.9"));
    EXPECT_FALSE(CMigrationSequence::isVersionOlder("2.7.2.", "10.0.0.0"));
    // 10 beats 9 in the last field, where a text comparison would choose 2_6_0_9; the 99 in
    // 2_5_9_99 does not matter because 5 is already below 6.
    EXPECT_EQ("2_6_0_10", CMigrationSequence::findNewestVersion({"2_6_0_9", "2_6_0_10", "2_5_9_99"}));
    EXPECT_EQ("1_0_0_0", CMigrationSequence::findNewestVersion({"x/1_0_0_0", "1_0_0_0"}));
    // A version of nothing but zeros is not chosen even when it stands alone; the result is then
    // empty.
    EXPECT_EQ("", CMigrationSequence::findNewestVersion({"0_0_0_0"}));
}

} // namespace
