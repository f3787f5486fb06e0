// Row persistence of CHIntent: insert, update, load and delete of a record
// together with its nested records and object-list elements, which are rows
// of their own class tables tied to the parent by link rows. Values are
// always bound; table and column names come only from registered classes.
#include "hintent.h"

#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbstatement.h"

#include <QDateTime>
#include <QLocale>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <typeinfo>
#include <cstdio>
#include <limits>

namespace {

const QString kSeparator = QStringLiteral("|$|");

CDBConnectionPool *pool() { return CDBConnectionPool::getInstance(); }

// A connection left inside a transaction (a failed ROLLBACK) is not reused.
void giveBack(const CDBConnectionPtr &connection)
{
    CHIntent::forgetSharedTexts();
    const bool clean = connection->getHandle() && sqlite3_get_autocommit(connection->getHandle());
    pool()->release(connection, !clean);
}

bool isSqlName(const QString &name)
{
    if (name.isEmpty() || name.at(0).isDigit())
        return false;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'))
            return false;
    }
    return true;
}

bool isTableClass(const QString &className)
{
    return CHIntent::isClassRegistered(className) && isSqlName(className);
}

// Splits a link key "Class_h_member" into class and member.
void splitLinkKey(const QString &key, QString *childClass, QString *childName)
{
    const int split = key.indexOf(QLatin1String("_h_"));
    *childClass = split < 0 ? key : key.left(split);
    *childName = split < 0 ? QString() : key.mid(split + 3);
}

QString joined(const QVariant &value, int type)
{
    QStringList items;
    if (type == g_intListTypeId) {
        for (qlonglong item : value.value<IntList>())
            items.append(QString::number(item));
    } else if (type == g_doubleListTypeId) {
        for (double item : value.value<DoubleList>())
            items.append(QString::number(item, 'g', 6));
    } else if (type == g_boolListTypeId) {
        for (bool item : value.value<BoolList>())
            items.append(item ? QStringLiteral("1") : QStringLiteral("0"));
    }
    return items.join(kSeparator);
}

QStringList splitList(const QString &text)
{
    return text.isEmpty() ? QStringList() : text.split(kSeparator);
}

typedef QHash<QString, QVariant> MemberTable;

// The INSERT and UPDATE of one class's rows for one member layout, built once
// and reused for every row of that layout. Binding is positional, in the
// layout's member order.
struct RowStatements
{
    QVector<QString> members;
    QVector<int> types;
    int idPosition = -1; // of h_id, which the INSERT leaves out
    QByteArray insertSql;
    QByteArray updateSql;

    // The record's values in layout order; false when its members differ.
    bool collect(const MemberTable &table, QVector<const QVariant *> *values) const
    {
        if (table.size() != members.size())
            return false;
        values->resize(members.size());
        for (int i = 0; i < members.size(); ++i) {
            const auto it = table.constFind(members.at(i));
            if (it == table.cend() || it->userType() != types.at(i))
                return false;
            (*values)[i] = &*it;
        }
        return true;
    }
};

// SQL of a table class that does not depend on its members.
struct ClassStatements
{
    QByteArray select;        // the row by id
    QByteArray linkInsert;    // a link row in its link table
    QByteArray children;      // its link rows by parent
    QByteArray namedChildren; // ... and member
    // The SELECT's columns, as the table had them when first read.
    QVector<QByteArray> columnNames;
    QVector<QString> columnMembers; // empty: not a member column
    QVector<QString> columnTags;
    QVector<int> columnTypes; // the member kind a scalar tag reads into; 0 for the others
    QVector<QString> columnTexts; // the last text read from each column, shared with the next equal one
};

int scalarTypeOfTag(const QString &tag)
{
    if (tag == QLatin1String("LONGLONG"))
        return QMetaType::LongLong;
    if (tag == QLatin1String("DOUBLE"))
        return QMetaType::Double;
    if (tag == QLatin1String("STRING"))
        return QMetaType::QString;
    if (tag == QLatin1String("BOOL"))
        return QMetaType::Bool;
    return 0;
}

