/*
 * Prints the version as one informational message and answers 0.
 */
#include "versioncommandexecutor.h"

#include "zuvmetadatainterface.h"

CVersionCommandExecutor::CVersionCommandExecutor(bool serviceMode, bool silent,
                                                 CZUVMetadataInterface *metadata, bool shortForm)
    : CCommandExecutor(serviceMode, silent, metadata), m_shortform(shortForm)
{
}

int CVersionCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 0;
    const QString version = QLatin1String(kVersionText);
    // The short form prints "2.7.2.", the long one "ZUV version 2.7.2."; the final dot belongs to
    // kVersionText itself.
    const QString text = m_shortform ? version
                                     : QStringLiteral("%1 version %2").arg(QLatin1String(kProductName), version);
    printMessage(text, true, true, MessageInfo, 0);
    return 0;
}

// Needs no state, so the null metadata case does not matter here.
bool CVersionCommandExecutor::isCommandAllowed() { return true; }
