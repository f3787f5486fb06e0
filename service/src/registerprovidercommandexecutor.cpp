/*
 * Hands provider registration to the metadata interface: execute() logs, calls
 * initializeVSQNamespaces(true) and returns that call's result unchanged as the command's own.
 * isCommandAllowed() permits it in any state, so no mode or running update holds the registration
 * back.
 */
#include "registerprovidercommandexecutor.h"

#include "logger.h"
#include "zuvmetadatainterface.h"

CRegisterProviderCommandExecutor::CRegisterProviderCommandExecutor(bool serviceMode, bool silent,
                                                                   CZUVMetadataInterface *metadata)
    : CCommandExecutor(serviceMode, silent, metadata), m_zuvmetadata(metadata)
{
}

CRegisterProviderCommandExecutor::~CRegisterProviderCommandExecutor() = default;

bool CRegisterProviderCommandExecutor::isCommandAllowed() { return true; }

int CRegisterProviderCommandExecutor::execute()
{
    isCommandAllowed();
    ZUV_LOG_INFO(QStringLiteral("Performing provider registration"));
    return m_zuvmetadata->initializeVSQNamespaces(true);
}
