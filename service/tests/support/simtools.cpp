/*
 * Changes PATH and ZUV_SCENARIO_DIR of the whole process while the object lives.
 */
#include "support/simtools.h"

#include "support/sandbox.h"

#include <cstdlib>

namespace zuvtest {

// An unset PATH is saved as empty, since a std::string cannot be made from null.
SimTools::SimTools() : m_savedPath(std::getenv("PATH") ? std::getenv("PATH") : "")
{
    ::setenv("PATH", (sourceDir() + "/sim/bin:" + m_savedPath).c_str(), 1);
    ::setenv("ZUV_SCENARIO_DIR", m_scenario.path().c_str(), 1);
}

SimTools::~SimTools()
{
    ::setenv("PATH", m_savedPath.c_str(), 1);
    ::unsetenv("ZUV_SCENARIO_DIR");
}

} // namespace zuvtest
