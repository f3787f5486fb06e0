// CZUVMetadataInterface: the request state, the schedule and queued-update
// state, and what it forwards to the store interface, its adapter and the
// document interface: processor facts and credentials.
#include "zuvmetadatainterface.h"

#include "constants.h"
#include "jsoninterface.h"
#include "logger.h"
#include "qmxupdatetask.h"
#include "vsqadapter.h"
#include "vsqinterface.h"

namespace {

// The name under which CZUVSettingsData registers its prototype. setWriteSynced and
// updateDocumentEtag pick the document by it here, so the two spellings must stay equal.
const char kSettingsDocument[] = "CZUVSettingsData";

} // namespace

// ---- Request state ----

QString CZUVMetadataInterface::getOperationMode()
{
    QString mode;
    // If the store leaves mode untouched, the caller receives an empty string, so empty has to be
    // read as "not known".
    m_store->getOperationMode(&mode);
    ZUV_LOG_INFO(QStringLiteral("operation mode: %1").arg(mode));
    return mode;
}

// Resets the store first and the document in any case. A failed store reset leaves its trace only
// in the write-synced mark, because the returned code is the document's; the mark makes the
// document refuse a later pull, so the store's old status cannot overwrite the reset one.
int CZUVMetadataInterface::resetRequestStatus()
{
    QString etag;
    if (m_store->resetRequestStatus(&etag) != 0)
        setWriteSynced(QLatin1String(kSettingsDocument), false);
    return m_documents->resetRequestStatus();
}

int CZUVMetadataInterface::setAdditionalMessageID(const QString &messageId, const QString &messageArgs,
                                                  bool splitArgsAtCommas)
{
    // The document takes the message before the store is tried, so it is there even when the push
    // fails; the returned code speaks for the store alone.
    m_documents->setAdditionalMessageID(messageId, messageArgs, splitArgsAtCommas);
    // The retry may run the lambda several times. It captures the parameters by reference, so it
    // must not outlive this call.
    return pushWithRetry(
        [&]() { return m_store->setAdditionalMessageID(messageId, messageArgs, splitArgsAtCommas); });
}

int CZUVMetadataInterface::clearAdditionalMessageIDs(bool alsoKelb)
{
    // The status report reads the document: a list left there would advise
    // from the last operation's progress once the request has failed.
    m_documents->clearAdditionalMessageIDs();
    // alsoKelb concerns the store only; the document's list has been cleared whichever value it
    // has.
    return m_store->clearAdditionalMessageIDs(alsoKelb);
}

// Collects the non-empty MessageID values in list order and keeps duplicates: entries "A", null,
// "" and "A" give the list A, A.
QStringList CZUVMetadataInterface::getMessageIDList(const HIntentList &entries)
{
    QStringList ids;
    for (const HSharedPtr &entry : entries) {
        // A null entry becomes an empty string here, so the one test below drops it together with
        // entries that have no ID.
        const QString id = entry ? entry->getString(QStringLiteral("MessageID")) : QString();
        if (!id.isEmpty())
            ids.append(id);
    }
    return ids;
}

// A store failure is logged and does not stop the document from being cleared. The result is the
// document's, and unlike resetRequestStatus no unsynced mark is set.
int CZUVMetadataInterface::clearSystemInventory()
{
    if (m_store->clearSystemInventory() != 0)
        ZUV_LOG_ERROR(QStringLiteral("Unable to clear System Inventory in VSQ"));
    return m_documents->clearSystemInventory();
}

int CZUVMetadataInterface::setOperationRequestor()
{
    QString etag;
    const int code = pushWithRetry([&]() { return m_store->updateOperationRequestor(&etag); });
    if (code != 0)
        ZUV_LOG_ERROR(QStringLiteral("Unable to set Operation Requestor in ZUV NS VSQ"));
    // The document is updated whether or not the push worked. The flag tells it if the etag
    // belongs to a write the store accepted; after a failure the etag may still be empty.
    return m_documents->updateOperationRequestor(etag, code == 0);
}

