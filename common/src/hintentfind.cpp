// Finders and queries of CHIntent: SELECTs over one class's table built from
// member values or a parsed condition, loaders that turn the found rows into
// records, removers, and the general query over several classes. Every value
// is bound; names in the SQL come only from registered classes and members.
#include "hintent.h"

#include "conditionparser.h"
#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbstatement.h"

#include <sqlite3.h>

#include <cstdio>

namespace {

// Joins the left side, operator and right side of one comparison in the parser's normalised text;
// appendConditionSql splits on it.
const QString kSeparator = QStringLiteral("|$|");
const QString kIdColumn = QStringLiteral("h_id_h_LONGLONG");
// The id plus the link to a parent record, wanted when rows are to be deleted. deleteByQuery
// recognises these columns by parts of their names, so a rename here must be matched there. Like
// kIdColumn it starts with the id, because the loaders read the id from column 0.
const QString kAttachableColumns =
    QStringLiteral("h_id_h_LONGLONG,attachable_type_h_STRING,attachable_id_h_LONGLONG");

CDBConnectionPool *pool() { return CDBConnectionPool::getInstance(); }

QByteArray utf8(const QString &text) { return text.toUtf8(); }

void giveBack(const CDBConnectionPtr &connection)
{
    // Runs on each return of a connection from this file. sqlite3_get_autocommit gives 0 while a
    // transaction is open, so a connection with an unfinished transaction, or with no handle at
    // all, is handed to the pool with its second argument set to true.
    CHIntent::forgetSharedTexts();
    const bool clean = connection->getHandle() && sqlite3_get_autocommit(connection->getHandle());
    pool()->release(connection, !clean);
}

QString pagingClause(int offset, int count)
{
    // SQLite reads the two-number form as offset first, then count: offset 20 and count 10 give "
    // LIMIT 20 , 10", which skips twenty rows and returns at most ten. A negative count means no
    // upper limit in SQLite.
    return offset == 0 ? QStringLiteral(" LIMIT %1 ").arg(count)
                       : QStringLiteral(" LIMIT %1 , %2").arg(offset).arg(count);
}

// An alias becomes part of an SQL column name and cannot be bound, so it is restricted to ASCII
// letters, digits and underscores. A leading digit passes, since query() puts the class name and
// "___" in front of it.
bool isAlias(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        // isLetterOrNumber() also accepts letters outside ASCII, hence the extra test against 127.
        if (!c.isLetterOrNumber() || c.unicode() > 127) {
            if (c != QLatin1Char('_'))
                return false;
        }
    }
    return true;
}

// Returns a statement that is bound but not yet executed, or null if the SQL does not prepare. The
// caller must finalize it on the same connection before giving that back.
CDBStatement *prepareQuery(const CDBConnectionPtr &connection, const CHIntentQuery &query)
{
    CDBStatement *statement = connection->prepare(query.sql);
    if (!statement)
        return nullptr;
    // SQLite numbers its parameters from 1 while the list counts from 0, so values.at(0) fills the
    // first "?". The builders must therefore append values in the order in which their question
    // marks appear.
    for (int i = 0; i < query.values.size(); ++i)
        statement->bindText(i + 1, query.values.at(i));
    return statement;
}

// Every h_id of the query's rows, read before anything else runs on the connection.
bool collectIds(const CDBConnectionPtr &connection, const CHIntentQuery &query, QList<int> *ids,
                bool *ran)
{
    *ran = false;
    CDBStatement *statement = prepareQuery(connection, query);
    if (!statement)
        return false;
    if (!statement->execute()) {
        statement->printError(QString());
        connection->finalize(statement);
        return false;
    }
    *ran = true;
    // execute() already stands on the first row, so the loop reads before it calls next(). A
    // column count of 0 is how an empty result shows; ran is true by then, which lets callers tell
    // "no rows" from "failed".
    if (statement->getColumnCount() > 0) {
        do {
            bool ok = false;
            const int id = statement->getColumnInt(0, &ok);
            // A row whose first column does not read as an integer is left out without failing the
            // query.
            if (ok)
                ids->append(id);
        } while (statement->next());
    }
    connection->finalize(statement);
    return true;
}

} // namespace

// ---- Builders (on a prototype) ----

QString CHIntent::buildOrderByClause(const QString &orderMember, bool ascending) const
{
    // An empty or unknown order member falls back to h_id, so the caller's text does not reach the
    // SQL unless it names a member of this class.
    const QString member =
        orderMember.isEmpty() || !hasMember(orderMember) ? QStringLiteral("h_id") : orderMember;
    return QStringLiteral(" ORDER BY %1 %2")
        .arg(getColumnName(member), ascending ? QStringLiteral("ASC") : QStringLiteral("DESC"));
}

