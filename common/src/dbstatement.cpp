/*
 * Runs one SQL text: it is compiled or taken compiled from the owner's cache, then bound, stepped
 * and read by column. m_lastResult steers the order of calls: binds and execute need SQLITE_OK,
 * next also accepts SQLITE_ROW, and column reads need SQLITE_ROW. A failed prepare or bind
 * therefore sticks, and a later execute refuses to run. execute already stands on the first row,
 * if there is one, so next moves to the second. On deletion the handle goes back to the owner.
 */
#include "dbstatement.h"

#include "dbconnection.h"

#include <QElapsedTimer>
#include <QThread>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

std::atomic<int> s_busyWaitLimitMs{30000};

int randomBackOffMs()
{
    thread_local std::minstd_rand generator(static_cast<unsigned>(
        std::chrono::steady_clock::now().time_since_epoch().count()));
    // Gives 0 to 249: a raw value of 1000249 waits 249 ms, 1000250 not at all. Uneven waits keep
    // competing users of the database from retrying in step.
    return static_cast<int>(generator() % 250);
}

} // namespace

CDBStatement::CDBStatement(const QString &sql, CDBConnection *owner)
    : m_sql(sql.toUtf8()), m_owner(owner)
{
}

CDBStatement::CDBStatement(const QByteArray &utf8Sql, CDBConnection *owner)
    : m_sql(utf8Sql), m_owner(owner)
{
}

CDBStatement::~CDBStatement()
{
    if (!m_handle)
        return;
    if (m_owner)
        m_owner->recycleStatement(m_slot, m_handle);
    else
        sqlite3_finalize(m_handle);
}

void CDBStatement::setBusyWaitLimit(int milliseconds) { s_busyWaitLimitMs = milliseconds; }

int CDBStatement::busyWaitLimit() { return s_busyWaitLimitMs; }

const char *CDBStatement::errorText() const
{
    // SQLite keeps the message per connection, so it belongs to the latest call there, not
    // necessarily to this statement; read it right after the failure.
    sqlite3 *db = m_owner ? m_owner->getHandle() : nullptr;
    return db ? sqlite3_errmsg(db) : "no database connection";
}

QString CDBStatement::getErrorMessage() const { return QString::fromUtf8(errorText()); }

void CDBStatement::printError(const QString &prefix) const
{
    std::printf("%s Error %d :: %s\n", prefix.toUtf8().constData(), m_lastResult, errorText());
}

bool CDBStatement::prepare()
{
    sqlite3 *db = m_owner ? m_owner->getHandle() : nullptr;
    if (!db) {
        m_lastResult = SQLITE_MISUSE;
        return false;
    }
    m_slot = m_owner->takeCachedStatement(m_sql);
    if (m_slot && m_slot->handle) {
        m_handle = m_slot->handle;
        m_lastResult = SQLITE_OK;
        return true;
    }
    m_lastResult = sqlite3_prepare_v2(db, m_sql.constData(), m_sql.size() + 1, &m_handle, nullptr);
    // A text without any SQL, such as a lone comment, gives SQLITE_OK with a null handle: its slot
    // is freed too, prepare returns true and execute fails.
    if (m_slot) {
        // A text that does not compile leaves its slot empty for the next try.
        if (m_lastResult == SQLITE_OK && m_handle) {
            m_slot->handle = m_handle;
        } else {
            m_slot->taken = false;
            m_slot = nullptr;
        }
    }
    return m_lastResult == SQLITE_OK;
}

