/*
 * Sends the global logger's output to a temporary file and turns it into text that tests can
 * compare. The constructor saves the global logger and file name before replacing them, and the
 * destructor restores them. Of the captured text, entries drops the banner, while maskTimestamps
 * removes what changes from run to run.
 */
#include "support/logcapture.h"

#include "global.h"
#include "logger.h"

#include <QRegularExpression>

namespace zuvtest {

const char *const kTimestampPattern =
    "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-[0-3][0-9]-[0-9]{4} "
    "(0[1-9]|1[0-2]):[0-5][0-9]:[0-5][0-9]:[0-9]{3} (am|pm)";

GlobalLogCapture::GlobalLogCapture()
    : m_path(m_dir.file("capture.log")), m_savedLogger(g_globalLogger), m_savedFile(g_globalLogFile)
{
    auto *logger = new CLogger(QStringLiteral("Global"), true, 3);
    logger->initialize();
    g_globalLogFile = QString::fromStdString(m_path);
    logger->addLogFile(g_globalLogFile, QStringLiteral("ZUV Log"));
    g_globalLogger = logger;
}

GlobalLogCapture::~GlobalLogCapture()
{
    CLogger *logger = g_globalLogger;
    // The globals are restored first, so g_globalLogger does not point at a deleted logger.
    g_globalLogger = m_savedLogger;
    g_globalLogFile = m_savedFile;
    delete logger;
}

std::string GlobalLogCapture::text() const { return readFile(m_path); }

std::string GlobalLogCapture::entries() const
{
    // The banner is five lines.
    const std::string all = text();
    size_t at = 0;
    // Moves just past the fifth newline; a file with fewer gives an empty string.
    for (int line = 0; line < 5 && at != std::string::npos; ++line) {
        at = all.find('\n', at);
        if (at != std::string::npos)
            ++at;
    }
    return at == std::string::npos ? std::string() : all.substr(at);
}

std::string maskTimestamps(const std::string &text)
{
    static const QRegularExpression timestamp(QString::fromLatin1(kTimestampPattern));
    return QString::fromStdString(text).replace(timestamp, QStringLiteral("<TS>")).toStdString();
}

} // namespace zuvtest