// Passes keepEmptyValues as true, so an empty value is compared as empty text here, whereas
// buildFindByMembersQuery drops the pair.
CHIntentQuery CHIntent::buildFindByMemberQuery(const QString &member, const QString &value,
                                               int offset, int count, const QString &orderMember,
                                               bool ascending, bool withAttachable) const
{
    return buildMembersQuery(QStringList{member}, QStringList{value}, offset, count, orderMember,
                             ascending, withAttachable, true);
}

CHIntentQuery CHIntent::buildFindByMembersQuery(const QStringList &members,
                                                const QStringList &values, int offset, int count,
                                                const QString &orderMember, bool ascending,
                                                bool withAttachable) const
{
    return buildMembersQuery(members, values, offset, count, orderMember, ascending,
                             withAttachable, false);
}

// Turns each usable pair into "column = ?" and joins them with AND. Pairs with an unknown member,
// or with an empty value when keepEmptyValues is false, are skipped, which widens the match:
// members {name, city} with values {"Ann", ""} filter on name alone.
CHIntentQuery CHIntent::buildMembersQuery(const QStringList &members, const QStringList &values,
                                          int offset, int count, const QString &orderMember,
                                          bool ascending, bool withAttachable,
                                          bool keepEmptyValues) const
{
    CHIntentQuery query;
    // Members and values are paired by index, so lists of different length give an empty query,
    // which the loaders and removers refuse to run.
    if (members.isEmpty() || members.size() != values.size())
        return query;
    QStringList conditions;
    for (int i = 0; i < members.size(); ++i) {
        if (!hasMember(members.at(i)) || (values.at(i).isEmpty() && !keepEmptyValues))
            continue;
        const QString column = getColumnName(members.at(i));
        if (column.isEmpty())
            continue;
        // Condition and value are added together, which keeps the question marks and the values in
        // step when other pairs are skipped.
        conditions.append(column + QStringLiteral(" = ?"));
        query.values.append(values.at(i));
    }
    // With no condition left the query stays empty; the table is not selected without a WHERE.
    if (conditions.isEmpty()) {
        query.values.clear();
        return query;
    }
    query.sql = QStringLiteral("SELECT ") + (withAttachable ? kAttachableColumns : kIdColumn)
                + QStringLiteral(" FROM ") + m_className + QStringLiteral(" WHERE ")
                + conditions.join(QStringLiteral(" AND ")) + buildOrderByClause(orderMember, ascending)
                + pagingClause(offset, count);
    return query;
}

// Translates the parser's output token by token, appending to sql and values. With classes null
// the names are plain members of this class; otherwise they are "Class.member" names and each
// class met is added to the list. On false, sql and values may be half filled, so the caller has
// to discard them.
bool CHIntent::appendConditionSql(const QString &normalised, QString *sql, QStringList *values,
                                  QStringList *classes) const
{
    // Splitting on spaces works because spaces inside a quoted value arrive as %20; they are
    // turned back when the value is stored.
    const QStringList parts = normalised.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part == QLatin1String("AND") || part == QLatin1String("OR") || part == QLatin1String("(")
            || part == QLatin1String(")")) {
            *sql += QLatin1Char(' ') + part + QLatin1Char(' ');
            continue;
        }
        QStringList fields = part.split(kSeparator);
        if (fields.size() < 3)
            return false;
        const QString left = fields.takeFirst();
        const QString op = fields.takeFirst();
        // Only the first two separators divide the comparison. A value that contains the separator
        // is joined again: name|$|=|$|"a|$|b" splits into four fields, and the last two become
        // "a|$|b" once more.
        const QString right = fields.join(kSeparator);
        const QString leftColumn = classes ? qualifiedColumn(left, classes) : getColumnName(left);
        // A qualified name has had its member checked by getQualifiedColumnName. A plain name has
        // not, so hasMember is asked here as well.
        if (leftColumn.isEmpty() || (!classes && !hasMember(left)))
            return false;
        QString rightSide;
        // An opening quote marks a value, which is stored without its quotes and replaced by "?".
        // For example age|$|>|$|"30" adds the column of age, then > ?, and appends 30 to values.
        // Anything unquoted must resolve to a column, which allows comparing two members.
        if (right.startsWith(QLatin1Char('"'))) {
            QString text = right.mid(1);
            if (text.endsWith(QLatin1Char('"')))
                text.chop(1);
            values->append(text.replace(QLatin1String("%20"), QLatin1String(" ")));
            rightSide = QStringLiteral("?");
        } else {
            rightSide = classes ? qualifiedColumn(right, classes) : getColumnName(right);
            if (rightSide.isEmpty() || (!classes && !hasMember(right)))
                return false;
        }
        *sql += leftColumn + QLatin1Char(' ') + op + QLatin1Char(' ') + rightSide;
    }
    return true;
}

