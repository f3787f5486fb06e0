// labels: unit
#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbstatement.h"

#include "support/capture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"

#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

namespace {

std::string sqliteCli(const std::string &db, const std::string &sql)
{
    std::string out;
    zuvtest::runShell("sqlite3 '" + db + "' \"" + sql + "\"", &out);
    return out;
}

int fileMode(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

class DBConnectionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        path = dir.file("test.pdb");
        connection.setPath(QString::fromStdString(path));
        ASSERT_TRUE(connection.open());
        run("CREATE TABLE t (a INTEGER, b TEXT)");
    }
    void run(const char *sql)
    {
        CDBStatement *statement = connection.prepare(sql);
        ASSERT_NE(statement, nullptr);
        ASSERT_TRUE(statement->execute()) << sql;
        ASSERT_TRUE(connection.finalize(statement));
    }
    zuvtest::TempDir dir;
    std::string path;
    CDBConnection connection;
};

TEST_F(DBConnectionTest, FailedPrepareIsReportedByExecute)
{
    CDBStatement *statement = connection.prepare("SELEKT 1");
    ASSERT_NE(statement, nullptr);
    EXPECT_EQ(statement->getResultCode(), SQLITE_ERROR);
    zuvtest::OutputCapture capture(1);
    EXPECT_FALSE(statement->execute());
    EXPECT_EQ(capture.finish(), "Error while executing the statement  1 :: near \"SELEKT\": syntax error\n");
    EXPECT_TRUE(connection.finalize(statement));
    EXPECT_EQ(statement, nullptr);
}

TEST_F(DBConnectionTest, ExecuteRunsOnce)
{
    CDBStatement *statement = connection.prepare("INSERT INTO t VALUES (1, 'x')");
    ASSERT_TRUE(statement->execute());
    zuvtest::OutputCapture capture(1);
    EXPECT_FALSE(statement->execute());
    EXPECT_EQ(capture.finish().rfind("Error while executing the statement  101 :: ", 0), 0u);
    connection.finalize(statement);
}

TEST_F(DBConnectionTest, RowsColumnsAndEmptyResults)
{
    run("INSERT INTO t VALUES (7, NULL)");
    run("INSERT INTO t VALUES (8, 'grüß')");
    CDBStatement *statement = connection.prepare("SELECT a, b FROM t ORDER BY a");
    ASSERT_TRUE(statement->execute());
    bool ok = false;
    EXPECT_EQ(statement->getColumnCount(), 2);
    EXPECT_EQ(statement->getColumnName(1), QString("b"));
    EXPECT_EQ(statement->getColumnInt64(0, &ok), 7);
    EXPECT_TRUE(ok);
    EXPECT_EQ(statement->getColumnText(1, &ok), QString(""));
    EXPECT_TRUE(ok);
    EXPECT_EQ(statement->getColumnType(1), SQLITE_NULL);
    EXPECT_EQ(statement->getColumnInt(2, &ok), 0);
    EXPECT_FALSE(ok);
    ASSERT_TRUE(statement->next());
    EXPECT_EQ(statement->getColumnText(1), QString::fromUtf8("grüß"));
    zuvtest::OutputCapture capture(1);
    EXPECT_FALSE(statement->next());
    EXPECT_FALSE(statement->next());
    EXPECT_EQ(capture.finish(), "");
    EXPECT_EQ(statement->getColumnCount(), 0);
    EXPECT_EQ(statement->getColumnText(0, &ok), QString());
    EXPECT_FALSE(ok);
    connection.finalize(statement);

    statement = connection.prepare("SELECT a FROM t WHERE a > 100");
    ASSERT_TRUE(statement->execute());
    EXPECT_EQ(statement->getColumnCount(), 0);
    EXPECT_FALSE(statement->next());
    EXPECT_EQ(statement->getColumnInt64(0, &ok), 0);
    EXPECT_FALSE(ok);
    connection.finalize(statement);
}