bool CDBStatement::execute()
{
    if (m_lastResult == SQLITE_OK && m_handle) {
        m_lastResult = sqlite3_step(m_handle);
        if (m_lastResult == SQLITE_BUSY || m_lastResult == SQLITE_LOCKED) {
            QElapsedTimer waited;
            waited.start();
            // The limit is tested before each sleep, so the total can pass it: at 29990 of 30000
            // ms, a sleep of 200 still leads to a last step at about 30190. A limit of 0 means no
            // retry.
            while ((m_lastResult == SQLITE_BUSY || m_lastResult == SQLITE_LOCKED)
                   && waited.elapsed() < s_busyWaitLimitMs) {
                QThread::msleep(static_cast<unsigned long>(randomBackOffMs()));
                m_lastResult = sqlite3_step(m_handle);
            }
        }
        if (m_lastResult == SQLITE_ROW || m_lastResult == SQLITE_DONE || m_lastResult == SQLITE_OK) {
            m_columnCount = m_lastResult == SQLITE_ROW ? sqlite3_data_count(m_handle) : 0;
            return true;
        }
        m_columnCount = 0;
    }
    std::printf("Error while executing the statement  %d :: %s\n", m_lastResult, errorText());
    return false;
}

bool CDBStatement::next()
{
    // After SQLITE_DONE it stops here, since another sqlite3_step could run the statement again
    // from the start. SQLITE_OK lets a loop on next begin without execute.
    if ((m_lastResult != SQLITE_OK && m_lastResult != SQLITE_ROW) || !m_handle)
        return false;
    m_lastResult = sqlite3_step(m_handle);
    if (m_lastResult == SQLITE_ROW) {
        m_columnCount = sqlite3_data_count(m_handle);
        return true;
    }
    m_columnCount = 0;
    if (m_lastResult != SQLITE_DONE)
        std::printf("Failed getting the next row %d :: %s\n", m_lastResult, errorText());
    return false;
}

// Reports through ok whether a column could be read, so a stored 0 differs from a read without a
// row. An SQL NULL also reads as 0, with ok true.
bool CDBStatement::onColumn(int column, bool *ok) const
{
    const bool valid = m_lastResult == SQLITE_ROW && m_handle && column >= 0 && column < m_columnCount;
    if (ok)
        *ok = valid;
    return valid;
}

QString CDBStatement::getColumnName(int column) const
{
    if (!onColumn(column, nullptr))
        return QString();
    return QString::fromUtf8(sqlite3_column_name(m_handle, column));
}

const char *CDBStatement::getColumnNameUtf8(int column) const
{
    return onColumn(column, nullptr) ? sqlite3_column_name(m_handle, column) : nullptr;
}

int CDBStatement::findColumn(const QString &name) const { return findColumn(name.toUtf8().constData()); }

int CDBStatement::findColumn(const char *utf8Name) const
{
    // A null name ends the loop at once, and without a row the count is 0, so both give -1. The
    // comparison is case-sensitive.
    for (int i = 0; utf8Name && i < m_columnCount; ++i) {
        const char *column = sqlite3_column_name(m_handle, i);
        if (column && std::strcmp(column, utf8Name) == 0)
            return i;
    }
    return -1;
}

int CDBStatement::getColumnType(int column) const
{
    return onColumn(column, nullptr) ? sqlite3_column_type(m_handle, column) : 0;
}

int CDBStatement::getColumnInt(int column, bool *ok) const
{
    return onColumn(column, ok) ? sqlite3_column_int(m_handle, column) : 0;
}

qlonglong CDBStatement::getColumnInt64(int column, bool *ok) const
{
    return onColumn(column, ok) ? sqlite3_column_int64(m_handle, column) : 0;
}

double CDBStatement::getColumnDouble(int column, bool *ok) const
{
    return onColumn(column, ok) ? sqlite3_column_double(m_handle, column) : 0.0;
}

QString CDBStatement::getColumnText(int column, bool *ok) const
{
    if (!onColumn(column, ok))
        return QString();
    const unsigned char *text = sqlite3_column_text(m_handle, column);
    // Asked after the text, because sqlite3_column_text may convert the value and so change its
    // byte count. NULL becomes an empty string, no row a null one.
    const int length = sqlite3_column_bytes(m_handle, column);
    return text ? QString::fromUtf8(reinterpret_cast<const char *>(text), length) : QString("");
}

