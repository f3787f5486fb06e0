/*
 * Routes reads and writes of the program's state between the store and the local vital documents.
 * Typed writes push to the store and then write the document, whereas the root and settings pages
 * go into the document first. Most pushes run through pushWithRetry, which answers a 71 by calling
 * initializeVSQNamespaces and pushing again. The members etag and isWriteSynced tie the two sides
 * together: a failed typed, root or settings push clears the flag, and updateDocumentEtag sets it
 * again when the store reports a different etag.
 */
#include "zuvmetadatainterface.h"

#include "constants.h"
#include "global.h"
#include "jsoninterface.h"
#include "logger.h"
#include "vsqadapter.h"
#include "vsqinterface.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace {

const char kZuv[] = "CZUVData";
const char kSettingsDocument[] = "CZUVSettingsData";
const char kInventory[] = "CSystemInventory";
const char kKelb[] = "CKELBData";
const char kEtag[] = "etag";
const char kWriteSynced[] = "isWriteSynced";

// The bookkeeping members belong to the document, never to a page sent out.
void stripBookkeeping(CHIntent &page)
{
    page.removeMember(QLatin1String(kEtag));
    page.removeMember(QLatin1String(kWriteSynced));
}

// An absolute name is returned as it is. A relative one is only appended, with its dots kept:
// "/opt/app" and "../data/ZUV.json" give "/opt/app/../data/ZUV.json".
QString joinApplicationPath(const QString &directory, const QString &name)
{
    if (QFileInfo(name).isAbsolute())
        return name;
    return directory + QLatin1Char('/') + name;
}

} // namespace

// The methods use both pointers without checking them, so neither may be null.
CZUVMetadataInterface::CZUVMetadataInterface(CVSQInterface *store, CJsonInterface *documents, int veltraxFlag)
    : m_veltraxflag(veltraxFlag), m_store(store), m_documents(documents)
{
    // Kept as the interfaces below keep theirs; nothing here depends on it.
    (void)m_veltraxflag;
}

CZUVMetadataInterface::~CZUVMetadataInterface() = default;

CVSQAdapter *CZUVMetadataInterface::adapter() const { return m_store->adapter(); }

// The three task namespaces match none of the cases and fall through to the last return, so a
// typed write to one of them lands in a document named after the namespace itself.
QString CZUVMetadataInterface::getDocumentName(const QString &ns)
{
    if (ns == NS_ZUV)
        return QLatin1String(kZuv);
    if (ns == NS_SETTINGS)
        return QLatin1String(kSettingsDocument);
    if (ns == NS_SYSTEM_INVENTORY)
        return QLatin1String(kInventory);
    if (ns == NS_SERVER_SETTINGS)
        return QLatin1String(kKelb);
    return ns;
}

bool CZUVMetadataInterface::isStoreNamespace(const QString &ns)
{
    return ns == NS_UPDATE_TASK_QUEUE || ns == NS_KELB_TASK_SETTINGS || ns == NS_TASK_SETTINGS;
}

void CZUVMetadataInterface::setWriteSynced(const QString &doc, bool synced)
{
    m_documents->setBool(doc, QLatin1String(kWriteSynced), synced, QString(), false);
}

// ---- Typed reads ----

bool CZUVMetadataInterface::hasKey(const QString &ns, const QString &key)
{
    // Asks the document for every namespace, the task ones included, whose document holds what
    // typed writes have put there.
    return m_documents->hasKey(getDocumentName(ns), key);
}

QString CZUVMetadataInterface::getString(const QString &ns, const QString &key)
{
    // Only there because the store's getter reports an etag. It is dropped, so a typed read never
    // changes the etag recorded in a document. The same holds for the getters below.
    QString etag;
    return isStoreNamespace(ns) ? m_store->getString(ns, key, &etag)
                                : m_documents->getString(getDocumentName(ns), key);
}

qlonglong CZUVMetadataInterface::getInteger(const QString &ns, const QString &key)
{
    QString etag;
    return isStoreNamespace(ns) ? m_store->getInteger(ns, key, &etag)
                                : m_documents->getInteger(getDocumentName(ns), key);
}

qint64 CZUVMetadataInterface::getInt(const QString &ns, const QString &key) { return getInteger(ns, key); }

double CZUVMetadataInterface::getNumber(const QString &ns, const QString &key)
{
    QString etag;
    return isStoreNamespace(ns) ? m_store->getNumber(ns, key, &etag)
                                : m_documents->getNumber(getDocumentName(ns), key);
}