// A scalar column into a member of its own kind, as its setter would store
// it; false leaves every other case to the setters.
bool assignScalar(QVariant *stored, int type, CDBStatement *statement, int column, QString &lastText)
{
    if (type == 0 || stored->userType() != type)
        return false;
    switch (type) {
    case QMetaType::LongLong: stored->setValue(statement->getColumnInt64(column)); break;
    case QMetaType::Double: stored->setValue(statement->getColumnDouble(column)); break;
    case QMetaType::QString:
        lastText = statement->getColumnText(column, lastText);
        stored->setValue(lastText);
        break;
    default: stored->setValue(statement->getColumnText(column) == QLatin1String("TRUE")); break;
    }
    return true;
}

QHash<QString, ClassStatements> &classStatementsCache()
{
    thread_local QHash<QString, ClassStatements> cache;
    return cache;
}

// Built only for registered classes with an identifier for a name;
// registrations are never withdrawn, so an entry stays valid.
ClassStatements *classStatements(const QString &className)
{
    QHash<QString, ClassStatements> &cache = classStatementsCache();
    const auto found = cache.find(className);
    if (found != cache.end())
        return &*found;
    if (!isTableClass(className))
        return nullptr;
    ClassStatements sql;
    sql.select = QStringLiteral("SELECT * FROM %1 WHERE h_id_h_LONGLONG = ?").arg(className).toUtf8();
    sql.linkInsert = QStringLiteral("INSERT INTO %1_polymorphic (parent_id,child_id,child_type,"
                                    "child_name) VALUES (?,?,?,?)")
                         .arg(className)
                         .toUtf8();
    sql.children = QStringLiteral("SELECT child_id, child_type, child_name FROM %1_polymorphic WHERE "
                                  "parent_id = ?")
                       .arg(className)
                       .toUtf8();
    sql.namedChildren = sql.children + " AND child_name = ?";
    return &*cache.insert(className, sql);
}

bool isNestedType(int type) { return type == g_hsharedPtrTypeId || type == g_hintentListTypeId; }

bool hasNestedMembers(const MemberTable &table)
{
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        if (isNestedType(it->userType()))
            return true;
    }
    return false;
}

// Set by an entry point that has validated the record just before it calls
// the other entry point (save -> insert, insert -> save), so one save
// validates the whole tree once.
thread_local const CHIntent *t_validated = nullptr;

class ValidatedCall
{
public:
    explicit ValidatedCall(const CHIntent *record) { t_validated = record; }
    ~ValidatedCall() { t_validated = nullptr; }
};

bool validatedByCaller(const CHIntent *record)
{
    const bool validated = t_validated == record;
    t_validated = nullptr;
    return validated;
}

const QString kHId = QStringLiteral("h_id");
const QString kAttachableId = QStringLiteral("attachable_id");
const QString kAttachableType = QStringLiteral("attachable_type");
const QString kCreatedAt = QStringLiteral("created_at");
const QString kUpdateAt = QStringLiteral("update_at");

// The statements of this record's class for its present members, built on
// the first row of a layout; null when the class or a member name cannot
// name a table or a column. Only such layouts are kept, and a registration
// is never withdrawn, so a kept one stays valid.
const RowStatements *rowStatements(const CHIntent &record, const MemberTable &table,
                                   QVector<const QVariant *> *values)
{
    thread_local QHash<QString, RowStatements> cache;
    const auto found = cache.find(record.getClassName());
    if (found != cache.end() && found->collect(table, values))
        return &*found;
    if (!isTableClass(record.getClassName()))
        return nullptr;
    RowStatements rows;
    QStringList columns;
    QStringList placeholders;
    QStringList assignments;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        if (!isSqlName(it.key()))
            return nullptr;
        const QString column = record.getColumnName(it.key(), &it.value());
        if (it.key() == kHId) {
            rows.idPosition = rows.members.size();
        } else {
            columns.append(column);
            placeholders.append(QStringLiteral("?"));
        }
        assignments.append(column + QStringLiteral("=?"));
        rows.members.append(it.key());
        rows.types.append(it->userType());
    }
    rows.insertSql = QStringLiteral("INSERT INTO %1 (%2) VALUES(%3);")
                         .arg(record.getClassName(), columns.join(QLatin1Char(',')),
                              placeholders.join(QLatin1Char(',')))
                         .toUtf8();
    rows.updateSql = QStringLiteral("UPDATE %1 SET %2 WHERE h_id_h_LONGLONG = ?")
                         .arg(record.getClassName(), assignments.join(QLatin1Char(',')))
                         .toUtf8();
    RowStatements *kept = &*cache.insert(record.getClassName(), rows);
    kept->collect(table, values);
    return kept;
}

