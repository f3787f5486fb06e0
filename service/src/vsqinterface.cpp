/*
 * Reads and writes named pages held in a store behind m_adapter, and keeps one cached page for
 * each known name. Typed getters go through readNamespace, which calls readFromStore only when
 * forced or when the page does not yet count as read, and then take the field from the cache.
 * Typed setters meet in writeField, which loads the page, skips equal simple values, changes the
 * cache and sends the change through sendField. The read flags and pages are shared by these
 * paths, so changing one affects later reads of that name.
 */
#include "vsqinterface.h"

#include "constants.h"
#include "global.h"
#include "logger.h"
#include "vsqadapter.h"

#include <QDateTime>
#include <cmath>
#include <stdexcept>

namespace {

CVSQInterface::SleepFunction g_sleepFunction = nullptr;

[[noreturn]] void fail(const QString &text) { throw std::runtime_error(text.toStdString()); }

} // namespace

CVSQInterface::CVSQInterface(CVSQAdapter *adapter, bool veltraxFlag)
    : m_veltraxflag(veltraxFlag), m_appdir(adapter ? adapter->applicationDirectory() : QString()),
      m_settingsdefaultsfile(adapter ? adapter->settingsDefaultsFile() : QString()), m_adapter(adapter)
{
}

CVSQInterface::~CVSQInterface() = default;

void CVSQInterface::setSleepFunction(SleepFunction sleep) { g_sleepFunction = sleep; }

void CVSQInterface::sleepMilliseconds(int milliseconds)
{
    if (g_sleepFunction)
        g_sleepFunction(milliseconds);
    else
        CGlobal::sleepMilliseconds(milliseconds);
}

// ---- Page cache ----

CHIntent *CVSQInterface::cachedPage(const QString &ns)
{
    return const_cast<CHIntent *>(static_cast<const CVSQInterface *>(this)->cachedPage(ns));
}

const CHIntent *CVSQInterface::cachedPage(const QString &ns) const
{
    if (ns == NS_ZUV)
        return &m_rootpage;
    if (ns == NS_SETTINGS)
        return &m_settingspage;
    if (ns == NS_SYSTEM_INVENTORY)
        return &m_inventorypage;
    if (ns == NS_SERVER_SETTINGS)
        return &m_kelbpage;
    if (ns == NS_KELB_TASK_SETTINGS)
        return &m_kelbtasksettingspage;
    if (ns == NS_TASK_SETTINGS)
        return &m_tasksettingspage;
    if (ns == NS_UPDATE_TASK_QUEUE)
        return &m_qmxtaskqueuepage;
    return nullptr;
}

// Whether a non-forced read is answered from the cache; a name without a
// cache has nothing to read.
bool CVSQInterface::isReadOnce(const QString &ns) const
{
    if (ns == NS_ZUV)
        return m_rootread;
    if (ns == NS_SETTINGS)
        return m_settingsread;
    if (ns == NS_SYSTEM_INVENTORY)
        return m_inventoryread;
    // This page counts as read after one attempt, even a failed one, so an unreadable page is not
    // asked for again on each call.
    if (ns == NS_SERVER_SETTINGS)
        return m_kelbpagetried;
    if (ns == NS_KELB_TASK_SETTINGS)
        return m_kelbtasksettingsread;
    if (ns == NS_TASK_SETTINGS)
        return m_tasksettingsread;
    return ns != NS_UPDATE_TASK_QUEUE;
}

// An answer from the cache leaves etag untouched, so a caller that needs a fresh one must pass
// force.
int CVSQInterface::readNamespace(const QString &ns, QString *etag, bool force)
{
    if (!force && isReadOnce(ns)) {
        // A Tarvel page that could not be read stays unread, and says so.
        if (ns == NS_SERVER_SETTINGS && !m_kelbpagepresent)
            return m_kelbpageresult;
        return 0;
    }
    return readFromStore(ns, etag);
}

