// Table mapping of CHIntent: column names and types, the class and link
// tables with their indexes, schema synchronisation and the transaction
// helpers every row operation uses. Table and column names only ever come
// from registered classes and their members; values are always bound.
#include "hintent.h"

#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbstatement.h"

#include <QRegularExpression>

#include <cstdio>

namespace {

QByteArray utf8(const QString &text) { return text.toUtf8(); }

CDBConnectionPool *pool() { return CDBConnectionPool::getInstance(); }

// Identifiers cannot be bound like values, so a name that goes into statement text is matched
// against this pattern. The first character class needs one character, so an empty name fails, as
// do "2abc" and "a-b".
bool isSqlName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return pattern.match(name).hasMatch();
}

// Runs one statement on a connection of the pool, with its error line under
// prefix; the connection goes back afterwards.
bool runOnPool(const QString &sql, const QString &prefix)
{
    const CDBConnectionPtr connection = pool()->acquire();
    CDBStatement *statement = connection->prepare(sql);
    bool done = false;
    // When prepare gives no statement, done stays false and the connection still goes back to the
    // pool below.
    if (statement) {
        done = statement->execute();
        if (!done)
            statement->printError(prefix);
        connection->finalize(statement);
    }
    pool()->release(connection, false);
    return done;
}

// The system members first, in their fixed order, then the others by name, so
// a class's DDL reads the same on every run.
QStringList orderedMembers(const QStringList &names)
{
    // This is also the column order of a new table. A system member the class lacks is passed
    // over, so the list may come out shorter.
    static const QStringList system = {"h_id", "attachable_id", "attachable_type", "created_at",
                                       "update_at"};
    QStringList ordered;
    for (const QString &name : system) {
        if (names.contains(name))
            ordered.append(name);
    }
    QStringList others;
    for (const QString &name : names) {
        if (!system.contains(name))
            others.append(name);
    }
    // Sorting removes any dependence on the order in which the names came in: {"size", "h_id",
    // "colour"} becomes h_id, colour, size.
    others.sort();
    return ordered + others;
}

} // namespace

// The tag becomes part of the column name in the database, so changing one here would leave
// existing columns with a tag that getTypeFromTag no longer knows. The built-in kinds are
// constants and fit the switch; the others are compared with type ids held in variables.
QString CHIntent::getTypeTag(int typeId)
{
    switch (typeId) {
    case QMetaType::LongLong: return QStringLiteral("LONGLONG");
    case QMetaType::Bool: return QStringLiteral("BOOL");
    case QMetaType::Double: return QStringLiteral("DOUBLE");
    case QMetaType::QString: return QStringLiteral("STRING");
    case QMetaType::QStringList: return QStringLiteral("STRINGLIST");
    default: break;
    }
    // Type id 0 stands for no type. It leaves before the comparisons below, so it cannot match one
    // of the g_ ids should that be 0 too.
    if (typeId == 0)
        return QString();
    if (typeId == g_hsharedPtrTypeId)
        return QStringLiteral("HINTENT");
    if (typeId == g_intListTypeId)
        return QStringLiteral("INTLIST");
    if (typeId == g_doubleListTypeId)
        return QStringLiteral("DOUBLELIST");
    if (typeId == g_boolListTypeId)
        return QStringLiteral("BOOLLIST");
    if (typeId == g_hintentListTypeId)
        return QStringLiteral("HINTENTLIST");
    return QString();
}

// Works backwards by asking getTypeTag for each known id, so the spelling of a tag stays in one
// place. Outer blanks and case are ignored: " longlong " finds LONGLONG. A kind added to
// getTypeTag must be added to ids as well.
int CHIntent::getTypeFromTag(const QString &tag)
{
    const QString upper = tag.trimmed().toUpper();
    const int ids[] = {QMetaType::LongLong, QMetaType::Bool, QMetaType::Double, QMetaType::QString,
                       g_hsharedPtrTypeId,  QMetaType::QStringList, g_intListTypeId,
                       g_doubleListTypeId,  g_boolListTypeId,       g_hintentListTypeId};
    for (int id : ids) {
        if (getTypeTag(id) == upper)
            return id;
    }
    // An empty or unknown tag gives 0, which syncTableSchema compares with the member's real type
    // and reports as a mismatch.
    return 0;
}

