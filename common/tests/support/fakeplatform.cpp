/*
 * Puts fake commands in front of the real ones for the life of an object, by changing PATH and
 * ZUV_SCENARIO_DIR for the whole process. The constructor saves both before it sets them and the
 * destructor puts them back, so objects that overlap must end in reverse order. In between, set
 * and unset change the scenario files, and commands returns the log kept beside them.
 */
#include "support/fakeplatform.h"

#include "support/sandbox.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvtest {

FakePlatform::FakePlatform()
{
    const char *path = std::getenv("PATH");
    m_savedPath = path ? path : "/usr/bin:/bin";
    const char *scenario = std::getenv("ZUV_SCENARIO_DIR");
    // Remembered apart from the value, since an unset variable and an empty one would both be
    // saved as "".
    m_hadScenario = scenario != nullptr;
    m_savedScenario = scenario ? scenario : "";
    const std::string fakes = m_bin.path() + ":" + sourceDir() + "/sim/bin:" + m_savedPath;
    setenv("PATH", fakes.c_str(), 1);
    setenv("ZUV_SCENARIO_DIR", m_scenario.path().c_str(), 1);
}

FakePlatform::~FakePlatform()
{
    setenv("PATH", m_savedPath.c_str(), 1);
    if (m_hadScenario)
        setenv("ZUV_SCENARIO_DIR", m_savedScenario.c_str(), 1);
    else
        unsetenv("ZUV_SCENARIO_DIR");
}

void FakePlatform::set(const std::string &key, const std::string &value)
{
    writeFile(m_scenario.file(key), value);
}

void FakePlatform::unset(const std::string &key) { ::unlink(m_scenario.file(key).c_str()); }

void FakePlatform::addProgram(const std::string &name, const std::string &script)
{
    writeFile(m_bin.file(name), script);
    // Without the execute bit a PATH search would pass over the script.
    if (chmod(m_bin.file(name).c_str(), 0755) != 0)
        throw std::runtime_error("chmod failed for " + m_bin.file(name));
}

std::string FakePlatform::commands() const
{
    std::ifstream in(m_scenario.file("commands.log"));
    // If there is no log yet, the stream fails to open and the result is an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace zuvtest
