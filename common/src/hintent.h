#pragma once
// CHIntent: the dynamic record that carries the system's state -- a class name
// and a table of named, typed members -- with its lists, nested records, class
// registry and SQLite persistence.
//
// Ownership of nested records: a nested object or list element is held through
// HSharedPtr (shared ownership). The setters store clones of what they are
// given; the getters hand out the stored records themselves (shared, not
// copied), so a change made through them changes the member, and a record
// handed out stays alive as long as the caller holds it. The parent link of a
// nested record is weak: getParent() returns null once the holder is gone, so
// it never dangles.

#include <QHash>
#include <QList>
#include <QVector>
#include <QMap>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <string>

class CHIntent;
class CDBConnection;
class CDBStatement;
class QXmlStreamReader;
class QXmlStreamWriter;
namespace Json {
class Value;
}

typedef QSharedPointer<CHIntent> HSharedPtr;
// Contiguous: a list of thousands of records is one block, not a block per item.
typedef QVector<HSharedPtr> HIntentList;
typedef QList<qlonglong> IntList;
typedef QList<double> DoubleList;
typedef QList<bool> BoolList;
typedef QSharedPointer<CDBConnection> CDBConnectionPtr;
// Link rows of a parent: child id -> child class + "_h_" + the parent's member.
typedef QMultiMap<int, QString> HIntentLinkMap;

// A query of the finders: SQL text and the texts bound, in order, to its parameters.
struct CHIntentQuery
{
    QString sql;
    QStringList values;
    bool isEmpty() const { return sql.isEmpty(); }
};

Q_DECLARE_METATYPE(HSharedPtr)

// Type ids of the five registered value types, set before main by this unit
// and again by the first registration of a class.
extern int g_hsharedPtrTypeId;
extern int g_hintentListTypeId;
extern int g_intListTypeId;
extern int g_doubleListTypeId;
extern int g_boolListTypeId;

// Registers the five value types (idempotent) and fills the ids above.
void registerHIntentTypes();

class CHIntent
{
public:
    static const qlonglong kFailLongLong = -3276890;
    static const int kFailInt = -3276890;
    static const qlonglong kFailIntListItem = -32768;
    static constexpr double kFailDouble = -65335.0;

    CHIntent();
    explicit CHIntent(const QString &className);
    CHIntent(const CHIntent &other);

    // Virtual operations, in their fixed order.
    virtual CHIntent &operator=(const CHIntent &other);
    virtual ~CHIntent();
    virtual CHIntent *clone() const;
    virtual CHIntent *newInstance() const;
    virtual int insert(int attachableId, const QString &attachableType);
    virtual int save(bool write);
    virtual bool remove();
    virtual void noOpHook1();
    virtual void noOpHook2();
    virtual void noOpHook3();
    virtual bool acceptHook1();
    virtual bool acceptHook2();

    // ---- Identity ----
    void setClassName(const QString &className) { m_className = className; }
    QString getClassName() const { return m_className; }
    void setParent(CHIntent *parent);
    CHIntent *getParent() const;
    bool isActiveRecordEnabled() const { return m_activeRecord; }

    // ---- Member table ----
    QVariant *findMember(const QString &name);
    const QVariant *findMember(const QString &name) const;
    bool hasMember(const QString &name) const { return findMember(name) != nullptr; }
    int getMemberType(const QString &name) const;
    QStringList getMemberNames() const { return m_members.keys(); }
    // The members themselves, in the order getMemberNames gives them; read-only.
    const QHash<QString, QVariant> &memberTable() const { return m_members; }
    bool removeMember(const QString &name);
    void clear();
    bool addKeyMember(const QString &name);
    QStringList getKeyMembers() const { return m_keyMembers; }

    // ---- Scalar getters: ok is always written; failures give fixed values ----
    qlonglong getLongLong(const QString &name, bool *ok = nullptr) const;
    int getInt(const QString &name, bool *ok = nullptr) const;
    bool getBool(const QString &name, bool *ok = nullptr) const;
    double getDouble(const QString &name, bool *ok = nullptr) const;
    QString getString(const QString &name, bool *ok = nullptr) const;
    QStringList getStringList(const QString &name, bool *ok = nullptr) const;
    QString getStringListItem(const QString &name, qlonglong index, bool *ok = nullptr) const;
    bool addStringListItem(const QString &name, const QString &value);

    // ---- Scalar setters: create a member or replace a value of the same kind ----
    bool setLongLong(const QString &name, qlonglong value);
    bool setInt(const QString &name, int value);
    bool setBool(const QString &name, bool value);
    bool setDouble(const QString &name, double value);
    bool setString(const QString &name, const QString &value);
    bool setString(const QString &name, const char *value);
    bool setString(const QString &name, const std::string &value);
    bool setStringList(const QString &name, const QStringList &value);
    bool convertMemberType(const QString &name, int typeId);