// An empty or unparsable condition gives an empty query rather than one that matches the whole
// table. SQL and values are built in locals and copied over only after the translation succeeds,
// so a half-built statement is not returned.
CHIntentQuery CHIntent::buildFindByConditionQuery(const QString &condition, int offset, int count,
                                                  const QString &orderMember, bool ascending) const
{
    CHIntentQuery query;
    if (condition.isEmpty())
        return query;
    const QString normalised = CConditionParser(condition).parse();
    if (normalised.isEmpty())
        return query;
    QString sql = QStringLiteral("SELECT h_id_h_LONGLONG FROM ") + m_className + QStringLiteral(" WHERE ");
    QStringList values;
    if (!appendConditionSql(normalised, &sql, &values, nullptr))
        return query;
    query.sql = sql + buildOrderByClause(orderMember, ascending) + pagingClause(offset, count);
    query.values = values;
    return query;
}

// ---- Loaders ----

HSharedPtr CHIntent::loadFromQuery(const HSharedPtr &object, const CHIntentQuery &query, bool *ok)
{
    // ok reports whether the search itself worked: true with a null result means that nothing
    // matched, false means that the query was empty, failed to run or gave no readable id.
    if (ok)
        *ok = false;
    if (!object || query.isEmpty())
        return HSharedPtr();
    // The SELECT delivers just the id; the object passed in then receives that id and loads its
    // own row. Both run on this one connection.
    const CDBConnectionPtr connection = pool()->acquire();
    // One snapshot for the query and the whole tree it loads.
    const bool reading = connection->beginRead();
    CDBStatement *statement = prepareQuery(connection, query);
    HSharedPtr result;
    if (statement) {
        if (!statement->execute()) {
            statement->printError(QString());
        } else if (statement->getColumnCount() == 0) {
            if (ok)
                *ok = true;
        } else {
            bool read = false;
            const int id = statement->getColumnInt(0, &read);
            // The id is already copied, so the SELECT is closed before updateOrLoadRow runs
            // further statements on the connection.
            connection->finalize(statement);
            if (read) {
                if (ok)
                    *ok = true;
                object->setInt(QStringLiteral("h_id"), id);
                object->updateOrLoadRow(connection, false, false);
                result = object;
            }
        }
        if (statement)
            connection->finalize(statement);
    }
    // The read must end before giveBack, which looks for an open transaction and then hands the
    // connection to the pool, after which it may no longer be used here.
    if (reading)
        connection->endRead();
    giveBack(connection);
    return result;
}

HIntentList CHIntent::loadAllFromQuery(const CHIntentQuery &query, const QString &className, bool *ok)
{
    // ok tells whether the id query ran. It is true with an empty list when nothing matched, and
    // loading the single objects does not change it.
    if (ok)
        *ok = false;
    HIntentList list;
    if (query.isEmpty())
        return list;
    const CDBConnectionPtr connection = pool()->acquire();
    const bool reading = connection->beginRead();
    QList<int> ids;
    bool ran = false;
    // All ids are read and the SELECT is closed before the first object loads, because each load
    // runs its own statements on this connection. The list keeps the order of the query.
    collectIds(connection, query, &ids, &ran);
    if (ok)
        *ok = ran;
    for (int id : ids) {
        // Each id gets a fresh object; the prototype that built the query is shared and must not
        // receive row data.
        const HSharedPtr object(createByClassName(className, false));
        if (!object)
            continue;
        object->setInt(QStringLiteral("h_id"), id);
        object->updateOrLoadRow(connection, false, false);
        list.append(object);
    }
    if (reading)
        connection->endRead();
    giveBack(connection);
    return list;
}

// ---- Finders ----

HSharedPtr CHIntent::findFirstByMember(const QString &className, bool *ok, const QString &member,
                                       const QString &value)
{
    // An empty member or value is passed on as empty lists, which findFirstByMembers answers with
    // null and ok false. An empty text is therefore not searched for, although
    // buildFindByMemberQuery could express it.
    if (member.isEmpty() || value.isEmpty())
        return findFirstByMembers(className, ok, QStringList(), QStringList());
    return findFirstByMembers(className, ok, QStringList{member}, QStringList{value});
}

