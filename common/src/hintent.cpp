/*
 * Implements a tree of records, each a table from member names to QVariant values that hold a
 * scalar, a list or nested records. The kind of an existing member is fixed: setters refuse
 * another kind, except that integers and doubles convert to the stored one, and the convertMember
 * calls change it on purpose. Getters return a fail value and report through an optional ok flag.
 * Nested records are held by shared pointers and point back to their parent through a weak link;
 * the set and add calls store clones, while the adopt calls share the record given. The type ids
 * registered at start-up steer every choice between list and record kinds, so they must exist
 * before a record is used.
 */
#include "hintent.h"

#include <QTextCodec>
#include <QtGlobal>

#include <cmath>
#include <limits>

// The ids are known only at run time, so they are compared with if chains instead of switch
// labels. 0 is also what getMemberType returns for an absent member, hence they must be set before
// such comparisons mean anything.
int g_hsharedPtrTypeId = 0;
int g_hintentListTypeId = 0;
int g_intListTypeId = 0;
int g_doubleListTypeId = 0;
int g_boolListTypeId = 0;

// Registering a type again returns the same id, so a repeated call does no harm.
void registerHIntentTypes()
{
    g_hsharedPtrTypeId = qRegisterMetaType<HSharedPtr>("HSharedPtr");
    g_hintentListTypeId = qRegisterMetaType<HIntentList>("HIntentList");
    g_intListTypeId = qRegisterMetaType<IntList>("IntList");
    g_doubleListTypeId = qRegisterMetaType<DoubleList>("DoubleList");
    g_boolListTypeId = qRegisterMetaType<BoolList>("BoolList");
}

namespace {

// The comma expression runs the registration while this file's statics are initialised; the value
// itself is just a carrier.
const bool s_typesRegistered = (registerHIntentTypes(), true);

// isSystemMember filters by the lengths of these names before it compares them. A name added here
// with a new length must be added to that filter too.
const char *const kSystemMembers[] = {"h_id", "attachable_id", "attachable_type", "created_at",
                                      "update_at"};

bool isRegisteredKind(int type)
{
    return type == g_hsharedPtrTypeId || type == g_hintentListTypeId || type == g_intListTypeId
           || type == g_doubleListTypeId || type == g_boolListTypeId;
}

// Integers are stored as LongLong only; a variant holding a plain int is not a scalar kind here.
bool isScalarKind(int type)
{
    return type == QMetaType::LongLong || type == QMetaType::Bool || type == QMetaType::Double
           || type == QMetaType::QString;
}

// Whether a getter of the target type accepts the stored value, as QVariant
// converts it; the record's own list kinds convert to nothing.
bool convertible(const QVariant &value, int target)
{
    const int type = value.userType();
    // Acceptance depends on the kind, not on the content: the text "abc" is accepted for a number,
    // and QVariant then yields 0.
    if (type == target || isScalarKind(type))
        return true;
    // A string list reads as one text only when it has exactly one item: ["a"] gives "a", while []
    // and ["a","b"] are refused.
    if (type == QMetaType::QStringList)
        return target == QMetaType::QString && value.toStringList().size() == 1;
    if (isRegisteredKind(type))
        return false;
    return value.canConvert(target);
}

// Takes the wide index so that the check comes before callers narrow it to int. An index of
// 4294967296 is refused here instead of wrapping to 0.
template <typename L> bool inRange(const L &list, qlonglong index)
{
    return index >= 0 && index < list.size();
}

// Drops the fraction toward zero; values no integer holds are clamped, NaN gives 0.
qlonglong truncatedToLongLong(double value)
{
    if (std::isnan(value))
        return 0;
    // This literal rounds to 2^63 as a double, one above the largest qlonglong. Casting a double
    // outside the integer's range is undefined, so both ends are clamped first.
    if (value >= 9223372036854775807.0)
        return std::numeric_limits<qlonglong>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<qlonglong>::min();
    return static_cast<qlonglong>(value);
}

} // namespace

// ---- Construction and identity ----

CHIntent::CHIntent() : m_className(QStringLiteral("CHIntent")) {}