TEST_F(DBConnectionTest, BindsAndAFailedBindStopsTheStatement)
{
    CDBStatement *statement = connection.prepare("INSERT INTO t VALUES (:a, :b)");
    EXPECT_EQ(statement->getParameterIndex(":b"), 2);
    EXPECT_EQ(statement->getParameterIndex(":none"), 0);
    EXPECT_TRUE(statement->bindInt64(1, 5000000000LL));
    EXPECT_TRUE(statement->bindText(2, QString("it's; OR 1=1")));
    ASSERT_TRUE(statement->execute());
    connection.finalize(statement);
    EXPECT_EQ(sqliteCli(path, "SELECT a, b FROM t"), "5000000000|it's; OR 1=1\n");

    statement = connection.prepare("INSERT INTO t VALUES (:a, :b)");
    EXPECT_FALSE(statement->bindInt(9, 1));
    EXPECT_EQ(statement->getResultCode(), SQLITE_RANGE);
    EXPECT_FALSE(statement->bindInt(1, 1));
    EXPECT_EQ(statement->getParameterIndex(":a"), 0);
    zuvtest::OutputCapture capture(1);
    EXPECT_FALSE(statement->execute());
    EXPECT_EQ(capture.finish().rfind("Error while executing the statement  25 :: ", 0), 0u);
    connection.finalize(statement);
}

// A bound text is stored as its UTF-8, whatever its length or characters
// (short ASCII texts take a way of their own).
struct BoundText
{
    const char *name;
    QString text;
};

void PrintTo(const BoundText &bound, std::ostream *os) { *os << bound.name; }

class BoundTextTest : public DBConnectionTest, public testing::WithParamInterface<BoundText>
{
};

TEST_P(BoundTextTest, IsStoredAsItsUtf8)
{
    const QString &text = GetParam().text;
    CDBStatement *statement = connection.prepare("INSERT INTO t VALUES (1, ?)");
    ASSERT_TRUE(statement->bindText(1, text));
    ASSERT_TRUE(statement->execute());
    connection.finalize(statement);
    EXPECT_EQ(sqliteCli(path, "SELECT typeof(b), hex(b) FROM t"),
              "text|" + text.toUtf8().toHex().toUpper().toStdString() + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BoundTextTest,
    testing::Values(BoundText{"empty", QString("")}, BoundText{"null", QString()},
                    BoundText{"ascii", QString("CTestItem_h_Items")},
                    BoundText{"ascii_128", QString(128, QLatin1Char('a'))},
                    BoundText{"ascii_129", QString(129, QLatin1Char('b'))},
                    BoundText{"nul_inside", QString::fromLatin1("a\0b", 3)},
                    BoundText{"latin1", QString::fromUtf8("caf\xc3\xa9")},
                    BoundText{"last_of_128_not_ascii", QString(127, QLatin1Char('c')) + QChar(0x20ac)},
                    BoundText{"lone_surrogate", QString(QChar(0xd800))}),
    [](const testing::TestParamInfo<BoundText> &info) { return std::string(info.param.name); });

// A read transaction: one snapshot from its first read to its end, begun only
// outside a transaction; its statements serve any number of reads.
TEST_F(DBConnectionTest, ReadTransactionsKeepOneSnapshot)
{
    run("PRAGMA journal_mode = WAL"); // a writer beside the reader, as the pool configures it
    run("INSERT INTO t VALUES (1, 'before')");
    const auto read = [this] {
        CDBStatement *statement = connection.prepare("SELECT b FROM t");
        const QString value = statement->execute() ? statement->getColumnText(0) : QString("failed");
        connection.finalize(statement);
        return value;
    };
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(connection.beginRead());
        EXPECT_FALSE(connection.beginRead());
        EXPECT_EQ(read(), QString(round == 0 ? "before" : "after"));
        sqliteCli(path, "UPDATE t SET b = 'after'");
        EXPECT_EQ(read(), QString(round == 0 ? "before" : "after"));
        connection.endRead();
        EXPECT_TRUE(sqlite3_get_autocommit(connection.getHandle()));
        EXPECT_EQ(read(), QString("after"));
    }
    run("BEGIN");
    EXPECT_FALSE(connection.beginRead());
    connection.endRead(); // ends the open transaction as well
    EXPECT_TRUE(sqlite3_get_autocommit(connection.getHandle()));
}

