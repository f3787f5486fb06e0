#pragma once
// While it lives, the global logger writes into a file of the test's own; the
// entries come back as "LEVEL text" lines ("INFO Mode value auto is invalid"),
// without time stamps and source locations; the pieces of a wrapped text are
// joined again.
#include "support/tempdir.h"

#include <QString>
#include <string>
#include <vector>

class CLogger;

namespace zuvtest {

class LogLines
{
public:
    LogLines();
    ~LogLines();
    LogLines(const LogLines &) = delete;
    LogLines &operator=(const LogLines &) = delete;

    std::vector<std::string> lines() const;
    const std::string &path() const { return m_path; }
    // Drops what was logged so far.
    void clear();

private:
    TempDir m_dir;
    std::string m_path;
    size_t m_skip = 0;
    CLogger *m_savedLogger;
    QString m_savedFile;
};

// Whether one of lines is exactly line.
bool hasLine(const std::vector<std::string> &lines, const std::string &line);
// Whether one of lines holds text, blanks not counted.
bool anyLineHas(const std::vector<std::string> &lines, const std::string &text);

} // namespace zuvtest
