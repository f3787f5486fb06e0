/*
 * Turns item and component pages of the update service into records with the agent's member names
 * and codes. getUpdateTask() fetches an item page and has fillItem() copy it, then readComponent()
 * fetches the page named by its "Component" property, waiting between attempts, and nests the
 * filled record in the item. The small readers at the top check a property's stored type before
 * taking its value, so the fill methods mostly just pair page names with record names. The
 * object's only state is the adapter pointer, which has to outlive it.
 */
#include "qmxupdatetask.h"

#include "dwotoolsapplication.h"
#include "logger.h"
#include "qmxinstallsetcomponent.h"
#include "vsqadapter.h"

#include <QStringList>

#include <limits>

namespace {

// The position is the State code minus one, so the order must match the enum: "Complete" at index
// 2 is code 3.
const char *const kStates[] = {"Pending", "InProgress", "Complete", "Expired", "Exception"};
const char *const kSuccessWords[] = {"Success",       "SuccessFeedback", "SystemResetRequired",
                                     "DeviceResetRequired", "AlreadyUpToDate", "ResetRequired",
                                     "FWFlashTPMOverrideEnabled"};

QString name(const char *text) { return QString::fromLatin1(text); }

// The record reader keeps a JSON null as the text "null": that is no text.
bool isText(const CHIntent &page, const char *property)
{
    // The comparison ignores case, so "NULL" counts as no text too.
    return page.getMemberType(name(property)) == QMetaType::QString &&
           page.getString(name(property)).compare(QLatin1String("null"), Qt::CaseInsensitive) != 0;
}

// A text property that is text and not empty.
bool readText(const CHIntent &page, const char *property, QString *value)
{
    if (!isText(page, property))
        return false;
    *value = page.getString(name(property));
    // An empty text is still written to *value, but the false result tells the caller to leave the
    // member out.
    return !value->isEmpty();
}

// An integer, or decimal text spelling one; never a boolean, a fraction or other text.
bool readInteger(const CHIntent &page, const char *property, qlonglong *value)
{
    const int type = page.getMemberType(name(property));
    if (type == QMetaType::LongLong) {
        *value = page.getLongLong(name(property));
        return true;
    }
    if (type != QMetaType::QString)
        return false;
    // Base 10 and the ok flag refuse anything but a whole decimal number: "15" gives 15, while
    // "0x10" and "1.5" return false.
    bool ok = false;
    *value = page.getString(name(property)).toLongLong(&ok, 10);
    return ok;
}

bool readInteger32(const CHIntent &page, const char *property, int *value)
{
    // Read in 64 bits first, so a value out of range is refused instead of wrapped: 4294967296
    // cast straight to int would become 0. On false *value is left alone, and callers can rely on
    // their own default.
    qlonglong wide = 0;
    if (!readInteger(page, property, &wide) || wide < std::numeric_limits<int>::min() ||
        wide > std::numeric_limits<int>::max())
        return false;
    *value = static_cast<int>(wide);
    return true;
}

// A list of texts, or a single text as a list of one; not empty.
bool readList(const CHIntent &page, const char *property, QStringList *value)
{
    if (page.getMemberType(name(property)) == QMetaType::QStringList)
        *value = page.getStringList(name(property));
    else if (isText(page, property))
        *value = QStringList{page.getString(name(property))};
    else
        return false;
    // An empty list returns false, so callers leave the member out instead of storing a list with
    // nothing in it.
    return !value->isEmpty();
}

// A missing, null or empty text leaves the record's member as it was.
void copyText(const CHIntent &page, const char *property, CHIntent &record, const char *member)
{
    QString text;
    if (readText(page, property, &text))
        record.setString(name(member), text);
}

template <typename Code> void copyCode(const CHIntent &page, const char *property, CHIntent &record,
                                       const char *member, Code code)
{
    // A text the mapping does not know is still stored, under whatever code it returns: the state
    // "Paused" is written as 0, while a page without "State" gets no state member.
    QString text;
    if (readText(page, property, &text))
        record.setInt(name(member), code(text));
}

// Who may carry a component out, in the agent's names for the processor and itself.
QStringList agentUpdaters(QStringList updaters)
{
    // The list came by value, so the caller's copy keeps its words. Names other than these two
    // pass unchanged: {"Bmc", "Other"} becomes {"QMX", "Other"}.
    for (QString &updater : updaters) {
        if (updater.compare(QLatin1String("Bmc"), Qt::CaseInsensitive) == 0)
            updater = QStringLiteral("QMX");
        else if (updater.compare(QLatin1String("RuntimeAgent"), Qt::CaseInsensitive) == 0)
            updater = QStringLiteral("DRAV/ZUV");
    }
    return updaters;
}

} // namespace

