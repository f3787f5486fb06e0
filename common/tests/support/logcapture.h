#pragma once
// Test helpers around the global logger: route it into a private file for the
// life of an object, and make log text comparable byte for byte.
#include "support/tempdir.h"

#include <QString>
#include <string>

class CLogger;

namespace zuvtest {

// While it lives, g_globalLogger is a fresh global-style logger (layout 3, source
// locations) writing to a file in a temporary directory; the previous logger and
// file key come back afterwards.
class GlobalLogCapture
{
public:
    GlobalLogCapture();
    ~GlobalLogCapture();
    GlobalLogCapture(const GlobalLogCapture &) = delete;
    GlobalLogCapture &operator=(const GlobalLogCapture &) = delete;

    const std::string &path() const { return m_path; }
    // The file's content without its banner.
    std::string entries() const;
    std::string text() const;

private:
    TempDir m_dir;
    std::string m_path;
    CLogger *m_savedLogger;
    QString m_savedFile;
};

// Every log timestamp ("Dec-16-2026 04:52:45:123 pm") replaced by "<TS>".
std::string maskTimestamps(const std::string &text);
// The regular expression (PCRE, QRegularExpression) of one timestamp.
extern const char *const kTimestampPattern;

} // namespace zuvtest
