#pragma once
// A Drav directory with the stand-in update manager (sim/drav) installed under
// the names of a layout, its scenario directory, and what it recorded per run.
#include "support/tempdir.h"

#include <QString>
#include <string>
#include <vector>

namespace zuvtest {

class FakeDrav
{
public:
    // Sets ZUV_SCENARIO_DIR for this process (children inherit it).
    explicit FakeDrav(bool newLayout = true);
    ~FakeDrav();
    FakeDrav(const FakeDrav &) = delete;
    FakeDrav &operator=(const FakeDrav &) = delete;

    QString dravDirectory() const { return QString::fromStdString(m_drav.path()); }
    std::string programDirectory() const { return m_drav.path() + "/x64"; }
    // Replaces the scenario; lines as sim/drav/main.cpp describes them.
    void setScenario(const std::string &lines);
    // A file of the scenario directory (progress and report sources).
    void writeScenarioFile(const std::string &name, const std::string &content);
    // The scenario of a baseline's answers (its sources are absolute paths).
    void useScenarioFile(const std::string &path);
    // Wait points: true once a run has reached "wait NAME" (false when none
    // did within timeoutMs); release lets it go on.
    bool waitForPoint(const std::string &name, int timeoutMs) const;
    void releasePoint(const std::string &name);
    // The runs recorded so far, oldest first, as directories.
    std::vector<std::string> runs() const;
    // A recorded file of the last run ("argv", "input.txt", ...).
    std::string last(const std::string &name) const;
    std::vector<std::string> lastLines(const std::string &name) const;

    // The stand-in log-gathering script (sim/drav/gatherlogs.sh); the
    // constructor puts one into the Drav directory. Its calls, oldest first,
    // as directories holding "argv" and "cwd".
    static void installGatherlogs(const std::string &directory);
    std::vector<std::string> gatherlogsRuns() const;

private:
    TempDir m_drav;
    TempDir m_scenario;
    std::string m_savedScenarioDir;
    bool m_hadScenarioDir;
};

} // namespace zuvtest
