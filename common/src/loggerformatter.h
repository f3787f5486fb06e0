#pragma once
// CLoggerFormatter: builds the one-line layout's entries straight into one
// reused UTF-8 buffer, the same bytes as the entry composed as a QString and
// encoded whole. Entries come many per second, so the local date and time up
// to the second is formatted once per second; wrapping works by index.
// Not thread-safe: the logger uses it under its mutex.

#include <QByteArray>
#include <QString>

#include <ctime>

class CLoggerFormatter
{
public:
    // The entry: "TAG :: TIMESTAMP[ :: [FILE:LINE]] :: " and the text cut into
    // trimmed lines of at most lineWidth characters, each ended by a newline,
    // then one blank line. sourceFile null leaves the location out; its name
    // ends at a zero byte. Valid until the next call.
    const QByteArray &lineEntry(int level, const QByteArray *sourceFile, int line, const QString &text,
                                int lineWidth);

    // "MMM-dd-yyyy hh:mm:ss:zzz ap" of the local time at when.
    void appendTimestamp(QByteArray &out, const timespec &when);
    static void appendLevelTag(QByteArray &out, int level);
    static void appendBaseName(QByteArray &out, const QByteArray &sourceFile);
    static void appendWrapped(QByteArray &out, const QString &text, int lineWidth);

private:
    // Valid for m_second in the zone the C library had then.
    bool prefixIsCurrent(time_t second) const;

    QByteArray m_entry;
    time_t m_second = -1;
    long m_zoneOffset = 0;
    const char *m_zoneNames[2] = {nullptr, nullptr};
    // "MMM-dd-yyyy hh:mm:ss:" and " am" or " pm" of m_second.
    char m_prefix[48] = {};
    int m_prefixLength = 0;
    char m_suffix[4] = {};
};
