// CZUVMetadataInterface: the store's pages pulled into the vital documents,
// and both directions of the Tarvel synchronisation with the documents
// refreshed after the store interface's half.
//
// A document that holds a change the store lacks refuses a pull (126); for
// the agent's own pages the documents then win: the provider is registered
// again with their content and the page pulled once more. Tarvel's page is
// Tarvel's: nothing pushes the document's copy back, so a fresh page of it
// always replaces the copy.
#include "zuvmetadatainterface.h"

#include "jsoninterface.h"
#include "logger.h"
#include "vsqinterface.h"

namespace {

const char kZuv[] = "CZUVData";
const char kSettingsDocument[] = "CZUVSettingsData";
const char kKelb[] = "CKELBData";
constexpr int kRefused = 126;

QString syncText(const char *format, const char *page)
{
    return QStringLiteral("In SyncFromVSQToDB(): ") + QString::fromLatin1(format).arg(QLatin1String(page));
}

} // namespace

int CZUVMetadataInterface::syncFromVSQ(bool tools, bool kelb, bool taskQueue, bool requestor)
{
    ZUV_LOG_INFO(QStringLiteral("Inside syncFromVSQ"));
    QString etag;
    int result = m_store->refreshNamespaces(false, false, taskQueue, requestor, &etag);
    if (tools || kelb)
        result = syncFromVSQToDB(tools, kelb);
    return result;
}

// A read that failed hands out the store interface's previous copy, with no
// etag to hold it to the document's acceptance rule: it counts as unreadable.
template <typename Page, typename Read, typename Write>
void CZUVMetadataInterface::pullOwnPage(Read read, Write write, const QString &doc, const char *name)
{
    Page page;
    QString etag;
    int readCode = read(&page, &etag);
    if (readCode == 71) {
        initializeVSQNamespaces(true);
        readCode = read(&page, &etag);
    }
    if (readCode != 0 || !page.isValid()) {
        ZUV_LOG_ERROR(syncText("Unable to read %1 NS, sync operation failed", name));
        setWriteSynced(doc, false);
        return;
    }
    int code = write(page, etag);
    if (code == kRefused) {
        // The documents win: the store takes their content, then the page
        // comes back with the etag of what the store now holds. Only a store
        // that took them makes the documents synced.
        const int registered = initializeVSQNamespaces(true);
        if (registered == 0) {
            for (const char *synced : {kZuv, kSettingsDocument, kKelb})
                setWriteSynced(QLatin1String(synced), true);
            Page again;
            etag.clear();
            code = read(&again, &etag) == 0 ? write(again, etag) : 1;
        }
    }
    if (code == 0)
        ZUV_LOG_INFO(syncText("Sync of %1 NS is successful", name));
    else
        ZUV_LOG_ERROR(syncText("Unable to write %1 NS, DB operation failed", name));
}

int CZUVMetadataInterface::writeKELBPage(const COperatingSystemSettingsNS &page, const QString &etag, bool fresh)
{
    int code = m_documents->writeOperatingSystemSettingsNS(page, etag);
    if (code == kRefused && fresh) {
        // Only a failed read marks this copy unsynced; the page just read is
        // what Tarvel holds, and nothing else would ever clear the mark.
        setWriteSynced(QLatin1String(kKelb), true);
        code = m_documents->writeOperatingSystemSettingsNS(page, etag);
    }
    return code;
}

int CZUVMetadataInterface::syncFromVSQToDB(bool tools, bool kelb)
{
    ZUV_LOG_INFO(QStringLiteral("Inside syncFromVSQToDB"));
    if (tools) {
        pullOwnPage<CDWOToolsNS>(
            [&](CDWOToolsNS *page, QString *etag) { return m_store->readDWOToolsNS(page, etag, true); },
            [&](const CDWOToolsNS &page, const QString &etag) { return m_documents->writeDWOToolsNS(page, etag); },
            QLatin1String(kZuv), "DWOTOOLS");
        pullOwnPage<CDWOToolsSettingsNS>(
            [&](CDWOToolsSettingsNS *page, QString *etag) {
                return m_store->readDWOToolsSettingsNS(page, etag, true);
            },
            [&](const CDWOToolsSettingsNS &page, const QString &etag) {
                return m_documents->writeDWOToolsSettingsNS(page, etag);
            },
            QLatin1String(kSettingsDocument), "DWOTOOLS SETTINGS");
    }
    if (kelb) {
        COperatingSystemSettingsNS page;
        QString etag;
        const int read = m_store->readOperatingSystemSettingsNS(&page, &etag, true);
        if (!etag.isEmpty()) {
            writeKELBPage(page, etag, read == 0);
            ZUV_LOG_INFO(syncText("Sync of %1 NS is successful", "KELB"));
        } else {
            ZUV_LOG_ERROR(syncText("Unable to read %1 NS, sync operation failed", "KELB"));
            setWriteSynced(QLatin1String(kKelb), false);
        }
    }
    CDWOToolsSystemInventoryNS inventory;
    QString etag;
    const int result = m_store->readDWOToolsSystemInventoryNS(&inventory, &etag, true);
    // An unanswered read would replace the last stage's summary by an empty page.
    if (result == 0)
        m_documents->writeDWOToolsSystemInventoryNS(inventory);
    else
        ZUV_LOG_ERROR(syncText("Unable to read %1 NS, sync operation failed", "SYSTEMINVENTORY"));
    return result;
}

int CZUVMetadataInterface::syncKELBToDWOTools(bool skipWhenStateUnchanged)
{
    QString etag;
    int code = m_store->syncKELBToSettings(&etag, skipWhenStateUnchanged);
    if (code != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to sync KELB to DWO Tools in VSQ"));
        return code;
    }
    CDWOToolsNS root;
    etag.clear();
    m_store->readDWOToolsNS(&root, &etag, true);
    m_documents->writeDWOToolsNS(root, etag);
    CDWOToolsSettingsNS settings;
    etag.clear();
    code = m_store->readDWOToolsSettingsNS(&settings, &etag, true);
    m_documents->writeDWOToolsSettingsNS(settings, etag);
    m_documents->setScheduleState(m_store->getScheduleState());
    return code;
}

int CZUVMetadataInterface::syncDWOToolsToKELB(bool installStateOnly, bool replacePage)
{
    QString etag;
    const int pushed = m_store->syncSettingsToKELB(&etag, installStateOnly, replacePage);
    if (pushed != 0)
        ZUV_LOG_ERROR(QStringLiteral("Unable to sync DWO Tools to KELB in Tolvenra mode in VSQ"));
    COperatingSystemSettingsNS kelbPage;
    etag.clear();
    const int read = m_store->readOperatingSystemSettingsNS(&kelbPage, &etag, true);
    writeKELBPage(kelbPage, etag, read == 0);
    CDWOToolsSettingsNS settings;
    etag.clear();
    const int code = m_store->readDWOToolsSettingsNS(&settings, &etag, true);
    m_documents->writeDWOToolsSettingsNS(settings, etag);
    // A request that Tarvel changed meanwhile ends the caller's work (16);
    // any other failure of the push is only logged.
    return pushed == 16 ? pushed : code;
}