bool CZUVMetadataInterface::getBool(const QString &ns, const QString &key)
{
    QString etag;
    return isStoreNamespace(ns) ? m_store->getBool(ns, key, &etag) : m_documents->getBool(getDocumentName(ns), key);
}

HSharedPtr CZUVMetadataInterface::getHIntent(const QString &ns, const QString &key)
{
    QString etag;
    return isStoreNamespace(ns) ? m_store->getHIntent(ns, key, &etag)
                                : m_documents->getHIntent(getDocumentName(ns), key);
}

HIntentList CZUVMetadataInterface::getHIntentList(const QString &ns, const QString &key)
{
    QString etag;
    return isStoreNamespace(ns) ? m_store->getHIntentList(ns, key, &etag)
                                : m_documents->getHIntentList(getDocumentName(ns), key);
}

QStringList CZUVMetadataInterface::getStringList(const QString &ns, const QString &key)
{
    QString etag;
    return isStoreNamespace(ns) ? m_store->getStringList(ns, key, &etag)
                                : m_documents->getStringList(getDocumentName(ns), key);
}

// ---- Typed writes ----

// A push the store did not take marks the document unsynced before the
// value goes in, so the next pull is refused and the documents win instead
// of the store's older value replacing the change. Marked first: a run
// killed between the two writes leaves at worst an unsynced document.
template <typename StoreWrite, typename DocumentWrite>
int CZUVMetadataInterface::writeTyped(const QString &ns, const char *word, StoreWrite storeWrite,
                                      DocumentWrite documentWrite)
{
    const QString doc = getDocumentName(ns);
    QString etag;
    // storeWrite can run twice, the second time after a forced registration, so it must be
    // repeatable. That registration reads the documents while they still hold the old value; it is
    // the second push that brings the new one.
    const int code = pushWithRetry([&]() { return storeWrite(&etag); });
    const bool synced = code == 0;
    if (!synced) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to perform set %1 in VSQ for %2").arg(QLatin1String(word), ns));
        setWriteSynced(doc, false);
    }
    // The caller gets the document's answer. A failed push therefore shows only in the log and in
    // isWriteSynced, not in the returned code.
    return documentWrite(doc, etag, synced);
}

// For NS_ZUV, say the first push answers 71: the provider is registered, and if the second push
// answers 0, CZUVData gets the value with the new etag and synced true. If the second push answers
// 5, isWriteSynced becomes false first and the value follows with synced false. The lambdas
// capture by reference, which holds because writeTyped runs them before it returns.
int CZUVMetadataInterface::setString(const QString &ns, const QString &key, const QString &value)
{
    return writeTyped(
        ns, "string", [&](QString *etag) { return m_store->setString(ns, key, value, etag); },
        [&](const QString &doc, const QString &etag, bool synced) {
            return m_documents->setString(doc, key, value, etag, synced);
        });
}

int CZUVMetadataInterface::setInteger(const QString &ns, const QString &key, int value)
{
    return writeTyped(
        ns, "integer", [&](QString *etag) { return m_store->setInteger(ns, key, value, etag); },
        [&](const QString &doc, const QString &etag, bool synced) {
            return m_documents->setInteger(doc, key, value, etag, synced);
        });
}

int CZUVMetadataInterface::setNumber(const QString &ns, const QString &key, double value)
{
    return writeTyped(
        ns, "number", [&](QString *etag) { return m_store->setNumber(ns, key, value, etag); },
        [&](const QString &doc, const QString &etag, bool synced) {
            return m_documents->setNumber(doc, key, value, etag, synced);
        });
}

int CZUVMetadataInterface::setBool(const QString &ns, const QString &key, bool value)
{
    return writeTyped(
        ns, "bool", [&](QString *etag) { return m_store->setBool(ns, key, value, etag); },
        [&](const QString &doc, const QString &etag, bool synced) {
            return m_documents->setBool(doc, key, value, etag, synced);
        });
}

int CZUVMetadataInterface::setHIntent(const QString &ns, const QString &key, const HSharedPtr &value)
{
    return writeTyped(
        ns, "hintent", [&](QString *etag) { return m_store->setHIntent(ns, key, value, etag); },
        [&](const QString &doc, const QString &etag, bool synced) {
            return m_documents->setHIntent(doc, key, value, etag, synced);
        });
}