    // ---- System members ----
    void resetSystemMembers();
    void enableActiveRecord();
    void removeSystemMembers();
    void resetSystemMembersRecursive();
    static bool isSystemMember(const QString &name);

    // ---- Lists ----
    IntList getIntList(const QString &name, bool *ok = nullptr) const;
    DoubleList getDoubleList(const QString &name, bool *ok = nullptr) const;
    BoolList getBoolList(const QString &name, bool *ok = nullptr) const;
    HIntentList getHIntentList(const QString &name, bool *ok = nullptr) const;
    qlonglong getIntListItem(const QString &name, qlonglong index, bool *ok = nullptr) const;
    double getDoubleListItem(const QString &name, qlonglong index, bool *ok = nullptr) const;
    bool getBoolListItem(const QString &name, qlonglong index, bool *ok = nullptr) const;
    HSharedPtr getHIntentListItem(const QString &name, qlonglong index, bool *ok = nullptr) const;
    bool setIntList(const QString &name, const IntList &value);
    bool setDoubleList(const QString &name, const DoubleList &value);
    bool setBoolList(const QString &name, const BoolList &value);
    bool setHIntentList(const QString &name, const HIntentList &list, bool resetIdentity);
    bool addIntListItem(const QString &name, qlonglong value);
    bool addDoubleListItem(const QString &name, double value);
    bool addBoolListItem(const QString &name, bool value);
    bool addHIntentListItem(const QString &name, const HSharedPtr &item, bool resetIdentity);
    bool addHIntentListItem(const QString &name, const CHIntent *item, bool resetIdentity);
    int getListSize(const QString &name) const;
    bool removeListItem(const QString &name, qlonglong index);
    bool convertMemberToList(const QString &name);

    // A record (or records) made for this one alone, as readers make them, kept
    // as it is rather than cloned; its parent link is pointed here. The checks
    // of the setters apply; null records are left out.
    bool adoptHIntent(const QString &name, const HSharedPtr &child);
    bool adoptHIntentList(const QString &name, const HIntentList &list);
    bool adoptHIntentListItem(const QString &name, const HSharedPtr &item);

    // ---- Nested objects ----
    bool setHIntent(const QString &name, const CHIntent *value, bool resetIdentity);
    bool setHIntent(const QString &name, const HSharedPtr &value, bool resetIdentity);
    HSharedPtr getHIntent(const QString &name, bool *ok = nullptr) const;
    HSharedPtr getHIntentByPath(const QStringList &path) const;

    // ---- Copying ----
    void copyFrom(const CHIntent &other);
    bool copyMembersTo(const HSharedPtr &target, const QStringList &excluded) const;
    static bool copyMembersTo(const HSharedPtr &source, const HSharedPtr &target,
                              const QStringList &excluded);

    // ---- Class registry ----
    static void registerClass(const QString &className, const HSharedPtr &prototype);
    static bool isClassRegistered(const QString &className);
    static HSharedPtr getPrototype(const QString &className);
    static CHIntent *createByClassName(const QString &className, bool fallbackToPlain);
    static void printRegisteredClasses();
    static QStringList registeredClassNames();
    bool validateForSave() const;

    // ---- JSON and XML forms ----
    // JSON: compact text without class names or system members. Documents
    // are "/opt/zuv/vital/" + name + ".json", replaced atomically on save.
    // fromJSONString, fromJSONValue and loadJSONDocument THROW
    // std::runtime_error("Type is not convertible to string") when the text
    // holds, at any depth, an array with a number or an array in it (so INTLIST
    // and DOUBLELIST members cannot be read back). Text from outside (store
    // pages, files, answers) can hold that: callers that read it catch the
    // exception at their boundary. loadJSONDocument leaves ok false then.
    QString toJSONString() const;
    QString serializeJSON() const;
    // The same text in UTF-8, as toJSONString().toUtf8() gives it.
    QByteArray toJSONUtf8() const;
    static QString escapeJSONString(const QString &text);
    static HSharedPtr fromJSONString(const QString &text);
    static HSharedPtr fromJSONValue(const Json::Value &value, const QString &className);
    static HSharedPtr fromJSONValue(const Json::Value &value);
    static HSharedPtr loadJSONDocument(const QString &documentName, bool *ok);
    static void saveJSONDocument(const HSharedPtr &object, const QString &documentName, bool *ok);
    static bool removeJSONDocument(const QString &documentName);

