#pragma once
// While it lives, the stand-ins of sim/bin come first on PATH and read their
// knobs from a scenario directory of its own (ZUV_SCENARIO_DIR, which children
// inherit); PATH is set back at its end.
#include "support/tempdir.h"

#include <string>

namespace zuvtest {

class SimTools
{
public:
    SimTools();
    ~SimTools();
    SimTools(const SimTools &) = delete;
    SimTools &operator=(const SimTools &) = delete;

    const TempDir &scenario() const { return m_scenario; }

private:
    TempDir m_scenario;
    std::string m_savedPath;
};

} // namespace zuvtest