int CZUVMetadataInterface::copyTaskSettingsToKELB(int index) { return m_store->copyTaskSettingsToKELB(index); }

// ---- Schedule ----

QString CZUVMetadataInterface::getScheduleOptions() { return m_documents->getScheduleOptions(); }

// Answered from the document, without asking the store. syncKELBToDWOTools copies the store's
// state into the document after a successful synchronisation.
int CZUVMetadataInterface::getScheduleState() { return m_documents->getScheduleState(); }

bool CZUVMetadataInterface::isScheduleWaiting() { return m_documents->isScheduleWaiting(); }

// Works on the number alone and reads neither document nor store. Values without a case, such as
// 0, 1 or 9, come out as "Idle", while 8 gives "Completed".
QString CZUVMetadataInterface::scheduleStateToString(int state)
{
    switch (state) {
    case 2: return QStringLiteral("Pending");
    case 3: return QStringLiteral("CouldNotHonor");
    case 4: return QStringLiteral("WaitingForStageAndDeploy");
    case 5: return QStringLiteral("WaitingForRetryStageAndDeploy");
    case 6: return QStringLiteral("WaitingForDeploy");
    case 7: return QStringLiteral("ScheduleDeployInProgress");
    case 8: return QStringLiteral("Completed");
    default: return QStringLiteral("Idle");
    }
}

QString CZUVMetadataInterface::scheduleStateToDisplayString() { return m_documents->scheduleStateToDisplayString(); }

// Sets the document first, then pushes the same state to the store. Nothing is returned, so a push
// that still fails after its retries is not reported to the caller.
void CZUVMetadataInterface::setScheduleState(int state)
{
    m_documents->setScheduleState(state);
    QString etag;
    pushWithRetry([&]() { return m_store->setScheduleState(state, &etag); });
    // Must follow the push, because the push is what fills in the etag.
    updateDocumentEtag(QLatin1String(kSettingsDocument), etag);
}

QString CZUVMetadataInterface::getScheduledDateTime()
{
    // An empty string is the failure signal: it is logged and still returned, so callers have to
    // test for it.
    const QString time = m_documents->getScheduledDateTime();
    if (time.isEmpty())
        ZUV_LOG_ERROR(QStringLiteral("Unable to read scheduled date-time from DB"));
    return time;
}

QString CZUVMetadataInterface::getQmxDateTime()
{
    QString etag;
    const QString time = m_store->getQmxDateTime(&etag);
    if (time.isEmpty())
        ZUV_LOG_ERROR(QStringLiteral("Unable to query current Qmx time from DB"));
    return time;
}

// ---- Queued updates and Tarvel's page ----

int CZUVMetadataInterface::checkQueuedUpdateStatus()
{
    // Unlike getQueuedUpdateStatus, this has the store update the status first. Only the value 1
    // is logged; every value is returned as it came.
    const int status = m_store->updateQueuedUpdateStatus();
    if (status == 1)
        ZUV_LOG_ERROR(QStringLiteral("Unable to check update mode from VSQ"));
    return status;
}

int CZUVMetadataInterface::getQueuedUpdateStatus() { return m_store->getQueuedUpdateStatus(); }

// Reads at most the given number of queue members, in queue order, and stops at the first one it
// cannot read. The result is therefore an unbroken run from the head of the queue, and a short
// list can mean a short queue or an unreadable member.
HIntentList CZUVMetadataInterface::getQueuedItems(int most)
{
    HIntentList items;
    QString etag;
    for (const HSharedPtr &member : m_store->getHIntentList(NS_UPDATE_TASK_QUEUE, QStringLiteral("Members"), &etag)) {
        // Tested before the fetch, so no page is read in vain: with most at 2 and five members,
        // two pages are fetched and the third round ends the loop. Zero or a negative number gives
        // an empty list.
        if (items.size() >= most)
            break;
        bool ok = false;
        const QString path = member ? member->getString(QStringLiteral("@odata.id"), &ok) : QString();
        // Declared inside the loop so that a failed read cannot leave the previous member's page
        // in use.
        HSharedPtr page;
        // The order matters: a null member leaves ok false and the path empty, so the adapter is
        // asked only for a usable path. The last test catches a read that reports 0 but delivers
        // no page.
        if (!ok || path.isEmpty() || m_store->adapter()->getResource(path, &page, &etag) != 0 || !page) {
            ZUV_LOG_INFO(QStringLiteral("Task queue item %1 cannot be read").arg(path));
            break;
        }
        // Each member needs an object of its own, since the list holds shared pointers; one reused
        // object would make all entries show the last member.
        const HSharedPtr item(new CHIntent());
        CQMXUpdateTask::fillItem(*page, *item);
        items.append(item);
    }
    return items;
}