int CVSQInterface::readFromStore(const QString &ns, QString *etag)
{
    QString scratch;
    if (!etag)
        etag = &scratch;
    int result = 0;
    if (ns == NS_ZUV) {
        result = m_adapter->readRootPage(&m_rootpage, etag);
        // For the root, settings and inventory pages, 19 leads to creating the page, and the
        // create result replaces it. If that is 0, the page counts as read like one that was
        // fetched.
        if (result == 19)
            result = m_adapter->createRootPage(&m_rootpage, etag);
        // The flag only goes up here: when a forced read fails after an earlier good one, later
        // plain reads still use the cache.
        m_rootread = m_rootread || result == 0;
    } else if (ns == NS_SETTINGS) {
        result = m_adapter->readSettingsPage(&m_settingspage, etag);
        if (result == 19)
            result = m_adapter->createSettingsPage(m_settingspage, etag);
        m_settingsread = m_settingsread || result == 0;
    } else if (ns == NS_TASK_SETTINGS) {
        // The sync must come first, since it writes the task list to the store that the next line
        // reads back. Its result is dropped, so a failed sync does not stop the read.
        syncTaskSettingsFromKELB();
        result = m_adapter->readTaskSettingsPage(&m_tasksettingspage, etag);
        m_tasksettingsread = m_tasksettingsread || result == 0;
    } else if (ns == NS_SYSTEM_INVENTORY) {
        result = m_adapter->readSystemInventoryPage(&m_inventorypage, etag);
        if (result == 19)
            result = m_adapter->createSystemInventoryPage(m_inventorypage, etag);
        m_inventoryread = m_inventoryread || result == 0;
    } else if (ns == NS_SERVER_SETTINGS) {
        result = m_adapter->readBaselineSettingsPage(&m_kelbpage, etag);
        m_kelbpagetried = true;
        m_kelbpagepresent = result == 0;
        m_kelbpageresult = result;
        return result;
    } else if (ns == NS_KELB_TASK_SETTINGS) {
        result = m_adapter->readKelbTaskSettingsPage(&m_kelbtasksettingspage, etag);
        m_kelbtasksettingsread = m_kelbtasksettingsread || result == 0;
        return result;
    } else if (ns == NS_UPDATE_TASK_QUEUE) {
        // On other systems nothing is fetched, and 0 is returned with the queue page left as it
        // was. Like the two branches above, this one returns before the diagnostics.
        return m_adapter->isVyr10System() ? m_adapter->readQmxTaskQueue(&m_qmxtaskqueuepage, etag) : 0;
    } else {
        return 0;
    }
    // Judged after any page creation, so a 19 followed by a successful create shows no
    // diagnostics.
    if (result != 0 && result != 71)
        m_adapter->showQmxAccessDiagnostics();
    return result;
}

// Only the flags drop; the page's content stays until the next read refills it. The two task
// settings pages and the task queue have no branch, so calling this for them changes nothing.
void CVSQInterface::invalidateNamespaceCache(const QString &ns)
{
    if (ns == NS_ZUV) {
        m_rootread = false;
    } else if (ns == NS_SETTINGS) {
        m_settingsread = false;
    } else if (ns == NS_SYSTEM_INVENTORY) {
        m_inventoryread = false;
    } else if (ns == NS_SERVER_SETTINGS) {
        m_kelbpagetried = false;
        m_kelbpagepresent = false;
    }
}

CHIntent CVSQInterface::copyCachedNamespace(const QString &ns) const
{
    const CHIntent *page = cachedPage(ns);
    return page ? CHIntent(*page) : CHIntent();
}

int CVSQInterface::readDWOToolsNS(CHIntent *out, QString *etag, bool force)
{
    const int result = readNamespace(NS_ZUV, etag, force);
    // *out is filled even when the read failed, so the caller must check the result before using
    // the content. The settings, server settings and task settings readers below work the same
    // way.
    if (out)
        *out = m_rootpage;
    return result;
}

int CVSQInterface::readDWOToolsSettingsNS(CHIntent *out, QString *etag, bool force)
{
    const int result = readNamespace(NS_SETTINGS, etag, force);
    if (out)
        *out = m_settingspage;
    return result;
}

int CVSQInterface::readOperatingSystemSettingsNS(CHIntent *out, QString *etag, bool force)
{
    const int result = readNamespace(NS_SERVER_SETTINGS, etag, force);
    if (out)
        *out = m_kelbpage;
    return result;
}