QString CDBStatement::getColumnText(int column, const QString &previous) const
{
    if (!onColumn(column, nullptr))
        return QString();
    const unsigned char *text = sqlite3_column_text(m_handle, column);
    const int length = sqlite3_column_bytes(m_handle, column);
    if (!text)
        return QString("");
    // Bytes are compared with UTF-16 units, which are equal in number for ASCII. With previous
    // "ab" and a column "é" both lengths are 2, but the first byte 0xC3 is not below 0x80, so the
    // text is decoded.
    if (length > 0 && length == previous.size()) {
        const QChar *chars = previous.constData();
        int i = 0;
        while (i < length && text[i] < 0x80 && chars[i].unicode() == text[i])
            ++i;
        if (i == length)
            return previous;
    }
    return QString::fromUtf8(reinterpret_cast<const char *>(text), length);
}

QByteArray CDBStatement::getColumnBlob(int column, bool *ok) const
{
    if (!onColumn(column, ok))
        return QByteArray();
    // SQLite returns null for a zero-length blob as for NULL, so both give a null array;
    // getColumnType tells them apart.
    const void *data = sqlite3_column_blob(m_handle, column);
    const int length = sqlite3_column_bytes(m_handle, column);
    return data ? QByteArray(static_cast<const char *>(data), length) : QByteArray();
}

int CDBStatement::getParameterIndex(const QString &name) const
{
    if (m_lastResult != SQLITE_OK || !m_handle)
        return 0;
    // Parameters count from 1 and 0 means not found; the name includes its prefix, as in :id.
    return sqlite3_bind_parameter_index(m_handle, name.toUtf8().constData());
}

bool CDBStatement::bindInt(int index, int value)
{
    if (m_lastResult != SQLITE_OK || !m_handle)
        return false;
    m_lastResult = sqlite3_bind_int(m_handle, index, value);
    return m_lastResult == SQLITE_OK;
}

bool CDBStatement::bindInt64(int index, qlonglong value)
{
    if (m_lastResult != SQLITE_OK || !m_handle)
        return false;
    m_lastResult = sqlite3_bind_int64(m_handle, index, value);
    return m_lastResult == SQLITE_OK;
}

bool CDBStatement::bindDouble(int index, double value)
{
    if (m_lastResult != SQLITE_OK || !m_handle)
        return false;
    m_lastResult = sqlite3_bind_double(m_handle, index, value);
    return m_lastResult == SQLITE_OK;
}

bool CDBStatement::bindText(int index, const char *data, int length)
{
    if (m_lastResult != SQLITE_OK || !m_handle)
        return false;
    // A null pointer binds an empty text, not NULL. SQLITE_TRANSIENT makes SQLite copy the bytes
    // before the call returns, so the QString overload can pass its stack buffer.
    m_lastResult = sqlite3_bind_text(m_handle, index, data ? data : "", data ? length : 0,
                                     SQLITE_TRANSIENT);
    return m_lastResult == SQLITE_OK;
}

bool CDBStatement::bindText(int index, const QString &text)
{
    // Short ASCII texts (names, stamps, numbers) are encoded on the stack:
    // the same bytes as toUtf8, without a block allocated and freed per bind
    // (SQLite copies the text anyway).
    char ascii[128];
    const int size = text.size();
    if (size <= int(sizeof ascii)) {
        const QChar *chars = text.constData();
        int i = 0;
        for (; i < size && chars[i].unicode() < 0x80; ++i)
            ascii[i] = char(chars[i].unicode());
        if (i == size)
            return bindText(index, ascii, size);
    }
    // Reached by texts over 128 units or with a non-ASCII character: "né" stops the loop at 1 and
    // is encoded whole, as 3 bytes.
    const QByteArray utf8 = text.toUtf8();
    return bindText(index, utf8.constData(), utf8.size());
}

bool CDBStatement::bindBlob(int index, const char *data, int length)
{
    if (m_lastResult != SQLITE_OK || !m_handle)
        return false;
    // Unlike bindText, a null pointer binds NULL here; a zero-length blob needs a non-null
    // pointer.
    m_lastResult = sqlite3_bind_blob(m_handle, index, data, length, SQLITE_TRANSIENT);
    return m_lastResult == SQLITE_OK;
}