TEST_F(DBConnectionTest, ReusedStatementsStartFresh)
{
    for (int round = 0; round < 2; ++round) {
        CDBStatement *insert = connection.prepare("INSERT INTO t (a, b) VALUES (:a, :b)");
        EXPECT_EQ(insert->getResultCode(), SQLITE_OK);
        if (round == 0) {
            EXPECT_TRUE(insert->bindText(2, QString("bound")));
        }
        ASSERT_TRUE(insert->execute());
        connection.finalize(insert);
        CDBStatement *select = connection.prepare("SELECT * FROM t");
        ASSERT_TRUE(select->execute());
        EXPECT_EQ(select->getColumnCount(), round == 0 ? 2 : 3);
        connection.finalize(select);
        if (round == 0)
            run("ALTER TABLE t ADD COLUMN c TEXT");
    }
    EXPECT_EQ(sqliteCli(path, "SELECT quote(b) FROM t"), "'bound'\nNULL\n");
    EXPECT_TRUE(connection.close());
}

// Two statements of one text open at once each have their own compiled
// statement, and the kept one is reused after both are gone; a text that did
// not compile is compiled again once it can be.
TEST_F(DBConnectionTest, OneTextOpenTwiceAndATextThatFailedToCompile)
{
    run("INSERT INTO t (a, b) VALUES (1, 'one')");
    run("INSERT INTO t (a, b) VALUES (2, 'two')");
    const char *select = "SELECT b FROM t WHERE a = ?";
    for (int round = 0; round < 2; ++round) {
        CDBStatement *first = connection.prepare(select);
        CDBStatement *second = connection.prepare(select);
        ASSERT_TRUE(first->bindInt64(1, 1) && second->bindInt64(1, 2));
        ASSERT_TRUE(first->execute() && second->execute());
        EXPECT_EQ(first->getColumnText(0), QString("one"));
        EXPECT_EQ(second->getColumnText(0), QString("two"));
        EXPECT_TRUE(connection.finalize(round == 0 ? first : second));
        EXPECT_TRUE(connection.finalize(round == 0 ? second : first));
    }
    // Reused unbound: the parameter is NULL and matches no row.
    CDBStatement *again = connection.prepare(select);
    ASSERT_TRUE(again->execute());
    EXPECT_EQ(again->getColumnCount(), 0);
    EXPECT_TRUE(connection.finalize(again));

    zuvtest::OutputCapture capture(1);
    CDBStatement *missing = connection.prepare("SELECT z FROM u");
    EXPECT_NE(missing->getResultCode(), SQLITE_OK);
    EXPECT_FALSE(missing->execute());
    EXPECT_TRUE(connection.finalize(missing));
    capture.finish();
    run("CREATE TABLE u (z TEXT)");
    run("INSERT INTO u (z) VALUES ('zed')");
    CDBStatement *found = connection.prepare("SELECT z FROM u");
    ASSERT_TRUE(found->execute());
    EXPECT_EQ(found->getColumnText(0), QString("zed"));
    EXPECT_TRUE(connection.finalize(found));
    EXPECT_TRUE(connection.close());
}

// A column's text read with the previous row's text gives the same text as a
// plain read, shared only when it is that text exactly.
TEST_F(DBConnectionTest, TextsReadWithThePreviousOneAreTheColumnsTexts)
{
    const QStringList texts = {"abc", "abc", "abd", QString::fromUtf8("\xC3\xA4" "bc"), QString::fromUtf8("\xC3\xA4" "bc"),
                               "ab", "", "", QString::fromUtf8("a\0b", 3), "a b"};
    for (int i = 0; i < texts.size(); ++i) {
        CDBStatement *insert = connection.prepare("INSERT INTO t (a, b) VALUES (?, ?)");
        ASSERT_TRUE(insert->bindInt64(1, i) && insert->bindText(2, texts.at(i)) && insert->execute());
        connection.finalize(insert);
    }
    CDBStatement *select = connection.prepare("SELECT b FROM t ORDER BY a");
    ASSERT_TRUE(select->execute());
    QString previous;
    int row = 0;
    do {
        const QString plain = select->getColumnText(0);
        const QString read = select->getColumnText(0, previous);
        EXPECT_EQ(read, texts.at(row)) << row;
        EXPECT_EQ(read, plain) << row;
        EXPECT_EQ(read.isNull(), plain.isNull()) << row;
        // Only the repeated ASCII text is shared; the other repeats are not
        // ASCII or are empty.
        EXPECT_EQ(read.constData() == previous.constData(), row == 1) << row;
        previous = read;
        ++row;
    } while (select->next());
    EXPECT_EQ(row, texts.size());
    connection.finalize(select);
}