// The column name carries the kind: a member age holding a LongLong becomes "age_h_LONGLONG",
// which syncTableSchema later splits again. A value passed in decides the kind in place of the
// stored one. The result is empty when there is no value or its kind has no tag.
QString CHIntent::getColumnName(const QString &member, const QVariant *value) const
{
    const QVariant *stored = value ? value : findMember(member);
    if (!stored)
        return QString("");
    const QString tag = getTypeTag(stored->userType());
    return tag.isEmpty() ? QString("") : member + QStringLiteral("_h_") + tag;
}

QString CHIntent::getColumnSQLType(const QString &member, const QVariant *value) const
{
    const QVariant *stored = value ? value : findMember(member);
    if (!stored)
        return QString("");
    const QString tag = getTypeTag(stored->userType());
    QString type;
    // Only an h_id held as LONGLONG becomes the key that SQLite numbers itself; other integers are
    // plain INTEGER columns.
    if (tag == QLatin1String("LONGLONG"))
        type = member == QLatin1String("h_id") ? QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")
                                               : QStringLiteral("INTEGER");
    else if (tag == QLatin1String("BOOL"))
        type = QStringLiteral("VARCHAR(6)");
    else if (tag == QLatin1String("DOUBLE"))
        type = QStringLiteral("DOUBLE");
    else if (!tag.isEmpty())
        type = QStringLiteral("TEXT");
    // NOT NULL does more than refuse nulls: syncTableSchema reads it back as the mark of a column
    // that already belongs to the unique index.
    if (!type.isEmpty() && m_keyMembers.contains(member))
        type += QStringLiteral(" NOT NULL");
    return type;
}

// Runs one statement with its values bound as text and finalises it on both outcomes. With
// rollbackOnError a failed execution also ends the open transaction, so the caller must not roll
// back again.
bool CHIntent::executeSQL(const CDBConnectionPtr &connection, const QString &sql,
                          bool rollbackOnError, const QStringList &values)
{
    if (!connection || sql.isEmpty())
        return false;
    CDBStatement *statement = connection->prepare(sql);
    if (!statement)
        return false;
    // Statement parameters are numbered from 1, list items from 0.
    for (int i = 0; i < values.size(); ++i)
        statement->bindText(i + 1, values.at(i));
    if (statement->execute()) {
        connection->finalize(statement);
        return true;
    }
    statement->printError(m_className);
    connection->finalize(statement);
    // rollback comes back into this method with rollbackOnError false, so a failing ROLLBACK
    // cannot call itself again.
    if (rollbackOnError)
        rollback(connection);
    return false;
}

bool CHIntent::beginOrCommit(const CDBConnectionPtr &connection, bool begin)
{
    // The write lock is taken at BEGIN, where waiting for it is safe: a
    // transaction that first reads and then waits for the lock can never get
    // it once another writer has committed in between.
    return executeSQL(connection, begin ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("COMMIT"),
                      false);
}

bool CHIntent::rollback(const CDBConnectionPtr &connection)
{
    return executeSQL(connection, QStringLiteral("ROLLBACK"), false);
}

