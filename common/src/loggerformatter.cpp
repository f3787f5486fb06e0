#include "loggerformatter.h"

#include "loggerprivate.h"

#include <QDateTime>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string.h>

namespace {

constexpr int kEntryRoom = 2048;

void appendDecimal(QByteArray &out, int value)
{
    char digits[16];
    char *end = digits + sizeof digits;
    char *at = end;
    // Through unsigned, so the most negative value has its digits too.
    unsigned int rest = value < 0 ? 0u - unsigned(value) : unsigned(value);
    do {
        *--at = char('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0)
        *--at = '-';
    out.append(at, int(end - at));
}

// Three digits, as "%03d" writes a millisecond.
void writeMilliseconds(char *to, int msec)
{
    to[0] = char('0' + msec / 100 % 10);
    to[1] = char('0' + msec / 10 % 10);
    to[2] = char('0' + msec % 10);
}

// A literal without its length counted again at each entry.
template <int N>
void appendLiteral(QByteArray &out, const char (&text)[N])
{
    out.append(text, N - 1);
}

// The low bytes of count UTF-16 units, and all units or-ed together. The
// buffers never overlap, so the compiler may copy many units a step.
ushort narrow(char *__restrict to, const ushort *__restrict from, int count)
{
    ushort seen = 0;
    for (int i = 0; i < count; ++i) {
        seen |= from[i];
        to[i] = char(from[i]);
    }
    return seen;
}

// The characters [begin, end) of text in UTF-8 and a newline; a lone surrogate
// becomes '?', as QString::toUtf8 makes it.
void appendUtf8Line(QByteArray &out, const QString &text, int begin, int end)
{
    const int start = out.size();
    const int length = end - begin;
    out.resize(start + length + 1);
    char *to = out.data() + start;
    const ushort seen = narrow(to, reinterpret_cast<const ushort *>(text.constData()) + begin, length);
    to[length] = '\n';
    if (seen < 0x80)
        return;
    out.resize(start);
    out += text.midRef(begin, length).toUtf8();
    out += '\n';
}

} // namespace

const QByteArray &CLoggerFormatter::lineEntry(int level, const QByteArray *sourceFile, int line,
                                              const QString &text, int lineWidth)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // A reserved buffer keeps its room when emptied, so entries reuse it
    // instead of growing a new one each time.
    if (m_entry.capacity() < kEntryRoom)
        m_entry.reserve(kEntryRoom);
    m_entry.resize(0);
    appendLevelTag(m_entry, level);
    appendLiteral(m_entry, " :: ");
    appendTimestamp(m_entry, now);
    if (sourceFile) {
        appendLiteral(m_entry, " :: [");
        appendBaseName(m_entry, *sourceFile);
        m_entry += ':';
        appendDecimal(m_entry, line);
        m_entry += ']';
    }
    appendLiteral(m_entry, " :: ");
    appendWrapped(m_entry, text, lineWidth);
    m_entry += '\n';
    return m_entry;
}

bool CLoggerFormatter::prefixIsCurrent(time_t second) const
{
    return second == m_second && timezone == m_zoneOffset && tzname[0] == m_zoneNames[0] &&
           tzname[1] == m_zoneNames[1];
}

void CLoggerFormatter::appendTimestamp(QByteArray &out, const timespec &when)
{
    const int msec = static_cast<int>(when.tv_nsec / 1000000);
    if (!prefixIsCurrent(when.tv_sec)) {
        tm local{};
        if (!localtime_r(&when.tv_sec, &local)) {
            out += CLoggerPrivate::formatTimestamp(QDateTime::fromMSecsSinceEpoch(qint64(when.tv_sec) * 1000 + msec))
                       .toLatin1();
            return;
        }
        // Fixed English names: the month and am/pm must not follow the locale.
        static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        const int month = local.tm_mon + 1;
        const char *name = month >= 1 && month <= 12 ? months[month - 1] : "???";
        const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
        const int length = std::snprintf(m_prefix, sizeof m_prefix, "%s-%02d-%04d %02d:%02d:%02d:", name,
                                         local.tm_mday, local.tm_year + 1900, hour12, local.tm_min, local.tm_sec);
        m_prefixLength = length > 0 && length < int(sizeof m_prefix) ? length : 0;
        std::memcpy(m_suffix, local.tm_hour < 12 ? " am" : " pm", 4);
        m_second = when.tv_sec;
        m_zoneOffset = timezone;
        m_zoneNames[0] = tzname[0];
        m_zoneNames[1] = tzname[1];
    }
    // The milliseconds and " am"/" pm" in one append.
    char tail[6];
    writeMilliseconds(tail, msec);
    std::memcpy(tail + 3, m_suffix, 3);
    out.append(m_prefix, m_prefixLength);
    out.append(tail, int(sizeof tail));
}

void CLoggerFormatter::appendLevelTag(QByteArray &out, int level)
{
    switch (level) {
    case 0: appendLiteral(out, "[INFO]"); break;
    case 1: appendLiteral(out, "[WARN]"); break;
    case 2: appendLiteral(out, "[ERROR]"); break;
    case 3: appendLiteral(out, "[DEBUG]"); break;
    default: appendLiteral(out, "UNKNOWN"); break;
    }
}

void CLoggerFormatter::appendBaseName(QByteArray &out, const QByteArray &sourceFile)
{
    // The path may carry a zero byte; the name ends there.
    const char *path = sourceFile.constData();
    const void *zero = ::memchr(path, '\0', size_t(sourceFile.size()));
    const int length = zero ? int(static_cast<const char *>(zero) - path) : sourceFile.size();
    const void *slash = length > 0 ? ::memrchr(path, '/', size_t(length)) : nullptr;
    const int begin = slash ? int(static_cast<const char *>(slash) - path) + 1 : 0;
    bool ascii = true;
    for (int i = begin; i < length && ascii; ++i)
        ascii = static_cast<unsigned char>(path[i]) < 0x80;
    if (ascii)
        out.append(path + begin, length - begin);
    else // decoded and encoded again, as the name always was
        out += QString::fromUtf8(path + begin, length - begin).toUtf8();
}

namespace {

// The trimmed piece [first, last) of text and a newline.
void appendTrimmedPiece(QByteArray &out, const QString &text, int first, int last)
{
    const QChar *chars = text.constData();
    while (first < last && chars[first].isSpace())
        ++first;
    while (last > first && chars[last - 1].isSpace())
        --last;
    appendUtf8Line(out, text, first, last);
}

// Pieces of at most step characters, never between the halves of a surrogate
// pair, of text that holds other than ASCII.
void appendWrappedUnits(QByteArray &out, const QString &text, int step)
{
    const QChar *chars = text.constData();
    const int size = text.size();
    int start = 0;
    for (;;) {
        int end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = size;
        int at = start;
        do {
            int take = qMin(step, end - at);
            if (take > 1 && take < end - at && chars[at + take - 1].isHighSurrogate())
                --take;
            appendTrimmedPiece(out, text, at, at + take);
            at += take;
        } while (at < end);
        if (end == size)
            return;
        start = end + 1;
    }
}

bool isSpaceByte(char c)
{
    return QChar(ushort(uchar(c))).isSpace();
}

} // namespace

// As split at each newline, each part cut into pieces of lineWidth characters
// (never between the halves of a surrogate pair) and each piece trimmed. An
// ASCII text is narrowed whole into the end of its room in out, then its pieces
// are moved forward into place: a piece's newline is written where the text's
// own newline or the room's slack was, so no piece overwrites one not moved yet.
void CLoggerFormatter::appendWrapped(QByteArray &out, const QString &text, int lineWidth)
{
    const int step = qMax(1, lineWidth);
    const int size = text.size();
    const int start = out.size();
    if (size > (std::numeric_limits<int>::max() - start) / 2 - 2) {
        appendWrappedUnits(out, text, step);
        return;
    }
    // One newline more than the text holds per cut, and the last line's.
    const int slack = size / step + 2;
    out.resize(start + slack + size);
    char *data = out.data();
    const ushort seen = narrow(data + start + slack, reinterpret_cast<const ushort *>(text.constData()), size);
    if (seen >= 0x80) {
        out.resize(start);
        appendWrappedUnits(out, text, step);
        return;
    }
    char *to = data + start;
    const char *from = data + start + slack;
    const char *const end = from + size;
    for (;;) {
        const void *newline = ::memchr(from, '\n', size_t(end - from));
        const char *const lineEnd = newline ? static_cast<const char *>(newline) : end;
        do {
            const char *first = from;
            const char *last = from + qMin<ptrdiff_t>(step, lineEnd - from);
            from = last;
            while (first < last && isSpaceByte(*first))
                ++first;
            while (last > first && isSpaceByte(last[-1]))
                --last;
            ::memmove(to, first, size_t(last - first));
            to += last - first;
            *to++ = '\n';
        } while (from < lineEnd);
        if (lineEnd == end)
            break;
        from = lineEnd + 1;
    }
    out.resize(int(to - out.constData()));
}