bool sameValue(const QVariant &a, const QVariant &b)
{
    if (a.userType() != b.userType())
        return false;
    switch (a.userType()) {
    case QMetaType::LongLong: return a.toLongLong() == b.toLongLong();
    case QMetaType::Int: return a.toInt() == b.toInt();
    case QMetaType::Bool: return a.toBool() == b.toBool();
    case QMetaType::Double: {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case QMetaType::QString: {
        const QString x = a.toString();
        const QString y = b.toString();
        return x.isNull() == y.isNull() && x == y;
    }
    default: return false; // lists and nested records are not compared
    }
}

// True when record is exactly what a new instance of its class is: the same
// type, name, flags and plain members, in the same table layout, so that
// keeping it is the same as replacing it by a new one. A class's constructor
// gives the same record every time, so one new instance per class serves.
bool isNewInstance(const CHIntent &record)
{
    thread_local QHash<QString, QSharedPointer<const CHIntent>> made;
    auto found = made.find(record.getClassName());
    if (found == made.end())
        found = made.insert(record.getClassName(),
                            QSharedPointer<const CHIntent>(CHIntent::createByClassName(record.getClassName(), false)));
    const CHIntent *fresh = found->data();
    if (!fresh || typeid(record) != typeid(*fresh) || record.getClassName() != fresh->getClassName()
        || record.isActiveRecordEnabled() != fresh->isActiveRecordEnabled()
        || record.getKeyMembers() != fresh->getKeyMembers())
        return false;
    const MemberTable &mine = record.memberTable();
    const MemberTable &theirs = fresh->memberTable();
    if (mine.size() != theirs.size() || mine.capacity() != theirs.capacity())
        return false;
    for (auto a = mine.cbegin(), b = theirs.cbegin(); a != mine.cend(); ++a, ++b) {
        if (a.key() != b.key() || !sameValue(a.value(), b.value()))
            return false;
    }
    return true;
}

// The nested record a record's own constructor made, when the column names
// its class and it is still as new: loading it is loading a new one.
bool keepsNewChild(const QVariant &stored, const QString &tag, CDBStatement *statement, int column,
                   QString &lastText)
{
    if (stored.userType() != g_hsharedPtrTypeId || tag != QLatin1String("HINTENT"))
        return false;
    const HSharedPtr child = stored.value<HSharedPtr>();
    if (!child)
        return false;
    lastText = statement->getColumnText(column, lastText);
    return child->getClassName() == lastText && isNewInstance(*child);
}

struct LinkRow
{
    int childId;
    QString childType;
    QString childName;
};

// The link rows of a parent (of one member when childName is not empty), in
// the order the table gives them; rows without an id, type or name are left out.
QVector<LinkRow> readLinkRows(const CDBConnectionPtr &connection, const QString &childName,
                              const QString &parentClass, int parentId, const QString &errorPrefix)
{
    QVector<LinkRow> links;
    if (!connection || parentClass.isEmpty() || parentId < 1)
        return links;
    const ClassStatements *sql = classStatements(parentClass);
    if (!sql)
        return links;
    CDBStatement *statement =
        connection->prepareUtf8(childName.isEmpty() ? sql->children : sql->namedChildren);
    if (!statement)
        return links;
    statement->bindInt64(1, parentId);
    if (!childName.isEmpty())
        statement->bindText(2, childName);
    if (!statement->execute()) {
        statement->printError(errorPrefix);
        connection->finalize(statement);
        return links;
    }
    if (statement->getColumnCount() > 0) {
        // The columns of the link statements, in the order they select them.
        const int idColumn = 0;
        const int typeColumn = 1;
        const int nameColumn = 2;
        QString type;
        QString name;
        do {
            type = statement->getColumnText(typeColumn, type);
            name = statement->getColumnText(nameColumn, name);
            LinkRow link{statement->getColumnInt(idColumn), type, name};
            if (link.childId != 0 && !link.childType.isEmpty() && !link.childName.isEmpty())
                links.append(link);
        } while (statement->next());
    }
    connection->finalize(statement);
    return links;
}

} // namespace

void CHIntent::forgetSharedTexts()
{
    QHash<QString, ClassStatements> &cache = classStatementsCache();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        for (QString &text : it->columnTexts)
            text = QString();
    }
}

