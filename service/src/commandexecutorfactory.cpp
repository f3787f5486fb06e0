#include "commandexecutorfactory.h"

#include "clearstagingdirectorycommandexecutor.h"
#include "command.h"
#include "configurecommandexecutor.h"
#include "exportconfigcommandexecutor.h"
#include "global.h"
#include "helpcommandexecutor.h"
#include "securityutilitylinux.h"
#include "stagecommandexecutor.h"
#include "versioncommandexecutor.h"

#include <QDir>

#include <stdexcept>

namespace {

typedef QList<QSharedPointer<CHIntent> > ParameterList;

bool isNamed(const QSharedPointer<CHIntent> &parameter, const char *name)
{
    return parameter
           && parameter->getString(QStringLiteral("parameter_name"))
                      .compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

bool firstIsNamed(const ParameterList &parameters, const char *name)
{
    return !parameters.isEmpty() && isNamed(parameters.first(), name);
}

[[noreturn]] void refuse()
{
    throw std::runtime_error(CCommandExecutorFactory::kUnsupportedCommand);
}

} // namespace

CCommandExecutorFactory::CCommandExecutorFactory(CZUVMetadataInterface *metadata, CVSQAdapter *adapter,
                                                 CVSQInterface *storeInterface, bool serviceMode,
                                                 bool veltraxFlag, bool silent, bool queuedUpdateMode)
    : m_adapter(adapter),
      m_storeInterface(storeInterface),
      m_metadata(metadata),
      m_serviceMode(serviceMode),
      m_veltraxFlag(veltraxFlag),
      m_silent(silent),
      m_queuedUpdateMode(queuedUpdateMode)
{
}

bool CCommandExecutorFactory::createCommandExecutor(int commandIndex, ParameterList parameters,
                                                    QSharedPointer<CCommandExecutor> *out,
                                                    bool fromInstaller)
{
    Q_UNUSED(fromInstaller);
    QSharedPointer<CCommandExecutor> built;
    switch (commandIndex) {
    case CCommand::CommandHelp:
        built = QSharedPointer<CHelpCommandExecutor>::create(m_serviceMode, m_silent, m_metadata);
        break;
    case CCommand::CommandClearStaging:
        built = QSharedPointer<CClearStagingDirectoryCommandExecutor>::create(m_serviceMode, m_silent, m_metadata,
                                                                              false, false);
        break;
    case CCommand::CommandExportConfig:
        built = QSharedPointer<CExportConfigCommandExecutor>::create(m_serviceMode, m_silent, false, m_metadata,
                                                                     parameters, false);
        break;
    case CCommand::CommandConfigure: {
        bool serverSettings = false;
        for (const QSharedPointer<CHIntent> &parameter : parameters)
            serverSettings = serverSettings || isNamed(parameter, "serversettings");
        built = QSharedPointer<CConfigureCommandExecutor>::create(m_serviceMode, m_silent, parameters, m_metadata,
                                                                  m_storeInterface, m_adapter, m_veltraxFlag,
                                                                  serverSettings);
        break;
    }
    case CCommand::CommandVersion:
        built = QSharedPointer<CVersionCommandExecutor>::create(m_serviceMode, m_silent, m_metadata,
                                                                firstIsNamed(parameters, "short"));
        break;
    case CCommand::CommandQueuedUpdate:
        // Outside the queued-update mode there is nothing to build; the caller
        // reports it.
        if (!m_queuedUpdateMode)
            return false;
        refuse();
    default:
        refuse();
    }
    *out = built;
    return true;
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::createClearStagingCollaborator()
{
    return QSharedPointer<CClearStagingDirectoryCommandExecutor>::create(m_serviceMode, m_silent, m_metadata, true,
                                                                         m_queuedUpdateMode);
}

QSharedPointer<CStageCommandExecutor> CCommandExecutorFactory::createStageExecutor(bool veltraxFlag,
                                                                                 bool queuedUpdateMode)
{
    return QSharedPointer<CStageCommandExecutor>::create(m_serviceMode, m_silent, m_adapter, m_metadata,
                                                         createClearStagingCollaborator(),
                                                         QSharedPointer<CSecurityUtilityLinux>::create(), veltraxFlag,
                                                         queuedUpdateMode);
}

QString CCommandExecutorFactory::backupPath(const QString &name)
{
    if (name == QLatin1String("backup_cfg.dat"))
        return QStringLiteral("/opt/zuv/vital/backup_cfg.dat");
    // A log directory not made yet has no canonical path; its own path stands in.
    const QString canonical = g_logDirectory.canonicalPath();
    const QString directory = canonical.isEmpty() ? g_logDirectory.absolutePath() : canonical;
    return QDir::cleanPath(directory + QLatin1Char('/') + name);
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::createBackupExportExecutor(bool serviceMode, bool isBackup,
                                                                                     const QString &name,
                                                                                     CZUVMetadataInterface *metadata,
                                                                                     bool includeOperationState)
{
    HSharedPtr file(new CHIntent());
    file->setString(QStringLiteral("parameter_name"), QStringLiteral("FILENAME"));
    file->setString(QStringLiteral("parameter_value"), backupPath(name));
    return QSharedPointer<CExportConfigCommandExecutor>::create(serviceMode, true, isBackup, metadata,
                                                                ParameterList{file}, includeOperationState);
}

void CCommandExecutorFactory::scanDeployParameters(const ParameterList &parameters, bool *noAutoVerify,
                                                   bool *offlineHighSecurity)
{
    for (const QSharedPointer<CHIntent> &parameter : parameters) {
        if (isNamed(parameter, "noautoverify"))
            *noAutoVerify = true;
        else if (isNamed(parameter, "offlinehighsecurity"))
            *offlineHighSecurity = true;
    }
}
