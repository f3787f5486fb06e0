#pragma once
// CDBConnection: one connection to one SQLite database file; it creates,
// numbers, keeps and finalizes its statements.

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QVector>

struct sqlite3;
struct sqlite3_stmt;
class CDBStatement;

class CDBConnection
{
public:
    CDBConnection();
    explicit CDBConnection(const QString &path);
    virtual ~CDBConnection();
    CDBConnection(const CDBConnection &) = delete;
    CDBConnection &operator=(const CDBConnection &) = delete;

    void setPath(const QString &path) { m_path = path; }
    // Before open: the file as it is, neither created nor made owner-only.
    void setReadOnly(bool readOnly) { m_readonly = readOnly; }
    bool isReadOnly() const { return m_readonly; }
    QString getPath() const { return m_path; }

    bool open();
    // The statement stays owned by the connection; null when it is not open.
    CDBStatement *prepare(const QString &sql);
    CDBStatement *prepareUtf8(const QByteArray &utf8Sql);
    bool finalize(CDBStatement *&statement);
    void finalizeAllStatements();
    bool close();
    void shrinkMemory();
    int backupTo(const QString &targetPath);
    static void printSQLiteStatistics();
    void printDatabaseStatistics();
    bool isOpen() const { return m_state != -1; }
    sqlite3 *getHandle() const { return m_handle; }

    // Creates a missing database file owner-only before SQLite opens it, so
    // it never exists with wider permissions; false when that failed.
    static bool createPrivateFile(const QString &path);

    // A read transaction around a whole load gives it one snapshot and spares a
    // lock per statement. Begins only outside a transaction: true when it did.
    // Their statements are compiled once per connection, as the others are.
    bool beginRead();
    void endRead();

    // Compiled statements are kept per SQL text for reuse: a record operation
    // runs the same few statements once per row. A slot holds one compiled
    // statement of its text and whether a statement object has it now; it
    // stays where it is until the cache is cleared, so its user keeps it
    // instead of looking the text up again.
    struct CachedStatement
    {
        sqlite3_stmt *handle = nullptr;
        bool taken = false;
    };
    // The slot of the text with its statement taken (handle null: compile it
    // and keep it there); null when the cache has no room or the text's
    // statement is taken already.
    CachedStatement *takeCachedStatement(const QByteArray &sql);
    // Gives a statement back: reset and unbound into its slot, else finalized.
    void recycleStatement(CachedStatement *slot, sqlite3_stmt *handle);

private:
    template <typename Sql> CDBStatement *prepareText(const Sql &sql);
    // One step of a statement without parameters or rows; true when it is done.
    bool runFixed(const QByteArray &sql);

    QString m_path;
    bool m_readonly = false;
    sqlite3 *m_handle = nullptr;
    // The statements made and not yet finalized; few are open at a time.
    QVector<CDBStatement *> m_statements;
    int m_nextStatementId = 0;
    int m_state = -1;
    QMutex m_mutex;
    QHash<QByteArray, CachedStatement> m_cache;
    void clearCache();
};