// Converting to local time makes QDateTime consult the zone file on every
// call. Within one second only the milliseconds change, so the whole text is
// formatted once per second and its three millisecond digits are replaced
// after that (a change of the zone shows from the next second on).
QString CHIntent::currentStamp()
{
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    static const QString format = QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap");
    struct Cached
    {
        qint64 second = std::numeric_limits<qint64>::min();
        QString text;
        int millisAt = -1; // where the digits stand; -1: format every call
    };
    thread_local Cached cached;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = now / 1000 - (now % 1000 < 0 ? 1 : 0);
    const int millis = static_cast<int>(now - second * 1000);
    const auto digits = [millis](QChar *at) {
        at[0] = QLatin1Char(char('0' + millis / 100));
        at[1] = QLatin1Char(char('0' + millis / 10 % 10));
        at[2] = QLatin1Char(char('0' + millis % 10));
    };
    if (second != cached.second || cached.millisAt < 0) {
        cached.second = second;
        cached.text = english.toString(QDateTime::fromMSecsSinceEpoch(now), format);
        // The digits stand before the blank and "am" or "pm"; anything else
        // (an unexpected locale form) is formatted in full every time.
        const int at = cached.text.size() - 6;
        QChar expected[3];
        digits(expected);
        cached.millisAt = at >= 0 && cached.text.midRef(at, 3) == QString(expected, 3) ? at : -1;
        return cached.text;
    }
    QString stamp = cached.text;
    digits(stamp.data() + cached.millisAt);
    return stamp;
}

bool CHIntent::hasSqlSafeNames() const
{
    if (!isTableClass(m_className))
        return false;
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
        if (!isSqlName(it.key()))
            return false;
    }
    return true;
}

bool CHIntent::bindMemberValue(const QString &, int index, CDBStatement *statement,
                               const QVariant &value) const
{
    if (!statement)
        return false;
    const int type = value.userType();
    switch (type) {
    case QMetaType::LongLong: return statement->bindInt64(index, value.toLongLong());
    case QMetaType::Double: return statement->bindDouble(index, value.toDouble());
    case QMetaType::Bool:
        return statement->bindText(index, value.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
    case QMetaType::QString: return statement->bindText(index, value.toString());
    case QMetaType::QStringList: return statement->bindText(index, value.toStringList().join(kSeparator));
    default: break;
    }
    if (type == g_intListTypeId || type == g_doubleListTypeId || type == g_boolListTypeId)
        return statement->bindText(index, joined(value, type));
    if (type == g_hsharedPtrTypeId) {
        const HSharedPtr child = value.value<HSharedPtr>();
        return statement->bindText(index, child ? child->getClassName() : QString(""));
    }
    if (type == g_hintentListTypeId) {
        const HIntentList list = value.value<HIntentList>();
        const bool named = !list.isEmpty() && list.first();
        return statement->bindText(index, named ? list.first()->getClassName() : QString(""));
    }
    return false;
}

// ---- Entry points ----

int CHIntent::insert(int attachableId, const QString &attachableType)
{
    if (!validatedByCaller(this) && !validateForSave())
        return 0;
    bool stored = false;
    const int id = getInt(kHId, &stored);
    // Already stored: an update, whose failure is this insert's failure.
    if (stored && id != -1) {
        ValidatedCall validated(this);
        return save(true) > 0 ? getInt(kHId) : 0;
    }
    const CDBConnectionPtr connection = pool()->acquire();
    const int result = insertRow(connection, attachableId, attachableType);
    giveBack(connection);
    return result;
}

int CHIntent::save(bool write)
{
    if (!validatedByCaller(this) && !validateForSave())
        return 0;
    if (getInt(kHId) == -1) {
        if (!write)
            return 0;
        ValidatedCall validated(this);
        return insert(-1, QString());
    }
    const CDBConnectionPtr connection = pool()->acquire();
    const bool reading = !write && connection->beginRead();
    const int result = updateOrLoadRow(connection, write, true);
    if (reading)
        connection->endRead();
    giveBack(connection);
    return result;
}

bool CHIntent::remove()
{
    const CDBConnectionPtr connection = pool()->acquire();
    const bool removed = deleteRow(connection, true);
    giveBack(connection);
    return removed;
}

// ---- Insert ----

int CHIntent::insertRow(const CDBConnectionPtr &connection, int attachableId,
                        const QString &attachableType)
{
    if (!connection)
        return 0;
    QVector<const QVariant *> values;
    const RowStatements *rows = rowStatements(*this, m_members, &values);
    if (!rows)
        return 0;
    const bool own = attachableType.isEmpty();
    if (own && !beginOrCommit(connection, true))
        return 0;
    const auto failed = [&](CDBStatement *statement, int result) {
        if (statement) {
            statement->printError(m_className);
            connection->finalize(statement);
        }
        if (own)
            rollback(connection);
        return result;
    };
    setInt(kAttachableId, attachableId);
    setString(kAttachableType, attachableType);
    setString(kCreatedAt, currentStamp());
    setString(kUpdateAt, currentStamp());
    // Collected again: setting the system members may have added a member or
    // detached a member table shared with a copy, which moves the values.
    if (!rows->collect(m_members, &values) && !(rows = rowStatements(*this, m_members, &values)))
        return failed(nullptr, 0);

    CDBStatement *statement = connection->prepareUtf8(rows->insertSql);
    if (!statement)
        return failed(nullptr, 0);
    int index = 0;
    for (int i = 0; i < values.size(); ++i) {
        if (i != rows->idPosition && !bindMemberValue(rows->members.at(i), ++index, statement, *values.at(i)))
            return failed(statement, 0);
    }
    if (!statement->execute())
        return failed(statement, 0);
    // The row id of this connection's insert, as sqlite keeps it: no query needed.
    const int id = static_cast<int>(sqlite3_last_insert_rowid(connection->getHandle()));
    connection->finalize(statement);
    setInt(kHId, id);

    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
        const int type = it->userType();
        bool linked = true;
        if (type == g_hsharedPtrTypeId) {
            linked = linkChild(connection, it->value<HSharedPtr>(), m_className, id, it.key());
        } else if (type == g_hintentListTypeId) {
            const HIntentList list = it->value<HIntentList>();
            for (int i = 0; linked && i < list.size(); ++i)
                linked = linkChild(connection, list.at(i), m_className, id, it.key());
        }
        if (!linked)
            return failed(nullptr, 0);
    }
    if (own && !beginOrCommit(connection, false))
        return 0;
    return id;
}

