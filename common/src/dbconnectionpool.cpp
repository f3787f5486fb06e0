/*
 * Hands out connections to one database file and keeps returned ones for reuse. init sets the path
 * and mode and must come before acquire, which passes both to each new connection; release
 * compares them again before it takes a connection back. In these three, m_mutex guards the idle
 * list, the path and the mode.
 */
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

void CDBConnectionPool::init(const QString &path, bool readOnly)
{
    {
        // The lock ends with this block because configureDatabase calls acquire, which takes the
        // same non-recursive mutex.
        QMutexLocker lock(&m_mutex);
        if (path != m_path || readOnly != m_readonly)
            m_free.clear();
        m_path = path;
        m_readonly = readOnly;
    }
    if (readOnly)
        return;
    if (!configureDatabase())
        std::printf("Failed to enable WAL journal mode\n");
}

bool CDBConnectionPool::configureDatabase()
{
    const QSharedPointer<CDBConnection> connection = acquire();
    // SQLite can answer a refused switch to WAL with the mode still in force instead of an error,
    // so the mode is read back.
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
    connection->setReadOnly(m_readonly);
    // After a failed open the connection is still returned; isOpen tells, and prepare on it gives
    // null.
    connection->open();
    return connection;
}

void CDBConnectionPool::release(const QSharedPointer<CDBConnection> &connection, bool discard)
{
    if (discard || !connection)
        return;
    QMutexLocker lock(&m_mutex);
    // A connection of a file the pool no longer serves is not handed out again.
    if (connection->getPath() != m_path || connection->isReadOnly() != m_readonly)
        return;
    connection->shrinkMemory();
    // Statement pointers the borrower still holds become invalid here; their compiled handles stay
    // in the connection's cache.
    connection->finalizeAllStatements();
    m_free.append(connection);
}

void CDBConnectionPool::reset()
{
    m_path.clear();
    m_readonly = false;
    m_free.clear();
}