CHIntent::CHIntent(const QString &className) : m_className(className) {}

// The copy has the same parent link as its source but clones of the nested records, whose parent
// is the copy.
CHIntent::CHIntent(const CHIntent &other) { copyFrom(other); }

CHIntent::~CHIntent() = default;

CHIntent &CHIntent::operator=(const CHIntent &other)
{
    if (&other == this)
        return *this;
    // other may be a record of this tree that clear() would release, so the
    // copy is made before anything of this record goes.
    CHIntent copy;
    copy.copyFrom(other);
    clear();
    // The nested clones still name the local copy as their parent, and that link dies with it.
    // adoptChildren below must therefore run before the function returns.
    m_members.swap(copy.m_members);
    m_parent = copy.m_parent;
    m_className = copy.m_className;
    m_activeRecord = copy.m_activeRecord;
    m_keyMembers = copy.m_keyMembers;
    adoptChildren();
    return *this;
}

// The caller owns the returned record; storedClone wraps it in a shared pointer at once.
CHIntent *CHIntent::clone() const { return new CHIntent(*this); }

CHIntent *CHIntent::newInstance() const { return new CHIntent(); }

void CHIntent::noOpHook1() {}
void CHIntent::noOpHook2() {}
void CHIntent::noOpHook3() {}
bool CHIntent::acceptHook1() { return true; }
bool CHIntent::acceptHook2() { return true; }

// The child keeps a weak reference to a small shared cell that holds the parent's address. The
// cell is owned by the parent and dies with it, so getParent then returns null instead of a stale
// pointer.
void CHIntent::setParent(CHIntent *parent)
{
    if (!parent) {
        m_parent.reset();
        return;
    }
    // The cell is made when the first child needs it. It holds this record's own address, which is
    // why copying and assignment leave m_selfLink alone.
    if (!parent->m_selfLink)
        parent->m_selfLink = std::make_shared<CHIntent *>(parent);
    m_parent = parent->m_selfLink;
}

CHIntent *CHIntent::getParent() const
{
    const std::shared_ptr<CHIntent *> link = m_parent.lock();
    return link ? *link : nullptr;
}

// ---- Member table ----

QVariant *CHIntent::findMember(const QString &name)
{
    // The pointer returned leads into the table, so it must not be used after an insert or a
    // remove. This overload may also detach a table shared with a copy; the const one does not.
    if (name.isEmpty() || m_members.isEmpty())
        return nullptr;
    auto it = m_members.find(name);
    return it == m_members.end() ? nullptr : &it.value();
}

const QVariant *CHIntent::findMember(const QString &name) const
{
    if (name.isEmpty() || m_members.isEmpty())
        return nullptr;
    auto it = m_members.constFind(name);
    return it == m_members.constEnd() ? nullptr : &it.value();
}

// Callers read 0 as "no such member" and therefore free to create.
int CHIntent::getMemberType(const QString &name) const
{
    const QVariant *value = findMember(name);
    return value ? value->userType() : 0;
}

bool CHIntent::removeMember(const QString &name)
{
    return !name.isEmpty() && m_members.remove(name) > 0;
}

// The active-record flag and the key names stay; operator= overwrites them afterwards.
void CHIntent::clear()
{
    m_className.clear();
    m_parent.reset();
    m_members.clear();
}

// Only an existing scalar member can become a key, and a name is listed once. Removing the member
// later does not take it off the list.
bool CHIntent::addKeyMember(const QString &name)
{
    const QVariant *value = findMember(name);
    if (!value || !isScalarKind(value->userType()) || m_keyMembers.contains(name))
        return false;
    m_keyMembers.append(name);
    return true;
}

// ---- Scalar getters ----

qlonglong CHIntent::getLongLong(const QString &name, bool *ok) const
{
    // The scalar getters share this pattern: look up, ask convertible, report through ok if one
    // was passed, then convert or return the fail value.
    const QVariant *value = findMember(name);
    const bool accepted = value && convertible(*value, QMetaType::LongLong);
    if (ok)
        *ok = accepted;
    return accepted ? value->toLongLong() : kFailLongLong;
}