CQMXUpdateTask::CQMXUpdateTask(CVSQAdapter *adapter) : m_adapter(adapter) {}

CQMXUpdateTask::~CQMXUpdateTask() = default;

int CQMXUpdateTask::stateFromText(const QString &text)
{
    // Codes start at 1 and the table at 0, hence the minus one. Falling out of the loop gives 0,
    // which is no State value.
    for (int code = Pending; code <= Exception; ++code) {
        if (text.compare(QLatin1String(kStates[code - 1]), Qt::CaseInsensitive) == 0)
            return code;
    }
    return 0;
}

bool CQMXUpdateTask::isSuccessResult(const QString &messageId)
{
    // A word may stand anywhere in the MessageId, because a registry prefix and version usually
    // come before it. An id ending in ".SystemResetRequired" therefore counts as success.
    for (const char *word : kSuccessWords)
        if (messageId.contains(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    return false;
}

QString CQMXUpdateTask::displayName(const CHIntent &item)
{
    for (const char *member : {"Filename", "name", "uri"}) {
        const QString text = item.getString(name(member));
        if (!text.isEmpty())
            return text;
    }
    return QString();
}

QString CQMXUpdateTask::stateToText(int state)
{
    // The range check guards the table index; the 0 that stateFromText() gives for an unknown text
    // comes back as "Unknown".
    return state >= Pending && state <= Exception ? name(kStates[state - 1]) : QStringLiteral("Unknown");
}

int CQMXUpdateTask::activatesFromText(const QString &text)
{
    // Shares the install set's mapping, so the same word gets the same code in a queue item and in
    // an install set.
    return CQMXInstallSetComponent::activatesFromString(text);
}

int CQMXUpdateTask::criticalityFromText(const QString &text)
{
    return CQMXInstallSetComponent::criticalityFromString(text);
}

int CQMXUpdateTask::getUpdateTask(const QString &path, HSharedPtr &task)
{
    // Assigned before the read, so a caller that gets an error still holds a record it can
    // dereference.
    task = HSharedPtr(new CHIntent());
    HSharedPtr page;
    QString etag;
    const int result = m_adapter->getResource(path, &page, &etag);
    // A call that reports success without a page is turned into 1, so the code below can rely on
    // having a page.
    if (result != 0 || !page)
        return result != 0 ? result : 1;
    ZUV_LOG_DEBUG(QStringLiteral("Content of : %1").arg(path));
    ZUV_LOG_DEBUG(page->toJSONString());
    // Filled before the component is read, so an unavailable component costs the caller only that
    // member.
    fillItem(*page, *task);
    QString component;
    // An item that names no component is complete as it stands and returns 0.
    if (!readText(*page, "Component", &component))
        return 0;
    return readComponent(component, *task);
}

void CQMXUpdateTask::fillItem(const CHIntent &page, CHIntent &item)
{
    QString text;
    // The prefix goes on "id" alone: a path "/a/1" gives the id "T/a/1", while "uri" below keeps
    // "/a/1" for later store calls.
    if (readText(page, "@odata.id", &text))
        item.setString(QStringLiteral("id"), QLatin1Char('T') + text);
    copyText(page, "Name", item, "name");
    copyText(page, "Filename", item, "Filename");
    int minutes = 0;
    // Missing, malformed, out of range and negative values all end as 0, and the member is set
    // regardless, so readers need no test for its presence.
    if (!readInteger32(page, "ExecutionTimeoutMinutes", &minutes) || minutes < 0)
        minutes = 0;
    item.setInt(QStringLiteral("executiontimeoutminutes"), minutes);
    copyCode(page, "State", item, "state", stateFromText);
    QStringList list;
    // Stored in the page's own words; only fillComponent() translates the names of the updaters.
    if (readList(page, "UpdatableBy", &list))
        item.setStringList(QStringLiteral("updatableby"), list);
    copyText(page, "Command", item, "command");
    copyText(page, "@odata.id", item, "uri");
    copyText(page, "Created", item, "date");
    copyText(page, "Modified", item, "modified");
    // StartAfter is stored twice, here and again below under its own name, so a change to one
    // member has to consider the other.
    copyText(page, "StartAfter", item, "scheduledatetime");
    copyText(page, "ResultLog", item, "resultlog");
    bool isRecord = false;
    const HSharedPtr result = page.getHIntent(QStringLiteral("Result"), &isRecord);
    // Attached only when the page holds a nested record; a Result of another kind leaves the
    // member out.
    if (isRecord && result)
        item.setHIntent(QStringLiteral("result"), result, true);
    copyText(page, "CurrentTime", item, "CurrentTime");
    copyText(page, "StartAfter", item, "StartAfter");
    copyText(page, "Expire", item, "Expire");
    int seconds = 0;
    // Kept as text, so 90 is stored as "90". Unlike the timeout above, a missing or negative value
    // adds no member, which keeps "not given" apart from 0.
    if (readInteger32(page, "WaitTimeSeconds", &seconds) && seconds >= 0)
        item.setString(QStringLiteral("waittimeseconds"), QString::number(seconds));
}

int CQMXUpdateTask::readComponent(const QString &path, CHIntent &item)
{
    // One record serves all the attempts. getComponentInfo() writes to it only after a good read,
    // so a failed attempt leaves nothing behind.
    const HSharedPtr component(new CHIntent());
    int result = 1;
    for (int attempt = 1; attempt <= kComponentAttempts; ++attempt) {
        result = getComponentInfo(path, component);
        if (result == 0) {
            item.setHIntent(QStringLiteral("component"), component, true);
            return 0;
        }
        // No wait follows the last attempt: five attempts have four waits of 5000 ms between them,
        // so a component that stays unavailable holds the caller for about 20 seconds plus the
        // reads.
        if (attempt == kComponentAttempts)
            break;
        CDWOTOOLSApplication::waitMs(kComponentRetryWaitMs);
        // Logged after the wait, so the total includes it: attempt 3 reports 3 * 5000 / 1000 = 15
        // seconds.
        ZUV_LOG_ERROR(QStringLiteral("Component URI [%1] is unavailable, retry count %2, total waited time=%3\n")
                          .arg(path, QString::number(attempt),
                               QString::number(attempt * kComponentRetryWaitMs / 1000)));
    }
    return result;
}

int CQMXUpdateTask::getComponentInfo(const QString &path, HSharedPtr component)
{
    HSharedPtr page;
    QString etag;
    const int result = m_adapter->getResource(path, &page, &etag);
    if (result != 0 || !page)
        return result != 0 ? result : 1;
    // The pointer is a copy but the record is shared, so the caller sees the members filled here.
    fillComponent(*page, *component);
    return 0;
}

void CQMXUpdateTask::fillComponent(const CHIntent &page, CHIntent &component)
{
    QString text;
    if (readText(page, "@odata.id", &text))
        component.setString(QStringLiteral("id"), QLatin1Char('C') + text);
    copyText(page, "Name", component, "name");
    copyText(page, "Filename", component, "filename");
    copyText(page, "Version", component, "version");
    // Stored only when the page holds a real boolean, so a missing member means not stated, not
    // unlocked.
    if (page.getMemberType(QStringLiteral("Locked")) == QMetaType::Bool)
        component.setBool(QStringLiteral("locked"), page.getBool(QStringLiteral("Locked")));
    copyText(page, "ComponentType", component, "componenttype");
    copyText(page, "ComponentUri", component, "componenturi");
    copyCode(page, "Activates", component, "activates", activatesFromText);
    QStringList list;
    if (readList(page, "UpdatableBy", &list))
        component.setStringList(QStringLiteral("updatableby"), agentUpdaters(list));
    copyCode(page, "Criticality", component, "citicality", criticalityFromText);
    qlonglong size = 0;
    // Read in 64 bits, since a size in bytes may exceed the 2147483647 an int can hold.
    if (readInteger(page, "SizeBytes", &size))
        component.setLongLong(QStringLiteral("sizebytes"), size);
    copyText(page, "DeviceClass", component, "deviceguid");
    if (readList(page, "Targets", &list))
        component.setStringList(QStringLiteral("targetguids"), list);
    QString parameters;
    // The result is ignored on purpose: without usable text, parameters stays empty and the member
    // is still set, so readers always find it.
    readText(page, "ExecutionParameters", &parameters);
    component.setString(QStringLiteral("executionparameters"), parameters);
    copyText(page, "Configuration", component, "configuration");
}

int CQMXUpdateTask::patchUpdateTask(const QString &path, const HSharedPtr &body)
{
    QString etag;
    // The adapter hands back an etag that no caller here needs, so it is dropped.
    return m_adapter->patchPath(body, path, &etag);
}

int CQMXUpdateTask::downloadComponent(const QString &fileName, const QString &destination)
{
    // Checked first, so an empty name or destination never reaches the adapter.
    if (fileName.isEmpty() || destination.isEmpty())
        return 1;
    return m_adapter->downloadComponent(fileName, destination, false);
}