HSharedPtr CHIntent::findFirstByMembers(const QString &className, bool *ok,
                                        const QStringList &members, const QStringList &values)
{
    if (ok)
        *ok = false;
    if (!isClassRegistered(className) || members.isEmpty() || values.isEmpty())
        return HSharedPtr();
    // The same new object first builds the query and then receives the found row, so no prototype
    // is needed.
    const HSharedPtr object(createByClassName(className, false));
    if (!object)
        return HSharedPtr();
    // Ascending h_id with a limit of 1 makes "first" the matching row with the lowest id.
    const CHIntentQuery query = object->buildFindByMembersQuery(members, values, 0, 1,
                                                                QStringLiteral("h_id"), true, false);
    return loadFromQuery(object, query, ok);
}

// Condition form of findFirstByMembers. A condition that does not parse yields an empty query, so
// the result is null and ok stays false, unlike a valid condition without a match.
HSharedPtr CHIntent::findFirstByCondition(const QString &className, bool *ok, const QString &condition)
{
    if (ok)
        *ok = false;
    if (!isClassRegistered(className) || condition.isEmpty())
        return HSharedPtr();
    const HSharedPtr object(createByClassName(className, false));
    if (!object)
        return HSharedPtr();
    const CHIntentQuery query =
        object->buildFindByConditionQuery(condition, 0, 1, QStringLiteral("h_id"), true);
    return loadFromQuery(object, query, ok);
}

HIntentList CHIntent::findAllByMember(const QString &className, bool *ok, const QString &member,
                                      const QString &value, int offset, int count,
                                      const QString &orderMember, bool ascending)
{
    // Same rule as in findFirstByMember: empty input becomes empty lists, and the call ends with
    // ok false.
    if (member.isEmpty() || value.isEmpty())
        return findAllByMembers(className, ok, QStringList(), QStringList(), offset, count,
                                orderMember, ascending);
    return findAllByMembers(className, ok, QStringList{member}, QStringList{value}, offset, count,
                            orderMember, ascending);
}

HIntentList CHIntent::findAllByMembers(const QString &className, bool *ok, const QStringList &members,
                                       const QStringList &values, int offset, int count,
                                       const QString &orderMember, bool ascending)
{
    if (ok)
        *ok = false;
    // The prototype is used just to build the SQL; loadAllFromQuery creates a new object for each
    // row. An unregistered class gives no prototype and so an empty list with ok false.
    const HSharedPtr prototype = getPrototype(className);
    if (!prototype || members.isEmpty() || values.isEmpty())
        return HIntentList();
    return loadAllFromQuery(prototype->buildFindByMembersQuery(members, values, offset, count,
                                                               orderMember, ascending, false),
                            className, ok);
}

HIntentList CHIntent::findAllByCondition(const QString &className, bool *ok, const QString &condition,
                                         int offset, int count, const QString &orderMember,
                                         bool ascending)
{
    if (ok)
        *ok = false;
    const HSharedPtr prototype = getPrototype(className);
    if (!prototype || condition.isEmpty())
        return HIntentList();
    // Relies on loadAllFromQuery to refuse the empty query that a bad condition produces, leaving
    // ok false.
    return loadAllFromQuery(
        prototype->buildFindByConditionQuery(condition, offset, count, orderMember, ascending),
        className, ok);
}

HIntentList CHIntent::findAll(const QString &className, bool *ok, int offset, int count,
                              const QString &orderMember, bool ascending)
{
    if (ok)
        *ok = false;
    const HSharedPtr prototype = getPrototype(className);
    if (!prototype)
        return HIntentList();
    // The SQL is written here because the member and condition builders return an empty query when
    // there is nothing to filter on. getPrototype has accepted className before it enters the
    // text.
    const QString order = prototype->buildOrderByClause(orderMember, ascending);
    CHIntentQuery query;
    // The two-argument arg() fills %1 and %2 in one pass, and the numbers follow in marker order:
    // offset 20 and count 10 end in "LIMIT 20, 10".
    query.sql = offset == 0 ? QStringLiteral("SELECT h_id_h_LONGLONG FROM %1 %2 LIMIT %3")
                                  .arg(className, order)
                                  .arg(count)
                            : QStringLiteral("SELECT h_id_h_LONGLONG FROM %1 %2 LIMIT %3, %4")
                                  .arg(className, order)
                                  .arg(offset)
                                  .arg(count);
    return loadAllFromQuery(query, className, ok);
}

HSharedPtr CHIntent::findFirst(const QString &className, bool *ok)
{
    // Ascending h_id puts the lowest id at the front. An empty table gives null with ok true.
    const HIntentList all = findAll(className, ok, 0, 9999, QStringLiteral("h_id"), true);
    return all.isEmpty() ? HSharedPtr() : all.first();
}

