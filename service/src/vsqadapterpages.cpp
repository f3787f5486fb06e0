/*
 * Reads and writes the agent's pages in the management processor's store, turning a page name and
 * an optional sub-page into a path. Reads go through readPage to rawGet, and some of them pass a
 * validity check before the caller's page is touched. Writes go through writePage to
 * performOperation: whole pages as PUT, single fields and the KELB task settings as PATCH. Callers
 * that already hold a path use getResource, patchPath and putPath, which skip the name mapping.
 * The initial task settings come from a defaults file and are then stored like any other page.
 */
#include "vsqadapter.h"

#include "constants.h"
#include "dwotoolsdeployresultns.h"
#include "dwotoolsns.h"
#include "dwotoolssettingsns.h"
#include "dwotoolssysteminventoryns.h"
#include "global.h"
#include "kelbtasksettingsns.h"
#include "logger.h"
#include "operatingsystemsettingsns.h"
#include "qmxtaskqueuens.h"
#include "tasksettingsns.h"

#include <QDir>

namespace {

const QString kStagingDirectory = QStringLiteral("StagingDirectory");
const QString kServiceVersion = QStringLiteral("ServiceVersion");
// The version the program publishes on its root page (with the trailing point).
const QString kPublishedVersion = QStringLiteral("2.7.2.");

// base + name + "/" when base ends with the page prefix, else base + "/" + name.
QString joined(const QString &base, const QString &prefix, const QString &name)
{
    // With the prefix "/p/" and the name "n", the base "/a/p/" gives "/a/p/n/", while the base
    // "/a/b" gives "/a/b/n". The trailing slash therefore depends on the layout of the base path.
    if (base.endsWith(prefix, Qt::CaseInsensitive))
        return base + name + QLatin1Char('/');
    return base + QLatin1Char('/') + name;
}

// Takes the members of what was read and keeps the page's own class name,
// which the plain record read from JSON does not carry.
void assignPage(CHIntent *page, const CHIntent &read)
{
    // The name has to be saved first, because the assignment on the next line replaces the whole
    // record.
    const QString className = page->getClassName();
    *page = read;
    page->setClassName(className);
}

// A read into a fresh mirror that reaches the caller's page only when it passes its check.
template <typename Page>
int readChecked(CVSQAdapter &adapter, const QString &ns, Page *page, QString *etag, bool keepNotFound,
                const QString &failure)
{
    // Reading into a separate object means that a failed or invalid read leaves the caller's page
    // as it was.
    Page fresh;
    int result = adapter.readPage(ns, &fresh, etag);
    if (result == 0 && fresh.isValid()) {
        assignPage(page, fresh);
        return 0;
    }
    // Callers can tell 19 and 109 apart from other failures, and 71 only if they asked for it; the
    // rest becomes 1. A read that returned 0 but failed isValid also ends as 1, so an invalid page
    // is not reported as success.
    const bool kept = result == 19 || result == 109 || (keepNotFound && result == 71);
    if (!kept)
        result = 1;
    ZUV_LOG_INFO(failure);
    return result;
}

} // namespace

// ---- Paths ----

QString CVSQAdapter::pagePath(const QString &ns, const QString &subPage, bool forRead) const
{
    // Server settings have a root path of their own, and only this branch looks at subPage; for
    // the other names it is ignored.
    if (ns == NS_SERVER_SETTINGS) {
        if (subPage.isEmpty())
            return m_serversettingspath;
        // The KELB page is stored under the task-settings name below the server settings. The
        // agent's own task settings use that name below the agent's root, so the two pages differ
        // only by their root.
        const QString name =
            subPage.compare(NS_KELB_TASK_SETTINGS, Qt::CaseInsensitive) == 0 ? NS_TASK_SETTINGS : subPage;
        return joined(m_serversettingspath, SERVER_SETTINGS_PAGE_PREFIX, name);
    }
    // Only a read is sent to this fixed path; with forRead false the name is joined to the agent's
    // root like any other.
    if (forRead && ns == NS_UPDATE_TASK_QUEUE)
        return UPDATE_TASK_QUEUE_PATH;
    // An empty name means the agent's root page, which is how the root reads and writes address
    // it.
    if (ns.isEmpty())
        return m_zuvpagepath;
    return joined(m_zuvpagepath, ZUV_PAGE_PREFIX, ns);
}