int CHIntent::getInt(const QString &name, bool *ok) const
{
    bool accepted = false;
    const qlonglong value = getLongLong(name, &accepted);
    if (ok)
        *ok = accepted;
    if (!accepted)
        return kFailInt;
    // Keeps the low 32 bits without an error: 4294967297 becomes 1 and 4294967295 becomes -1. Use
    // getLongLong where the full range counts.
    return static_cast<int>(static_cast<quint32>(static_cast<quint64>(value)));
}

bool CHIntent::getBool(const QString &name, bool *ok) const
{
    const QVariant *value = findMember(name);
    const bool accepted = value && convertible(*value, QMetaType::Bool);
    if (ok)
        *ok = accepted;
    return accepted && value->toBool();
}

double CHIntent::getDouble(const QString &name, bool *ok) const
{
    const QVariant *value = findMember(name);
    const bool accepted = value && convertible(*value, QMetaType::Double);
    if (ok)
        *ok = accepted;
    return accepted ? value->toDouble() : kFailDouble;
}

QString CHIntent::getString(const QString &name, bool *ok) const
{
    const QVariant *value = findMember(name);
    const bool accepted = value && convertible(*value, QMetaType::QString);
    if (ok)
        *ok = accepted;
    return accepted ? value->toString() : QString();
}

// Unlike the scalar getters this does not convert: a single text member is not returned as a list
// of one.
QStringList CHIntent::getStringList(const QString &name, bool *ok) const
{
    return getListOf<QStringList>(QMetaType::QStringList, name, ok);
}

QString CHIntent::getStringListItem(const QString &name, qlonglong index, bool *ok) const
{
    bool isList = false;
    const QStringList list = getStringList(name, &isList);
    const bool found = isList && inRange(list, index);
    if (ok)
        *ok = found;
    // The failure value is empty but not null, whereas getString returns a null text.
    return found ? list.at(static_cast<int>(index)) : QString("");
}

// The list must exist already; an absent member is not created.
bool CHIntent::addStringListItem(const QString &name, const QString &value)
{
    return addListItemOf<QString>(QMetaType::QStringList, name, value);
}

// ---- Scalar setters ----

template <typename T> bool CHIntent::setScalar(const QString &name, const T &value)
{
    // Creates the member on first use; afterwards only a value of exactly the same type replaces
    // it. A refused call changes nothing.
    if (name.isEmpty())
        return false;
    auto it = m_members.find(name);
    if (it == m_members.end()) {
        m_members.insert(name, QVariant::fromValue(value));
        return true;
    }
    if (it->userType() != qMetaTypeId<T>())
        return false;
    *it = QVariant::fromValue(value);
    return true;
}

// A member stored as Double stays one: setting 3 stores 3.0. The hand-over to setDouble cannot
// come back, since that function returns here only for a LongLong member.
bool CHIntent::setLongLong(const QString &name, qlonglong value)
{
    if (getMemberType(name) == QMetaType::Double)
        return setDouble(name, static_cast<double>(value));
    return setScalar<qlonglong>(name, value);
}

bool CHIntent::setInt(const QString &name, int value)
{
    return setLongLong(name, static_cast<qlonglong>(value));
}

bool CHIntent::setBool(const QString &name, bool value) { return setScalar<bool>(name, value); }

// A member stored as LongLong stays one and loses the fraction: 2.9 stores 2 and -2.9 stores -2.
bool CHIntent::setDouble(const QString &name, double value)
{
    if (getMemberType(name) == QMetaType::LongLong)
        return setLongLong(name, truncatedToLongLong(value));
    return setScalar<double>(name, value);
}

bool CHIntent::setString(const QString &name, const QString &value)
{
    return setScalar<QString>(name, value);
}

// A null pointer stores a null text rather than failing.
bool CHIntent::setString(const QString &name, const char *value)
{
    return setScalar<QString>(name, value ? QString::fromUtf8(value) : QString());
}

bool CHIntent::setString(const QString &name, const std::string &value)
{
    return setScalar<QString>(name, QString::fromStdString(value));
}

