// labels: unit
#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "global.h"
#include "hintent.h"
#include "testrecords.h"

#include "support/capture.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

// Checks the table code of CHIntent against a real SQLite file and reads most results back through
// the sqlite3 command line tool, so a wrong schema cannot hide behind the class's own queries. A
// static initialiser registers two extra classes before any test runs. The fixture points the
// process-wide connection pool at a new file for each test and resets it afterwards, so no test
// inherits another's connections. The column test needs no database, and the last test leaves the
// fixture aside to work on a fixed path under /opt/zuv.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

// A class with a unique key, and one that is not an active record.
HSharedPtr keyedPrototype()
{
    // The values matter for their kinds: the string becomes column Serial_h_STRING and the long
    // long becomes Slot_h_LONGLONG. Serial is also the key member, which turns up in the schema as
    // NOT NULL plus a unique index, while Slot stays nullable.
    HSharedPtr prototype(new CHIntent("CTestKeyed"));
    prototype->setString("Serial", "");
    prototype->setLongLong("Slot", 0);
    prototype->enableActiveRecord();
    prototype->addKeyMember("Serial");
    return prototype;
}

// Runs during static initialisation, so both classes are in the registry when a test calls
// createAllTables. CTestPassive never enables active record and must therefore end up without a
// table.
const bool s_registered = [] {
    CHIntent::registerClass("CTestKeyed", keyedPrototype());
    CHIntent::registerClass("CTestPassive", HSharedPtr(new CHIntent("CTestPassive")));
    return true;
}();

// Error text is merged into the result, so a failed statement shows up as a mismatch and a
// successful one without rows gives "". The SQL stands inside double quotes for the shell: single
// quotes are fine in it, but a double quote, dollar sign or backtick would be taken by the shell.
std::string sqliteCli(const std::string &db, const std::string &sql)
{
    std::string out;
    zuvtest::runShell("sqlite3 '" + db + "' \"" + sql + "\" 2>&1", &out);
    return out;
}

class HIntentTablesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        path = dir.file("tables.pdb");
        // The pool is a singleton that outlives the test, so it is emptied before it learns the
        // new path.
        CDBConnectionPool::getInstance()->reset();
        CDBConnectionPool::getInstance()->init(QString::fromStdString(path));
    }
    void TearDown() override { CDBConnectionPool::getInstance()->reset(); }
    // The argument of .schema is a LIKE pattern: "CTestData%" also brings the link table and its
    // indexes, a bare name just that table and what belongs to it.
    std::string schema(const std::string &table) { return sqliteCli(path, ".schema " + table); }

    zuvtest::TempDir dir;
    std::string path;
};

// Compared character for character, spaces included. A column is named member, "_h_", tag; the
// five system columns lead and the others follow in alphabetical order. Lists and nested objects
// are stored as TEXT. A new member in CTestData or a changed column type has to be entered here
// too.
const char *const kDataTable =
    "CREATE TABLE CTestData (h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT,"
    "attachable_id_h_LONGLONG INTEGER,attachable_type_h_STRING TEXT,created_at_h_STRING TEXT,"
    "update_at_h_STRING TEXT,Counts_h_INTLIST TEXT,Enabled_h_BOOL VARCHAR(6),Flags_h_BOOLLIST TEXT,"
    "Item_h_HINTENT TEXT,Items_h_HINTENTLIST TEXT,Mode_h_STRING TEXT,"
    "PollingIntervalInMinutes_h_LONGLONG INTEGER,Ratio_h_DOUBLE DOUBLE,Tags_h_STRINGLIST TEXT,"
    "Weights_h_DOUBLELIST TEXT);\n"
    "CREATE TABLE CTestData_polymorphic ( h_id INTEGER PRIMARY KEY AUTOINCREMENT,parent_id INTEGER "
    "NOT NULL,child_id INTEGER NOT NULL,child_type TEXT NOT NULL,child_name TEXT NOT NULL);\n"
    "CREATE INDEX CTestData_index_ONE ON CTestData_polymorphic ( parent_id ,child_name);\n"
    "CREATE INDEX CTestData_index_TWO ON CTestData_polymorphic ( parent_id );\n"
    "CREATE INDEX CTestData_index_THREE ON CTestData_polymorphic ( parent_id ,child_id,child_type);\n";

