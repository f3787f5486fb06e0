#pragma once
// The hypervisor's fakes of sim/bin for the installer's tests: while it lives,
// sim/bin comes first on PATH with a scenario directory of its own
// (ZUV_SCENARIO_DIR, which children inherit), the log directory and the
// process's working directory are folders of its own, and the firmware bundle
// flag is set again at its end.
#include "support/tempdir.h"

#include <QString>
#include <string>
#include <vector>

namespace zuvtest {

class FakeEsxiHost
{
public:
    FakeEsxiHost();
    ~FakeEsxiHost();
    FakeEsxiHost(const FakeEsxiHost &) = delete;
    FakeEsxiHost &operator=(const FakeEsxiHost &) = delete;

    // A scenario file of the fakes ("esxi-version", "install-answers", ...).
    void setScenario(const std::string &name, const std::string &value) const;
    // The argument lists of the fake esxcli's calls, in call order.
    std::vector<std::vector<std::string>> esxcliCalls() const;
    // The esxcli lines of the fakes' commands.log.
    std::string esxcliLogLines() const;

    const TempDir &scenario() const { return m_scenario; }
    const TempDir &logDirectory() const { return m_logDirectory; }
    const TempDir &work() const { return m_work; }

private:
    TempDir m_scenario;
    TempDir m_logDirectory;
    TempDir m_work;
    std::string m_savedPath;
    QString m_savedLogDirectory;
    QString m_savedCurrent;
};

} // namespace zuvtest
