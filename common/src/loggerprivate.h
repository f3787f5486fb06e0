#pragma once
// CLoggerPrivate: the logger's open files, entry layouts and audit buffers. Used
// only by CLogger, under its mutex.

#include "auditsink.h"
#include "loggerformatter.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class QFile;

class CLoggerPrivate : public QObject
{
public:
    CLoggerPrivate(int leftWidth, int rightWidth, int layoutMode);
    ~CLoggerPrivate() override;

    bool hasLogFile(const QString &path) const;
    // Takes ownership of an open file: banner at its end, then registered.
    void writeBanner(const QString &path, QFile *file, const QString &title);
    void removeLogFile(const QString &path);
    void closeAllFiles();

    // One entry in the layout of the mode; sourceFile null leaves the location out.
    void writeEntry(const QString &key, int level, const QByteArray *sourceFile, int line, const QString &text,
                    int auditKind);

    // "MMM-dd-yyyy hh:mm:ss:zzz ap" with English month names and am/pm, whatever
    // the process's locale.
    static QString formatTimestamp(const QDateTime &when);
    static QString formatTimestamp(int year, int month, int day, int hour, int minute, int second,
                                   int msec);
    // The current local time, formatted as above.
    static QString currentTimestamp();
    static QStringList wrapText(const QString &text, int width, bool boxed);

    // Audit side (the buffers and when they are sent).
    void createAuditLog();
    CAuditSink *auditLog() const { return m_auditLog; }
    void appendAuditText(const QByteArray &entry, int kind);
    void flushAuditBufferIfFull(int kind);
    void sendBufferedAuditText();
    QByteArray auditBuffer(int kind) const;
    const QString &auditHeader() const { return m_auditHeader; }

private:
    QFile *file(const QString &key) const;
    void writeLineEntry(QFile *file, int level, const QByteArray *sourceFile, int line, const QString &text,
                        int auditKind);
    void writeBlockMessage(QFile *file, const QString &tag, const QString &timestamp,
                           const QString &location, const QString &component, const QString &text,
                           int auditKind);
    void writeBoxedMessage(QFile *file, const QString &tag, const QString &timestamp,
                           const QString &location, const QString &component, const QString &text,
                           int auditKind);
    static int bufferIndex(int kind);
    QByteArray *bufferOfKind(int kind);
    bool sendBuffer(QByteArray *buffer, int kind);

    CAuditSink *m_auditLog = nullptr;
    QHash<QString, QFile *> m_logFiles;
    int m_columnWidths[2];
    int m_layoutMode;
    QString m_auditHeader;
    QByteArray m_auditHeaderUtf8;
    // Its buffer is done with before the audit buffers are sent, which logs.
    CLoggerFormatter m_formatter;
    // Audit buffers: installation (kind 1), service or on-demand (6, 7), installer (8).
    QByteArray m_auditBuffers[3];
};