// Answers whether a row exists without creating or loading an object. ok becomes true as soon as
// the statement runs, so false with ok true is a definite "no".
bool CHIntent::queryHasRows(const CHIntentQuery &query, bool *ok)
{
    if (ok)
        *ok = false;
    if (query.isEmpty())
        return false;
    const CDBConnectionPtr connection = pool()->acquire();
    CDBStatement *statement = prepareQuery(connection, query);
    bool hasRows = false;
    if (statement) {
        if (statement->execute()) {
            if (ok)
                *ok = true;
            hasRows = statement->getColumnCount() > 0;
        } else {
            statement->printError(QString());
        }
        connection->finalize(statement);
    }
    giveBack(connection);
    return hasRows;
}

bool CHIntent::existsByMember(const QString &className, bool *ok, const QString &member,
                              const QString &value)
{
    if (ok)
        *ok = false;
    // Stops before any query, so false with ok false here means "not asked", not "not found".
    if (member.isEmpty() || value.isEmpty())
        return false;
    return existsByMembers(className, ok, QStringList{member}, QStringList{value});
}

bool CHIntent::existsByMembers(const QString &className, bool *ok, const QStringList &members,
                               const QStringList &values)
{
    if (ok)
        *ok = false;
    const HSharedPtr prototype = getPrototype(className);
    if (!prototype || members.isEmpty() || values.isEmpty())
        return false;
    // One row is enough to answer, hence the limit of 1.
    return queryHasRows(prototype->buildFindByMembersQuery(members, values, 0, 1,
                                                           QStringLiteral("h_id"), true, false),
                        ok);
}

// ---- Removers ----

bool CHIntent::deleteByQuery(const CDBConnectionPtr &connection, const CHIntentQuery &query)
{
    // Deletes the rows the query selects, using a connection the caller owns, in one transaction:
    // all rows go or none. It must be called on an object of the class concerned, since
    // newInstance() and m_className decide what is deleted. No matching row also returns false.
    if (!connection || query.isEmpty())
        return false;
    // What deleteRow needs to know of a row. attachableId is -1 and attachableType is empty when
    // the SELECT did not include those columns.
    struct Row
    {
        int id;
        int attachableId;
        QString attachableType;
    };
    QList<Row> rows;
    CDBStatement *statement = prepareQuery(connection, query);
    if (!statement)
        return false;
    if (!statement->execute()) {
        statement->printError(QString());
        connection->finalize(statement);
        return false;
    }
    // Collected first: deleting while this SELECT steps would skip rows.
    if (statement->getColumnCount() > 0) {
        // Columns are located by name because the queries differ: removeByMembers selects the id
        // and the parent link, removeAll the id alone.
        int idColumn = -1, parentIdColumn = -1, parentTypeColumn = -1;
        for (int i = 0; i < statement->getColumnCount(); ++i) {
            const QString name = statement->getColumnName(i);
            if (name.contains(QLatin1String("attachable_id")))
                parentIdColumn = i;
            else if (name.contains(QLatin1String("attachable_type")))
                parentTypeColumn = i;
            else if (name.contains(QLatin1String("h_id")))
                idColumn = i;
        }
        do {
            rows.append({statement->getColumnInt(idColumn),
                         parentIdColumn < 0 ? -1 : statement->getColumnInt(parentIdColumn),
                         parentTypeColumn < 0 ? QString() : statement->getColumnText(parentTypeColumn)});
        } while (statement->next());
    }
    // The SELECT is closed before the transaction starts and rows begin to disappear.
    connection->finalize(statement);
    // With no rows the method returns before beginning a transaction, so there is nothing to roll
    // back.
    if (rows.isEmpty() || !beginOrCommit(connection, true))
        return false;
    for (const Row &row : rows) {
        if (row.id <= 0)
            continue;
        // A short-lived object stands for the row, filled with just its id and parent link, and
        // the scoped pointer frees it on each way out of the loop body.
        const QScopedPointer<CHIntent> object(newInstance());
        object->setClassName(m_className);
        object->setInt(QStringLiteral("h_id"), row.id);
        object->setInt(QStringLiteral("attachable_id"), row.attachableId);
        object->setString(QStringLiteral("attachable_type"), row.attachableType);
        // The first failure rolls back the deletions already made in this call and skips the
        // remaining rows.
        if (!object->deleteRow(connection, false)) {
            rollback(connection);
            return false;
        }
    }
    return beginOrCommit(connection, false);
}

