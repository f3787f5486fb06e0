#pragma once
// CLogger: the program's diagnostic log. One instance exists per process, the
// global logger (g_globalLogger, created by CGlobal::createGlobalLogger); units log
// through the macros at the end of this header, which pass the global file key,
// the unit's source path and the line:
//     ZUV_LOG_INFO(QStringLiteral("Dir created"));
//     ZUV_LOG_ERROR(QStringLiteral("copy of %1 failed").arg(name));
//     ZUV_LOG(CLogger::LevelInfo, text, CLogger::AuditService);

#include "auditsink.h"
#include "global.h"

#include <QByteArray>
#include <QRecursiveMutex>
#include <QString>

class CLoggerPrivate;

class CLogger
{
public:
    enum Level { LevelInfo = 0, LevelWarning = 1, LevelError = 2, LevelDebug = 3 };
    // Audit kinds: which audit buffer an entry also goes to (0 none).
    enum AuditKind { AuditNone = 0, AuditInstallation = 1, AuditOnDemand = 6, AuditService = 7,
                     AuditInstaller = 8 };

    CLogger();
    CLogger(const QString &name, bool includeSourceLocation, int layoutMode);
    ~CLogger();
    CLogger(const CLogger &) = delete;
    CLogger &operator=(const CLogger &) = delete;

    bool initialize();
    bool addLogFile(const QString &path, const QString &title);
    void removeLogFile(const QString &path);
    void log(const QString &fileKey, int level, const QByteArray &sourceFile, int line,
             const QString &text, int auditKind = AuditNone);

    static QString getLevelText(int level);

    void setDebugEnabled(bool enabled);
    bool isDebugEnabled() const;
    void setColumnWidth(int index, int width);
    int columnWidth(int index) const;
    void setLayoutMode(int mode);
    int layoutMode() const;

    // Audit operations; both need the audit log's factory to have been registered.
    void logAuditEvent(const QString &message, int result, const QString &component, bool summary,
                       int sinkMask, int recordKind);
    void flushAuditLog();

    // The audit log registers how to create it (once, before the first audit
    // operation); null unregisters.
    static void setAuditLogFactory(AuditSinkFactory factory);
    static AuditSinkFactory auditLogFactory();

private:
    CLoggerPrivate *m_private = nullptr;
    QString m_name;
    int m_layoutMode;
    int m_columnWidths[2] = {33, 90};
    bool m_debugEnabled = false;
    bool m_includeSourceLocation;
    mutable QRecursiveMutex m_mutex;
};

#define ZUV_LOG(level, text, auditKind)                                                          \
    do {                                                                                         \
        if (CLogger *zuvLogger_ = g_globalLogger)                                                \
            zuvLogger_->log(g_globalLogFile, (level),                                            \
                            QByteArray::fromRawData(__FILE__, sizeof(__FILE__) - 1), __LINE__,  \
                            (text), (auditKind));                                                \
    } while (0)
#define ZUV_LOG_INFO(text) ZUV_LOG(CLogger::LevelInfo, text, CLogger::AuditNone)
#define ZUV_LOG_WARN(text) ZUV_LOG(CLogger::LevelWarning, text, CLogger::AuditNone)
#define ZUV_LOG_ERROR(text) ZUV_LOG(CLogger::LevelError, text, CLogger::AuditNone)
#define ZUV_LOG_DEBUG(text) ZUV_LOG(CLogger::LevelDebug, text, CLogger::AuditNone)