int CZUVMetadataInterface::setHIntentList(const QString &ns, const QString &key, const HIntentList &value)
{
    return writeTyped(
        ns, "hintentlist", [&](QString *etag) { return m_store->setHIntentList(ns, key, value, etag); },
        [&](const QString &doc, const QString &etag, bool synced) {
            return m_documents->setHIntentList(doc, key, value, etag, synced);
        });
}

void CZUVMetadataInterface::updateDocumentEtag(const QString &doc, const QString &etag)
{
    if (etag.isEmpty()) {
        ZUV_LOG_ERROR(QStringLiteral("The ETAG value is Empty, not updated on DB"));
        return;
    }
    const QString stored = m_documents->getString(doc, QLatin1String(kEtag));
    // With "AB12" stored, an incoming "ab12" counts as the same etag: the stored text stays, and
    // isWriteSynced keeps whatever value it had.
    if (stored.compare(etag, Qt::CaseInsensitive) == 0) {
        ZUV_LOG_INFO(QStringLiteral("The ETAG value has not changed, not updated on DB"));
        return;
    }
    setWriteSynced(doc, true);
    // The new etag travels as the value of an ordinary member. The empty string and false after it
    // are the same arguments setWriteSynced passes, so this write does no bookkeeping of its own.
    m_documents->setString(doc, QLatin1String(kEtag), etag, QString(), false);
}

// ---- Whole pages ----

CDWOToolsNS CZUVMetadataInterface::getDWOToolsNS()
{
    CDWOToolsNS page;
    m_documents->readDWOToolsNS(page);
    return page;
}

CDWOToolsSettingsNS CZUVMetadataInterface::getDWOToolsSettingsNS()
{
    CDWOToolsSettingsNS page;
    m_documents->readDWOToolsSettingsNS(page);
    return page;
}

COperatingSystemSettingsNS CZUVMetadataInterface::getOperatingSystemSettingsNS()
{
    COperatingSystemSettingsNS page;
    m_documents->readOperatingSystemSettingsNS(page);
    return page;
}

int CZUVMetadataInterface::loadSystemInventory(CDWOToolsSystemInventoryNS &inventory)
{
    return m_documents->readDWOToolsSystemInventoryNS(inventory);
}

int CZUVMetadataInterface::setDWOToolsNS(CDWOToolsNS &root)
{
    const QString doc = QLatin1String(kZuv);
    // The document comes before the push because a 71 makes the forced registration read its root
    // page from this document, which by then has been given the new content. It gets a copy, made
    // while root still has its bookkeeping members.
    m_documents->writeDWOToolsNS(CDWOToolsNS(root), QString());
    // Has to follow the document write and precede the push, so that the store is never sent etag
    // or isWriteSynced.
    stripBookkeeping(root);
    QString etag;
    // Each attempt gets its own temporary copy, so a second push after a 71 starts from the same
    // page as the first.
    const int code = pushWithRetry([&]() { return m_store->writeDWOToolsNS(CDWOToolsNS(root), &etag); });
    if (code != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to set DWO Tools in VSQ"));
        // What comes back here is the answer of the flag write, not the store's code.
        return m_documents->setBool(doc, QLatin1String(kWriteSynced), false, QString(), false);
    }
    updateDocumentEtag(doc, etag);
    return 0;
}

int CZUVMetadataInterface::setDWOToolsSettingsNS(CDWOToolsSettingsNS &settings)
{
    const QString doc = QLatin1String(kSettingsDocument);
    // Same order as for the root page: document, strip, push, then the etag. A forced registration
    // during the push reads the settings from this document as well.
    m_documents->writeDWOToolsSettingsNS(CDWOToolsSettingsNS(settings), QString());
    stripBookkeeping(settings);
    QString etag;
    const int code =
        pushWithRetry([&]() { return m_store->writeDWOToolsSettingsNS(CDWOToolsSettingsNS(settings), &etag); });
    if (code != 0) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to set DWO Tools Settings in VSQ"));
        return m_documents->setBool(doc, QLatin1String(kWriteSynced), false, QString(), false);
    }
    updateDocumentEtag(doc, etag);
    return 0;
}

