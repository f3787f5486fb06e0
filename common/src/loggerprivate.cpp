/*
 * Owns the open log files, keyed by path, and three audit buffers, and turns each entry into bytes
 * for both. writeEntry() picks the layout, the layout's writer puts the entry out in one go and
 * appends to the buffer of its audit kind, and a buffer grown past its limit is then handed to the
 * audit sink. Nothing here locks: CLogger calls in with its recursive mutex held. The sink may log
 * while it is sending, so writeEntry() can be entered again from inside sendBuffer().
 */
#include "loggerprivate.h"

#include "constants.h"
#include "logger.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

// Characters per line in the one-line and block layouts; the boxed layout wraps to its column
// widths instead.
constexpr int kLineWidth = 100;
// A buffer is sent by the size test once it holds more than this many bytes.
constexpr int kAuditBufferLimit = 1024;

// Clamped because callers pass a width less 4, which is negative for a very narrow column.
QString spaces(int count) { return QString(qMax(0, count), QLatin1Char(' ')); }

// The whole entry in one write(2) on the log file's descriptor, as QFile's
// unbuffered write makes it, without its layers and the flush of a buffer
// that is already out; a short write is continued, as QFile continues it.
void writeWhole(QFile *file, const QByteArray &bytes)
{
    const int fd = file->handle();
    if (fd < 0) {
        file->write(bytes);
        return;
    }
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        // An interrupted call wrote nothing, so the same bytes are tried again. Any other error,
        // or a zero result that would loop forever, gives up the rest of the entry.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        left -= written;
    }
}

// Pads but never cuts: with widths 33 and 90 the star lands in column 123, under the end of the
// rule, while a longer text pushes it further right.
QString bannerLine(const QString &text, int paddedWidth)
{
    return text.leftJustified(paddedWidth, QLatin1Char(' ')) + QStringLiteral("*\n");
}

} // namespace

CLoggerPrivate::CLoggerPrivate(int leftWidth, int rightWidth, int layoutMode)
    : m_columnWidths{leftWidth, rightWidth}, m_layoutMode(layoutMode)
{
    // Padded to one less than both columns together, 33 + 90 - 1 = 122 characters, then a blank
    // line. The UTF-8 copy is made once because the audit buffers hold bytes.
    m_auditHeader = QStringLiteral("%1: %2")
                        .arg(QStringLiteral("ZUV Version"), BUILD_VERSION_TEXT)
                        .leftJustified(leftWidth + rightWidth - 1, QLatin1Char(' '))
                    + QStringLiteral("\n\n");
    m_auditHeaderUtf8 = m_auditHeader.toUtf8();
}

CLoggerPrivate::~CLoggerPrivate()
{
    // Finds nothing left when CLogger's destructor has already closed the files. The sink is owned
    // here, whichever factory made it.
    closeAllFiles();
    delete m_auditLog;
    m_auditLog = nullptr;
}

bool CLoggerPrivate::hasLogFile(const QString &path) const { return m_logFiles.contains(path); }

QFile *CLoggerPrivate::file(const QString &key) const { return m_logFiles.value(key, nullptr); }

// Takes ownership of the file by storing it under its path. The path must not be in use yet, since
// insert() would replace the old pointer without deleting its file; addLogFile() checks this with
// hasLogFile().
void CLoggerPrivate::writeBanner(const QString &path, QFile *file, const QString &title)
{
    const int total = m_columnWidths[0] + m_columnWidths[1];
    const QString rule = QString(qMax(0, total), QLatin1Char('*')) + QLatin1Char('\n');
    const int padded = total - 1;
    QString banner = rule;
    banner += bannerLine(QStringLiteral("*          ") + title, padded);
    banner += bannerLine(QStringLiteral("*          ") + currentTimestamp(), padded);
    banner += bannerLine(QStringLiteral("*          ZUV Version: ") + BUILD_VERSION_TEXT, padded);
    banner += rule;
    file->write(banner.toUtf8());
    file->flush();
    m_logFiles.insert(path, file);
}

void CLoggerPrivate::removeLogFile(const QString &path)
{
    // take() gives null for an unknown path, so removing a file twice does nothing.
    QFile *file = m_logFiles.take(path);
    if (!file)
        return;
    file->close();
    delete file;
}

void CLoggerPrivate::closeAllFiles()
{
    // The pointers dangle after this loop until clear() drops them, which also makes a second call
    // harmless.
    for (QFile *file : qAsConst(m_logFiles)) {
        file->close();
        delete file;
    }
    m_logFiles.clear();
}

QString CLoggerPrivate::formatTimestamp(int year, int month, int day, int hour, int minute, int second,
                                        int msec)
{
    // Fixed English names: the month and am/pm must not follow the locale.
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char *name = month >= 1 && month <= 12 ? months[month - 1] : "???";
    // Hour 0 becomes 12 am, 12 stays 12 pm and 13 becomes 01 pm.
    const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    char text[64];
    std::snprintf(text, sizeof text, "%s-%02d-%04d %02d:%02d:%02d:%03d %s", name, day, year, hour12, minute,
                  second, msec, hour < 12 ? "am" : "pm");
    return QString::fromLatin1(text);
}