bool CHIntent::linkChild(const CDBConnectionPtr &connection, const HSharedPtr &child,
                         const QString &parentClass, int parentId, const QString &childName)
{
    const ClassStatements *parentSql = child ? classStatements(parentClass) : nullptr;
    if (!parentSql || !connection)
        return false;
    const QByteArray linkInsert = parentSql->linkInsert;
    int childId = 0;
    if (child->getInt(kHId) == -1) {
        childId = child->insertRow(connection, parentId, parentClass);
    } else {
        child->setInt(kAttachableId, parentId);
        child->setString(kAttachableType, parentClass);
        childId = child->updateOrLoadRow(connection, true, false);
    }
    if (childId < 1)
        return false;
    CDBStatement *statement = connection->prepareUtf8(linkInsert);
    if (!statement)
        return false;
    const bool linked = statement->bindInt64(1, parentId) && statement->bindInt64(2, childId)
                        && statement->bindText(3, child->getClassName())
                        && statement->bindText(4, childName) && statement->execute();
    if (!linked)
        statement->printError(m_className);
    connection->finalize(statement);
    return linked;
}

// ---- Update and load ----

int CHIntent::updateOrLoadRow(const CDBConnectionPtr &connection, bool write, bool ownTransaction)
{
    if (!connection)
        return 0;
    if (!write)
        return loadRow(connection);
    QVector<const QVariant *> values;
    const RowStatements *rows = rowStatements(*this, m_members, &values);
    if (!rows)
        return 0;
    const int id = getInt(kHId);
    if (ownTransaction && !beginOrCommit(connection, true))
        return 0;
    const auto failed = [&](CDBStatement *statement) {
        if (statement) {
            statement->printError(m_className);
            connection->finalize(statement);
        }
        if (ownTransaction)
            rollback(connection);
        return 0;
    };
    setString(kUpdateAt, currentStamp());
    if (!rows->collect(m_members, &values) && !(rows = rowStatements(*this, m_members, &values)))
        return failed(nullptr);
    CDBStatement *statement = connection->prepareUtf8(rows->updateSql);
    if (!statement)
        return failed(nullptr);
    for (int i = 0; i < values.size(); ++i) {
        if (!bindMemberValue(rows->members.at(i), i + 1, statement, *values.at(i)))
            return failed(statement);
    }
    if (!statement->bindInt64(values.size() + 1, id) || !statement->execute())
        return failed(statement);
    // An update that matched no row (deleted meanwhile) stored nothing.
    const bool changed = sqlite3_changes(connection->getHandle()) > 0;
    connection->finalize(statement);
    if (!changed)
        return failed(nullptr);
    if (!updateChildren(connection, id, ownTransaction) && ownTransaction)
        return failed(nullptr);
    if (ownTransaction && !beginOrCommit(connection, false))
        return 0;
    return id;
}