// ---- Generic page operations ----

int CVSQAdapter::readPage(const QString &ns, CHIntent *page, QString *etag, const QString &subPage)
{
    // The page is replaced only when the read returns 0 and delivers a record; otherwise it keeps
    // its content. An empty path is refused with 1 before any request.
    const QString path = pagePath(ns, subPage, true);
    if (path.isEmpty())
        return 1;
    HSharedPtr record;
    const int result = rawGet(path, &record, etag, false);
    if (result == 0 && record)
        assignPage(page, *record);
    return result;
}

int CVSQAdapter::writePage(const CHIntent &body, const QString &ns, const QString &op, QString *etag,
                           const QString &subPage)
{
    // The operation is the caller's choice: PUT for a whole page, PATCH for the members in the
    // body. The null pointer says that the response text is not wanted.
    return performOperation(op, pagePath(ns, subPage, false), nullptr, etag, body);
}

// ---- Whole-page reads ----

int CVSQAdapter::readRootPage(CDWOToolsNS *page, QString *etag)
{
    // The only checked read that passes 71 on to its caller; for the settings and task-settings
    // pages the same code turns into 1.
    return readChecked(*this, QString(), page, etag, true, QStringLiteral("Failed to get data from zuv name space"));
}

int CVSQAdapter::readSettingsPage(CDWOToolsSettingsNS *page, QString *etag)
{
    return readChecked(*this, NS_SETTINGS, page, etag, false,
                       QStringLiteral("Failed to get data from zuv settings name space"));
}

int CVSQAdapter::readTaskSettingsPage(CTaskSettingsNS *page, QString *etag)
{
    return readChecked(*this, NS_TASK_SETTINGS, page, etag, false,
                       QStringLiteral("Failed to get data from zuv tasksettings name space"));
}

// No validity check is made here, nor for the baseline, KELB and deploy-result pages: the caller
// gets the record as it was read, and the result code unchanged.
int CVSQAdapter::readSystemInventoryPage(CDWOToolsSystemInventoryNS *page, QString *etag)
{
    ZUV_LOG_INFO(QStringLiteral("Reading from SystemInventory VSQ"));
    return readPage(NS_SYSTEM_INVENTORY, page, etag);
}

int CVSQAdapter::readBaselineSettingsPage(COperatingSystemSettingsNS *page, QString *etag)
{
    return readPage(NS_SERVER_SETTINGS, page, etag, NS_BASELINE_SETTINGS);
}

int CVSQAdapter::readKelbTaskSettingsPage(CKELBTaskSettingsNS *page, QString *etag)
{
    return readPage(NS_SERVER_SETTINGS, page, etag, NS_KELB_TASK_SETTINGS);
}

int CVSQAdapter::readDeployResultsPage(CDWOToolsDeployResultNS *page, QString *etag)
{
    return readPage(NS_DEPLOY_RESULTS, page, etag);
}

// On a system that is not Vyr10 this returns 0 without touching page or etag, so 0 does not prove
// that a queue was read.
int CVSQAdapter::readQmxTaskQueue(CQMXTaskQueueNS *page, QString *etag)
{
    if (!m_isvyr10) {
        ZUV_LOG_INFO(QStringLiteral("Skip reading Qmx Task Queue as system is not a Vyr10 system"));
        return 0;
    }
    // The caller's page is replaced only after success. Should the read return 0 without a record,
    // the caller gets this newly built page instead of keeping older entries.
    CQMXTaskQueueNS fresh;
    const int result = readPage(NS_UPDATE_TASK_QUEUE, &fresh, etag);
    if (result != 0) {
        ZUV_LOG_INFO(QStringLiteral("Failed to get data from qmx task queue name space"));
        return result;
    }
    assignPage(page, fresh);
    return 0;
}

// ---- Whole-page writes ----