bool CHIntent::deleteByQuery(const CHIntentQuery &query)
{
    if (query.isEmpty())
        return false;
    // Borrows a connection for the overload above. The result is taken before giveBack, which also
    // checks whether a transaction was left open.
    const CDBConnectionPtr connection = pool()->acquire();
    const bool removed = connection->isOpen() && deleteByQuery(connection, query);
    giveBack(connection);
    return removed;
}

bool CHIntent::removeByMember(const QString &className, const QString &member, const QString &value)
{
    // An empty value is refused, so rows holding an empty text cannot be removed through this
    // call.
    if (member.isEmpty() || value.isEmpty())
        return false;
    return removeByMembers(className, QStringList{member}, QStringList{value});
}

bool CHIntent::removeByMembers(const QString &className, const QStringList &members,
                               const QStringList &values)
{
    const HSharedPtr prototype = getPrototype(className);
    if (!prototype || members.isEmpty() || values.isEmpty())
        return false;
    // Takes matches in ascending h_id order, at most 9999 per call, and asks for the parent link
    // columns so that deleteRow receives them. False can mean bad input, no match or a failed
    // deletion.
    return prototype->deleteByQuery(prototype->buildFindByMembersQuery(
        members, values, 0, 9999, QStringLiteral("h_id"), true, true));
}

bool CHIntent::removeAll(const QString &className)
{
    const HSharedPtr prototype = getPrototype(className);
    if (!prototype)
        return false;
    // Has no LIMIT, so the whole table is covered. Each row still passes through deleteRow instead
    // of one DELETE statement, here without a parent link.
    CHIntentQuery query;
    query.sql = QStringLiteral("SELECT h_id_h_LONGLONG FROM %1").arg(className);
    return prototype->deleteByQuery(query);
}

// ---- Qualified names and the general query ----

bool CHIntent::getQualifiedMemberNames(const QString &className, QStringList &out)
{
    // Appends to out without clearing it, and both refusals come before the first append, so out
    // is unchanged on false.
    const HSharedPtr prototype = getPrototype(className);
    if (!prototype) {
        std::printf("Class %s not registered or doesn't exist\n", utf8(className).constData());
        return false;
    }
    if (!prototype->isActiveRecordEnabled()) {
        std::printf("Class %s is not an active record enabled class\n", utf8(className).constData());
        return false;
    }
    for (const QString &member : prototype->getMemberNames())
        out.append(className + QLatin1Char('.') + member);
    return true;
}

QString CHIntent::getQualifiedColumnName(const QString &qualified)
{
    // Maps "Class.member" to "Class." plus the column name and returns an empty string for
    // anything that does not resolve. Exactly one dot is required. Callers put the result straight
    // into SQL, so a name must pass the class and member lookups first.
    const QStringList parts = qualified.split(QLatin1Char('.'));
    if (parts.size() != 2)
        return QString();
    const QString className = parts.at(0).trimmed();
    const QString member = parts.at(1).trimmed();
    const HSharedPtr prototype = getPrototype(className);
    if (!prototype) {
        std::printf("Class %s not registered or doesn't exist\n", utf8(className).constData());
        return QString();
    }
    if (!prototype->isActiveRecordEnabled()) {
        std::printf("Class %s is not an active record enabled class\n", utf8(className).constData());
        return QString();
    }
    // The star has no column of its own and is returned as it is. parseSelection expands it into
    // member names beforehand and does not reach this branch.
    if (member == QLatin1String("*"))
        return className + QStringLiteral(".*");
    if (!prototype->hasMember(member)) {
        std::printf("Variable %s not found in class %s\n", utf8(member).constData(),
                    utf8(className).constData());
        return QString();
    }
    const QString column = prototype->getColumnName(member);
    return column.isEmpty() ? QString() : className + QLatin1Char('.') + column;
}

QString CHIntent::qualifiedColumn(const QString &qualified, QStringList *classes) const
{
    // Besides resolving the name it records the class, so that a class mentioned only in a
    // condition still gets into the FROM list of query().
    const QString column = getQualifiedColumnName(qualified);
    if (!column.isEmpty()) {
        const QString className = column.left(column.indexOf(QLatin1Char('.')));
        if (!classes->contains(className))
            classes->append(className);
    }
    return column;
}

