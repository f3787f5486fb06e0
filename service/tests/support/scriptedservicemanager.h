#pragma once
// A service manager of the test's own: getServiceState answers from a list
// (the last answer repeats), the start, stop and install requests answer what
// they are set to and are counted. While stopService runs it asks `flock -n`
// for the store lock file, as another agent process would, and keeps the answer.
#include "dwotoolsservicemanager.h"

#include <QString>

#include <string>
#include <vector>

namespace zuvtest {

class ScriptedServiceManager : public CDWOToolsServiceManager
{
public:
    explicit ScriptedServiceManager(std::vector<int> states) : m_states(std::move(states)) {}

    int getServiceState() override;
    int startService() override;
    int stopService() override;
    int installService(const QString &applicationFilePath) override;
    int reservedOperationB() override { return 0; }

    int startResult = 0;
    int stopResult = 0;
    int installResult = 0;
    int stateReads = 0;
    int starts = 0;
    int stops = 0;
    std::vector<std::string> installs;
    // `flock -n` on the store lock's exit status during the last stopService (-1: none ran).
    int lockProbeDuringStop = -1;

private:
    std::vector<int> m_states;
};

} // namespace zuvtest
