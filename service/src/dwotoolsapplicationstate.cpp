/*
 * Hands the application's state calls to four members: the store adapter, the store interface, the
 * document interface and the metadata interface built over the others. Most calls are single
 * forwards whose result or error code goes back unchanged. Command executors and the credential
 * handler are made per call from pointers to those members, so they work on the same state as the
 * direct reads and writes. Exceptions pass through to the caller, except in
 * checkQueuedUpdateStatus, which turns a runtime error into a return code.
 */
#include "dwotoolsapplicationstate.h"

#include "commandexecutorfactory.h"
#include "dwotoolsns.h"
#include "dwotoolssettingsns.h"
#include "logger.h"
#include "qmxcredentialhandler.h"

#include <stdexcept>

// Members are built in the order the header declares them, whatever the order of this list. The
// store interface takes the adapter's address, and the metadata interface takes the addresses of
// the store and document interfaces, so moving a declaration could hand a constructor a pointer to
// an object that does not exist yet.
CDWOTOOLSApplicationState::CDWOTOOLSApplicationState(const QString &applicationDirectory, bool veltraxFlag,
                                                     bool isVyr10)
    : m_adapter(applicationDirectory, veltraxFlag, isVyr10), m_vsqInterface(&m_adapter, veltraxFlag),
      m_jsonInterface(veltraxFlag, isVyr10), m_metadata(&m_vsqInterface, &m_jsonInterface, veltraxFlag)
{
}

// Members are destroyed in reverse order, so the metadata interface goes before the interfaces it
// points to. Whatever keeps a pointer handed out by the methods below must not outlive this
// object.
CDWOTOOLSApplicationState::~CDWOTOOLSApplicationState() = default;

QString CDWOTOOLSApplicationState::getString(const QString &nameSpace, const QString &key)
{
    return m_metadata.getString(nameSpace, key);
}

bool CDWOTOOLSApplicationState::getBool(const QString &nameSpace, const QString &key)
{
    return m_metadata.getBool(nameSpace, key);
}

qint64 CDWOTOOLSApplicationState::getInt(const QString &nameSpace, const QString &key)
{
    // Nothing is caught here, and the service loop counts on that. When this throws in
    // waitForNextPoll, the loop falls back to 5 minutes and so waits with a limit of 5 * 60 = 300
    // ms; in checkSelfUpdate a throw leaves the caller's interval at 2 minutes.
    return m_metadata.getInt(nameSpace, key);
}

int CDWOTOOLSApplicationState::setString(const QString &nameSpace, const QString &key, const QString &value)
{
    return m_metadata.setString(nameSpace, key, value);
}

int CDWOTOOLSApplicationState::setBool(const QString &nameSpace, const QString &key, bool value)
{
    return m_metadata.setBool(nameSpace, key, value);
}

int CDWOTOOLSApplicationState::reloadQmxCredentials() { return m_metadata.reloadQmxCredentials(); }

bool CDWOTOOLSApplicationState::isVyr10System() { return m_metadata.isVyr10System(); }

int CDWOTOOLSApplicationState::getQmxFirmwareVersion(int *generation, float *version)
{
    return m_metadata.getQmxFirmwareVersion(generation, version);
}

void CDWOTOOLSApplicationState::handleQMXCredentials(int commandIndex, HIntentList &parameters)
{
    // The handler lives for this one call and works through the shared metadata interface. It gets
    // the caller's list by reference, so changes it makes to the parameters are seen by the
    // caller. The platform flag comes from the adapter here, while isVyr10System asks the metadata
    // interface.
    CQmxCredentialHandler handler(&m_metadata, m_adapter.isVyr10System());
    handler.handleQMXCredentials(commandIndex, parameters);
}

QString CDWOTOOLSApplicationState::getDWOZUVProviderType(QString *etag)
{
    return m_metadata.getDWOZUVProviderType(etag);
}

QString CDWOTOOLSApplicationState::getOperationMode() { return m_metadata.getOperationMode(); }

int CDWOTOOLSApplicationState::syncFromVSQ(bool tools, bool kelb, bool taskQueue, bool requestor)
{
    // Four flags of the same type stand side by side, so a swapped pair would still compile. The
    // self-update re-check of the service loop sets just the first one.
    return m_metadata.syncFromVSQ(tools, kelb, taskQueue, requestor);
}