bool CHIntent::setStringList(const QString &name, const QStringList &value)
{
    return setScalar<QStringList>(name, value);
}

// Works between the four scalar kinds only; lists and nested records are refused. Content that
// does not convert still succeeds with QVariant's default, so the text "abc" becomes 0 as
// LongLong.
bool CHIntent::convertMemberType(const QString &name, int typeId)
{
    QVariant *value = findMember(name);
    if (!value)
        return false;
    const int from = value->userType();
    if (from == typeId)
        return true;
    if (!isScalarKind(from) || !isScalarKind(typeId)
        || (from == QMetaType::QString && typeId == QMetaType::QString))
        return false;
    // The new value is built completely before the remove below, because value points into the
    // table and is invalid after it.
    QVariant converted;
    switch (typeId) {
    case QMetaType::LongLong: converted = QVariant(value->toLongLong()); break;
    case QMetaType::Bool: converted = QVariant(value->toBool()); break;
    case QMetaType::Double: converted = QVariant(value->toDouble()); break;
    default: converted = QVariant(value->toString()); break;
    }
    m_members.remove(name);
    m_members.insert(name, converted);
    return true;
}

// ---- System members ----

bool CHIntent::isSystemMember(const QString &name)
{
    // Asked for every member a document writes: most names have none of the
    // five lengths, which settles it without comparing a character.
    const int size = name.size();
    if (size != 4 && size != 9 && size != 10 && size != 13 && size != 15)
        return false;
    for (const char *system : kSystemMembers) {
        if (name == QLatin1String(system))
            return true;
    }
    return false;
}

// Members that already hold their reset value are left as they are: a copy
// of a record that is reset keeps sharing its member table with the original
// instead of copying it only to write the same values again.
void CHIntent::resetSystemMembers()
{
    static const QString id = QStringLiteral("h_id");
    static const QString attachableId = QStringLiteral("attachable_id");
    static const QString attachableType = QStringLiteral("attachable_type");
    static const QString createdAt = QStringLiteral("created_at");
    static const QString updateAt = QStringLiteral("update_at");
    // Looks up with constFind, since a plain find would detach the shared table that this check is
    // meant to keep shared.
    const auto holdsNoId = [this](const QString &name) {
        const auto it = m_members.constFind(name);
        return it != m_members.cend() && it->userType() == QMetaType::LongLong && it->toLongLong() == -1;
    };
    // An empty text that is not null, built once rather than from "" at each reset.
    static const QString emptyText = QStringLiteral("");
    // A null text does not count as reset and is rewritten as an empty one.
    const auto holdsEmptyText = [this](const QString &name) {
        const auto it = m_members.constFind(name);
        if (it == m_members.cend() || it->userType() != QMetaType::QString)
            return false;
        const QString text = it->toString();
        return text.isEmpty() && !text.isNull();
    };
    if (!holdsNoId(id))
        setInt(id, -1);
    if (!holdsNoId(attachableId))
        setInt(attachableId, -1);
    for (const QString *name : {&attachableType, &createdAt, &updateAt}) {
        if (!holdsEmptyText(*name))
            setString(*name, emptyText);
    }
}

// Creates the missing system members and marks the record, so that later clones made with
// resetIdentity lose their ids.
void CHIntent::enableActiveRecord()
{
    resetSystemMembers();
    m_activeRecord = true;
}

// The active-record mark stays, so a later recursive reset creates these members again.
void CHIntent::removeSystemMembers()
{
    for (const char *system : kSystemMembers)
        m_members.remove(QLatin1String(system));
}

// Changes the nested records in place, through the stored pointers. It descends through records
// that are not active themselves, as an active one may lie below them.
void CHIntent::resetSystemMembersRecursive()
{
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
        const int type = it->userType();
        if (type == g_hsharedPtrTypeId) {
            const HSharedPtr child = it->value<HSharedPtr>();
            if (child)
                child->resetSystemMembersRecursive();
        } else if (type == g_hintentListTypeId) {
            const HIntentList list = it->value<HIntentList>();
            for (const HSharedPtr &child : list) {
                if (child)
                    child->resetSystemMembersRecursive();
            }
        }
    }
    // Comes after the loop because resetting may insert members, which must not happen while the
    // table is being iterated.
    if (m_activeRecord)
        resetSystemMembers();
}