namespace {

// One selected column of the general query. The position in the item list equals the column's
// position in the result row, which query() relies on when it reads values.
struct Selection
{
    QString className;
    QString member;      // the source member
    QString column;      // class + "." + column name
    // The name under which the value is stored in the result: the alias if one was given,
    // otherwise the source member.
    QString resultMember;
    QString tag;         // the column's kind tag
};

bool parseSelection(const QString &text, QList<Selection> *out)
{
    // Accepts "Class.member", "Class.member(alias)" and "Class.*", and appends one Selection per
    // column. Entries added before a failure stay in out, so the caller must drop the list on
    // false.
    QString selection = text;
    selection.remove(QLatin1Char(' '));
    if (!selection.contains(QLatin1Char('.')))
        return false;
    QString alias;
    const int open = selection.indexOf(QLatin1Char('('));
    if (open >= 0) {
        if (!selection.endsWith(QLatin1Char(')')))
            return false;
        // The alias lies between the parentheses. In "CUser.name(who)" the "(" is at index 10 of
        // 15 characters, so mid(11, 3) gives "who" and left(10) leaves "CUser.name".
        alias = selection.mid(open + 1, selection.size() - open - 2);
        selection = selection.left(open);
        if (!isAlias(alias))
            return false;
    }
    const QString className = selection.left(selection.indexOf(QLatin1Char('.')));
    QStringList names;
    if (selection.mid(className.size() + 1) == QLatin1String("*")) {
        if (!CHIntent::getQualifiedMemberNames(className, names))
            return false;
    } else {
        names.append(selection);
    }
    for (const QString &name : names) {
        Selection item;
        item.column = CHIntent::getQualifiedColumnName(name);
        if (item.column.isEmpty())
            return false;
        item.className = item.column.left(item.column.indexOf(QLatin1Char('.')));
        item.member = name.mid(name.indexOf(QLatin1Char('.')) + 1).trimmed();
        item.resultMember = alias.isEmpty() ? item.member : alias;
        // The tag is what follows the last "_h_": a column "CUser.name_h_STRING" gives "STRING".
        // Searching from the end keeps a member name that itself contains "_h_" from cutting the
        // tag wrongly.
        item.tag = item.column.mid(item.column.lastIndexOf(QLatin1String("_h_")) + 3);
        out->append(item);
    }
    return true;
}

} // namespace

bool CHIntent::setQueryMember(const QString &member, const QString &tag, CDBStatement *statement,
                              int column)
{
    // For a single child the column's text is a class name; an unloaded child of that class is set
    // as a placeholder, and query() later replaces it with the loaded one. An unknown class
    // returns false, which fails the whole query.
    if (tag == QLatin1String("HINTENT")) {
        const HSharedPtr child(createByClassName(statement->getColumnText(column), false));
        return child && setHIntent(member, child, false);
    }
    // The list starts empty, and query() adds the children once the row's ids are known.
    if (tag == QLatin1String("HINTENTLIST"))
        return setHIntentList(member, HIntentList(), false);
    setMemberFromColumn(member, tag, statement, column);
    return true;
}

