// What the migration takes from an earlier install: the credential record of
// its document or of its database's "localqmx" row, stamped with the running
// version and written as the vital document, and the version directory names
// it chooses among. Whatever the earlier install left, a record that took the
// stamp reads back with it, a row is taken only for its name, and the newest
// version is one of the names with no name above it.
//
// Input: one byte choosing the reader, then the document's bytes, the rows'
// values, or the directory names separated by NULs. A row's value is a kind
// byte (null, integer, real, text, blob), a length byte and that many bytes.
#include "migrationsequence.h"

#include "dbconnectionpool.h"
#include "hintent.h"

#include "support/pickroad.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <stdexcept>

namespace {

const QString kVersionMember = QStringLiteral("zuvversionDB");
const QString kRunningVersion = QStringLiteral("2.7.2.");

void check(bool holds)
{
    if (!holds)
        std::abort();
}

void stampedReadsBack(const HSharedPtr &record)
{
    if (!record->setString(kVersionMember, kRunningVersion))
        return;
    HSharedPtr again;
    try {
        again = CHIntent::fromJSONString(QString::fromUtf8(record->toJSONUtf8()));
    } catch (const std::runtime_error &e) {
        // The one documented refusal: the earlier record held it already.
        check(std::strcmp(e.what(), "Type is not convertible to string") == 0);
        return;
    }
    check(bool(again));
    check(again->getString(kVersionMember) == kRunningVersion);
}

void previousDocument(const QByteArray &bytes)
{
    const HSharedPtr record = CMigrationSequence::previousRecordOf(bytes);
    if (record)
        stampedReadsBack(record);
}

// The record's table as versions before 2.7 left it.
const char kOldTable[] =
    "CREATE TABLE CZUVQmxDetails (h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT,"
    "attachable_id_h_LONGLONG INTEGER,attachable_type_h_STRING TEXT,created_at_h_STRING TEXT,"
    "update_at_h_STRING TEXT,qmxname_h_STRING TEXT,passphrase_h_STRING TEXT,"
    "username_h_STRING TEXT,password_h_STRING TEXT,zuvversionDB_h_STRING TEXT);"
    "CREATE TABLE CZUVQmxDetails_polymorphic ( h_id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "parent_id INTEGER NOT NULL,child_id INTEGER NOT NULL,child_type TEXT NOT NULL,"
    "child_name TEXT NOT NULL);";
const char kInsert[] =
    "INSERT INTO CZUVQmxDetails (attachable_id_h_LONGLONG,attachable_type_h_STRING,"
    "created_at_h_STRING,update_at_h_STRING,qmxname_h_STRING,passphrase_h_STRING,"
    "username_h_STRING,password_h_STRING,zuvversionDB_h_STRING) VALUES (?,?,?,?,?,?,?,?,?)";
constexpr int kInsertColumns = 9;
constexpr int kNameColumn = 5;

struct OldDatabase
{
    std::string path;
    sqlite3 *db = nullptr;