int CVSQAdapter::writeCheckedPage(const CHIntent &page, const QString &ns, bool valid, const QString &failure,
                                  QString *etag)
{
    // The verdict comes from the caller, which knows the concrete page type and its isValid; here
    // the page is only a CHIntent. An invalid page is not sent.
    if (!valid) {
        ZUV_LOG_INFO(failure);
        return 1;
    }
    return writePage(page, ns, REST_OP_PUT, etag);
}

int CVSQAdapter::putRootPage(const CDWOToolsNS &page, QString *etag)
{
    return writeCheckedPage(page, QString(), page.isValid(), QStringLiteral("Failed to put into dwozuv name space"),
                            etag);
}

// The caller's page is changed in place before the PUT, so it holds the staging directory and the
// version even when the PUT fails.
int CVSQAdapter::createRootPage(CDWOToolsNS *page, QString *etag)
{
    // A page that already names the user's staging directory keeps it: a
    // re-registration must not reset it in the store while the document holds it.
    bool present = false;
    const QString staging = page->getString(kStagingDirectory, &present);
    if (!present || staging.isEmpty()) {
        QString temporary;
        // A temporary path of /tmp gives /tmp/stagingdirectory. Without a temporary path the text
        // is empty, and because empty counts as not set above, a later call with this page tries
        // again.
        const QString directory = CGlobal::getSystemTempPath(&temporary)
                                      ? QDir(temporary).filePath(QStringLiteral("stagingdirectory"))
                                      : QString();
        if (!page->setString(kStagingDirectory, directory)) {
            // A member of another kind: replaced by the text.
            page->removeMember(kStagingDirectory);
            page->setString(kStagingDirectory, directory);
        }
    }
    // Unlike the staging directory, the version is overwritten on each call, so a page from an
    // earlier release does not keep its old number.
    if (!page->setString(kServiceVersion, kPublishedVersion)) {
        page->removeMember(kServiceVersion);
        page->setString(kServiceVersion, kPublishedVersion);
    }
    return putRootPage(*page, etag);
}

int CVSQAdapter::putSettingsPage(const CDWOToolsSettingsNS &page, QString *etag)
{
    return writeCheckedPage(page, NS_SETTINGS, page.isValid(),
                            QStringLiteral("Failed to put into zuv settings name space"), etag);
}

// Creating and replacing are the same PUT, so a repeated registration can call this for a page
// that already exists.
int CVSQAdapter::createSettingsPage(const CDWOToolsSettingsNS &page, QString *etag)
{
    return putSettingsPage(page, etag);
}

int CVSQAdapter::putTaskSettingsPage(const CTaskSettingsNS &page, QString *etag)
{
    return writeCheckedPage(page, NS_TASK_SETTINGS, page.isValid(),
                            QStringLiteral("Failed to put into zuv tasksettings name space"), etag);
}

int CVSQAdapter::putSystemInventoryPage(const CDWOToolsSystemInventoryNS &page, QString *etag)
{
    return writePage(page, NS_SYSTEM_INVENTORY, REST_OP_PUT, etag);
}

int CVSQAdapter::createSystemInventoryPage(const CDWOToolsSystemInventoryNS &page, QString *etag)
{
    return putSystemInventoryPage(page, etag);
}

int CVSQAdapter::putDeployResultsPage(const CDWOToolsDeployResultNS &page, QString *etag)
{
    return writePage(page, NS_DEPLOY_RESULTS, REST_OP_PUT, etag);
}

// PATCH changes just the members the page carries, where a PUT would replace the stored page as a
// whole.
int CVSQAdapter::patchKelbTaskSettingsPage(const CKELBTaskSettingsNS &page, QString *etag)
{
    return writePage(page, NS_SERVER_SETTINGS, REST_OP_PATCH, etag, NS_KELB_TASK_SETTINGS);
}

// ---- One-field writes ----