bool CHIntent::createTable()
{
    // Member names become column names in the DDL: only plain identifiers.
    if (!hasSqlSafeNames())
        return false;
    // The transaction opens before the schema is looked at, so no other writer can create or alter
    // the table between the check and the statements that follow from it.
    const CDBConnectionPtr connection = pool()->acquire();
    if (!connection || !beginOrCommit(connection, true))
        return false;
    // The result is 0 for no table yet, 1 for a failed synchronisation and 2 for a table brought
    // up to date. On 1 the rollback also undoes columns that were added before the failure.
    const int state = syncTableSchema(connection);
    if (state == 1) {
        rollback(connection);
        return false;
    }
    if (state == 0) {
        QString columns;
        for (const QString &member : orderedMembers(getMemberNames()))
            columns += getColumnName(member) + QLatin1Char(' ') + getColumnSQLType(member) + QLatin1Char(',');
        // Each column was appended with a comma after it; the last one would be a syntax error.
        columns.chop(1);
        if (!executeSQL(connection,
                        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(m_className, columns),
                        true))
            return false;
        // Key members together must be unique per row. A class without key members gets no such
        // index, since an empty column list is not valid SQL.
        if (!m_keyMembers.isEmpty()) {
            QStringList keys;
            for (const QString &member : m_keyMembers)
                keys.append(getColumnName(member));
            const QString index = QStringLiteral("CREATE UNIQUE INDEX %1_index ON %2 (%3)")
                                      .arg(m_className, m_className, keys.join(QLatin1Char(',')));
            if (!executeSQL(connection, index, true))
                return false;
        }
        // The link table ties a parent row to its children by id, type and member name. Its
        // indexes cover lookups by parent and name, by parent alone, and by parent and one given
        // child. Each %1 in a text is replaced by the same single argument.
        const QStringList statements = {
            QStringLiteral("CREATE TABLE IF NOT EXISTS %1_polymorphic ( h_id INTEGER PRIMARY KEY "
                           "AUTOINCREMENT,parent_id INTEGER NOT NULL,child_id INTEGER NOT "
                           "NULL,child_type TEXT NOT NULL,child_name TEXT NOT NULL)")
                .arg(m_className),
            QStringLiteral("CREATE INDEX IF NOT EXISTS %1_index_ONE ON %1_polymorphic ( parent_id "
                           ",child_name)")
                .arg(m_className),
            QStringLiteral("CREATE INDEX IF NOT EXISTS %1_index_TWO ON %1_polymorphic ( parent_id )")
                .arg(m_className),
            QStringLiteral("CREATE INDEX IF NOT EXISTS %1_index_THREE ON %1_polymorphic ( parent_id "
                           ",child_id,child_type)")
                .arg(m_className)};
        for (const QString &sql : statements) {
            if (!executeSQL(connection, sql, true))
                return false;
        }
    }
    // A table that already existed comes here too, so the changes syncTableSchema made are
    // committed by this same call.
    if (!beginOrCommit(connection, false))
        return false;
    pool()->release(connection, false);
    return true;
}

void CHIntent::createAllTables()
{
    // Classes without a prototype or with active records switched off get no table. A class that
    // fails is reported and the loop goes on to the next.
    for (const QString &name : registeredClassNames()) {
        const HSharedPtr prototype = getPrototype(name);
        if (!prototype || !prototype->isActiveRecordEnabled())
            continue;
        if (!prototype->createTable())
            std::printf("Error creating table for class %s\n",
                        utf8(prototype->getClassName()).constData());
    }
}

// Compares the table's columns with the members, adds the missing columns and rebuilds the unique
// index when a key member is not covered yet. It opens no transaction of its own: createTable
// calls it inside one and rolls back on 1.
int CHIntent::syncTableSchema(const CDBConnectionPtr &connection)
{
    if (!connection || !isSqlName(m_className))
        return 0;
    if (!hasSqlSafeNames()) {
        std::printf("Error %s has a member that cannot name a column\n", utf8(m_className).constData());
        return 1;
    }
    CDBStatement *pragma = connection->prepare(QStringLiteral("pragma table_info( %1 )").arg(m_className));
    if (!pragma)
        return 0;
    // No result columns is taken to mean that the table does not exist, and 0 makes createTable
    // create it.
    if (!pragma->execute() || pragma->getColumnCount() == 0) {
        connection->finalize(pragma);
        return 0;
    }
    // Both lists start full and lose an entry for each column that accounts for it. What is left
    // after the loop still has to be added or indexed.
    QStringList missing = getMemberNames();
    QStringList unindexedKeys = m_keyMembers;
    QStringList notNullColumns;
    const int nameColumn = pragma->findColumn(QStringLiteral("name"));
    const int notNullColumn = pragma->findColumn(QStringLiteral("notnull"));
    // execute has already moved to the first row, so that row is read before next is called.
    do {
        const QString column = pragma->getColumnText(nameColumn);
        // The last "_h_" is the separator, so a member name may contain one itself: "a_h_b_h_BOOL"
        // splits into a_h_b and BOOL. A column without it is taken whole, with an empty tag.
        const int split = column.lastIndexOf(QLatin1String("_h_"));
        const QString member = split < 0 ? column : column.left(split);
        const QString tag = split < 0 ? QString() : column.mid(split + 3);
        // removeOne also counts the column as present, so a column of another kind is reported but
        // neither changed nor added again.
        if (missing.removeOne(member) && getTypeFromTag(tag) != getMemberType(member))
            std::printf("Error %s data mismatch for variable %s got %s type from table\n",
                        utf8(m_className).constData(), utf8(member).constData(),
                        utf8(tag).constData());
        if (pragma->getColumnInt(notNullColumn) == 1) {
            unindexedKeys.removeOne(member);
            notNullColumns.append(column);
        }
    } while (pragma->next());
    connection->finalize(pragma);

    // SQLite adds a NOT NULL column only with a default that is not null, and a new key member's
    // column is NOT NULL. Rows already in the table read 0 there.
    for (const QString &member : missing) {
        const QString sql = QStringLiteral("ALTER TABLE ") + m_className + QStringLiteral(" ADD COLUMN ")
                            + getColumnName(member) + QLatin1Char(' ') + getColumnSQLType(member)
                            + QStringLiteral(" DEFAULT ") + QStringLiteral("0");
        if (!executeSQL(connection, sql, false))
            return 1;
    }
    // An index cannot be extended in place, so it is dropped and made anew from the new key
    // columns and the NOT NULL ones. With name indexed and size newly a key, the columns are
    // size_h_LONGLONG,name_h_STRING.
    if (!unindexedKeys.isEmpty()) {
        QStringList columns;
        for (const QString &member : unindexedKeys) {
            // A key that names no member has no column name and would leave an empty entry in the
            // list.
            if (hasMember(member))
                columns.append(getColumnName(member));
        }
        columns += notNullColumns;
        if (!executeSQL(connection, QStringLiteral("DROP INDEX IF EXISTS %1_index").arg(m_className), false)
            || !executeSQL(connection,
                           QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1_index ON %2 (%3)")
                               .arg(m_className, m_className, columns.join(QLatin1Char(','))),
                           false))
            return 1;
    }
    return 2;
}