bool CZUVMetadataInterface::hasQmxTaskQueueEntries() { return m_store->hasQmxTaskQueueEntries(); }

bool CZUVMetadataInterface::isTolvenraMode() { return m_store->isTolvenraMode(); }

bool CZUVMetadataInterface::hasUnknownKELBData() { return m_store->hasUnknownKELBData(); }

int CZUVMetadataInterface::syncTaskSettingsFromKELB() { return m_store->syncTaskSettingsFromKELB(); }

// ---- Management processor and credentials ----

int CZUVMetadataInterface::getQmxFirmwareVersion(int *qmxType, float *version, bool withoutSession)
{
    // Receives the store's text output, which this overload does not pass on.
    QString text;
    return m_store->getQmxFirmwareVersion(qmxType, version, &text, withoutSession);
}

int CZUVMetadataInterface::getQmxFirmwareVersion(int *generation, float *version)
{
    // The generation travels in the other overload's qmxType argument, and withoutSession is fixed
    // to false.
    return getQmxFirmwareVersion(generation, version, false);
}

int CZUVMetadataInterface::checkQmxMinimumVersion() { return adapter()->checkQmxMinimumVersion(); }

bool CZUVMetadataInterface::isVyr10System() { return adapter()->isVyr10System(); }

int CZUVMetadataInterface::getQmxSecurityState(QString *state) { return adapter()->getQmxSecurityState(state); }

int CZUVMetadataInterface::getTPMState() { return adapter()->getTPMState(); }

int CZUVMetadataInterface::getCertificateAuthenticationState(bool *certificateLoginEnabled,
                                                             bool *strictCACModeEnabled)
{
    return adapter()->getCertificateAuthenticationState(certificateLoginEnabled, strictCACModeEnabled);
}

void CZUVMetadataInterface::getQmxCredentials(QString &user, QString &password)
{
    // The adapter takes pointers; the reference parameters ensure that neither of them is null.
    adapter()->getQmxCredentials(&user, &password);
}

void CZUVMetadataInterface::applyQmxCredentials(const QString &user, const QString &password)
{
    // No result comes back from here; storeQmxCredentials is the variant that reports a code.
    adapter()->setQmxCredentials(user, password);
}

void CZUVMetadataInterface::setQmxCertificate(const QString &certificatePath, const QString &privateKeyPath,
                                              const QString &privateKeyPassword)
{
    adapter()->setQmxCertificate(certificatePath, privateKeyPath, privateKeyPassword);
}

bool CZUVMetadataInterface::testQmxConnection(QString *response) { return adapter()->testQmxConnection(response); }

int CZUVMetadataInterface::storeQmxCredentials(const QString &user, const QString &password)
{
    return adapter()->storeQmxCredentials(user, password);
}

int CZUVMetadataInterface::reloadQmxCredentials() { return adapter()->reloadQmxCredentials(); }

int CZUVMetadataInterface::removeQmxCredentials() { return adapter()->removeQmxCredentials(); }

int CZUVMetadataInterface::getResource(const QString &path, HSharedPtr *page, QString *etag)
{
    // A zero code should not be taken alone as proof of a page: getQueuedItems also tests the
    // pointer.
    return adapter()->getResource(path, page, etag);
}