QString CLoggerPrivate::formatTimestamp(const QDateTime &when)
{
    const QDate date = when.date();
    const QTime time = when.time();
    return formatTimestamp(date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second(),
                           time.msec());
}

QString CLoggerPrivate::currentTimestamp()
{
    // Straight from the C library: QDateTime's local time goes through mktime,
    // which re-reads the time-zone file on every call, costing more than the
    // entry's write itself.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    if (!localtime_r(&now.tv_sec, &local))
        return formatTimestamp(QDateTime::currentDateTime());
    // The C library counts years from 1900 and months from 0. Nanoseconds are cut, not rounded:
    // 987654321 gives 987.
    return formatTimestamp(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                           local.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
}

QStringList CLoggerPrivate::wrapText(const QString &text, int width, bool boxed)
{
    // The borders "| " and " |" take four characters, so a boxed width of 33 leaves 29 for text.
    // Widths of 4 or less still advance one character at a time, so the loop ends.
    const int cell = boxed ? width - 4 : width;
    const int step = qMax(1, cell);
    QStringList lines;
    const QStringList parts = text.split(QLatin1Char('\n'));
    for (QString part : parts) {
        // Runs at least once, so an empty part, or an empty text, still gives one line. A part of
        // 250 characters at width 100 gives pieces of 100, 100 and 50, each trimmed after the cut.
        do {
            int take = qMin(step, part.size());
            // Never split a surrogate pair: half a character would not encode.
            if (take > 1 && take < part.size() && part.at(take - 1).isHighSurrogate())
                --take;
            QString piece = part.left(take).trimmed();
            if (boxed)
                piece = QStringLiteral("| ") + piece.leftJustified(cell, QLatin1Char(' ')) + QStringLiteral(" |");
            lines << piece;
            part.remove(0, take);
        } while (!part.isEmpty());
    }
    return lines;
}

void CLoggerPrivate::writeEntry(const QString &key, int level, const QByteArray *sourceFile, int line,
                                const QString &text, int auditKind)
{
    // An unknown key drops the entry altogether, from the audit buffer too.
    QFile *target = file(key);
    if (!target)
        return;
    if (m_layoutMode == 1 || m_layoutMode == 2) {
        const QString tag = CLogger::getLevelText(level);
        QString location;
        if (sourceFile) {
            QByteArray name;
            CLoggerFormatter::appendBaseName(name, *sourceFile);
            location = QString::fromUtf8(name) + QLatin1Char(':') + QString::number(line);
        }
        if (m_layoutMode == 1)
            writeBoxedMessage(target, tag, currentTimestamp(), location, QString(), text, auditKind);
        else
            writeBlockMessage(target, tag, currentTimestamp(), location, QString(), text, auditKind);
    } else {
        writeLineEntry(target, level, sourceFile, line, text, auditKind);
    }
    // Comes last, when the entry is complete in the file and the buffer, because a send may log
    // further entries through this same function.
    if (auditKind >= 1)
        flushAuditBufferIfFull(auditKind);
}

void CLoggerPrivate::writeLineEntry(QFile *file, int level, const QByteArray *sourceFile, int line,
                                    const QString &text, int auditKind)
{
    // The reference points into the formatter's reused buffer, which the next entry overwrites.
    // Both uses below finish before the size test in writeEntry() can start a send that logs
    // again.
    const QByteArray &entry = m_formatter.lineEntry(level, sourceFile, line, text, kLineWidth);
    // One write per entry: it is in the file when the call returns, even if killed then.
    writeWhole(file, entry);
    if (auditKind >= 1)
        appendAuditText(entry, auditKind);
}

void CLoggerPrivate::writeBlockMessage(QFile *file, const QString &tag, const QString &timestamp,
                                       const QString &location, const QString &component,
                                       const QString &text, int auditKind)
{
    QByteArray entry = (tag + QLatin1Char(' ') + timestamp + QLatin1Char(' ') + location + QStringLiteral("  ")
                        + component + QLatin1Char('\n'))
                           .toUtf8();
    entry += "-- Message --\n";
    for (const QString &line : wrapText(text, kLineWidth, false))
        entry += (line + QLatin1Char('\n')).toUtf8();
    entry += "\n";
    writeWhole(file, entry);
    if (auditKind >= 1)
        appendAuditText(QByteArrayLiteral("\n"), auditKind);
}

void CLoggerPrivate::writeBoxedMessage(QFile *file, const QString &tag, const QString &timestamp,
                                       const QString &location, const QString &component,
                                       const QString &text, int auditKind)
{
    const int left = m_columnWidths[0];
    const int right = m_columnWidths[1];
    QStringList leftCells;
    // Each item gives at least one cell, even an empty location or component, so the left column
    // has four rows or more.
    for (const QString &item : {tag, timestamp, location, component})
        leftCells << wrapText(item, left, true);
    const QStringList rightCells = wrapText(text, right, true);
    const QString leftEmpty = QStringLiteral("| ") + spaces(left - 4) + QStringLiteral(" |");
    const QString rightEmpty = QStringLiteral("| ") + spaces(right - 4) + QStringLiteral(" |");
    // The shorter column is filled up with blank cells. A text of 200 characters in a right column
    // of 90 wraps at 86 into three cells, so beside four left cells its fourth row is blank.
    const int rows = qMax(leftCells.size(), rightCells.size());
    QByteArray entry;
    for (int row = 0; row < rows; ++row) {
        const QString &l = row < leftCells.size() ? leftCells.at(row) : leftEmpty;
        const QString &r = row < rightCells.size() ? rightCells.at(row) : rightEmpty;
        entry += (l + r + QLatin1Char('\n')).toUtf8();
    }
    const QString rule = QString(qMax(0, left + right), QLatin1Char('=')) + QLatin1Char('\n');
    const QByteArray ruleBytes = rule.toUtf8();
    entry += ruleBytes;
    writeWhole(file, entry);
    if (auditKind >= 1)
        appendAuditText(ruleBytes, auditKind);
}

void CLoggerPrivate::createAuditLog()
{
    if (m_auditLog)
        return;
    // Without a factory the sink stays null, and the next audit operation tries again.
    if (AuditSinkFactory factory = CLogger::auditLogFactory())
        m_auditLog = factory();
}

int CLoggerPrivate::bufferIndex(int kind)
{
    // On-demand (6) and service (7) entries share buffer 1, in the order they were logged. An
    // unknown kind gives -1, which callers must test before indexing.
    switch (kind) {
    case CLogger::AuditInstallation:
        return 0;
    case CLogger::AuditOnDemand:
    case CLogger::AuditService:
        return 1;
    case CLogger::AuditInstaller:
        return 2;
    default:
        return -1;
    }
}

QByteArray *CLoggerPrivate::bufferOfKind(int kind)
{
    const int index = bufferIndex(kind);
    return index < 0 ? nullptr : &m_auditBuffers[index];
}

QByteArray CLoggerPrivate::auditBuffer(int kind) const
{
    const int index = bufferIndex(kind);
    return index < 0 ? QByteArray() : m_auditBuffers[index];
}

void CLoggerPrivate::appendAuditText(const QByteArray &entry, int kind)
{
    QByteArray *buffer = bufferOfKind(kind);
    if (!buffer)
        return;
    // The header goes in only when a buffer starts, so each text sent begins with it once.
    if (buffer->isEmpty())
        buffer->append(m_auditHeaderUtf8);
    buffer->append(entry);
}

void CLoggerPrivate::flushAuditBufferIfFull(int kind)
{
    // Only tests for a sink and never creates one; until one is registered the text waits in its
    // buffer.
    if (!m_auditLog || !m_auditLog->isRegistered())
        return;
    // Kind 6 shares the service buffer but never starts a send by itself.
    if (kind != CLogger::AuditInstallation && kind != CLogger::AuditService && kind != CLogger::AuditInstaller)
        return;
    QByteArray *buffer = bufferOfKind(kind);
    // The header counts towards the limit: when it takes 124 bytes, 900 bytes of entries make
    // exactly 1024 and stay, and one more byte starts the send.
    if (buffer->size() > kAuditBufferLimit)
        sendBuffer(buffer, kind);
}

void CLoggerPrivate::sendBufferedAuditText()
{
    if (!m_auditLog || !m_auditLog->isRegistered())
        return;
    // Kind 6 is absent because its lines go out with the service buffer, under kind 7. Buffers are
    // sent here whatever their size.
    for (int kind : {CLogger::AuditInstallation, CLogger::AuditService, CLogger::AuditInstaller}) {
        QByteArray *buffer = bufferOfKind(kind);
        if (!buffer->isEmpty())
            sendBuffer(buffer, kind);
    }
}

bool CLoggerPrivate::sendBuffer(QByteArray *buffer, int kind)
{
    // A separate value, because lines logged during the send are appended to the buffer itself.
    // The text handed over ends at the first zero byte, if there is one.
    const QByteArray sent = *buffer;
    const QString text = QString::fromUtf8(sent.constData(), qstrnlen(sent.constData(), sent.size()));
    // A failed send leaves the buffer as it is, so the same text goes out with the next attempt.
    if (!m_auditLog->logText(text, kind))
        return false;
    // The send logs lines of its own, and a warning among them lands in this very
    // buffer meanwhile: drop only what went out, so that line waits for the next send.
    if (buffer->startsWith(sent)) {
        buffer->remove(0, sent.size());
        // A line added during the send went in without a header, as the buffer was not empty then.
        // If 1100 bytes were sent and 80 arrived meanwhile, those 80 remain and get the header in
        // front.
        if (!buffer->isEmpty())
            buffer->prepend(m_auditHeaderUtf8);
    }
    return true;
}