    // XML: the plain form (member names as element names, "__attr" members as
    // attributes, "__value" as text) and the typed form ("CHIntent"/"Member").
    // Readers give null for malformed or cut-off input; ended reports that.
    QString toXMLString(bool plain) const;
    void writePlainXML(QXmlStreamWriter &writer, const QString &elementName) const;
    void writeTypedXML(QXmlStreamWriter &writer) const;
    void writeXMLAttributes(QXmlStreamWriter &writer) const;
    static HSharedPtr readXML(QXmlStreamReader &reader, bool plain);
    static HSharedPtr readPlainXMLElement(QXmlStreamReader &reader, QString &elementName,
                                          HSharedPtr &parent, bool *ended);
    static HSharedPtr readTypedXMLElement(QXmlStreamReader &reader, QString &elementName,
                                          bool *ended);
    static void readTypedXMLList(QXmlStreamReader &reader, const QString &listKind,
                                 const QString &memberElementName, const QString &memberName,
                                 HSharedPtr &target, bool *ended);
    static HSharedPtr readAutoTypedXMLElement(QXmlStreamReader &reader, QString &elementName,
                                              HSharedPtr &parent, bool *ended);
    static HSharedPtr fromXMLString(const QString &text);
    static HSharedPtr fromTypedXMLString(const QString &text);
    static HSharedPtr fromAutoTypedXMLString(const QString &text);
    static HSharedPtr loadXMLFile(const QString &path);

    // ---- Table mapping ----
    // Column: member + "_h_" + the tag of the value's kind (the member's own value when null).
    QString getColumnName(const QString &member, const QVariant *value = nullptr) const;
    QString getColumnSQLType(const QString &member, const QVariant *value = nullptr) const;
    static QString getTypeTag(int typeId);
    static int getTypeFromTag(const QString &tag);
    bool createTable();
    static void createAllTables();
    int syncTableSchema(const CDBConnectionPtr &connection);
    static bool dropTable(const QStringList &tables);
    static QStringList listTables();
    static int countRows(const QString &className);
    bool beginOrCommit(const CDBConnectionPtr &connection, bool begin);
    bool rollback(const CDBConnectionPtr &connection);
    // values are bound, in order, to the statement's parameters.
    bool executeSQL(const CDBConnectionPtr &connection, const QString &sql, bool rollbackOnError,
                    const QStringList &values = QStringList());

    // ---- Row persistence ----
    int insertRow(const CDBConnectionPtr &connection, int attachableId,
                  const QString &attachableType);
    int updateOrLoadRow(const CDBConnectionPtr &connection, bool write, bool ownTransaction);
    bool linkChild(const CDBConnectionPtr &connection, const HSharedPtr &child,
                   const QString &parentClass, int parentId, const QString &childName);
    HIntentLinkMap loadChildren(const CDBConnectionPtr &connection, const QString &childName,
                                const QString &parentClass, int parentId);
    bool deleteChildLink(const CDBConnectionPtr &connection, int childId,
                         const QString &childClass, const QString &childName, int parentId,
                         const QString &parentClass);
    bool deleteRow(const CDBConnectionPtr &connection, bool ownTransaction);
    bool bindMemberValue(const QString &member, int index, CDBStatement *statement,
                         const QVariant &value) const;
    // Local time as "MMM-dd-yyyy hh:mm:ss:zzz ap" in English.
    static QString currentStamp();
    // Lets go of the texts the loader of this thread shares between rows; an
    // operation that gives its connection back calls it, so no loaded text
    // (a secret of a record among them) outlives the operation there.
    static void forgetSharedTexts();

