#include "dbconnectionpool.h"

#include "dbconnection.h"
#include "dbstatement.h"

#include <cstdio>

namespace {

// Runs a pragma; with an expected value, its first column read back must
// equal it (case-insensitive) when it returns a row.
bool runPragma(CDBConnection &connection, const char *sql, const char *expected)
{
    CDBStatement *statement = connection.prepare(QString::fromLatin1(sql));
    if (!statement)
        return false;
    bool passed = statement->execute();
    if (passed && expected && statement->getColumnCount() > 0)
        passed = statement->getColumnText(0).toLower() == QLatin1String(expected);
    connection.finalize(statement);
    return passed;
}

} // namespace

CDBConnectionPool::CDBConnectionPool() = default;

CDBConnectionPool::~CDBConnectionPool() = default;

CDBConnectionPool *CDBConnectionPool::getInstance()
{
    static CDBConnectionPool pool;
    return &pool;
}

void CDBConnectionPool::init(const QString &path)
{
    m_path = path;
    if (!configureDatabase())
        std::printf("Failed to enable WAL journal mode\n");
}

bool CDBConnectionPool::configureDatabase()
{
    const QSharedPointer<CDBConnection> connection = acquire();
    return runPragma(*connection, "PRAGMA journal_mode = WAL", nullptr)
           && runPragma(*connection, "PRAGMA journal_mode", "wal")
           && runPragma(*connection, "PRAGMA cache_size = 10000", nullptr)
           && runPragma(*connection, "PRAGMA cache_size", "10000");
}

QSharedPointer<CDBConnection> CDBConnectionPool::acquire()
{
    QMutexLocker lock(&m_mutex);
    if (!m_free.isEmpty())
        return m_free.takeFirst();
    QSharedPointer<CDBConnection> connection(new CDBConnection(m_path));
    connection->open();
    return connection;
}

void CDBConnectionPool::release(const QSharedPointer<CDBConnection> &connection, bool discard)
{
    if (discard || !connection)
        return;
    QMutexLocker lock(&m_mutex);
    connection->shrinkMemory();
    connection->finalizeAllStatements();
    m_free.append(connection);
}

void CDBConnectionPool::reset()
{
    m_path.clear();
    m_free.clear();
}
