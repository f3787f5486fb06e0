// The request around Tarvel's page: the additional messages of the current
// request (always ten records), the list-valued field write, the copy of the
// program's task list into Tarvel's task settings, the request-status reset,
// who owns the request (the root page's OperationRequestor), the forced
// refresh of cached pages and the clearing of the inventory page.
#include "vsqinterface.h"

#include "constants.h"
#include "logger.h"
#include "vsqadapter.h"

namespace {

// Writes the request fields on the Settings and root pages and reloads the cached pages that the
// owner depends on. setAdditionalMessageID stores messages and then pushes them with
// syncSettingsToKELB, while resetRequestStatus puts the request fields back to idle.
// updateOperationRequestor picks the owner from the cached Tarvel page, so refreshNamespaces
// reloads the pages first and settles the owner last. Results are int codes with 0 for success or
// for nothing to do.
const QString kRequestor = QStringLiteral("OperationRequestor");
const QString kTarvel = QStringLiteral("DWOTarvel");
const QString kAdministrator = QStringLiteral("OS Administrator");
const QString kAdditionalMessageIDs = QStringLiteral("AdditionalMessageIDs");
constexpr int kMessageRecords = 10;

bool same(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

} // namespace

// Record 0 carries the ID and the other nine get an empty MessageID, which keeps the list at its
// fixed length. With args "a,b", splitting stores two entries, otherwise the single entry "a,b";
// empty args leave MessageArgs off the record.
int CVSQInterface::setAdditionalMessageID(const QString &messageId, const QString &messageArgs, bool splitArgsAtCommas)
{
    HIntentList records;
    for (int i = 0; i < kMessageRecords; ++i) {
        const HSharedPtr record(new CHIntent(kAdditionalMessageIDs));
        record->setString(QStringLiteral("MessageID"), i == 0 ? messageId : QString());
        if (i == 0 && !messageArgs.isEmpty())
            record->setStringList(QStringLiteral("MessageArgs"), splitArgsAtCommas ? messageArgs.split(QLatin1Char(','))
                                                                                  : QStringList{messageArgs});
        records.append(record);
    }
    clearAdditionalMessageIDs(false);
    ZUV_LOG_INFO(QStringLiteral("Additional Messsage id is = %1").arg(messageId));
    QString etag;
    int result = setHIntentList(NS_SETTINGS, kAdditionalMessageIDs, records, &etag);
    if (result != 0) {
        ZUV_LOG_INFO(QStringLiteral("Failed to set additional message\n"));
        return result;
    }
    QString pushEtag;
    // The push runs only after the local write worked, and asks for replacement instead of a
    // patch. A non-zero code, such as 16 for a state mismatch, is returned although the messages
    // are already stored locally.
    result = syncSettingsToKELB(&pushEtag, false, true);
    if (result != 0)
        ZUV_LOG_INFO(QStringLiteral("Failed to sync data from ZUV namespace to KELB namespace\n"));
    return result;
}

int CVSQInterface::setHIntentList(const QString &ns, const QString &key, const HIntentList &value, QString *etag)
{
    return writeField(ns, key, FieldKind::ObjectList, QVariant::fromValue(value), etag);
}

// index only decides whether to copy: it must lie inside the list, but the whole list is written.
// With a bad index or no list the read's own code is returned, so 0 doesn't prove that a copy was
// made.
int CVSQInterface::copyTaskSettingsToKELB(int index)
{
    CTaskSettingsNS page;
    QString etag;
    const int rc = readTaskSettingsNS(&page, &etag);
    if (!page.isValid()) {
        ZUV_LOG_ERROR(QStringLiteral("Invalid data found in dwozuv/tasksettings"));
        return rc;
    }
    bool isList = false;
    const HIntentList tasks = page.getHIntentList(QStringLiteral("TaskSettings"), &isList);
    if (!isList || index < 0 || index >= tasks.size()) {
        ZUV_LOG_ERROR(QStringLiteral("Nothing to sync"));
        return rc;
    }
    return setHIntentList(NS_KELB_TASK_SETTINGS, QStringLiteral("TaskSettings"), tasks, &etag);
}

// Each write goes ahead whatever the one before returned, and the caller sees only the last code.
// The message list becomes empty here, not ten blank records.
int CVSQInterface::resetRequestStatus(QString *etag)
{
    setString(NS_SETTINGS, QStringLiteral("RequestStatus"), QStringLiteral("Idle"), etag);
    setString(NS_SETTINGS, QStringLiteral("MessageID"), QString(), etag);
    setHIntentList(NS_SETTINGS, kAdditionalMessageIDs, HIntentList(), etag);
    setString(NS_SETTINGS, QStringLiteral("UriBaseline"), QStringLiteral("None"), etag);
    return setString(NS_SETTINGS, QStringLiteral("UriBaselineVersion"), QString(), etag);
}

bool CVSQInterface::isKELBNamespacePresent()
{
    QString etag;
    // The read is made for its effect on the flag returned below; its own result is dropped.
    readNamespace(NS_SERVER_SETTINGS, &etag, false);
    return m_kelbpagepresent;
}

int CVSQInterface::updateOperationRequestor(QString *etag)
{
    const QString requestor = getString(NS_ZUV, kRequestor, etag);
    const bool present = isKELBNamespacePresent();
    if (!present && same(requestor, kTarvel))
        return setString(NS_ZUV, kRequestor, kAdministrator, etag);
    QString state;
    if (!cachedKELBInstallState(&state)) {
        ZUV_LOG_INFO(QStringLiteral("Unable to read from dwoserversettings"));
        return 0;
    }
    // Pending gives Tarvel the request whatever the queue flag says. Uninitialized takes it away
    // and resets the request, but only if Tarvel held it. In other states the flag decides:
    // "Staged" with the flag set gives DWOTarvel, without it the owner stays.
    const bool queued = m_kelbpage.getBool(QStringLiteral("EnableQmxQueuedUpdates"));
    ZUV_LOG_INFO(QStringLiteral("state is  %1").arg(state));
    if (same(state, QStringLiteral("Pending")))
        return setString(NS_ZUV, kRequestor, kTarvel, etag);
    if (same(state, QStringLiteral("Uninitialized"))) {
        if (!same(requestor, kTarvel))
            return 0;
        const int result = setString(NS_ZUV, kRequestor, kAdministrator, etag);
        resetRequestStatus(etag);
        return result;
    }
    return queued ? setString(NS_ZUV, kRequestor, kTarvel, etag) : 0;
}

int CVSQInterface::refreshNamespaces(bool tools, bool kelb, bool taskQueue, bool requestor, QString *etag)
{
    int rc = 0;
    if (tools) {
        for (const QString &ns : {NS_ZUV, NS_SETTINGS}) {
            invalidateNamespaceCache(ns);
            const int read = readNamespace(ns, etag, false);
            if (read != 0)
                return read;
        }
        if (m_veltraxflag) {
            rc = m_adapter->readTaskSettingsPage(&m_tasksettingspage, etag);
            // Code 19 doesn't stop the refresh, but it stays in rc and is returned unless a later
            // read overwrites it.
            if (rc != 0 && rc != 19)
                return rc;
        }
    }
    if (kelb) {
        invalidateNamespaceCache(NS_SERVER_SETTINGS);
        const int read = readNamespace(NS_SERVER_SETTINGS, etag, false);
        if (read != 0)
            return read;
        if (m_veltraxflag) {
            rc = m_adapter->readKelbTaskSettingsPage(&m_kelbtasksettingspage, etag);
            if (rc != 0 && rc != 19)
                return rc;
        }
    }
    if (taskQueue)
        rc = m_adapter->readQmxTaskQueue(&m_qmxtaskqueuepage, etag);
    // Runs after the reloads because the owner is derived from m_kelbpage. A failure is only
    // logged and doesn't change rc.
    if (requestor) {
        if (updateOperationRequestor(etag) == 0)
            ZUV_LOG_INFO(QStringLiteral("Successfully set the Operation Requestor to %1")
                             .arg(m_rootpage.getString(kRequestor)));
        else
            ZUV_LOG_ERROR(QStringLiteral("Failed to set the operation requestor"));
        setLastOperationTime(etag);
    }
    return rc;
}

int CVSQInterface::clearSystemInventory()
{
    // Assigning through the base reference replaces only the CHIntent part; members that a derived
    // class adds keep their values.
    static_cast<CHIntent &>(m_inventorypage) = CDWOToolsSystemInventoryNS();
    QString etag;
    return m_adapter->putSystemInventoryPage(m_inventorypage, &etag);
}