int CVSQInterface::readKELBTaskSettingsNS(CHIntent *out, QString *etag)
{
    const int result = readNamespace(NS_KELB_TASK_SETTINGS, etag, false);
    if (out)
        *out = m_kelbtasksettingspage;
    return result;
}

int CVSQInterface::readTaskSettingsNS(CHIntent *out, QString *etag)
{
    const int result = readNamespace(NS_TASK_SETTINGS, etag, false);
    if (out)
        *out = m_tasksettingspage;
    return result;
}

int CVSQInterface::readDWOToolsSystemInventoryNS(CHIntent *out, QString *etag, bool force)
{
    // The read's own result is dropped and m_inventoryread decides. If a first read succeeded and
    // a later forced one fails, this still returns 0 with the cached page. While the flag is down
    // it returns 1 and leaves *out alone.
    readNamespace(NS_SYSTEM_INVENTORY, etag, force);
    if (!m_inventoryread)
        return 1;
    if (out)
        *out = m_inventorypage;
    ZUV_LOG_INFO(QStringLiteral("Reading from the System Inventory VSQ"));
    if (g_globalLogger)
        g_globalLogger->flushAuditLog();
    return 0;
}

int CVSQInterface::writeDWOToolsNS(const CDWOToolsNS &page, QString *etag)
{
    // The cache takes the new page before the store does and keeps it even if the put fails. The
    // read flag is not set, so the next plain read still goes to the store unless the page was
    // read before. The other page writers follow the same order.
    m_rootpage = page;
    return m_adapter->putRootPage(m_rootpage, etag);
}

int CVSQInterface::writeDWOToolsSettingsNS(const CDWOToolsSettingsNS &page, QString *etag)
{
    m_settingspage = page;
    return m_adapter->putSettingsPage(m_settingspage, etag);
}

int CVSQInterface::writeDWOToolsSystemInventoryNS(const CDWOToolsSystemInventoryNS &page, QString *etag)
{
    m_inventorypage = page;
    return m_adapter->putSystemInventoryPage(m_inventorypage, etag);
}

int CVSQInterface::writeTaskSettingsNS(const CTaskSettingsNS &page, QString *etag)
{
    m_tasksettingspage = page;
    return m_adapter->putTaskSettingsPage(m_tasksettingspage, etag);
}

int CVSQInterface::writeKELBTaskSettingsNS(const CKELBTaskSettingsNS &page, QString *etag)
{
    m_kelbtasksettingspage = page;
    return m_adapter->patchKelbTaskSettingsPage(m_kelbtasksettingspage, etag);
}

// Carries the TaskSettings list from the KELB page over to the task settings page. The two early
// exits return the read's result, so 0 can also mean that no list was written.
int CVSQInterface::syncTaskSettingsFromKELB()
{
    CKELBTaskSettingsNS kelb;
    QString etag;
    const int result = readKELBTaskSettingsNS(&kelb, &etag);
    if (!kelb.isValid()) {
        ZUV_LOG_WARN(QStringLiteral("Invalid data found in dwoserversetting/tasksettings"));
        return result;
    }
    bool isList = false;
    const HIntentList tasks = kelb.getHIntentList(QStringLiteral("TaskSettings"), &isList);
    if (!isList) {
        ZUV_LOG_WARN(QStringLiteral("Unable to read TaskSettings from dwoserversetting/tasksettings"));
        return result;
    }
    // A fresh page holds just this list, so writeTaskSettingsNS drops other members from the
    // cached task settings page until it is read again.
    CTaskSettingsNS page;
    page.setHIntentList(QStringLiteral("TaskSettings"), tasks, true);
    return writeTaskSettingsNS(page, &etag);
}

// ---- Typed field reads ----

void CVSQInterface::checkFieldType(const CHIntent &page, const QString &key, int expectedType)
{
    if (!page.hasMember(key))
        fail(QStringLiteral("Field %1 is missing while reading from Qmx").arg(key));
    if (page.getMemberType(key) != expectedType)
        fail(QStringLiteral("Type mismatch when reading field %1 from Qmx").arg(key));
}