bool CHIntent::updateChild(const CDBConnectionPtr &connection, const HSharedPtr &child, int id,
                           const QString &member, HIntentLinkMap &links)
{
    const int childId = child->getInt(kHId);
    const QString key = child->getClassName() + QStringLiteral("_h_") + member;
    if (childId != -1 && links.contains(childId, key)) {
        links.remove(childId, key);
        return child->updateOrLoadRow(connection, true, false) != 0;
    }
    return linkChild(connection, child, m_className, id, member);
}

bool CHIntent::deleteLeftOverLinks(const CDBConnectionPtr &connection, const HIntentLinkMap &links,
                                   int id)
{
    bool all = true;
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        QString childClass;
        QString childName;
        splitLinkKey(it.value(), &childClass, &childName);
        if (!deleteChildLink(connection, it.key(), childClass, childName, id, m_className))
            all = false;
    }
    return all;
}

// Brings the child rows in line with the members; false on the first failure
// when the caller owns the transaction, otherwise failures are passed over.
bool CHIntent::updateChildren(const CDBConnectionPtr &connection, int id, bool ownTransaction)
{
    const QStringList names = m_members.keys();
    for (const QString &member : names) {
        const int type = getMemberType(member);
        HIntentList children;
        if (type == g_hsharedPtrTypeId) {
            const HSharedPtr child = getHIntent(member);
            if (!child)
                continue;
            children.append(child);
        } else if (type == g_hintentListTypeId) {
            children = getHIntentList(member);
        } else {
            continue;
        }
        HIntentLinkMap links = loadChildren(connection, member, m_className, id);
        for (const HSharedPtr &child : children) {
            if (child && !updateChild(connection, child, id, member, links) && ownTransaction)
                return false;
        }
        if (!deleteLeftOverLinks(connection, links, id) && ownTransaction)
            return false;
    }
    return true;
}

void CHIntent::setMemberFromColumn(const QString &member, const QString &tag,
                                   CDBStatement *statement, int column)
{
    if (tag == QLatin1String("LONGLONG")) {
        setLongLong(member, statement->getColumnInt64(column));
        return;
    }
    if (tag == QLatin1String("DOUBLE")) {
        setDouble(member, statement->getColumnDouble(column));
        return;
    }
    const QString text = statement->getColumnText(column);
    if (tag == QLatin1String("STRING")) {
        setString(member, text);
    } else if (tag == QLatin1String("BOOL")) {
        setBool(member, text == QLatin1String("TRUE"));
    } else if (tag == QLatin1String("STRINGLIST")) {
        setStringList(member, splitList(text));
    } else if (tag == QLatin1String("INTLIST")) {
        IntList list;
        for (const QString &item : splitList(text))
            list.append(item.toLongLong(nullptr, 10));
        setIntList(member, list);
    } else if (tag == QLatin1String("DOUBLELIST")) {
        DoubleList list;
        for (const QString &item : splitList(text))
            list.append(item.toDouble());
        setDoubleList(member, list);
    } else if (tag == QLatin1String("BOOLLIST")) {
        BoolList list;
        for (const QString &item : splitList(text))
            list.append(item.toLongLong(nullptr, 10) != 0);
        setBoolList(member, list);
    } else if (tag == QLatin1String("HINTENT")) {
        const HSharedPtr child(createByClassName(text, false));
        if (child && (getMemberType(member) == 0 || getMemberType(member) == g_hsharedPtrTypeId)) {
            child->setParent(this); // a fresh object of our own: stored as it is
            m_members.insert(member, QVariant::fromValue(child));
        }
    } else if (tag == QLatin1String("HINTENTLIST")) {
        setHIntentList(member, HIntentList(), false);
    }
}

