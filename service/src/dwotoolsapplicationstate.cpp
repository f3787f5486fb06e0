#include "dwotoolsapplicationstate.h"

#include "commandexecutorfactory.h"
#include "dwotoolsns.h"
#include "dwotoolssettingsns.h"
#include "logger.h"
#include "qmxcredentialhandler.h"

namespace {

// The store cannot be reached through this access: as a failed store call.
const int kStoreUnavailable = 1;

HSharedPtr loadDocument(const QString &docClass)
{
    bool ok = false;
    try {
        return CHIntent::loadJSONDocument(docClass, &ok);
    } catch (const std::runtime_error &error) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to read %1: %2").arg(docClass, QString::fromUtf8(error.what())));
        return HSharedPtr();
    }
}

} // namespace

CDWOTOOLSApplicationState::CDWOTOOLSApplicationState(const QString &applicationDirectory, bool veltraxFlag,
                                                     bool isVyr10)
    : m_adapter(applicationDirectory, veltraxFlag, isVyr10), m_vsqInterface(&m_adapter, veltraxFlag),
      m_jsonInterface(veltraxFlag, isVyr10),
      m_veltraxFlag(veltraxFlag)
{
}

CDWOTOOLSApplicationState::~CDWOTOOLSApplicationState() = default;

QString CDWOTOOLSApplicationState::documentOf(const QString &nameSpace)
{
    if (nameSpace == QLatin1String("DWOZUV"))
        return QStringLiteral("CZUVData");
    if (nameSpace == QLatin1String("Settings"))
        return QStringLiteral("CZUVSettingsData");
    if (nameSpace == QLatin1String("DwoServerSettings"))
        return QStringLiteral("CKELBData");
    if (nameSpace == QLatin1String("SystemInventory"))
        return QStringLiteral("CSystemInventory");
    if (nameSpace == QLatin1String("tasksettings") || nameSpace == QLatin1String("kelbtasksettings") ||
        nameSpace == QLatin1String("updatetaskqueue"))
        return QString();
    return nameSpace;
}

QString CDWOTOOLSApplicationState::getString(const QString &nameSpace, const QString &key)
{
    const QString document = documentOf(nameSpace);
    return document.isEmpty() ? QString() : m_jsonInterface.getString(document, key);
}

bool CDWOTOOLSApplicationState::getBool(const QString &nameSpace, const QString &key)
{
    const QString document = documentOf(nameSpace);
    return !document.isEmpty() && m_jsonInterface.getBool(document, key);
}

qint64 CDWOTOOLSApplicationState::getInt(const QString &nameSpace, const QString &key)
{
    const QString document = documentOf(nameSpace);
    return document.isEmpty() ? 0 : m_jsonInterface.getInteger(document, key);
}

int CDWOTOOLSApplicationState::setString(const QString &nameSpace, const QString &key, const QString &value)
{
    const QString document = documentOf(nameSpace);
    return document.isEmpty() ? kStoreUnavailable : m_jsonInterface.setString(document, key, value, QString(), false);
}

int CDWOTOOLSApplicationState::setBool(const QString &nameSpace, const QString &key, bool value)
{
    const QString document = documentOf(nameSpace);
    return document.isEmpty() ? kStoreUnavailable : m_jsonInterface.setBool(document, key, value, QString(), false);
}

int CDWOTOOLSApplicationState::reloadQmxCredentials() { return m_adapter.reloadQmxCredentials(); }

bool CDWOTOOLSApplicationState::isVyr10System() { return m_adapter.isVyr10System(); }

int CDWOTOOLSApplicationState::getQmxFirmwareVersion(int *generation, float *version)
{
    return m_adapter.getQmxFirmwareVersion(generation, version, nullptr, false);
}

void CDWOTOOLSApplicationState::handleQMXCredentials(int commandIndex, HIntentList &parameters)
{
    CQmxCredentialHandler handler(this, m_adapter.isVyr10System());
    handler.handleQMXCredentials(commandIndex, parameters);
}

void CDWOTOOLSApplicationState::setQmxCertificate(const QString &certificatePath, const QString &privateKeyPath,
                                                  const QString &privateKeyPassword)
{
    m_adapter.setQmxCertificate(certificatePath, privateKeyPath, privateKeyPassword);
}

bool CDWOTOOLSApplicationState::testQmxConnection(QString *response)
{
    return m_adapter.testQmxConnection(response);
}

void CDWOTOOLSApplicationState::applyQmxCredentials(const QString &user, const QString &password)
{
    m_adapter.setQmxCredentials(user, password);
}

int CDWOTOOLSApplicationState::storeQmxCredentials(const QString &user, const QString &password)
{
    return m_adapter.storeQmxCredentials(user, password);
}

