// CGlobal: process-wide directories and flags, paths and text helpers, the
// global logger's set-up and MessageIds.
#include "global.h"

#include "constants.h"
#include "logger.h"
#include "messageidkey.h"

#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <cstdio>

QDir g_tempDirectory{QString()};
QDir g_logDirectory{QString()};
QDir g_productDirectory{QString()};
QDir g_applicationDirectory{QString()};

CLogger *g_globalLogger = nullptr;
QString g_globalLogFile;

bool g_supportedQmxPresent = true;
bool g_serviceMode = false;
bool g_preferVmwBundle = true;

namespace {
const QString kZuvTempPath = QStringLiteral("/opt/zuv/tmp");
// A log file larger than this is full; the next creation of the global logger
// moves to the next number.
constexpr qint64 kLogFileLimit = 9999999;
} // namespace

// ---- Paths and text helpers ----

bool CGlobal::initTempDirectory()
{
    g_tempDirectory.setPath(kZuvTempPath);
    return true;
}

bool CGlobal::initLogAndTempDirectories()
{
    g_logDirectory.setPath(kZuvTempPath);
    return initTempDirectory();
}

bool CGlobal::initProductDirectory()
{
    g_productDirectory.setPath(QStringLiteral("/opt/dwo"));
    g_productDirectory.setPath(g_productDirectory.filePath(QStringLiteral("dwozuv")));
    return true;
}

bool CGlobal::getSystemTempPath(QString *path)
{
    *path = QStringLiteral("/tmp");
    return true;
}

bool CGlobal::getUpdateManagerTempPath(QString *path)
{
    *path = QStringLiteral("/tmp");
    return true;
}

QString CGlobal::pathIn(const QString &directory, const QString &name)
{
    if (directory.isEmpty())
        return QStringLiteral("./") + name;
    return directory.endsWith(QLatin1Char('/')) ? directory + name : directory + QLatin1Char('/') + name;
}

QString CGlobal::getLastPathComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

namespace {
// The text with the first opening and the last closing marker taken out, trimmed;
// a null text when either marker is missing.
QString withoutMarkers(const QString &text, const QString &open, const QString &close)
{
    const int openAt = text.indexOf(open);
    const int closeAt = text.lastIndexOf(close);
    if (openAt < 0 || closeAt < 0)
        return QString();
    QString rest = text;
    rest.remove(closeAt, close.size());
    rest.remove(openAt, open.size());
    return rest.trimmed();
}
} // namespace

bool CGlobal::hasEnclosedText(const QString &text, const QString &open, const QString &close)
{
    return !withoutMarkers(text, open, close).isEmpty();
}

QString CGlobal::getEnclosedText(const QString &text, const QString &open, const QString &close)
{
    return withoutMarkers(text, open, close);
}

namespace {

// The first of "/", "?" and "#" in [from, limit), else limit.
int delimiterIn(const QString &text, int from, int limit)
{
    for (int i = from; i < limit; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#'))
            return i;
    }
    return limit;
}

int firstAtIn(const QString &text, int from, int limit)
{
    const int at = text.indexOf(QLatin1Char('@'), from);
    return at >= 0 && at < limit ? at : -1;
}

// Where the user information of the URI whose authority starts at from ends
// (the index of its last "@"), or -1 without one. The authority ends at "/",
// "?" or "#"; a password may hold a "/" itself, so without an "@" there the
// first "@" before white space counts, and the part then ends at the first
// delimiter after it. Nothing reaches past the next "://".
int userInformationEnd(const QString &text, int from, int limit)
{
    const int authorityEnd = delimiterIn(text, from, limit);
    int firstAt = firstAtIn(text, from, authorityEnd);
    if (firstAt < 0) {
        int wordEnd = authorityEnd;
        while (wordEnd < limit && !text.at(wordEnd).isSpace())
            ++wordEnd;
        firstAt = firstAtIn(text, authorityEnd, wordEnd);
    }
    if (firstAt < 0)
        return -1;
    return text.lastIndexOf(QLatin1Char('@'), delimiterIn(text, firstAt, limit) - 1);
}

// The closing quote of the JSON string a URI that starts at from (just after
// "://") is in: one not escaped and followed by a delimiter or the end; a
// quote inside a password is neither. limit when there is none before it.
int jsonStringEnd(const QString &text, int from, int limit)
{
    for (int i = from; i < limit; ++i) {
        if (text.at(i) != QLatin1Char('"') || text.at(i - 1) == QLatin1Char('\\'))
            continue;
        const QChar next = i + 1 < text.size() ? text.at(i + 1) : QChar();
        if (next.isNull() || next == QLatin1Char(',') || next == QLatin1Char('}') || next == QLatin1Char(']') ||
            next == QLatin1Char(':'))
            return i;
    }
    return limit;
}

} // namespace

