#pragma once
// The fake platform commands of sim/bin for one test: a fresh scenario directory
// in ZUV_SCENARIO_DIR, sim/bin first on PATH, and room for extra fake programs.
// The environment is restored when the object goes away.
#include "support/tempdir.h"

#include <string>

namespace zuvtest {

class FakePlatform
{
public:
    FakePlatform();
    ~FakePlatform();
    FakePlatform(const FakePlatform &) = delete;
    FakePlatform &operator=(const FakePlatform &) = delete;

    // Writes one scenario file (see the comments at the top of each sim/bin script).
    void set(const std::string &key, const std::string &value);
    void unset(const std::string &key);
    // A fake program found on PATH before sim/bin and the system.
    void addProgram(const std::string &name, const std::string &script);
    // The calls the fakes logged, one line each, arguments tab-separated.
    std::string commands() const;
    const std::string &scenarioDir() const { return m_scenario.path(); }

private:
    TempDir m_scenario;
    TempDir m_bin;
    std::string m_savedPath;
    std::string m_savedScenario;
    bool m_hadScenario = false;
};

} // namespace zuvtest