// ---- Lists ----

template <typename L> L CHIntent::getListOf(int typeId, const QString &name, bool *ok) const
{
    // Demands the exact stored type and returns an empty value otherwise. ok is what separates an
    // empty list from a missing one.
    const QVariant *value = findMember(name);
    const bool found = value && value->userType() == typeId;
    if (ok)
        *ok = found;
    return found ? value->value<L>() : L();
}

template <typename L> bool CHIntent::setListOf(int typeId, const QString &name, const L &value)
{
    // Same rules as setScalar, but with the type id given by the caller, which must be the id
    // registered for L.
    if (name.isEmpty())
        return false;
    auto it = m_members.find(name);
    if (it == m_members.end()) {
        m_members.insert(name, QVariant::fromValue(value));
        return true;
    }
    if (it->userType() != typeId)
        return false;
    *it = QVariant::fromValue(value);
    return true;
}

template <typename T> bool CHIntent::addListItemOf(int typeId, const QString &name, const T &value)
{
    // Appends to an existing list of the right type and never creates one.
    QVariant *stored = findMember(name);
    if (!stored || stored->userType() != typeId)
        return false;
    // Maps the item type to its container: a text goes to QStringList, a record pointer to
    // HIntentList, anything else to QList. The caller's typeId has to name that same container.
    typedef typename std::conditional<std::is_same<T, QString>::value, QStringList,
                                      typename std::conditional<std::is_same<T, HSharedPtr>::value, HIntentList,
                                                                QList<T>>::type>::type L;
    L list = stored->value<L>();
    *stored = QVariant(); // drop the member's reference so the append does not copy the list
    list.append(value);
    *stored = QVariant::fromValue(list);
    return true;
}

IntList CHIntent::getIntList(const QString &name, bool *ok) const
{
    return getListOf<IntList>(g_intListTypeId, name, ok);
}

DoubleList CHIntent::getDoubleList(const QString &name, bool *ok) const
{
    return getListOf<DoubleList>(g_doubleListTypeId, name, ok);
}

BoolList CHIntent::getBoolList(const QString &name, bool *ok) const
{
    return getListOf<BoolList>(g_boolListTypeId, name, ok);
}

// The list is a copy, but its pointers lead to the stored records themselves: changing one of them
// changes this tree.
HIntentList CHIntent::getHIntentList(const QString &name, bool *ok) const
{
    return getListOf<HIntentList>(g_hintentListTypeId, name, ok);
}

qlonglong CHIntent::getIntListItem(const QString &name, qlonglong index, bool *ok) const
{
    bool isList = false;
    const IntList list = getIntList(name, &isList);
    const bool found = isList && inRange(list, index);
    if (ok)
        *ok = found;
    return found ? list.at(static_cast<int>(index)) : kFailIntListItem;
}

double CHIntent::getDoubleListItem(const QString &name, qlonglong index, bool *ok) const
{
    bool isList = false;
    const DoubleList list = getDoubleList(name, &isList);
    const bool found = isList && inRange(list, index);
    if (ok)
        *ok = found;
    return found ? list.at(static_cast<int>(index)) : kFailDouble;
}

bool CHIntent::getBoolListItem(const QString &name, qlonglong index, bool *ok) const
{
    bool isList = false;
    const BoolList list = getBoolList(name, &isList);
    const bool found = isList && inRange(list, index);
    if (ok)
        *ok = found;
    return found && list.at(static_cast<int>(index));
}

HSharedPtr CHIntent::getHIntentListItem(const QString &name, qlonglong index, bool *ok) const
{
    bool isList = false;
    const HIntentList list = getHIntentList(name, &isList);
    const bool found = isList && inRange(list, index);
    if (ok)
        *ok = found;
    return found ? list.at(static_cast<int>(index)) : HSharedPtr();
}

bool CHIntent::setIntList(const QString &name, const IntList &value)
{
    return setListOf<IntList>(g_intListTypeId, name, value);
}