    // ---- Finders and queries ----
    // The builders run on a prototype, whose class names the table.
    QString buildOrderByClause(const QString &orderMember, bool ascending) const;
    CHIntentQuery buildFindByMemberQuery(const QString &member, const QString &value, int offset,
                                         int count, const QString &orderMember, bool ascending,
                                         bool withAttachable) const;
    CHIntentQuery buildFindByMembersQuery(const QStringList &members, const QStringList &values,
                                          int offset, int count, const QString &orderMember,
                                          bool ascending, bool withAttachable) const;
    CHIntentQuery buildFindByConditionQuery(const QString &condition, int offset, int count,
                                            const QString &orderMember, bool ascending) const;
    static HSharedPtr loadFromQuery(const HSharedPtr &object, const CHIntentQuery &query, bool *ok);
    static HIntentList loadAllFromQuery(const CHIntentQuery &query, const QString &className,
                                        bool *ok);
    static HSharedPtr findFirstByMember(const QString &className, bool *ok, const QString &member,
                                        const QString &value);
    static HSharedPtr findFirstByMembers(const QString &className, bool *ok,
                                         const QStringList &members, const QStringList &values);
    static HSharedPtr findFirstByCondition(const QString &className, bool *ok,
                                           const QString &condition);
    static HIntentList findAllByMember(const QString &className, bool *ok, const QString &member,
                                       const QString &value, int offset, int count,
                                       const QString &orderMember, bool ascending);
    static HIntentList findAllByMembers(const QString &className, bool *ok,
                                        const QStringList &members, const QStringList &values,
                                        int offset, int count, const QString &orderMember,
                                        bool ascending);
    static HIntentList findAllByCondition(const QString &className, bool *ok,
                                          const QString &condition, int offset, int count,
                                          const QString &orderMember, bool ascending);
    static HIntentList findAll(const QString &className, bool *ok, int offset, int count,
                               const QString &orderMember, bool ascending);
    static HSharedPtr findFirst(const QString &className, bool *ok);
    static bool existsByMember(const QString &className, bool *ok, const QString &member,
                               const QString &value);
    static bool existsByMembers(const QString &className, bool *ok, const QStringList &members,
                                const QStringList &values);
    static bool queryHasRows(const CHIntentQuery &query, bool *ok);
    bool deleteByQuery(const CDBConnectionPtr &connection, const CHIntentQuery &query);
    bool deleteByQuery(const CHIntentQuery &query);
    static bool removeByMember(const QString &className, const QString &member,
                               const QString &value);
    static bool removeByMembers(const QString &className, const QStringList &members,
                                const QStringList &values);
    static bool removeAll(const QString &className);
    static bool getQualifiedMemberNames(const QString &className, QStringList &out);
    static QString getQualifiedColumnName(const QString &qualified);
    // selections: "Class.member", "Class.member(alias)" or "Class.*".
    static HIntentList query(const QStringList &selections, bool *ok, const QString &condition,
                             const QString &groupMember, bool distinct, int offset, int count);

private:
    template <typename T> bool setScalar(const QString &name, const T &value);
    template <typename L> L getListOf(int typeId, const QString &name, bool *ok) const;
    template <typename L> bool setListOf(int typeId, const QString &name, const L &value);
    template <typename T> bool addListItemOf(int typeId, const QString &name, const T &value);
    HSharedPtr storedClone(const CHIntent &source, bool resetIdentity);
    HIntentList storedClones(const HIntentList &list, bool resetIdentity);
    void adoptChildren();

    bool hasSqlSafeNames() const;
    // fresh: the record was made by the loader itself and no one else holds it.
    int loadRow(const CDBConnectionPtr &connection, bool fresh = false);
    bool loadChildRows(const CDBConnectionPtr &connection, int id, bool fresh);
    bool updateChildren(const CDBConnectionPtr &connection, int id, bool ownTransaction);
    bool updateChild(const CDBConnectionPtr &connection, const HSharedPtr &child, int id,
                     const QString &member, HIntentLinkMap &links);
    bool deleteLeftOverLinks(const CDBConnectionPtr &connection, const HIntentLinkMap &links, int id);
    void resetDeletedIdentities();
    void setMemberFromColumn(const QString &member, const QString &tag, CDBStatement *statement,
                             int column);
    bool setQueryMember(const QString &member, const QString &tag, CDBStatement *statement,
                        int column);
    CHIntentQuery buildMembersQuery(const QStringList &members, const QStringList &values,
                                    int offset, int count, const QString &orderMember,
                                    bool ascending, bool withAttachable, bool keepEmptyValues) const;
    bool appendConditionSql(const QString &normalised, QString *sql, QStringList *values,
                            QStringList *classes) const;
    QString qualifiedColumn(const QString &qualified, QStringList *classes) const;

    QHash<QString, QVariant> m_members;
    std::weak_ptr<CHIntent *> m_parent;
    QString m_className;
    bool m_activeRecord = false;
    QStringList m_keyMembers;
    // Target of the weak parent links of this record's children; made on first use.
    std::shared_ptr<CHIntent *> m_selfLink;
};

// Base of every persisted data class: it overrides its destructor, clone and
// newInstance; its default constructor sets the class name, creates the
// members with their defaults and calls enableActiveRecord last.
class CHIntentInheritor : public CHIntent
{
public:
    CHIntentInheritor() = default;
    CHIntentInheritor(const CHIntentInheritor &other) = default;
    ~CHIntentInheritor() override = default;
    CHIntent *clone() const override = 0;
    CHIntent *newInstance() const override = 0;
};

// Called from a data-class unit's static initialiser:
//     static HSharedPtr s_prototype;
//     static const bool s_registered = registerHIntentPrototype<CZUVData>(s_prototype, "CZUVData");
template <typename T> bool registerHIntentPrototype(HSharedPtr &holder, const QString &className)
{
    registerHIntentTypes();
    holder = HSharedPtr(new T());
    CHIntent::registerClass(className, holder);
    return true;
}
