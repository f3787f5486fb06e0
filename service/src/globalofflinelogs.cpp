// The exit-time upload of the update manager's logs: a store adapter and a
// store interface of its own, apart from the application's, for one upload.
#include "global.h"

#include "constants.h"
#include "vsqadapter.h"
#include "vsqinterface.h"

void CGlobal::gatherOfflineLogsOnExit(const QString &applicationDirectory, bool veltraxFlag, bool isVyr10)
{
    if (!veltraxFlag)
        return;
    CVSQAdapter adapter(applicationDirectory, true, isVyr10);
    CVSQInterface storeInterface(&adapter, true);
    storeInterface.gatherOfflineLogs(g_logDirectory.filePath(STAGING_DIRECTORY_NAME), QStringLiteral("Error"));
}