bool CHIntent::setDoubleList(const QString &name, const DoubleList &value)
{
    return setListOf<DoubleList>(g_doubleListTypeId, name, value);
}

bool CHIntent::setBoolList(const QString &name, const BoolList &value)
{
    return setListOf<BoolList>(g_boolListTypeId, name, value);
}

// Makes the private copy that the set and add calls store: a clone whose parent is this record.
HSharedPtr CHIntent::storedClone(const CHIntent &source, bool resetIdentity)
{
    CHIntent *copy = source.clone();
    copy->setParent(this);
    // Only the top record of the clone is reset. Records nested inside it keep their ids, as
    // copyFrom clones them with resetIdentity false.
    if (resetIdentity && copy->m_activeRecord)
        copy->resetSystemMembers();
    return HSharedPtr(copy);
}

// Null items are dropped, so positions can shift: [a, null, b] becomes two clones, with that of b
// at index 1.
HIntentList CHIntent::storedClones(const HIntentList &list, bool resetIdentity)
{
    HIntentList clones;
    clones.reserve(list.size());
    for (const HSharedPtr &item : list) {
        if (item)
            clones.append(storedClone(*item, resetIdentity));
    }
    return clones;
}

bool CHIntent::setHIntentList(const QString &name, const HIntentList &list, bool resetIdentity)
{
    if (name.isEmpty())
        return false;
    // The type is checked before cloning, so a refused call does not copy whole record trees for
    // nothing.
    const int type = getMemberType(name);
    if (type != 0 && type != g_hintentListTypeId)
        return false;
    return setListOf<HIntentList>(g_hintentListTypeId, name, storedClones(list, resetIdentity));
}

// Stores the given records themselves, so the caller's pointers and this list share them. Null
// items are dropped.
bool CHIntent::adoptHIntentList(const QString &name, const HIntentList &list)
{
    if (name.isEmpty())
        return false;
    // The refusal has to come before the loop, which changes the parent of each record it keeps.
    const int type = getMemberType(name);
    if (type != 0 && type != g_hintentListTypeId)
        return false;
    HIntentList kept;
    kept.reserve(list.size());
    for (const HSharedPtr &item : list) {
        if (item) {
            item->setParent(this);
            kept.append(item);
        }
    }
    return setListOf<HIntentList>(g_hintentListTypeId, name, kept);
}

bool CHIntent::adoptHIntentListItem(const QString &name, const HSharedPtr &item)
{
    if (!item || getMemberType(name) != g_hintentListTypeId)
        return false;
    item->setParent(this);
    return addListItemOf<HSharedPtr>(g_hintentListTypeId, name, item);
}

// Replaces a nested record of the same name, but refuses a name that holds another kind. The child
// is shared, not cloned.
bool CHIntent::adoptHIntent(const QString &name, const HSharedPtr &child)
{
    if (name.isEmpty() || !child)
        return false;
    const int type = getMemberType(name);
    if (type != 0 && type != g_hsharedPtrTypeId)
        return false;
    child->setParent(this);
    m_members.insert(name, QVariant::fromValue(child));
    return true;
}

bool CHIntent::addIntListItem(const QString &name, qlonglong value)
{
    return addListItemOf<qlonglong>(g_intListTypeId, name, value);
}

bool CHIntent::addDoubleListItem(const QString &name, double value)
{
    return addListItemOf<double>(g_doubleListTypeId, name, value);
}

bool CHIntent::addBoolListItem(const QString &name, bool value)
{
    return addListItemOf<bool>(g_boolListTypeId, name, value);
}

bool CHIntent::addHIntentListItem(const QString &name, const HSharedPtr &item, bool resetIdentity)
{
    return addHIntentListItem(name, item.data(), resetIdentity);
}

// Checks the member before cloning; a null item or an absent list is refused.
bool CHIntent::addHIntentListItem(const QString &name, const CHIntent *item, bool resetIdentity)
{
    if (!item || getMemberType(name) != g_hintentListTypeId)
        return false;
    return addListItemOf<HSharedPtr>(g_hintentListTypeId, name, storedClone(*item, resetIdentity));
}