bool CVSQAdapter::buildSingleFieldBody(const CHIntent &source, CHIntent *body, const QString &key, int typeCode)
{
    // The flag ok is set by the typed getter. A key that is missing or does not read as the
    // requested type gives false, and so does an unknown type code; patchField then returns 1
    // without sending anything.
    bool ok = false;
    switch (typeCode) {
    case FieldBool: {
        const bool value = source.getBool(key, &ok);
        return ok && body->setBool(key, value);
    }
    case FieldInt: {
        const int value = source.getInt(key, &ok);
        return ok && body->setInt(key, value);
    }
    case FieldDouble: {
        const double value = source.getDouble(key, &ok);
        return ok && body->setDouble(key, value);
    }
    case FieldString: {
        const QString value = source.getString(key, &ok);
        return ok && body->setString(key, value);
    }
    case FieldLongLong: {
        const qlonglong value = source.getLongLong(key, &ok);
        return ok && body->setLongLong(key, value);
    }
    case FieldObject: {
        const HSharedPtr value = source.getHIntent(key, &ok);
        return ok && body->setHIntent(key, value, true);
    }
    case FieldList: {
        const HIntentList value = source.getHIntentList(key, &ok);
        return ok && body->setHIntentList(key, value, true);
    }
    default:
        return false;
    }
}

int CVSQAdapter::patchField(const CHIntent &source, const QString &key, int typeCode, const QString &ns,
                            const QString &subPage, QString *etag)
{
    // The body starts empty and gets this one member, so a changed "X" in a large page travels as
    // {"X": value} and the page's other members are not sent.
    CHIntent body;
    if (!buildSingleFieldBody(source, &body, key, typeCode))
        return 1;
    return writePage(body, ns, REST_OP_PATCH, etag, subPage);
}

int CVSQAdapter::patchRootField(const CHIntent &source, const QString &key, int typeCode, QString *etag)
{
    return patchField(source, key, typeCode, QString(), QString(), etag);
}

int CVSQAdapter::patchSettingsField(const CHIntent &source, const QString &key, int typeCode, QString *etag)
{
    return patchField(source, key, typeCode, NS_SETTINGS, QString(), etag);
}

int CVSQAdapter::patchTaskSettingsField(const CHIntent &source, const QString &key, int typeCode, QString *etag)
{
    return patchField(source, key, typeCode, NS_TASK_SETTINGS, QString(), etag);
}

// The baseline settings are a sub-page of the server settings, so this is the one field write that
// passes a sub-page name.
int CVSQAdapter::patchBaselineSettingsField(const CHIntent &source, const QString &key, int typeCode, QString *etag)
{
    return patchField(source, key, typeCode, NS_SERVER_SETTINGS, NS_BASELINE_SETTINGS, etag);
}

// ---- Any path ----

int CVSQAdapter::getResource(const QString &path, HSharedPtr *out, QString *etag)
{
    // The path is used as it stands, without the mapping of pagePath.
    return rawGet(path, out, etag, false);
}

int CVSQAdapter::patchPath(const HSharedPtr &body, const QString &path, QString *etag)
{
    if (!body)
        return 1;
    // A temporary copy is handed over, so the shared record of the caller is not the object the
    // operation works with.
    return performOperation(REST_OP_PATCH, path, nullptr, etag, CHIntent(*body));
}

int CVSQAdapter::putPath(const HSharedPtr &body, const QString &path, QString *etag)
{
    if (!body)
        return 1;
    return performOperation(REST_OP_PUT, path, nullptr, etag, CHIntent(*body));
}

// ---- The initial task settings ----

int CVSQAdapter::readInitialValues(CTaskSettingsNS *page)
{
    // Registration runs this as its last page step, and a nonzero result makes it take the
    // provider entry back. The defaults file is looked up relative to the program's directory.
    const QString file = QDir(m_appdirectory).filePath(TASK_SETTINGS_DEFAULTS_FILE);
    CHIntent record;
    if (getHIntentFromJSONFile(file, &record) != 0) {
        ZUV_LOG_INFO(QStringLiteral("Failed to read initial values from %1").arg(file));
        return 1;
    }
    // The page is filled before it is stored, so the caller holds the defaults even if the PUT
    // fails. The result is that of putTaskSettingsPage, which refuses defaults that do not pass
    // isValid with 1.
    assignPage(page, record);
    return putTaskSettingsPage(*page, nullptr);
}