QString CDWOTOOLSApplicationState::getDWOZUVProviderType(QString *etag)
{
    QString type;
    QString pageEtag;
    if (m_vsqInterface.getProviderType(&type, &pageEtag) != 0)
        type.clear();
    if (etag)
        *etag = pageEtag;
    return type;
}

QString CDWOTOOLSApplicationState::getOperationMode()
{
    QString mode;
    return m_vsqInterface.getOperationMode(&mode) == 0 ? mode : QString();
}

int CDWOTOOLSApplicationState::syncFromVSQ(bool, bool, bool, bool) { return kStoreUnavailable; }

int CDWOTOOLSApplicationState::syncKELBToDWOTools(bool) { return kStoreUnavailable; }

int CDWOTOOLSApplicationState::syncTaskSettingsFromKELB() { return m_vsqInterface.syncTaskSettingsFromKELB(); }

int CDWOTOOLSApplicationState::resetRequestStatus() { return kStoreUnavailable; }

int CDWOTOOLSApplicationState::checkQueuedUpdateStatus()
{
    try {
        return m_vsqInterface.updateQueuedUpdateStatus();
    } catch (const std::runtime_error &error) {
        // A page of the wrong shape: the status is unknown, nothing is refused.
        ZUV_LOG_ERROR(QString::fromUtf8(error.what()));
        return 1;
    }
}

// A page of the registration from its document, or from the defaults file
// beside the program while the document is missing.
bool CDWOTOOLSApplicationState::readRegistrationPage(const QString &docClass, const QString &defaultsFile,
                                                     CHIntent *page)
{
    if (const HSharedPtr document = loadDocument(docClass)) {
        *page = *document;
        // What ties the document to its page is no part of the page.
        page->removeMember(QStringLiteral("etag"));
        page->removeMember(QStringLiteral("isWriteSynced"));
        return true;
    }
    return m_adapter.getHIntentFromJSONFile(m_adapter.applicationDirectory() + QLatin1Char('/') + defaultsFile,
                                            page) == 0;
}

int CDWOTOOLSApplicationState::initializeVSQNamespaces(bool force)
{
    CHIntent root;
    CHIntent settings;
    CHIntent inventory;
    if (!readRegistrationPage(QStringLiteral("CZUVData"), QStringLiteral("../data/ZUV.json"), &root) ||
        !readRegistrationPage(QStringLiteral("CZUVSettingsData"), m_adapter.settingsDefaultsFile(), &settings)) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to read the pages of the provider registration"));
        return 1;
    }
    if (const HSharedPtr document = loadDocument(QStringLiteral("CSystemInventory")))
        inventory = *document;
    return m_adapter.registerProvider(root, settings, inventory, force);
}

void CDWOTOOLSApplicationState::invalidateNamespace(const QString &nameSpace)
{
    // The documents are read from their files on every call; only the page cache holds state.
    m_vsqInterface.invalidateNamespaceCache(nameSpace);
}

int CDWOTOOLSApplicationState::deleteSession()
{
    QString etag;
    return m_adapter.deleteSession(&etag);
}

bool CDWOTOOLSApplicationState::isProviderPagePresent()
{
    QString etag;
    return m_adapter.isProviderPagePresent(&etag);
}

int CDWOTOOLSApplicationState::deleteProvider()
{
    QString etag;
    return m_adapter.deleteProvider(&etag);
}

bool CDWOTOOLSApplicationState::isDocumentLoadable(const QString &docClass)
{
    return m_jsonInterface.documentExists(docClass);
}

// A null etag: the first write of a document always passes.
int CDWOTOOLSApplicationState::writeDWOToolsNS(const CDWOToolsNS &record)
{
    return m_jsonInterface.writeDWOToolsNS(record, QString());
}

int CDWOTOOLSApplicationState::writeDWOToolsSettingsNS(const CDWOToolsSettingsNS &record)
{
    return m_jsonInterface.writeDWOToolsSettingsNS(record, QString());
}

void CDWOTOOLSApplicationState::initSystemInventoryDocument() { m_jsonInterface.initSystemInventoryDocument(); }

bool CDWOTOOLSApplicationState::createCommandExecutor(const CExecutorRequest &request,
                                                      QSharedPointer<CCommandExecutor> *out)
{
    // No executor state access exists yet: the table holds only executors that need none.
    CCommandExecutorFactory factory(nullptr, &m_adapter, &m_vsqInterface, request.serviceMode, request.veltraxFlag,
                                    request.silent, request.queuedUpdateMode);
    return factory.createCommandExecutor(request.index, QList<HSharedPtr>(request.parameters.begin(),
                                                                           request.parameters.end()),
                                         out, request.fromInstaller);
}

QSharedPointer<CCommandExecutor> CDWOTOOLSApplicationState::createBackupExportExecutor(bool, bool, const QString &,
                                                                                       bool)
{
    return QSharedPointer<CCommandExecutor>();
}
