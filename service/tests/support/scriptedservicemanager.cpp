/*
 * Answers the service manager's calls from values a test sets beforehand and records each call.
 */
#include "support/scriptedservicemanager.h"

#include "support/tempdir.h"

namespace zuvtest {

int ScriptedServiceManager::getServiceState()
{
    const size_t index = static_cast<size_t>(stateReads++);
    if (m_states.empty())
        return kServiceNotInstalled;
    // An index past the end falls back to the last entry: states {4, 1} read as 4, 1, 1 and so on.
    return m_states[index < m_states.size() ? index : m_states.size() - 1];
}

int ScriptedServiceManager::startService()
{
    ++starts;
    return startResult;
}

int ScriptedServiceManager::stopService()
{
    ++stops;
    lockProbeDuringStop = runShell("flock -n /opt/zuv/tmp/qmxrest.lock true");
    return stopResult;
}

int ScriptedServiceManager::installService(const QString &applicationFilePath)
{
    installs.push_back(applicationFilePath.toStdString());
    return installResult;
}

} // namespace zuvtest