// Differs from the two setters above: the etag is dropped, no sync flag is touched, and the caller
// gets the store's own code.
int CZUVMetadataInterface::setDWOToolsSystemInventoryNS(const CDWOToolsSystemInventoryNS &inventory)
{
    m_documents->writeDWOToolsSystemInventoryNS(CDWOToolsSystemInventoryNS(inventory));
    QString etag;
    const int code = pushWithRetry(
        [&]() { return m_store->writeDWOToolsSystemInventoryNS(CDWOToolsSystemInventoryNS(inventory), &etag); });
    if (code != 0)
        ZUV_LOG_ERROR(QStringLiteral("Unable to set DWO Tools System Inventory in VSQ"));
    return code;
}

void CZUVMetadataInterface::invalidateNamespace(const QString &ns)
{
    m_documents->removeDocument(getDocumentName(ns));
    m_store->invalidateNamespaceCache(ns);
}

// ---- Provider initialisation ----

int CZUVMetadataInterface::initializeVSQNamespaces(bool forceRegistration)
{
    CDWOToolsNS root;
    CDWOToolsSettingsNS settings;
    CDWOToolsSystemInventoryNS inventory;
    // The root document alone decides whether this is a first start. If it exists, the three pages
    // are read from the documents and registered, and nothing is read back from the store.
    if (m_documents->documentExists(QLatin1String(kZuv))) {
        m_documents->readDWOToolsNS(root);
        m_documents->readDWOToolsSettingsNS(settings);
        // Done on the local copies only; the documents keep their etag and sync flag.
        stripBookkeeping(root);
        stripBookkeeping(settings);
        m_documents->readDWOToolsSystemInventoryNS(inventory);
        return adapter()->registerProvider(root, settings, inventory, forceRegistration);
    }

    // Stays 1 unless both defaults files are read, because only then does registerProvider run and
    // supply the answer.
    int result = 1;
    const QString directory = adapter()->applicationDirectory();
    const QString rootFile = joinApplicationPath(directory, QStringLiteral("../data/ZUV.json"));
    ZUV_LOG_INFO(QStringLiteral("dwozuvschemafile: %1").arg(rootFile));
    if (readInitialValues(rootFile, &root) != 0) {
        ZUV_LOG_INFO(QStringLiteral("Failed to read initial values from %1").arg(rootFile));
    } else {
        const QString settingsFile = joinApplicationPath(directory, adapter()->settingsDefaultsFile());
        ZUV_LOG_INFO(QStringLiteral("dwozuvsettingsschemafiles: %1").arg(settingsFile));
        // The settings file is tried only after the root file was read, and a failure here skips
        // the registration. The inventory has no defaults file and is registered as constructed.
        if (readInitialValues(settingsFile, &settings) != 0)
            ZUV_LOG_INFO(QStringLiteral("Failed to read initial values from %1").arg(settingsFile));
        else
            result = adapter()->registerProvider(root, settings, inventory, forceRegistration);
    }

    // Whatever the registration did, the documents start from the store's pages.
    QString etag;
    CDWOToolsNS storedRoot;
    m_store->readDWOToolsNS(&storedRoot, &etag, true);
    m_documents->writeDWOToolsNS(storedRoot, etag);
    // Without this, a settings read that left etag untouched would record the root page's etag in
    // the settings document.
    etag.clear();
    CDWOToolsSettingsNS storedSettings;
    m_store->readDWOToolsSettingsNS(&storedSettings, &etag, true);
    m_documents->writeDWOToolsSettingsNS(storedSettings, etag);
    // No inventory is read back from the store; the local page used for the registration goes into
    // the document.
    m_documents->writeDWOToolsSystemInventoryNS(inventory);
    return result;
}

// A defaults file is the program's own, but its text is still read with the
// reader's exception caught: a file the reader cannot take is no defaults.
int CZUVMetadataInterface::readInitialValues(const QString &file, CHIntentInheritor *target)
{
    QString text;
    // A null target is refused before the file is touched. Each failure in this method returns 1
    // before the assignment, so the target then keeps its previous content.
    if (!target || !CGlobal::readFileToString(text, file))
        return 1;
    HSharedPtr parsed;
    try {
        parsed = CHIntent::fromJSONString(text);
    } catch (const std::exception &) {
        return 1;
    }
    if (!parsed)
        return 1;
    // Taken before the assignment and put back after it, so the target keeps its own class name
    // whatever the file's content brings along.
    const QString className = target->getClassName();
    static_cast<CHIntent &>(*target) = *parsed;
    target->setClassName(className);
    return 0;
}