// Goes through the whole list even after a failure and returns true only if each table was
// dropped; an empty list gives true. The statement has no IF EXISTS, so a table that is not there
// counts as a failure.
bool CHIntent::dropTable(const QStringList &tables)
{
    bool allDropped = true;
    for (const QString &table : tables) {
        if (!isSqlName(table)) {
            allDropped = false;
            continue;
        }
        if (!runOnPool(QStringLiteral("DROP TABLE %1").arg(table), table))
            allDropped = false;
    }
    return allDropped;
}

// Returns each table SQLite lists, so the _polymorphic link tables are among them, and so is
// sqlite_sequence, which SQLite keeps for AUTOINCREMENT.
QStringList CHIntent::listTables()
{
    QStringList tables;
    const CDBConnectionPtr connection = pool()->acquire();
    CDBStatement *statement = connection->prepare(
        QStringLiteral("SELECT Name FROM sqlite_master WHERE type = '%1'").arg(QStringLiteral("table")));
    if (statement) {
        if (!statement->execute()) {
            statement->printError(QStringLiteral("sqlite_master"));
        } else if (statement->getColumnCount() > 0) {
            // The column is looked up without regard to case, because the query writes Name while
            // the schema table calls it name.
            int column = -1;
            for (int i = 0; i < statement->getColumnCount(); ++i) {
                if (statement->getColumnName(i).compare(QLatin1String("name"), Qt::CaseInsensitive) == 0)
                    column = i;
            }
            do {
                if (column >= 0)
                    tables.append(statement->getColumnText(column));
            } while (statement->next());
        }
        connection->finalize(statement);
    }
    pool()->release(connection, false);
    return tables;
}

// Returns -1 when the class is not registered, its name does not fit SQL or the query fails, so
// that 0 can only mean an empty table.
int CHIntent::countRows(const QString &className)
{
    if (className.isEmpty() || !getPrototype(className) || !isSqlName(className))
        return -1;
    const CDBConnectionPtr connection = pool()->acquire();
    CDBStatement *statement = connection->prepare(QStringLiteral("SELECT Count(*) FROM %1").arg(className));
    int count = -1;
    if (statement) {
        if (!statement->execute())
            statement->printError(QString());
        else if (statement->getColumnCount() == 1)
            count = statement->getColumnInt(0);
        connection->finalize(statement);
    }
    pool()->release(connection, false);
    return count;
}
