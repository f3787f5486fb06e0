/*
 * Points the process's PATH, scenario variable, log directory and working directory at the fakes
 * and at temporary folders, and resets them on destruction. Scenario files carry answers to the
 * fakes, whose recorded calls come back as files that the two readers parse. This state is
 * process-wide, so two such objects must not overlap.
 */
#include "support/fakeesxihost.h"

#include "global.h"
#include "support/sandbox.h"

#include <QDir>
#include <cstdlib>
#include <stdexcept>

namespace zuvtest {

FakeEsxiHost::FakeEsxiHost()
    : m_savedPath(std::getenv("PATH") ? std::getenv("PATH") : ""), m_savedLogDirectory(g_logDirectory.path()),
      m_savedCurrent(QDir::currentPath())
{
    ::setenv("PATH", (sourceDir() + "/sim/bin:" + m_savedPath).c_str(), 1);
    ::setenv("ZUV_SCENARIO_DIR", m_scenario.path().c_str(), 1);
    g_logDirectory.setPath(QString::fromStdString(m_logDirectory.path()));
    if (!QDir::setCurrent(QString::fromStdString(m_work.path())))
        throw std::runtime_error("cannot enter " + m_work.path());
}

FakeEsxiHost::~FakeEsxiHost()
{
    // The destructor body runs before the members are destroyed, so the process has left m_work
    // before that TempDir goes.
    QDir::setCurrent(m_savedCurrent);
    g_logDirectory.setPath(m_savedLogDirectory);
    g_preferVmwBundle = true;
    ::setenv("PATH", m_savedPath.c_str(), 1);
    ::unsetenv("ZUV_SCENARIO_DIR");
}

void FakeEsxiHost::setScenario(const std::string &name, const std::string &value) const
{
    writeFile(m_scenario.file(name), value);
}

std::vector<std::vector<std::string>> FakeEsxiHost::esxcliCalls() const
{
    std::vector<std::vector<std::string>> calls;
    const std::string records = m_scenario.file("esxcli-calls");
    for (const std::string &record : directoryEntries(records)) {
        const std::string text = readFile(records + "/" + record);
        std::vector<std::string> arguments;
        // A NUL ends each argument, so empty arguments are kept and text after the last NUL is
        // dropped.
        for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
            arguments.push_back(text.substr(start, end - start));
        calls.push_back(arguments);
    }
    return calls;
}

std::string FakeEsxiHost::esxcliLogLines() const
{
    std::string lines;
    std::string all;
    // A log that cannot be read, for instance because no fake has written it, gives an empty
    // result.
    try {
        all = readFile(m_scenario.file("commands.log"));
    } catch (const std::exception &) {
        return lines;
    }
    for (size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
        // The seven characters include the tab, so a command whose name merely begins with esxcli
        // does not match.
        if (all.compare(start, 7, "esxcli\t") == 0)
            lines += all.substr(start, end - start + 1);
    }
    return lines;
}

} // namespace zuvtest
