#include "support/loglines.h"

#include <algorithm>

#include "global.h"
#include "logger.h"

#include <QRegularExpression>
#include <QStringList>

namespace zuvtest {

LogLines::LogLines()
    : m_path(m_dir.file("zuv_1.log")), m_savedLogger(g_globalLogger), m_savedFile(g_globalLogFile)
{
    auto *logger = new CLogger(QStringLiteral("Global"), true, 3);
    logger->initialize();
    g_globalLogFile = QString::fromStdString(m_path);
    logger->addLogFile(g_globalLogFile, QStringLiteral("ZUV Log"));
    g_globalLogger = logger;
    clear();
}

LogLines::~LogLines()
{
    CLogger *logger = g_globalLogger;
    g_globalLogger = m_savedLogger;
    g_globalLogFile = m_savedFile;
    delete logger;
}

void LogLines::clear() { m_skip = readFile(m_path).size(); }

std::vector<std::string> LogLines::lines() const
{
    // "[INFO] :: Dec-16-2026 04:52:45:123 pm :: [unit.cpp:12] :: text"
    static const QRegularExpression entry(
        QStringLiteral("^\\[(INFO|WARN|ERROR|DEBUG)\\] :: [^:]+:[^:]+:[^:]+:[^:]+ :: \\[[^\\]]*\\] :: (.*)$"));
    std::vector<std::string> out;
    const QString text = QString::fromStdString(readFile(m_path).substr(m_skip));
    // A long text goes on over further lines, up to the blank line after the entry.
    bool inEntry = false;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = entry.match(line);
        if (match.hasMatch()) {
            out.push_back((match.captured(1) + QLatin1Char(' ') + match.captured(2)).toStdString());
            inEntry = true;
        } else if (line.isEmpty()) {
            inEntry = false;
        } else if (inEntry) {
            out.back() += line.toStdString();
        }
    }
    return out;
}

bool hasLine(const std::vector<std::string> &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

namespace {

std::string withoutBlanks(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

} // namespace

// The log cuts a long text into trimmed pieces, so a blank where a cut falls
// is gone; where the cut falls depends on the text's length (paths of the
// checkout in it), so the search ignores blanks.
bool anyLineHas(const std::vector<std::string> &lines, const std::string &text)
{
    const std::string wanted = withoutBlanks(text);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string &line) {
        return withoutBlanks(line).find(wanted) != std::string::npos;
    });
}

} // namespace zuvtest