TEST_F(DBConnectionTest, StatementTableAndClosedConnections)
{
    CDBStatement *none = nullptr;
    {
        zuvtest::OutputCapture capture(1);
        EXPECT_FALSE(connection.finalize(none));
        EXPECT_EQ(capture.finish(), "ERROR :: Database not yet initialized");
    }
    CDBConnection other(QString::fromStdString(path));
    ASSERT_TRUE(other.open());
    CDBStatement *foreign = other.prepare("SELECT 1");
    EXPECT_FALSE(connection.finalize(foreign));
    EXPECT_NE(foreign, nullptr);
    EXPECT_TRUE(other.finalize(foreign));

    zuvtest::OutputCapture capture(1);
    EXPECT_FALSE(connection.open());
    EXPECT_TRUE(connection.close());
    EXPECT_FALSE(connection.isOpen());
    EXPECT_EQ(connection.prepare("SELECT 1"), nullptr);
    EXPECT_EQ(capture.finish(), "ERROR :: Database not yet initialized");
    EXPECT_TRUE(connection.close());
}

TEST(DBConnection, FileIsOwnerOnlyAlsoWhenItExisted)
{
    zuvtest::TempDir dir;
    const std::string fresh = dir.file("fresh.pdb");
    CDBConnection first(QString::fromStdString(fresh));
    ASSERT_TRUE(first.open());
    EXPECT_EQ(fileMode(fresh), 0600);

    const std::string old = dir.file("old.pdb");
    zuvtest::writeFile(old, "");
    chmod(old.c_str(), 0644);
    CDBConnection second(QString::fromStdString(old));
    ASSERT_TRUE(second.open());
    EXPECT_EQ(fileMode(old), 0600);
}

TEST(DBConnection, FailedOpenIsNotOpen)
{
    zuvtest::TempDir dir;
    CDBConnection connection(QString::fromStdString(dir.file("missing/dir/x.pdb")));
    zuvtest::OutputCapture capture(1);
    EXPECT_FALSE(connection.open());
    EXPECT_FALSE(connection.isOpen());
    EXPECT_EQ(connection.getHandle(), nullptr);
    EXPECT_EQ(connection.prepare("SELECT 1"), nullptr);
    const std::string output = capture.finish();
    EXPECT_EQ(output.rfind("ERROR 14 :: ", 0), 0u) << output;
    EXPECT_NE(output.find("ERROR :: Database not yet initialized"), std::string::npos);
    EXPECT_FALSE(CDBConnection(QString()).open());
}

TEST_F(DBConnectionTest, BackupCopiesEveryPage)
{
    run("INSERT INTO t VALUES (3, 'copied')");
    EXPECT_EQ(connection.backupTo(QString()), SQLITE_ERROR);
    const std::string target = dir.file("backup.pdb");
    EXPECT_EQ(connection.backupTo(QString::fromStdString(target)), SQLITE_OK);
    EXPECT_EQ(sqliteCli(target, "SELECT a, b FROM t"), "3|copied\n");
    EXPECT_EQ(fileMode(target), 0600);
}

TEST_F(DBConnectionTest, StatisticsPrintTheirLabels)
{
    zuvtest::OutputCapture capture(1);
    CDBConnection::printSQLiteStatistics();
    connection.printDatabaseStatistics();
    const std::string output = capture.finish();
    EXPECT_EQ(output.rfind("SQLlite usage statistics\n---------------------------\nMemory used :: pCurrent=", 0), 0u);
    EXPECT_NE(output.find("Database usage statistics for file " + path + "\n"), std::string::npos);
    EXPECT_NE(output.find("Cache write :: pCurrent="), std::string::npos);
}

// ---- Waiting on a database locked by another process ----