namespace {

// Works on a copy of the list and writes it back. With a bad index the stored value stays
// untouched.
template <typename L> bool removeItemOf(QVariant *stored, qlonglong index)
{
    L list = stored->value<L>();
    if (!inRange(list, index))
        return false;
    list.removeAt(static_cast<int>(index));
    *stored = QVariant::fromValue(list);
    return true;
}

template <typename L> int sizeOf(const QVariant &value) { return value.value<L>().size(); }

} // namespace

// 0 means an empty list; -1 means that the member is absent or is no list.
int CHIntent::getListSize(const QString &name) const
{
    const QVariant *value = findMember(name);
    if (!value)
        return -1;
    const int type = value->userType();
    if (type == QMetaType::QStringList)
        return sizeOf<QStringList>(*value);
    if (type == g_intListTypeId)
        return sizeOf<IntList>(*value);
    if (type == g_doubleListTypeId)
        return sizeOf<DoubleList>(*value);
    if (type == g_boolListTypeId)
        return sizeOf<BoolList>(*value);
    if (type == g_hintentListTypeId)
        return sizeOf<HIntentList>(*value);
    return -1;
}

bool CHIntent::removeListItem(const QString &name, qlonglong index)
{
    QVariant *value = findMember(name);
    if (!value)
        return false;
    const int type = value->userType();
    if (type == QMetaType::QStringList)
        return removeItemOf<QStringList>(value, index);
    if (type == g_intListTypeId)
        return removeItemOf<IntList>(value, index);
    if (type == g_doubleListTypeId)
        return removeItemOf<DoubleList>(value, index);
    if (type == g_boolListTypeId)
        return removeItemOf<BoolList>(value, index);
    if (type == g_hintentListTypeId)
        return removeItemOf<HIntentList>(value, index);
    return false;
}

// Wraps one value in a list of the matching kind: the number 7 becomes the IntList [7]. A member
// that is already a list is refused and kept.
bool CHIntent::convertMemberToList(const QString &name)
{
    const QVariant *value = findMember(name);
    if (!value)
        return false;
    // This copy keeps the value, and a nested record with it, alive after the member is removed
    // below.
    const QVariant old = *value;
    const int type = old.userType();
    if (type == g_hsharedPtrTypeId) {
        const HSharedPtr child = old.value<HSharedPtr>();
        // The old member must go first, since setHIntentList refuses a name that holds another
        // kind. The list gets a clone of the child with its ids kept; a null child gives an empty
        // list.
        m_members.remove(name);
        return setHIntentList(name, HIntentList{child}, false);
    }
    QVariant list;
    switch (type) {
    case QMetaType::Double: list = QVariant::fromValue(DoubleList{old.toDouble()}); break;
    case QMetaType::QString: list = QVariant::fromValue(QStringList{old.toString()}); break;
    case QMetaType::LongLong: list = QVariant::fromValue(IntList{old.toLongLong()}); break;
    case QMetaType::Bool: list = QVariant::fromValue(BoolList{old.toBool()}); break;
    default: return false;
    }
    m_members.remove(name);
    m_members.insert(name, list);
    return true;
}

// ---- Nested objects ----

bool CHIntent::setHIntent(const QString &name, const CHIntent *value, bool resetIdentity)
{
    if (name.isEmpty() || !value)
        return false;
    const int type = getMemberType(name);
    if (type != 0 && type != g_hsharedPtrTypeId)
        return false;
    // The clone is finished before the insert drops the old member, so value may be the very
    // record being replaced.
    m_members.insert(name, QVariant::fromValue(storedClone(*value, resetIdentity)));
    return true;
}

bool CHIntent::setHIntent(const QString &name, const HSharedPtr &value, bool resetIdentity)
{
    return setHIntent(name, value.data(), resetIdentity);
}

// Despite the helper's name this reads a single pointer. It leads to the stored record, not to a
// copy.
HSharedPtr CHIntent::getHIntent(const QString &name, bool *ok) const
{
    return getListOf<HSharedPtr>(g_hsharedPtrTypeId, name, ok);
}

