/*
 * Reads the help file whole and passes it to printMessage for the console, returning early with a
 * message when reading fails.
 */
#include "helpcommandexecutor.h"

#include "zuvmetadatainterface.h"

#include "global.h"

#include <QCoreApplication>

CHelpCommandExecutor::CHelpCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata)
    : CCommandExecutor(serviceMode, silent, metadata)
{
}

int CHelpCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 0;
    // The relative file name is resolved from the program's directory, so the caller's working
    // directory has no effect on which file is read.
    const QString path = QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kHelpFile);
    QString text;
    if (!CGlobal::readFileToString(text, path)) {
        printMessage(QStringLiteral("Failed to read the %1 content").arg(QLatin1String(kHelpFile)), true,
                     true, MessageInfo, 0);
        return 1;
    }
    // Never simplified and never logged: its layout is the point.
    printMessage(text, false, true, MessageConsoleOnly, 0);
    return 0;
}

bool CHelpCommandExecutor::isCommandAllowed() { return true; }