TEST_F(HIntentTablesTest, EveryKindGetsItsColumnLinkTableAndIndexes)
{
    zuvtest::OutputCapture capture(1);
    CHIntent::createAllTables();
    EXPECT_EQ(capture.finish(), "");
    EXPECT_EQ(schema("CTestData%"), kDataTable);
    // Write-ahead mode is recorded in the database file itself, which is why a separate sqlite3
    // process can see it.
    EXPECT_EQ(sqliteCli(path, "PRAGMA journal_mode"), "wal\n");
    // SQLite adds sqlite_sequence by itself for AUTOINCREMENT tables. CTestPassive is absent
    // although it is registered.
    EXPECT_EQ(sqliteCli(path, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
              "CTestData\nCTestData_polymorphic\nCTestItem\nCTestItem_polymorphic\nCTestKeyed\n"
              "CTestKeyed_polymorphic\nCTestOther\nCTestOther_polymorphic\nsqlite_sequence\n");
    std::string mode;
    zuvtest::runShell("stat -c %a '" + path + "'", &mode);
    EXPECT_EQ(mode, "600\n");
}

TEST_F(HIntentTablesTest, KeyMembersAreNotNullWithAUniqueIndex)
{
    ASSERT_TRUE(CHIntent::getPrototype("CTestKeyed")->createTable());
    const std::string keyed = schema("CTestKeyed");
    EXPECT_NE(keyed.find("Serial_h_STRING TEXT NOT NULL,Slot_h_LONGLONG INTEGER);\n"), std::string::npos)
        << keyed;
    EXPECT_NE(keyed.find("CREATE UNIQUE INDEX CTestKeyed_index ON CTestKeyed (Serial_h_STRING);\n"),
              std::string::npos)
        << keyed;
    // Slot is left out of both rows, which is allowed; the second row fails because it repeats the
    // key 'a'.
    EXPECT_NE(sqliteCli(path, "INSERT INTO CTestKeyed (Serial_h_STRING) VALUES ('a');"
                              "INSERT INTO CTestKeyed (Serial_h_STRING) VALUES ('a');")
                  .find("UNIQUE constraint failed"),
              std::string::npos);
}

TEST_F(HIntentTablesTest, SecondInitialisationChangesNothing)
{
    CHIntent::createAllTables();
    // The stored SQL of every table and index is compared, so an added column or a second index
    // would show, not just a new table.
    const std::string before = sqliteCli(path, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
    zuvtest::OutputCapture capture(1);
    CHIntent::createAllTables();
    EXPECT_EQ(capture.finish(), "");
    EXPECT_EQ(sqliteCli(path, "SELECT type, name, sql FROM sqlite_master ORDER BY name"), before);
    EXPECT_EQ(sqliteCli(path, "SELECT count(*) FROM CTestData"), "0\n");
}

TEST_F(HIntentTablesTest, NewMemberAddsAColumnWithDefaultZero)
{
    // The hand-made table has the system columns and Name but no Size, and holds one row. Adding
    // Size must give that row 0 instead of NULL, hence "old|0" further down.
    EXPECT_EQ(sqliteCli(path, "CREATE TABLE CTestItem (h_id_h_LONGLONG INTEGER PRIMARY KEY "
                              "AUTOINCREMENT,attachable_id_h_LONGLONG INTEGER,attachable_type_h_STRING "
                              "TEXT,created_at_h_STRING TEXT,update_at_h_STRING TEXT,Name_h_STRING TEXT);"
                              "INSERT INTO CTestItem (Name_h_STRING) VALUES ('old');"),
              "");
    ASSERT_TRUE(CHIntent::getPrototype("CTestItem")->createTable());
    EXPECT_EQ(sqliteCli(path, "SELECT name, type, dflt_value FROM pragma_table_info('CTestItem') "
                              "WHERE name = 'Size_h_LONGLONG'"),
              "Size_h_LONGLONG|INTEGER|0\n");
    EXPECT_EQ(sqliteCli(path, "SELECT Name_h_STRING, Size_h_LONGLONG FROM CTestItem"), "old|0\n");
    // The link table of a class whose table already existed is left as it was.
    EXPECT_EQ(sqliteCli(path, "SELECT count(*) FROM sqlite_master WHERE name = 'CTestItem_polymorphic'"),
              "0\n");
}

TEST_F(HIntentTablesTest, ChangedKindIsReportedAndKeepsItsColumn)
{
    // Name exists here with the LONGLONG tag, while the class holds a string. The mismatch is
    // printed but does not make createTable fail, and 7 columns (five system ones, Name, Size)
    // prove that no second Name column was added beside the old one.
    EXPECT_EQ(sqliteCli(path, "CREATE TABLE CTestItem (h_id_h_LONGLONG INTEGER PRIMARY KEY, "
                              "attachable_id_h_LONGLONG INTEGER, attachable_type_h_STRING TEXT, "
                              "created_at_h_STRING TEXT, update_at_h_STRING TEXT, "
                              "Name_h_LONGLONG INTEGER, Size_h_LONGLONG INTEGER)"),
              "");
    zuvtest::OutputCapture capture(1);
    EXPECT_TRUE(CHIntent::getPrototype("CTestItem")->createTable());
    EXPECT_EQ(capture.finish(),
              "Error CTestItem data mismatch for variable Name got LONGLONG type from table\n");
    EXPECT_EQ(sqliteCli(path, "SELECT count(*) FROM pragma_table_info('CTestItem')"), "7\n");
}

TEST_F(HIntentTablesTest, FailedColumnAddRollsBackTheClass)
{
    // h_id cannot be added to an existing table: the whole change goes.
    EXPECT_EQ(sqliteCli(path, "CREATE TABLE CTestOther (Seen_h_BOOL VARCHAR(6))"), "");
    zuvtest::OutputCapture capture(1);
    EXPECT_FALSE(CHIntent::getPrototype("CTestOther")->createTable());
    // 1 is SQLite's general error code. The single column counted afterwards shows that no other
    // missing column stayed behind from the failed attempt.
    EXPECT_NE(capture.finish().find("CTestOther Error 1 :: "), std::string::npos);
    EXPECT_EQ(sqliteCli(path, "SELECT count(*) FROM pragma_table_info('CTestOther')"), "1\n");
}

TEST_F(HIntentTablesTest, UnregisteredAndPassiveClassesGetNoTable)
{
    CHIntent::createAllTables();
    EXPECT_EQ(sqliteCli(path, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'CTestPassive%'"),
              "0\n");
    // Having a member is not enough for a table: this class name was never registered, and
    // createTable answers false.
    CHIntent plain("CNotRegistered");
    plain.setString("x", "y");
    EXPECT_FALSE(plain.createTable());
}

// A member whose name is not a plain identifier would be spliced into the
// DDL: "Evil_h_STRING TEXT,Planted" reads as two column definitions.
TEST_F(HIntentTablesTest, MemberNamesThatAreNotIdentifiersChangeNoSchema)
{
    // With no table present this takes the CREATE path. The count must be 0 for the link table as
    // well, so nothing may be created before the name is refused.
    CTestItem fresh;
    fresh.setString("Evil_h_STRING TEXT,Planted", "");
    zuvtest::OutputCapture capture(1);
    EXPECT_FALSE(fresh.createTable());
    EXPECT_EQ(sqliteCli(path, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'CTestItem%'"), "0\n");

    ASSERT_TRUE(CHIntent::getPrototype("CTestItem")->createTable());
    CTestItem grown;
    // Now the table exists and the column would be added to it. The closing "--" would turn the
    // appended "_h_STRING TEXT" into an SQL comment, leaving a complete column definition made of
    // the name alone.
    grown.setString("Evil_h_STRING TEXT DEFAULT 'planted' --", "");
    EXPECT_FALSE(grown.createTable());
    const CDBConnectionPtr connection = CDBConnectionPool::getInstance()->acquire();
    // Calls the schema step directly as well, where the refusal is the value 1 instead of false.
    // The connection goes back to the pool before the file is inspected.
    EXPECT_EQ(grown.syncTableSchema(connection), 1);
    CDBConnectionPool::getInstance()->release(connection, false);
    capture.finish();
    EXPECT_EQ(sqliteCli(path, "SELECT name FROM pragma_table_info('CTestItem') WHERE name LIKE 'Evil%' "
                              "OR name LIKE 'Planted%'"),
              "");
    EXPECT_EQ(sqliteCli(path, "SELECT count(*) FROM pragma_table_info('CTestItem')"), "7\n");
}

TEST_F(HIntentTablesTest, ListCountAndDropTables)
{
    CHIntent::createAllTables();
    const QStringList tables = CHIntent::listTables();
    EXPECT_TRUE(tables.contains("CTestData_polymorphic"));
    EXPECT_TRUE(tables.contains("sqlite_sequence"));
    // -1 marks a count that could not be made, which keeps a bad or unknown class apart from an
    // empty table with 0 rows.
    EXPECT_EQ(CHIntent::countRows(""), -1);
    EXPECT_EQ(CHIntent::countRows("CUnknown"), -1);
    EXPECT_EQ(CHIntent::countRows("CTestItem"), 0);
    sqliteCli(path, "INSERT INTO CTestItem (Name_h_STRING) VALUES ('a'), ('b')");
    EXPECT_EQ(CHIntent::countRows("CTestItem"), 2);

    zuvtest::OutputCapture capture(1);
    // One bad name does not stop the others: CMissing fails, CTestOther is still dropped, and the
    // third entry must not reach CTestData. Any failure makes the whole result false, while an
    // empty list counts as success.
    EXPECT_FALSE(CHIntent::dropTable({"CMissing", "CTestOther", "x; DROP TABLE CTestData"}));
    EXPECT_NE(capture.finish().find("CMissing Error 1 :: no such table: CMissing"), std::string::npos);
    EXPECT_FALSE(CHIntent::listTables().contains("CTestOther"));
    EXPECT_TRUE(CHIntent::listTables().contains("CTestData"));
    EXPECT_TRUE(CHIntent::dropTable({}));
}

TEST(HIntentColumns, NamesTypesAndTags)
{
    CTestData data;
    data.addKeyMember("Mode");
    EXPECT_EQ(data.getColumnName("Counts"), QString("Counts_h_INTLIST"));
    EXPECT_EQ(data.getColumnName("missing"), QString(""));
    EXPECT_EQ(data.getColumnSQLType("h_id"), QString("INTEGER PRIMARY KEY AUTOINCREMENT"));
    EXPECT_EQ(data.getColumnSQLType("Mode"), QString("TEXT NOT NULL"));
    EXPECT_EQ(data.getColumnSQLType("Enabled"), QString("VARCHAR(6)"));
    const QVariant other(QString("x"));
    // A value passed in decides the tag in place of the stored member, so the int list Counts is
    // named as a string column here.
    EXPECT_EQ(data.getColumnName("Counts", &other), QString("Counts_h_STRING"));
    const QVariant untagged(42); // a plain int has no tag
    EXPECT_EQ(data.getColumnName("n", &untagged), QString(""));
    // Tags are matched without regard to case or surrounding blanks. "INT" is no tag and gives 0,
    // in line with the plain int above.
    EXPECT_EQ(CHIntent::getTypeFromTag(" intlist "), g_intListTypeId);
    EXPECT_EQ(CHIntent::getTypeFromTag("HINTENT"), g_hsharedPtrTypeId);
    EXPECT_EQ(CHIntent::getTypeFromTag("BOOL"), static_cast<int>(QMetaType::Bool));
    EXPECT_EQ(CHIntent::getTypeFromTag("INT"), 0);
}

TEST(HIntentDatabase, InitializeDatabaseOnTheVitalFile)
{
    zuvtest::GlobalLogCapture logs;
    zuvtest::TempDir logDir;
    const QString savedLogDir = g_logDirectory.path();
    // The log directory is a global, so it is pointed at a temporary place for the call and put
    // back before any ASSERT can leave the test early.
    g_logDirectory.setPath(QString::fromStdString(logDir.path()));
    CDBConnectionPool::getInstance()->reset();
    EXPECT_EQ(CGlobal::initializeDatabase(), 0);
    g_logDirectory.setPath(savedLogDir);
    const std::string db = "/opt/zuv/vital/zuv.pdb";
    EXPECT_EQ(sqliteCli(db, "PRAGMA journal_mode"), "wal\n");
    EXPECT_NE(sqliteCli(db, ".schema CTestData").find("Mode_h_STRING TEXT"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(db.c_str(), &st), 0);
    // The mask removes the file type bits from st_mode, leaving the permissions: owner only, for
    // the file and then for its directory.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat("/opt/zuv/vital", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(zuvtest::readFile(logDir.file("database.log")).find("Database Log"), std::string::npos);
    CDBConnectionPool::getInstance()->reset();
}

} // namespace
