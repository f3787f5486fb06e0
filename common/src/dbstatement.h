#pragma once
// CDBStatement: one prepared SQLite statement with typed binds and column
// reads. Created and destroyed only by its CDBConnection.

#include "dbconnection.h"

#include <QByteArray>
#include <QString>

struct sqlite3_stmt;

class CDBStatement
{
public:
    CDBStatement(const QString &sql, CDBConnection *owner);
    CDBStatement(const QByteArray &utf8Sql, CDBConnection *owner);
    ~CDBStatement();
    CDBStatement(const CDBStatement &) = delete;
    CDBStatement &operator=(const CDBStatement &) = delete;

    bool prepare();
    bool execute();
    bool next();

    int getColumnCount() const { return m_columnCount; }
    QString getColumnName(int column) const;
    // The column's name as SQLite holds it (UTF-8); null when not on a row or out of range.
    const char *getColumnNameUtf8(int column) const;
    int getColumnType(int column) const;
    int getColumnInt(int column, bool *ok = nullptr) const;
    qlonglong getColumnInt64(int column, bool *ok = nullptr) const;
    double getColumnDouble(int column, bool *ok = nullptr) const;
    QString getColumnText(int column, bool *ok = nullptr) const;
    // The same text, as previous itself when that holds exactly the column's
    // (ASCII) text: rows of one table repeat their texts, and a shared text
    // costs no block of its own to make and to free.
    QString getColumnText(int column, const QString &previous) const;
    QByteArray getColumnBlob(int column, bool *ok = nullptr) const;
    // Index of the first column of that name on the current row, -1 when none.
    int findColumn(const QString &name) const;
    int findColumn(const char *utf8Name) const;

    int getParameterIndex(const QString &name) const;
    bool bindInt(int index, int value);
    bool bindInt64(int index, qlonglong value);
    bool bindDouble(int index, double value);
    bool bindText(int index, const char *data, int length);
    bool bindText(int index, const QString &text);
    bool bindBlob(int index, const char *data, int length);

    int getResultCode() const { return m_lastResult; }
    QString getErrorMessage() const;
    void printError(const QString &prefix) const;

    int getId() const { return m_id; }
    void setId(int id) { m_id = id; }

    // Longest total wait of execute() on a busy or locked database before it
    // gives up (milliseconds); another process holding the write lock for
    // ever must not hang the agent.
    static void setBusyWaitLimit(int milliseconds);
    static int busyWaitLimit();

private:
    bool onColumn(int column, bool *ok) const;
    const char *errorText() const;

    QByteArray m_sql;
    sqlite3_stmt *m_handle = nullptr;
    CDBConnection *m_owner = nullptr;
    // The owner's cache slot of the text, while this statement has it.
    CDBConnection::CachedStatement *m_slot = nullptr;
    int m_id = 0;
    int m_lastResult = 0;
    int m_columnCount = 0;
};