class BusyTest : public DBConnectionTest
{
protected:
    // Another process takes the write lock and keeps it for the given seconds.
    void holdWriteLock(double seconds)
    {
        const std::string marker = dir.file("locked");
        holder.start("python3",
                     {"-c",
                      "import sqlite3, sys, time\n"
                      "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                      "c.execute('BEGIN IMMEDIATE')\n"
                      "c.execute('INSERT INTO t VALUES (0, \\'holder\\')')\n"
                      "open(sys.argv[2], 'w').close()\n"
                      "time.sleep(float(sys.argv[3]))\n"
                      "c.execute('COMMIT')\n",
                      QString::fromStdString(path), QString::fromStdString(marker),
                      QString::number(seconds)});
        ASSERT_TRUE(holder.waitForStarted());
        for (int i = 0; i < 500 && !QFile::exists(QString::fromStdString(marker)); ++i)
            QThread::msleep(10);
        ASSERT_TRUE(QFile::exists(QString::fromStdString(marker)));
    }
    void TearDown() override
    {
        CDBStatement::setBusyWaitLimit(30000);
        if (holder.state() != QProcess::NotRunning) {
            holder.kill();
            holder.waitForFinished();
        }
    }
    QProcess holder;
};

TEST_F(BusyTest, WaitsForALockThatEnds)
{
    run("PRAGMA journal_mode = WAL");
    holdWriteLock(1.0);
    CDBStatement *statement = connection.prepare("INSERT INTO t VALUES (1, 'agent')");
    EXPECT_TRUE(statement->execute());
    connection.finalize(statement);
    EXPECT_TRUE(holder.waitForFinished());
    EXPECT_EQ(sqliteCli(path, "SELECT b FROM t ORDER BY rowid"), "holder\nagent\n");
}

TEST_F(BusyTest, GivesUpOnALockThatNeverEnds)
{
    run("PRAGMA journal_mode = WAL");
    CDBStatement::setBusyWaitLimit(1000);
    holdWriteLock(600);
    CDBStatement *statement = connection.prepare("INSERT INTO t VALUES (1, 'agent')");
    zuvtest::OutputCapture capture(1);
    EXPECT_FALSE(statement->execute());
    EXPECT_EQ(capture.finish(), "Error while executing the statement  5 :: database is locked\n");
    connection.finalize(statement);
}

// ---- Pool ----

class DBPoolTest : public testing::Test
{
protected:
    void TearDown() override { CDBConnectionPool::getInstance()->reset(); }
    zuvtest::TempDir dir;
};

TEST_F(DBPoolTest, WithoutAPathConnectionsStayClosed)
{
    CDBConnectionPool *pool = CDBConnectionPool::getInstance();
    pool->reset();
    const QSharedPointer<CDBConnection> connection = pool->acquire();
    ASSERT_TRUE(connection);
    EXPECT_FALSE(connection->isOpen());
    zuvtest::OutputCapture capture(1);
    EXPECT_EQ(connection->prepare("SELECT 1"), nullptr);
    EXPECT_EQ(capture.finish(), "ERROR :: Database not yet initialized");
}

TEST_F(DBPoolTest, InitConfiguresWalAndReleaseReuses)
{
    CDBConnectionPool *pool = CDBConnectionPool::getInstance();
    const std::string path = dir.file("pool.pdb");
    zuvtest::OutputCapture capture(1);
    pool->init(QString::fromStdString(path));
    EXPECT_EQ(capture.finish(), "");
    EXPECT_EQ(sqliteCli(path, "PRAGMA journal_mode"), "wal\n");

    QSharedPointer<CDBConnection> first = pool->acquire();
    ASSERT_TRUE(first->isOpen());
    CDBStatement *open = first->prepare("SELECT 1");
    ASSERT_NE(open, nullptr);
    pool->release(first, false);
    EXPECT_EQ(pool->acquire(), first);
    pool->release(first, true);
    EXPECT_NE(pool->acquire(), first);
}

TEST_F(DBPoolTest, InitReportsAFileThatCannotBeConfigured)
{
    zuvtest::OutputCapture capture(1);
    CDBConnectionPool::getInstance()->init(QString::fromStdString(dir.file("no/such/dir.pdb")));
    const std::string output = capture.finish();
    EXPECT_NE(output.find("Failed to enable WAL journal mode\n"), std::string::npos) << output;
}

} // namespace