int CDWOTOOLSApplicationState::syncKELBToDWOTools(bool skipWhenStateUnchanged)
{
    return m_metadata.syncKELBToDWOTools(skipWhenStateUnchanged);
}

int CDWOTOOLSApplicationState::syncTaskSettingsFromKELB() { return m_metadata.syncTaskSettingsFromKELB(); }

int CDWOTOOLSApplicationState::resetRequestStatus() { return m_metadata.resetRequestStatus(); }

int CDWOTOOLSApplicationState::checkQueuedUpdateStatus()
{
    // Only std::runtime_error and types derived from it are caught; another exception, such as
    // std::logic_error, still reaches the caller.
    try {
        return m_metadata.checkQueuedUpdateStatus();
    } catch (const std::runtime_error &error) {
        // A page of the wrong shape: the status is unknown, nothing is refused.
        ZUV_LOG_ERROR(QString::fromUtf8(error.what()));
        // The caller cannot tell this 1 from a 1 returned by the metadata interface itself; only
        // the log shows the difference.
        return 1;
    }
}

int CDWOTOOLSApplicationState::initializeVSQNamespaces(bool force) { return m_metadata.initializeVSQNamespaces(force); }

void CDWOTOOLSApplicationState::invalidateNamespace(const QString &nameSpace)
{
    m_metadata.invalidateNamespace(nameSpace);
}

int CDWOTOOLSApplicationState::deleteSession()
{
    // The adapter wants somewhere to put an etag, but this class's interface has no place for it,
    // so it is dropped on return. The two provider calls below do the same.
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
    // The answer rests on the document interface's existence check alone; the content is not
    // looked at here.
    return m_jsonInterface.documentExists(docClass);
}

// A null etag: the first write of a document always passes.
int CDWOTOOLSApplicationState::writeDWOToolsNS(const CDWOToolsNS &record)
{
    return m_jsonInterface.writeDWOToolsNS(record, QString());
}

int CDWOTOOLSApplicationState::writeDWOToolsSettingsNS(const CDWOToolsSettingsNS &record)
{
    // The etag is null for the same reason as in writeDWOToolsNS.
    return m_jsonInterface.writeDWOToolsSettingsNS(record, QString());
}

void CDWOTOOLSApplicationState::initSystemInventoryDocument() { m_jsonInterface.initSystemInventoryDocument(); }

bool CDWOTOOLSApplicationState::createCommandExecutor(const CExecutorRequest &request,
                                                      QSharedPointer<CCommandExecutor> *out)
{
    // The factory is a local and is gone on return, so the executor reaches the caller through the
    // shared pointer in out. Its four mode flags are all passed by position, so their order must
    // match the factory's constructor.
    CCommandExecutorFactory factory(&m_metadata, &m_adapter, &m_vsqInterface, request.serviceMode,
                                    request.veltraxFlag, request.silent, request.queuedUpdateMode);
    // The parameters are copied into a new list, but the elements are shared pointers: the
    // executor gets its own list of the same objects.
    return factory.createCommandExecutor(request.index, QList<HSharedPtr>(request.parameters.begin(),
                                                                           request.parameters.end()),
                                         out, request.fromInstaller);
}

QSharedPointer<CCommandExecutor> CDWOTOOLSApplicationState::createBackupExportExecutor(bool serviceMode,
                                                                                       bool excludeSelfUpdateState,
                                                                                       const QString &fileName,
                                                                                       bool includeSelfUpdateState)
{
    // This factory function is static, so no factory is built and only the metadata interface is
    // passed on. The exclude and include flags go through as given; a contradictory pair is not
    // resolved here.
    return CCommandExecutorFactory::createBackupExportExecutor(serviceMode, excludeSelfUpdateState, fileName,
                                                               &m_metadata, includeSelfUpdateState);
}

HSharedPtr CDWOTOOLSApplicationState::getHIntent(const QString &nameSpace, const QString &key)
{
    return m_metadata.getHIntent(nameSpace, key);
}

int CDWOTOOLSApplicationState::setHIntent(const QString &nameSpace, const QString &key, const HSharedPtr &value)
{
    return m_metadata.setHIntent(nameSpace, key, value);
}

bool CDWOTOOLSApplicationState::isScheduleWaiting() { return m_metadata.isScheduleWaiting(); }