// Normally one read of the provider type. A 71 leads to a forced registration, a fresh read of the
// root page for its etag and a second read of the type. With any other code, the type is returned
// as the first read left it.
QString CZUVMetadataInterface::getDWOZUVProviderType(QString *etag)
{
    ZUV_LOG_INFO(QStringLiteral("Inside getDWOZUVProviderType"));
    QString type;
    const int code = m_store->getProviderType(&type, etag);
    ZUV_LOG_INFO(QStringLiteral("RetCode: %1").arg(code));
    if (code == 71) {
        const int registered = initializeVSQNamespaces(true);
        // Keeps text from the first attempt from being returned if the second read leaves type
        // untouched.
        type.clear();
        // The page as it stands after the registration, with its etag (a read
        // answered from the cache gives none). The registration made the
        // store hold what the documents hold, so the root document records
        // that etag: the provider check must not take the program's own
        // registration for a change behind its back.
        QString scratch;
        // etag may be null when the caller has no use for it, but the root document still needs
        // the value, hence the scratch string.
        QString *pageEtag = etag ? etag : &scratch;
        // The read stands first in the condition so that it runs even when the registration failed
        // and the caller's etag can still be filled. Recording it in the document needs both to
        // have answered 0.
        if (m_store->readNamespace(NS_ZUV, pageEtag, true) == 0 && registered == 0)
            updateDocumentEtag(QLatin1String(kZuv), *pageEtag);
        // Passes no etag, so the one from the page read above stays in place for the caller.
        m_store->getProviderType(&type, nullptr);
    }
    return type;
}

// ---- Kept for completeness ----

int CZUVMetadataInterface::initializeNamespace(const QString &ns)
{
    const QString doc = getDocumentName(ns);
    // Comes first because updateDocumentEtag below reads and writes members of this document.
    m_documents->ensureDocumentInitialised(doc);
    QString etag;
    const int code = m_store->readNamespace(ns, &etag, false);
    if (code != 0)
        ZUV_LOG_ERROR(QStringLiteral("Unable to initialize VSQ for %1").arg(ns));
    // Called after a failed read too; if that left etag empty, the document stays unchanged.
    updateDocumentEtag(doc, etag);
    return code;
}

// Goes to the store alone: no document is written and the etag is dropped, matching the typed
// reads, which take this kind of page from the store.
int CZUVMetadataInterface::setTaskSettingsNS(const CTaskSettingsNS &page)
{
    QString etag;
    const int code = pushWithRetry([&]() { return m_store->writeTaskSettingsNS(page, &etag); });
    if (code != 0)
        ZUV_LOG_ERROR(QStringLiteral("Unable to set DWO Task settings in VSQ"));
    return code;
}

CTaskSettingsNS CZUVMetadataInterface::getTaskSettingsNS()
{
    CTaskSettingsNS page;
    QString etag;
    m_store->readTaskSettingsNS(&page, &etag);
    return page;
}

CKELBTaskSettingsNS CZUVMetadataInterface::getKELBTaskSettingsNS()
{
    CKELBTaskSettingsNS page;
    QString etag;
    m_store->readKELBTaskSettingsNS(&page, &etag);
    return page;
}

int CZUVMetadataInterface::setKELBTaskSettingsNS(const CKELBTaskSettingsNS &page)
{
    QString etag;
    // Pushed once, without pushWithRetry: a 71 goes straight back to the caller and no
    // registration is started.
    const int code = m_store->writeKELBTaskSettingsNS(page, &etag);
    if (code != 0)
        ZUV_LOG_ERROR(QStringLiteral("Unable to set KELB task settings in VSQ"));
    return code;
}

void CZUVMetadataInterface::setLastOperationTime()
{
    QString etag;
    pushWithRetry([&]() { return m_store->setLastOperationTime(&etag); });
    // The push's code is not looked at. Only a non-empty etag that differs from the stored one
    // marks the root document synced.
    updateDocumentEtag(QLatin1String(kZuv), etag);
    // Runs whatever the push answered, so the document's own time does not depend on the store.
    m_documents->setLastOperationTime();
}

int CZUVMetadataInterface::writeOperatingSystemSettingsNS(const COperatingSystemSettingsNS &page)
{
    // Written to the document only, with an empty etag; nothing is pushed to the store from here.
    return m_documents->writeOperatingSystemSettingsNS(page, QString());
}

bool CZUVMetadataInterface::isKELBDataInitialised() { return m_documents->isKELBDataInitialised(); }