namespace {

// The cached page of a readable namespace, or null when the read failed; an
// empty record for a name without a cache, so its fields are missing.
const CHIntent *readablePage(const CHIntent *page, int result)
{
    static const CHIntent empty;
    if (result != 0)
        return nullptr;
    return page ? page : &empty;
}

// Needs a non-null page, which the getters ensure by returning early. The type check runs before
// get, so a value of another type throws instead of being converted.
template <typename T, typename Get>
T strictRead(const CHIntent *page, const QString &ns, const QString &key, int type, Get get)
{
    CVSQInterface::checkFieldType(*page, key, type);
    bool ok = false;
    const T value = get(*page, &ok);
    if (!ok)
        fail(QStringLiteral("Unable to read %1 from %2 name space").arg(key, ns));
    return value;
}

} // namespace

// A failed read gives 0 without an exception, while a missing or mistyped field throws, so 0 alone
// does not prove that the field holds 0. getString, getNumber and getBool follow the same pattern
// with their own default.
int CVSQInterface::getInteger(const QString &ns, const QString &key, QString *etag)
{
    // C++ does not fix which argument is evaluated first. It makes no difference, as cachedPage
    // returns only an address and the page is looked into after the read.
    const CHIntent *page = readablePage(cachedPage(ns), readNamespace(ns, etag, false));
    if (!page)
        return 0;
    return static_cast<int>(strictRead<qlonglong>(page, ns, key, kTypeLongLong, [&key](const CHIntent &p, bool *ok) {
        return p.getLongLong(key, ok);
    }));
}

QString CVSQInterface::getString(const QString &ns, const QString &key, QString *etag)
{
    const CHIntent *page = readablePage(cachedPage(ns), readNamespace(ns, etag, false));
    if (!page)
        return QString();
    return strictRead<QString>(page, ns, key, kTypeString,
                               [&key](const CHIntent &p, bool *ok) { return p.getString(key, ok); });
}

double CVSQInterface::getNumber(const QString &ns, const QString &key, QString *etag)
{
    const CHIntent *page = readablePage(cachedPage(ns), readNamespace(ns, etag, false));
    if (!page)
        return 0.0;
    return strictRead<double>(page, ns, key, kTypeDouble,
                              [&key](const CHIntent &p, bool *ok) { return p.getDouble(key, ok); });
}

bool CVSQInterface::getBool(const QString &ns, const QString &key, QString *etag)
{
    const CHIntent *page = readablePage(cachedPage(ns), readNamespace(ns, etag, false));
    if (!page)
        return false;
    return strictRead<bool>(page, ns, key, kTypeBool,
                            [&key](const CHIntent &p, bool *ok) { return p.getBool(key, ok); });
}

// Unlike the scalar getters, this skips checkFieldType: a failed read or a refused lookup gives
// null. The clone lets the caller change the object without changing the cached page.
HSharedPtr CVSQInterface::getHIntent(const QString &ns, const QString &key, QString *etag)
{
    const CHIntent *page = readablePage(cachedPage(ns), readNamespace(ns, etag, false));
    bool ok = false;
    const HSharedPtr object = page ? page->getHIntent(key, &ok) : HSharedPtr();
    return ok && object ? HSharedPtr(object->clone()) : HSharedPtr();
}

HIntentList CVSQInterface::getHIntentList(const QString &ns, const QString &key, QString *etag)
{
    const CHIntent *page = readablePage(cachedPage(ns), readNamespace(ns, etag, false));
    HIntentList copies;
    if (!page)
        return copies;
    bool ok = false;
    const HIntentList list = page->getHIntentList(key, &ok);
    if (!ok)
        return copies;
    copies.reserve(list.size());
    // Null entries are kept so that positions and length match the cached list.
    for (const HSharedPtr &item : list)
        copies.append(item ? HSharedPtr(item->clone()) : item);
    return copies;
}

QStringList CVSQInterface::getStringList(const QString &ns, const QString &key, QString *etag)
{
    const CHIntent *page = readablePage(cachedPage(ns), readNamespace(ns, etag, false));
    bool ok = false;
    const QStringList list = page ? page->getStringList(key, &ok) : QStringList();
    return ok ? list : QStringList();
}

// False can mean a failed read as well as an absent key.
bool CVSQInterface::hasKey(const QString &ns, const QString &key)
{
    QString etag;
    const CHIntent *page = readablePage(cachedPage(ns), readNamespace(ns, &etag, false));
    return page && page->hasMember(key);
}

// ---- Typed field writes ----