QString CGlobal::maskedUriCredentials(const QString &text, bool json)
{
    static const QLatin1String kSeparator("://");
    QString masked;
    int copied = 0;
    int at = text.indexOf(kSeparator);
    while (at >= 0) {
        const int from = at + kSeparator.size();
        const int next = text.indexOf(kSeparator, from);
        int limit = next < 0 ? text.size() : next;
        if (json)
            limit = jsonStringEnd(text, from, limit);
        const int end = userInformationEnd(text, from, limit);
        if (end >= 0) {
            masked += text.midRef(copied, from - copied) + URI_CREDENTIAL_MASK;
            copied = end + 1;
        }
        at = next;
    }
    return copied == 0 ? text : masked + text.midRef(copied);
}

void CGlobal::maskUriCredentials(QString &uri)
{
    const QString masked = maskedUriCredentials(uri);
    if (masked == uri)
        return;
    uri = masked;
    ZUV_LOG_INFO(QStringLiteral("the masked uri is : %1").arg(uri));
}

// ---- Global logger ----

void CGlobal::initGlobalLogger(const QString &baseName)
{
    if (initLogAndTempDirectories())
        createGlobalLogger(baseName);
}

void CGlobal::createGlobalLogger(const QString &baseName)
{
    if (g_globalLogger)
        return;
    g_globalLogger = new CLogger(QStringLiteral("Global"), true, 3);
    if (!g_globalLogger->initialize()) {
        std::fputs("ERROR :: Failed to initialize the global logger\n", stdout);
        return;
    }
    g_globalLogFile = getRotatedLogFilePath(g_logDirectory.absolutePath(), baseName);
    g_globalLogger->addLogFile(g_globalLogFile, QStringLiteral("ZUV Log"));
}

void CGlobal::deleteGlobalLogger()
{
    // Cleared first: whatever logs while the logger goes finds no logger.
    CLogger *logger = g_globalLogger;
    g_globalLogger = nullptr;
    delete logger;
}

void CGlobal::deleteGlobalLoggerIfPresent()
{
    if (g_globalLogger)
        deleteGlobalLogger();
}

QString CGlobal::getRotatedLogFilePath(const QString &directory, const QString &baseName)
{
    QDir dir(directory);
    QString candidate = baseName + QStringLiteral("_1.log");
    if (dir.exists()) {
        static const QRegularExpression numbered(QStringLiteral("zuv[service]*_(\\d+).log"));
        QMap<uint, QString> byNumber;
        const QStringList names = dir.entryList({baseName + QStringLiteral("_*.log")}, QDir::Files);
        for (const QString &name : names) {
            const QRegularExpressionMatch match = numbered.match(name);
            bool ok = false;
            const uint number = match.hasMatch() ? match.captured(1).toUInt(&ok) : 0;
            if (ok)
                byNumber.insert(number, name);
        }
        if (!byNumber.isEmpty()) {
            const uint highest = byNumber.lastKey();
            candidate = byNumber.last();
            if (QFileInfo(dir, candidate).size() > kLogFileLimit) {
                candidate = QStringLiteral("%1_%2.log").arg(baseName).arg(highest + 1);
                byNumber.remove(highest);
                for (const QString &older : qAsConst(byNumber))
                    dir.remove(older);
            }
        }
    }
    return dir.filePath(candidate);
}

// ---- Result codes and MessageIds ----

int CGlobal::buildMessageId(int code, QString *messageId)
{
    const QString prefix = g_supportedQmxPresent ? QStringLiteral("zuv") : QStringLiteral("dwozuv");
    *messageId = prefix + QLatin1Char('.') + PROGRAM_VERSION + QLatin1Char('.') + getMessageIdKey(code);
    return 0;
}