    OldDatabase()
    {
        // Made first, so the pool outlives this at exit.
        CDBConnectionPool::getInstance();
        char directory[] = "/tmp/zuvfuzz.XXXXXX";
        if (!mkdtemp(directory))
            return;
        path = std::string(directory) + "/zuv.pdb";
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
            sqlite3_exec(db, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_exec(db, kOldTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            db = nullptr;
            return;
        }
        // The migration's types and classes, as its constructor registers them.
        static CMigrationSequence registration;
        // As the migration opens an earlier install's database; kept open
        // across inputs, which only change its rows.
        CDBConnectionPool::getInstance()->reset();
        CDBConnectionPool::getInstance()->init(QString::fromStdString(path));
    }
    ~OldDatabase()
    {
        CDBConnectionPool::getInstance()->reset();
        sqlite3_close(db);
        if (path.empty())
            return;
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            unlink((path + suffix).c_str());
        rmdir(path.substr(0, path.rfind('/')).c_str());
    }
};

// Binds one value taken from the input; false when the input has ended.
bool bindValue(sqlite3_stmt *insert, int column, const QByteArray &bytes, int &at)
{
    if (at + 2 > bytes.size())
        return false;
    const int kind = uint8_t(bytes[at]) % 5;
    const int length = qMin(int(uint8_t(bytes[at + 1])), bytes.size() - at - 2);
    const QByteArray value = bytes.mid(at + 2, length);
    at += 2 + length;
    switch (kind) {
    case 0: return sqlite3_bind_null(insert, column) == SQLITE_OK;
    case 1: return sqlite3_bind_int64(insert, column, value.toLongLong()) == SQLITE_OK;
    case 2: return sqlite3_bind_double(insert, column, value.toDouble()) == SQLITE_OK;
    case 3:
        return sqlite3_bind_text(insert, column, value.constData(), value.size(), SQLITE_TRANSIENT) ==
               SQLITE_OK;
    default:
        return sqlite3_bind_blob(insert, column, value.constData(), value.size(), SQLITE_TRANSIENT) ==
               SQLITE_OK;
    }
}

// Rows of the input's values; the name column of the first row is the
// migration's "localqmx" unless the input gives its own.
bool writeRows(sqlite3 *db, const QByteArray &bytes)
{
    if (sqlite3_exec(db, "BEGIN; DELETE FROM CZUVQmxDetails", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    sqlite3_stmt *insert = nullptr;
    if (sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr) != SQLITE_OK) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    int at = 0;
    bool written = true;
    for (int row = 0; written && row < 2 && at < bytes.size(); ++row) {
        sqlite3_reset(insert);
        sqlite3_clear_bindings(insert);
        if (row == 0)
            sqlite3_bind_text(insert, kNameColumn + 1, "localqmx", -1, SQLITE_STATIC);
        for (int column = 1; column <= kInsertColumns && bindValue(insert, column, bytes, at); ++column) {
        }
        written = sqlite3_step(insert) == SQLITE_DONE;
    }
    sqlite3_finalize(insert);
    return sqlite3_exec(db, written ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && written;
}

void previousDatabase(const QByteArray &bytes)
{
    static OldDatabase old;
    check(old.db != nullptr);
    if (!writeRows(old.db, bytes))
        return;
    bool ok = false;
    const HSharedPtr record = CHIntent::findFirstByMember(QStringLiteral("CZUVQmxDetails"), &ok,
                                                          QStringLiteral("qmxname"), QStringLiteral("localqmx"));
    if (!record)
        return;
    check(ok);
    check(record->getString(QStringLiteral("qmxname")) == QLatin1String("localqmx"));
    QString stored = record->getString(kVersionMember).replace(QLatin1Char('_'), QLatin1Char('.'));
    CMigrationSequence::isVersionOlder(kRunningVersion, stored);
    stampedReadsBack(record);
}

int field(const QStringList &fields, int index)
{
    return index < fields.size() ? fields.at(index).toInt(nullptr, 10) : 0;
}

// -1, 0 or 1 as a's first four fields compare with b's.
int compareFields(const QString &a, const QString &b)
{
    const QStringList x = a.split(QLatin1Char('_'));
    const QStringList y = b.split(QLatin1Char('_'));
    for (int index = 0; index < 4; ++index) {
        if (field(x, index) != field(y, index))
            return field(x, index) < field(y, index) ? -1 : 1;
    }
    return 0;
}

void directoryNames(const QByteArray &bytes)
{
    QStringList names;
    for (const QByteArray &piece : bytes.split('\0'))
        names << QString::fromUtf8(piece);
    const QString newest = CMigrationSequence::findNewestVersion(names);
    bool named = newest.isEmpty();
    for (const QString &path : names) {
        const QString name = path.section(QLatin1Char('/'), -1);
        named = named || name == newest;
        check(compareFields(name, newest.isEmpty() ? QStringLiteral("0_0_0_0") : newest) <= 0);
    }
    check(named);
    // The version order the migration decides by is a strict order.
    for (int i = 0; i + 1 < names.size() && i < 8; ++i) {
        const QString a = QString(names.at(i)).replace(QLatin1Char('_'), QLatin1Char('.'));
        const QString b = QString(names.at(i + 1)).replace(QLatin1Char('_'), QLatin1Char('.'));
        check(!CMigrationSequence::isVersionOlder(a, a));
        check(!(CMigrationSequence::isVersionOlder(a, b) && CMigrationSequence::isVersionOlder(b, a)));
        CMigrationSequence::isVersionBelow27(a);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzzsupport::runPickedRoad(data, size, {previousDocument, directoryNames, previousDatabase});
}