namespace {

// The kind numbers are FieldKind values cast to int by writeField, and must stay in step with
// setMember and the enum.
bool unchanged(const CHIntent &page, const QString &key, int kind, const QVariant &value)
{
    switch (kind) {
    case 0: return page.getBool(key) == value.toBool();
    case 1: return page.getInt(key) == value.toInt();
    case 2: {
        const double current = page.getDouble(key);
        const double wanted = value.toDouble();
        // NaN on either side counts as a change, so such a value is sent each time. Otherwise the
        // comparison is exact: 0.1 + 0.2 differs from a held 0.3 and is written.
        return !std::isnan(current) && !std::isnan(wanted) && current == wanted;
    }
    case 3: return page.getString(key) == value.toString();
    default: return false;
    }
}

// A member of another kind would refuse the setter, and the PATCH would then
// carry the old value; the new value replaces it.
bool setMember(CHIntent &page, const QString &key, int kind, const QVariant &value)
{
    page.removeMember(key);
    switch (kind) {
    case 0: return page.setBool(key, value.toBool());
    case 1: return page.setInt(key, value.toInt());
    case 2: return page.setDouble(key, value.toDouble());
    case 3: return page.setString(key, value.toString());
    case 5: {
        const HSharedPtr object = value.value<HSharedPtr>();
        return object && page.setHIntent(key, object, true);
    }
    case 6: return page.setHIntentList(key, value.value<HIntentList>(), true);
    default: return false;
    }
}

} // namespace

// The typed setters end here. Result 0 covers a sent change, an equal value and a name that takes
// no field writes; 1 marks a refused value, and otherwise the code is that of the read or the
// send.
int CVSQInterface::writeField(const QString &ns, const QString &key, FieldKind kind, const QVariant &value,
                              QString *etag)
{
    const int read = readNamespace(ns, etag, false);
    if (read != 0)
        return read;
    // The task queue has a cache but takes no writes through here, so it is treated like a name
    // without one.
    CHIntent *page = ns == NS_UPDATE_TASK_QUEUE ? nullptr : cachedPage(ns);
    if (!page)
        return 0;
    const int code = static_cast<int>(kind);
    // Objects and lists are not compared, so they are sent even when equal.
    if (kind != FieldKind::Object && kind != FieldKind::ObjectList && unchanged(*page, key, code, value))
        return 0;
    // Refused before the cache changes: a member without a name, or no object.
    if (key.isEmpty() || (kind == FieldKind::Object && !value.value<HSharedPtr>()))
        return 1;
    const QVariant *held = page->findMember(key);
    const bool had = held != nullptr;
    // The old value is copied now, because setMember removes the member and held must not be used
    // after that.
    const QVariant before = had ? *held : QVariant();
    const int result = setMember(*page, key, code, value) ? sendField(ns, key, kind, etag) : 1;
    if (result != 0) {
        // The cache keeps what the store holds, so the same write is tried again.
        QVariant *now = page->findMember(key);
        // now is a fresh lookup, since setMember replaced the member. A key that was absent before
        // is removed, so a failed first write of it leaves no trace in the cache.
        if (had && now)
            *now = before;
        else if (!had)
            page->removeMember(key);
    }
    return result;
}

// The page passed on is the cached one that writeField has just changed. Four names pass the key
// and kind along; the inventory and KELB task settings calls get the whole page without a key.
int CVSQInterface::sendField(const QString &ns, const QString &key, FieldKind kind, QString *etag)
{
    const int code = static_cast<int>(kind);
    if (ns == NS_ZUV)
        return m_adapter->patchRootField(m_rootpage, key, code, etag);
    if (ns == NS_SETTINGS)
        return m_adapter->patchSettingsField(m_settingspage, key, code, etag);
    if (ns == NS_SERVER_SETTINGS)
        return m_adapter->patchBaselineSettingsField(m_kelbpage, key, code, etag);
    if (ns == NS_TASK_SETTINGS)
        return m_adapter->patchTaskSettingsField(m_tasksettingspage, key, code, etag);
    if (ns == NS_SYSTEM_INVENTORY)
        return m_adapter->putSystemInventoryPage(m_inventorypage, etag);
    if (ns == NS_KELB_TASK_SETTINGS)
        return m_adapter->patchKelbTaskSettingsPage(m_kelbtasksettingspage, etag);
    return 0;
}