int CHIntent::loadRow(const CDBConnectionPtr &connection, bool fresh)
{
    ClassStatements *sql = classStatements(m_className);
    if (!sql)
        return 0;
    const int id = getInt(kHId);
    CDBStatement *statement = connection->prepareUtf8(sql->select);
    if (!statement)
        return 0;
    statement->bindInt64(1, id);
    if (!statement->execute()) {
        statement->printError(QString());
        connection->finalize(statement);
        return 0;
    }
    const int count = statement->getColumnCount();
    if (count == 0) {
        connection->finalize(statement);
        return 0;
    }
    // Column names split into member and tag once per table layout.
    bool known = sql->columnNames.size() == count;
    for (int column = 0; known && column < count; ++column) {
        const char *name = statement->getColumnNameUtf8(column);
        known = name && std::strcmp(sql->columnNames.at(column).constData(), name) == 0;
    }
    if (!known) {
        sql->columnNames.clear();
        sql->columnMembers.clear();
        sql->columnTags.clear();
        sql->columnTypes.clear();
        sql->columnTexts = QVector<QString>(count);
        for (int column = 0; column < count; ++column) {
            const QByteArray name = statement->getColumnNameUtf8(column);
            const QString text = QString::fromUtf8(name);
            const int split = text.lastIndexOf(QLatin1String("_h_"));
            sql->columnNames.append(name);
            sql->columnMembers.append(split < 0 ? QString() : text.left(split));
            sql->columnTags.append(split < 0 ? QString() : text.mid(split + 3));
            sql->columnTypes.append(scalarTypeOfTag(sql->columnTags.last()));
        }
    }
    for (int column = 0; column < count; ++column) {
        const QString &member = sql->columnMembers.at(column);
        QVariant *stored = member.isEmpty() ? nullptr : findMember(member);
        QString &lastText = sql->columnTexts[column];
        if (!stored || assignScalar(stored, sql->columnTypes.at(column), statement, column, lastText))
            continue;
        // A record the loader made is held by no one else: the nested record
        // its constructor made need not be made a second time.
        if (fresh && keepsNewChild(*stored, sql->columnTags.at(column), statement, column, lastText))
            continue;
        setMemberFromColumn(member, sql->columnTags.at(column), statement, column);
    }
    connection->finalize(statement);
    // Link rows are only ever written for nested members: without one there is nothing to load.
    if (!hasNestedMembers(m_members))
        return id;
    return loadChildRows(connection, id, fresh) ? id : 0;
}

bool CHIntent::loadChildRows(const CDBConnectionPtr &connection, int id, bool fresh)
{
    const QVector<LinkRow> links = readLinkRows(connection, QString(), m_className, id, m_className);
    // The order of the link map: ascending child id, among equal ids the later row first.
    QVector<int> order(links.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&links](int a, int b) {
        return links.at(a).childId != links.at(b).childId ? links.at(a).childId < links.at(b).childId : a > b;
    });
    for (int i : order) {
        const LinkRow &link = links.at(i);
        QString childClass = link.childType;
        QString childName = link.childName;
        // Split as the link key "type_h_name" would be: at its first "_h_".
        if (childClass.contains(QLatin1String("_h_")))
            splitLinkKey(link.childType + QStringLiteral("_h_") + link.childName, &childClass, &childName);
        const int type = getMemberType(childName);
        if (type == g_hsharedPtrTypeId) {
            const HSharedPtr child = getHIntent(childName);
            if (child) {
                child->setInt(kHId, link.childId);
                child->loadRow(connection, fresh);
            }
        } else if (type == g_hintentListTypeId) {
            const HSharedPtr child(createByClassName(childClass, false));
            if (!child || child->getClassName() != childClass)
                return false;
            child->setInt(kHId, link.childId);
            child->loadRow(connection, true);
            // A fresh object of our own is appended as it is, not cloned, to
            // the list the member holds (its kind was checked above).
            child->setParent(this);
            static_cast<HIntentList *>(findMember(childName)->data())->append(child);
        }
    }
    return true;
}

HIntentLinkMap CHIntent::loadChildren(const CDBConnectionPtr &connection, const QString &childName,
                                      const QString &parentClass, int parentId)
{
    HIntentLinkMap links;
    for (const LinkRow &link : readLinkRows(connection, childName, parentClass, parentId, m_className))
        links.insert(link.childId, link.childType + QStringLiteral("_h_") + link.childName);
    return links;
}

// ---- Delete ----