// Follows one nested record per name: ["a", "b"] returns member b of record a. An empty path or a
// step that is missing or not a record gives null.
HSharedPtr CHIntent::getHIntentByPath(const QStringList &path) const
{
    if (path.isEmpty())
        return HSharedPtr();
    HSharedPtr found = getHIntent(path.first());
    for (int i = 1; found && i < path.size(); ++i)
        found = found->getHIntent(path.at(i));
    return found;
}

// ---- Copying ----

void CHIntent::copyFrom(const CHIntent &other)
{
    m_parent = other.m_parent;
    m_className = other.m_className;
    m_activeRecord = other.m_activeRecord;
    m_keyMembers = other.m_keyMembers;
    // Plain values are implicitly shared, so an empty table takes the whole
    // source table at once; only nested records are then replaced by clones.
    if (m_members.isEmpty()) {
        m_members = other.m_members;
    } else {
        // A table that already has members is merged: names from other overwrite, the rest stay.
        for (auto it = other.m_members.cbegin(); it != other.m_members.cend(); ++it)
            m_members.insert(it.key(), it.value());
    }
    // The loop walks other's table while writing to this one. The first write detaches the shared
    // data, so other's iterators stay valid and its records untouched.
    for (auto it = other.m_members.cbegin(); it != other.m_members.cend(); ++it) {
        const int type = it->userType();
        if (type == g_hsharedPtrTypeId) {
            const HSharedPtr child = it->value<HSharedPtr>();
            // A null pointer is kept as a member here, whereas null items inside a list are
            // dropped by storedClones.
            m_members[it.key()] = QVariant::fromValue(child ? storedClone(*child, false) : child);
        } else if (type == g_hintentListTypeId) {
            m_members[it.key()] = QVariant::fromValue(storedClones(it->value<HIntentList>(), false));
        }
    }
}

// Points the parent link of every nested record at this record.
void CHIntent::adoptChildren()
{
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
        const int type = it->userType();
        if (type == g_hsharedPtrTypeId) {
            const HSharedPtr child = it->value<HSharedPtr>();
            if (child)
                child->setParent(this);
        } else if (type == g_hintentListTypeId) {
            const HIntentList list = it->value<HIntentList>();
            for (const HSharedPtr &child : list) {
                if (child)
                    child->setParent(this);
            }
        }
    }
}

// Writes through the target's setters, so an existing member there keeps its kind. The result is
// true once one member has passed the filter, and false for a null target.
bool CHIntent::copyMembersTo(const HSharedPtr &target, const QStringList &excluded) const
{
    if (!target)
        return false;
    bool copied = false;
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
        const QString &name = it.key();
        // System members are skipped so that the target keeps its own identity. The "__attr" mark
        // excludes a name wherever it stands in it.
        if (isSystemMember(name) || name.contains(QLatin1String("__attr")) || excluded.contains(name))
            continue;
        copied = true;
        const int type = it->userType();
        if (type == QMetaType::Bool)
            target->setBool(name, getBool(name));
        else if (type == QMetaType::LongLong)
            target->setInt(name, getInt(name));
        else if (type == QMetaType::Double)
            target->setDouble(name, getDouble(name));
        else if (type == QMetaType::QString)
            target->setString(name, getString(name));
        else if (type == QMetaType::QStringList)
            target->setStringList(name, getStringList(name));
        else if (type == g_intListTypeId)
            target->setIntList(name, getIntList(name));
        else if (type == g_doubleListTypeId)
            target->setDoubleList(name, getDoubleList(name));
        else if (type == g_boolListTypeId)
            target->setBoolList(name, getBoolList(name));
        else if (type == g_hintentListTypeId)
            target->setHIntentList(name, getHIntentList(name), true);
        else if (type == g_hsharedPtrTypeId)
            target->setHIntent(name, getHIntent(name), true);
    }
    return copied;
}

bool CHIntent::copyMembersTo(const HSharedPtr &source, const HSharedPtr &target,
                             const QStringList &excluded)
{
    // A null source gives false; a null target is caught by the member function.
    return source && source->copyMembersTo(target, excluded);
}