// The typed setters only choose the kind and wrap the value. The two must match, as setMember
// unwraps by kind.
int CVSQInterface::setString(const QString &ns, const QString &key, const QString &value, QString *etag)
{
    return writeField(ns, key, FieldKind::Text, QVariant(value), etag);
}

int CVSQInterface::setInteger(const QString &ns, const QString &key, int value, QString *etag)
{
    return writeField(ns, key, FieldKind::Integer, QVariant(value), etag);
}

int CVSQInterface::setNumber(const QString &ns, const QString &key, double value, QString *etag)
{
    return writeField(ns, key, FieldKind::Number, QVariant(value), etag);
}

int CVSQInterface::setBool(const QString &ns, const QString &key, bool value, QString *etag)
{
    return writeField(ns, key, FieldKind::Bool, QVariant(value), etag);
}

int CVSQInterface::setHIntent(const QString &ns, const QString &key, const HSharedPtr &value, QString *etag)
{
    return writeField(ns, key, FieldKind::Object, QVariant::fromValue(value), etag);
}

// ---- Root and Settings facts, the processor's clock ----

int CVSQInterface::setLastOperationTime(QString *etag)
{
    // The text has whole seconds in UTC, so a second call within the same second finds an equal
    // value in writeField and returns 0 without sending.
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const int result = setString(NS_ZUV, QStringLiteral("LastOperationTime"), now, etag);
    if (result == 0)
        ZUV_LOG_INFO(QStringLiteral("Last Operation Time is set to %1").arg(now));
    else
        ZUV_LOG_WARN(QStringLiteral("Setting Last Operation Time is failed"));
    return result;
}

int CVSQInterface::getOperationMode(QString *out)
{
    QString etag;
    const int result = readNamespace(NS_SETTINGS, &etag, false);
    QString mode;
    // Looks at the cache whatever the read gave, so a failed read can still yield an earlier mode.
    // Without the member, *out gets an empty string and the result stays that of the read.
    if (m_settingspage.hasMember(QStringLiteral("OperationMode")))
        mode = m_settingspage.getString(QStringLiteral("OperationMode"));
    else
        ZUV_LOG_INFO(QStringLiteral("operationMode is empty"));
    if (out)
        *out = mode;
    return result;
}

int CVSQInterface::getProviderType(QString *out, QString *etag)
{
    const int result = readNamespace(NS_ZUV, etag, false);
    if (out)
        *out = m_rootpage.getString(m_adapter->isVyr10System() ? PROP_ODATA_TYPE : PROP_TYPE);
    return result;
}

QString CVSQInterface::getQmxDateTime(QString *etag)
{
    // With kQmxDateTimeTries at 3, the waits come after tries 1 and 2, and the third failure
    // returns an empty string at once.
    for (int attempt = 1;; ++attempt) {
        const QString now = m_adapter->getQmxDateTime(etag);
        if (!now.isEmpty()) {
            ZUV_LOG_INFO(QStringLiteral("Successfully retrieved the Qmx DateTime, Current Qmx DateTime = %1.").arg(now));
            return now;
        }
        if (attempt >= kQmxDateTimeTries) {
            ZUV_LOG_ERROR(QStringLiteral("Try # %1 was unsuccessful to get the current Qmx DateTime, unable get the "
                                         "current Qmx DateTime after 3 attempts.")
                              .arg(attempt));
            return QString();
        }
        ZUV_LOG_INFO(QStringLiteral("Try # %1 was unsuccessful to get the current Qmx DateTime, will retry after %2 "
                                    "seconds again.")
                         .arg(attempt)
                         .arg(kQmxDateTimeWaitMs / 1000));
        // Goes through the replaceable sleep, so a function given to setSleepFunction decides how
        // long the wait really takes.
        sleepMilliseconds(kQmxDateTimeWaitMs);
    }
}

int CVSQInterface::getQmxFirmwareVersion(int *generation, float *version, QString *text, bool withoutSession)
{
    // No cached page or read flag is involved, so each call reaches the adapter.
    return m_adapter->getQmxFirmwareVersion(generation, version, text, withoutSession);
}