bool CHIntent::deleteChildLink(const CDBConnectionPtr &connection, int childId,
                               const QString &childClass, const QString &childName, int parentId,
                               const QString &parentClass)
{
    Q_UNUSED(childName);
    // The class comes from a link row of the database: only a registered
    // class names a table.
    if (!isTableClass(childClass) || !isTableClass(parentClass)) {
        std::printf("%s Error :: link to unknown class %s refused\n", m_className.toUtf8().constData(),
                    childClass.toUtf8().constData());
        return false;
    }
    const HIntentLinkMap grandchildren = loadChildren(connection, QString(), childClass, childId);
    for (auto it = grandchildren.cbegin(); it != grandchildren.cend(); ++it) {
        QString grandClass;
        QString grandName;
        splitLinkKey(it.value(), &grandClass, &grandName);
        if (!deleteChildLink(connection, it.key(), grandClass, grandName, childId, childClass))
            return false;
    }
    const QString id = QString::number(childId);
    return executeSQL(connection, QStringLiteral("DELETE FROM %1 WHERE h_id_h_LONGLONG = ?").arg(childClass),
                      false, {id})
           && executeSQL(connection,
                         QStringLiteral("DELETE FROM %1_polymorphic WHERE parent_id = ? AND child_id = ?")
                             .arg(parentClass),
                         false, {QString::number(parentId), id});
}

bool CHIntent::deleteRow(const CDBConnectionPtr &connection, bool ownTransaction)
{
    if (!connection || !isTableClass(m_className))
        return false;
    if (ownTransaction && !beginOrCommit(connection, true))
        return false;
    const auto failed = [&]() {
        if (ownTransaction)
            rollback(connection);
        return false;
    };
    const int id = getInt(QStringLiteral("h_id"));
    HIntentLinkMap links = id > 0 ? loadChildren(connection, QString(), m_className, id) : HIntentLinkMap();
    const QStringList names = m_members.keys();
    for (const QString &member : names) {
        const int type = getMemberType(member);
        HIntentList children;
        if (type == g_hsharedPtrTypeId)
            children.append(getHIntent(member));
        else if (type == g_hintentListTypeId)
            children = getHIntentList(member);
        for (const HSharedPtr &child : children) {
            const int childId = child ? child->getInt(QStringLiteral("h_id")) : -1;
            if (childId <= 0)
                continue;
            if (!child->deleteRow(connection, false))
                return failed();
            links.remove(childId, child->getClassName() + QStringLiteral("_h_") + member);
        }
    }
    if (!deleteLeftOverLinks(connection, links, id) && ownTransaction)
        return failed();
    if (id > 0) {
        const QString text = QString::number(id);
        const QString parentClass = getString(QStringLiteral("attachable_type"));
        const int parentId = getInt(QStringLiteral("attachable_id"));
        if (!parentClass.isEmpty() && parentId != -1) {
            if (!isTableClass(parentClass))
                return failed();
            if (!executeSQL(connection,
                            QStringLiteral("DELETE FROM %1_polymorphic WHERE parent_id = ? AND "
                                           "child_id = ? AND child_type = ?")
                                .arg(parentClass),
                            ownTransaction, {QString::number(parentId), text, m_className}))
                return false;
        }
        if (!executeSQL(connection, QStringLiteral("DELETE FROM %1_polymorphic WHERE parent_id = ?").arg(m_className),
                        ownTransaction, {text})
            || !executeSQL(connection, QStringLiteral("DELETE FROM %1 WHERE h_id_h_LONGLONG = ?").arg(m_className),
                           ownTransaction, {text}))
            return false;
    }
    if (!ownTransaction)
        return true;
    if (!beginOrCommit(connection, false))
        return false;
    // Identities go only once the rows are really gone.
    resetDeletedIdentities();
    return true;
}

// The records deleteRow removed: this one and, depth first, every stored
// nested record and list element it reached.
void CHIntent::resetDeletedIdentities()
{
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
        const int type = it->userType();
        HIntentList children;
        if (type == g_hsharedPtrTypeId)
            children.append(it->value<HSharedPtr>());
        else if (type == g_hintentListTypeId)
            children = it->value<HIntentList>();
        for (const HSharedPtr &child : children) {
            if (child && child->getInt(QStringLiteral("h_id")) > 0)
                child->resetDeletedIdentities();
        }
    }
    resetSystemMembers();
}
