/*
 * Answers whether a self-update is under way: execute reads one flag through the metadata
 * interface and prints it as a single word, and the permission check lets each call through.
 */
#include "isselfupdatecommandexecutor.h"

#include "constants.h"
#include "logger.h"
#include "zuvmetadatainterface.h"

CIsSelfUpdateCommandExecutor::CIsSelfUpdateCommandExecutor(bool serviceMode, bool silent,
                                                           CZUVMetadataInterface *metadata)
    : CCommandExecutor(serviceMode, silent, metadata), m_zuvmetadata(metadata)
{
}

CIsSelfUpdateCommandExecutor::~CIsSelfUpdateCommandExecutor() = default;

bool CIsSelfUpdateCommandExecutor::isCommandAllowed() { return true; }

int CIsSelfUpdateCommandExecutor::execute()
{
    isCommandAllowed();
    // Asked anew on each call; this object keeps no copy.
    const bool selfUpdate = m_zuvmetadata->getBool(NS_ZUV, QStringLiteral("IsSelfUpdate"));
    printMessage(selfUpdate ? QStringLiteral("yes") : QStringLiteral("no"), true, true, MessageInfo,
                 CLogger::AuditNone);
    return 1;
}
