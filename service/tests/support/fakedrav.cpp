/*
 * Builds a temporary directory in which one simulated binary, copied under the two names of a
 * layout, stands in for the update manager, and points ZUV_SCENARIO_DIR at a second directory.
 * Test and binary talk through files in the latter's drav folder: a test writes the scenario
 * before a run, polls waiting and creates files in release during it, and reads the numbered run
 * folders afterwards. The variable is process-wide, so objects whose lifetimes overlap must end in
 * reverse order of creation.
 */
#include "support/fakedrav.h"

#include "support/sandbox.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace zuvtest {

namespace fs = std::filesystem;

FakeDrav::FakeDrav(bool newLayout)
{
    const char *saved = std::getenv("ZUV_SCENARIO_DIR");
    m_hadScenarioDir = saved != nullptr;
    // Copied before the setenv below, which may invalidate getenv's pointer; the flag above keeps
    // unset apart from empty.
    m_savedScenarioDir = saved ? saved : "";
    ::setenv("ZUV_SCENARIO_DIR", m_scenario.path().c_str(), 1);
    fs::create_directories(m_scenario.path() + "/drav");
    const std::string x64 = programDirectory();
    fs::create_directories(x64);
    const std::string binary = binaryDir() + "/sim/drav";
    const char *program = newLayout ? "drav_bin_x64" : "dwodrav_bin_x64";
    const char *service = newLayout ? "drav_service_x64" : "dwodrav_service_x64";
    fs::copy_file(binary, x64 + "/" + program);
    fs::copy_file(binary, x64 + "/" + service);
    installGatherlogs(m_drav.path());
    // A staged update manager lies in the agent's own staging directory.
    writeFile(m_drav.path() + "/.zuv-staging", "");
}

void FakeDrav::installGatherlogs(const std::string &directory)
{
    // Overwriting allows a further call for a directory that already has the script, such as the
    // one the constructor filled.
    fs::copy_file(sourceDir() + "/sim/drav/gatherlogs.sh", directory + "/gatherlogs.sh",
                  fs::copy_options::overwrite_existing);
}

FakeDrav::~FakeDrav()
{
    if (m_hadScenarioDir)
        ::setenv("ZUV_SCENARIO_DIR", m_savedScenarioDir.c_str(), 1);
    else
        ::unsetenv("ZUV_SCENARIO_DIR");
}

void FakeDrav::setScenario(const std::string &lines)
{
    writeFile(m_scenario.path() + "/drav/scenario", lines);
}

void FakeDrav::writeScenarioFile(const std::string &name, const std::string &content)
{
    writeFile(m_scenario.path() + "/drav/" + name, content);
}

void FakeDrav::useScenarioFile(const std::string &path)
{
    setScenario(readFile(path));
}

bool FakeDrav::waitForPoint(const std::string &name, int timeoutMs) const
{
    const std::string marker = m_scenario.path() + "/drav/waiting/" + name;
    // With timeoutMs 50 the marker is checked at about 0, 20 and 40 ms and once more after the
    // loop; with 0 only that last check is made.
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (fs::exists(marker))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fs::exists(marker);
}

void FakeDrav::releasePoint(const std::string &name)
{
    fs::create_directories(m_scenario.path() + "/drav/release");
    writeFile(m_scenario.path() + "/drav/release/" + name, "");
}

namespace {

std::vector<std::string> numberedRuns(const fs::path &dir)
{
    // Sorted as numbers, so run 10 follows 9 rather than 1. Each entry's name must start with a
    // number, or std::stoi throws.
    std::vector<std::pair<int, std::string>> numbered;
    if (fs::exists(dir)) {
        for (const auto &entry : fs::directory_iterator(dir))
            numbered.emplace_back(std::stoi(entry.path().filename().string()), entry.path().string());
    }
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::string> result;
    for (const auto &run : numbered)
        result.push_back(run.second);
    return result;
}

} // namespace

std::vector<std::string> FakeDrav::runs() const
{
    return numberedRuns(m_scenario.path() + "/drav/runs");
}

std::vector<std::string> FakeDrav::gatherlogsRuns() const
{
    return numberedRuns(m_scenario.path() + "/drav/gatherlogs");
}

std::string FakeDrav::last(const std::string &name) const
{
    const std::vector<std::string> all = runs();
    // No run yet and a file the last run did not record both give an empty string, which lastLines
    // turns into no lines.
    if (all.empty() || !fs::exists(all.back() + "/" + name))
        return std::string();
    return readFile(all.back() + "/" + name);
}

std::vector<std::string> FakeDrav::lastLines(const std::string &name) const
{
    std::vector<std::string> lines;
    std::istringstream in(last(name));
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

} // namespace zuvtest
