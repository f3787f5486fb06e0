#pragma once
// CDBConnectionPool: the process-wide pool of connections on one database
// file; it configures the file (write-ahead journal, cache size) and hands
// out and takes back connections.

#include <QList>
#include <QMutex>
#include <QSharedPointer>
#include <QString>

class CDBConnection;

class CDBConnectionPool
{
public:
    static CDBConnectionPool *getInstance();

    // A new path drops the connections of the old one. Read-only: the file
    // is opened as it is, never created, and its journal left alone.
    void init(const QString &path, bool readOnly = false);
    bool configureDatabase();
    QSharedPointer<CDBConnection> acquire();
    void release(const QSharedPointer<CDBConnection> &connection, bool discard);
    // Only while no other thread uses the pool.
    void reset();
    QString getPath() const { return m_path; }

    virtual ~CDBConnectionPool();
    CDBConnectionPool(const CDBConnectionPool &) = delete;
    CDBConnectionPool &operator=(const CDBConnectionPool &) = delete;

private:
    CDBConnectionPool();

    QList<QSharedPointer<CDBConnection>> m_free;
    QString m_path;
    bool m_readonly = false;
    QMutex m_mutex;
};