HIntentList CHIntent::query(const QStringList &selections, bool *ok, const QString &condition,
                            const QString &groupMember, bool distinct, int offset, int count)
{
    // ok turns true only at the very end, so each early return reports failure. An empty list with
    // ok true means the query ran and matched nothing.
    if (ok)
        *ok = false;
    if (selections.isEmpty())
        return HIntentList();
    QString normalised;
    if (!condition.isEmpty()) {
        normalised = CConditionParser(condition).parse();
        if (normalised.isEmpty())
            return HIntentList();
    }
    QList<Selection> items;
    for (const QString &selection : selections) {
        if (!parseSelection(selection, &items))
            return HIntentList();
    }
    QStringList classes;
    QStringList columns;
    QStringList idClasses;
    for (const Selection &item : items) {
        // Child columns also carry their source member in the SQL name, because an alias would
        // hide it. Member pet with alias pal in class CUser becomes
        // CUser___pal_h_HINTENT_orig_pet.
        const QString tag = item.tag.startsWith(QLatin1String("HINTENT"))
                                ? item.tag + QStringLiteral("_orig_") + item.member
                                : item.tag;
        columns.append(item.column + QStringLiteral(" AS ") + item.className + QStringLiteral("___")
                       + item.resultMember + QStringLiteral("_h_") + tag);
        if (!classes.contains(item.className)) {
            classes.append(item.className);
            // Children are looked up by their owner's row id, so each class needs its h_id in the
            // result. It is added separately unless the first column selected from the class is
            // already that id.
            if (item.column != item.className + QStringLiteral(".h_id_h_LONGLONG"))
                idClasses.append(item.className);
        }
    }
    // These id columns must come after all selections and in idClasses order, since the reading
    // loop finds them by position.
    for (const QString &className : idClasses)
        columns.append(className + QStringLiteral(".h_id_h_LONGLONG AS ") + className
                       + QStringLiteral("___h_id_h_LONGLONG"));

    // A bare object serves to call appendConditionSql. This has to happen before the FROM list is
    // joined, because the condition may add further classes to it.
    CHIntent builder;
    QString where;
    CHIntentQuery statementQuery;
    if (!normalised.isEmpty()
        && !builder.appendConditionSql(normalised, &where, &statementQuery.values, &classes))
        return HIntentList();
    // Several classes are listed with commas, which SQL treats as every combination of their rows.
    // The condition has to link them, for instance by comparing an id member of one with a member
    // of the other.
    QString sql = QStringLiteral("SELECT ") + (distinct ? QStringLiteral("DISTINCT ") : QString())
                  + columns.join(QLatin1Char(',')) + QStringLiteral(" FROM ")
                  + classes.join(QLatin1Char(','));
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    if (!groupMember.isEmpty()) {
        const QString group = getQualifiedColumnName(groupMember);
        if (group.isEmpty())
            return HIntentList();
        sql += QStringLiteral(" GROUP BY ") + group;
    }
    // A count of -1 means no limit, and the offset is then ignored too. In the short form arg()
    // fills the lowest marker present, so "%2" works on its own.
    if (count != -1)
        sql += offset == 0 ? QStringLiteral(" LIMIT %2").arg(count)
                           : QStringLiteral(" LIMIT %1 , %2").arg(offset).arg(count);
    statementQuery.sql = sql;

    const CDBConnectionPtr connection = pool()->acquire();
    CDBStatement *statement = prepareQuery(connection, statementQuery);
    HIntentList results;
    bool failed = !statement;
    if (statement && !statement->execute()) {
        statement->printError(QString());
        failed = true;
    }
    if (!failed && statement->getColumnCount() > 0) {
        do {
            // Each row becomes a generic CHIntent that takes the selected members under their
            // result names, not an object of one of the queried classes.
            const HSharedPtr result(createByClassName(QStringLiteral("CHIntent"), true));
            QHash<QString, int> rowIds;
            for (int column = 0; column < statement->getColumnCount(); ++column) {
                // Columns past the selections are the added ids. With three items and idClasses
                // {A, B}, column 4 is index 1 and belongs to B.
                if (column >= items.size()) {
                    rowIds.insert(idClasses.value(column - items.size()),
                                  statement->getColumnInt(column));
                    continue;
                }
                const Selection &item = items.at(column);
                // An id the caller selected is noted as well, because its class may have no added
                // id column.
                if (item.column == item.className + QStringLiteral(".h_id_h_LONGLONG"))
                    rowIds.insert(item.className, statement->getColumnInt(column));
                if (!result->setQueryMember(item.resultMember, item.tag, statement, column))
                    failed = true;
            }
            // Children need a second pass: the added ids stand behind the selections, so rowIds is
            // complete only after all columns have been read.
            for (const Selection &item : items) {
                if (failed || !item.tag.startsWith(QLatin1String("HINTENT")))
                    continue;
                // The lookup uses the source member and the owner's id, while the children are
                // stored under the result name. Each link maps a child id to a text that begins
                // with the child's class name, up to "_h_".
                const HIntentLinkMap links = result->loadChildren(connection, item.member,
                                                                  item.className,
                                                                  rowIds.value(item.className));
                for (auto it = links.cbegin(); !failed && it != links.cend(); ++it) {
                    const HSharedPtr child(createByClassName(it.value().left(it.value().indexOf(QLatin1String("_h_"))), false));
                    if (!child) {
                        failed = true;
                        break;
                    }
                    child->setInt(QStringLiteral("h_id"), it.key());
                    // A child whose row does not load is left out and the query goes on, whereas a
                    // child class that cannot be created fails the query as a whole.
                    if (!child->updateOrLoadRow(connection, false, false))
                        continue;
                    if (item.tag == QLatin1String("HINTENT"))
                        result->setHIntent(item.resultMember, child, false);
                    else
                        result->addHIntentListItem(item.resultMember, child, false);
                }
            }
            // Checked before the append, so a row that is only partly filled does not enter the
            // results.
            if (failed)
                break;
            results.append(result);
        } while (statement->next());
    }
    // Reached on success and failure alike, and before giveBack, so no open statement goes back to
    // the pool with the connection.
    if (statement)
        connection->finalize(statement);
    giveBack(connection);
    // Rows gathered before a failure are discarded; the caller gets the full result or an empty
    // list with ok false.
    if (failed)
        return HIntentList();
    if (ok)
        *ok = true;
    return results;
}
