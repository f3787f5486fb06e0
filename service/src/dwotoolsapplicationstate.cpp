#include "dwotoolsapplicationstate.h"

#include "commandexecutorfactory.h"
#include "dwotoolsns.h"
#include "dwotoolssettingsns.h"
#include "logger.h"
#include "redfishlib.h"

namespace {

// The store cannot be reached through this access: as a failed store call.
const int kStoreUnavailable = 1;

} // namespace

CDWOTOOLSApplicationState::CDWOTOOLSApplicationState(const QString &applicationDirectory, bool veltraxFlag,
                                                     bool isVyr10)
    : m_adapter(applicationDirectory, veltraxFlag, isVyr10), m_jsonInterface(veltraxFlag, isVyr10),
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

int CDWOTOOLSApplicationState::reloadQmxCredentials() { return kStoreUnavailable; }

bool CDWOTOOLSApplicationState::isVyr10System() { return m_adapter.isVyr10System(); }

int CDWOTOOLSApplicationState::getQmxFirmwareVersion(int *generation, float *version)
{
    return CRedfishLib::getQmxFirmwareVersionWithoutSession(generation, version);
}

void CDWOTOOLSApplicationState::handleQMXCredentials(int, HIntentList &) {}

QString CDWOTOOLSApplicationState::getDWOZUVProviderType(QString *etag)
{
    if (etag)
        etag->clear();
    return QString();
}

QString CDWOTOOLSApplicationState::getOperationMode() { return QString(); }

int CDWOTOOLSApplicationState::syncFromVSQ(bool, bool, bool, bool) { return kStoreUnavailable; }

int CDWOTOOLSApplicationState::syncKELBToDWOTools(bool) { return kStoreUnavailable; }

int CDWOTOOLSApplicationState::syncTaskSettingsFromKELB() { return kStoreUnavailable; }

int CDWOTOOLSApplicationState::resetRequestStatus() { return kStoreUnavailable; }

// 1: the queue's state is unknown, so nothing is refused or run in queued mode.
int CDWOTOOLSApplicationState::checkQueuedUpdateStatus() { return 1; }

int CDWOTOOLSApplicationState::initializeVSQNamespaces(bool) { return kStoreUnavailable; }

void CDWOTOOLSApplicationState::invalidateNamespace(const QString &) {}

// No session location is kept: nothing to delete, and no store traffic.
int CDWOTOOLSApplicationState::deleteSession() { return 1; }

bool CDWOTOOLSApplicationState::isProviderPagePresent() { return false; }

int CDWOTOOLSApplicationState::deleteProvider() { return kStoreUnavailable; }

bool CDWOTOOLSApplicationState::isDocumentLoadable(const QString &docClass)
{
    return m_jsonInterface.documentExists(docClass);
}

int CDWOTOOLSApplicationState::writeDocument(const QString &docClass, const CHIntent &record)
{
    HSharedPtr document;
    try {
        document = CHIntent::fromJSONString(record.toJSONString());
    } catch (const std::runtime_error &error) {
        ZUV_LOG_ERROR(QStringLiteral("Unable to write %1: %2").arg(docClass, QString::fromUtf8(error.what())));
        return 1;
    }
    if (!document)
        return 1;
    bool saved = false;
    CHIntent::saveJSONDocument(document, docClass, &saved);
    return saved ? 0 : 1;
}

int CDWOTOOLSApplicationState::writeDWOToolsNS(const CDWOToolsNS &record)
{
    return writeDocument(QStringLiteral("CZUVData"), record);
}

int CDWOTOOLSApplicationState::writeDWOToolsSettingsNS(const CDWOToolsSettingsNS &record)
{
    return writeDocument(QStringLiteral("CZUVSettingsData"), record);
}

void CDWOTOOLSApplicationState::initSystemInventoryDocument() { m_jsonInterface.initSystemInventoryDocument(); }

bool CDWOTOOLSApplicationState::createCommandExecutor(const CExecutorRequest &request,
                                                      QSharedPointer<CCommandExecutor> *out)
{
    // No store interface and no executor state access exist yet: the table
    // holds only executors that need neither.
    CCommandExecutorFactory factory(nullptr, &m_adapter, nullptr, request.serviceMode, request.veltraxFlag,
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
