/*
 * Puts one lock around a CLoggerPrivate, which does the file and audit work, and keeps the
 * settings handed to it. Until initialize() has created that part, logging, adding files and audit
 * calls have no effect; afterwards log() reaches a file only under the key that addLogFile()
 * opened it with. The mutex is recursive because the audit log, called while it is held, logs
 * through this same logger.
 */
#include "logger.h"

#include "global.h"
#include "loggerprivate.h"

#include <QFile>
#include <QMutexLocker>

#include <unistd.h>

namespace {
AuditSinkFactory s_auditLogFactory = nullptr;
} // namespace

// Mode 3 is neither the boxed (1) nor the block (2) layout, so entries take the one-line form.
CLogger::CLogger() : CLogger(QStringLiteral("General"), true, 3) {}

CLogger::CLogger(const QString &name, bool includeSourceLocation, int layoutMode)
    : m_name(name), m_layoutMode(layoutMode), m_includeSourceLocation(includeSourceLocation)
{
}

CLogger::~CLogger()
{
    QMutexLocker lock(&m_mutex);
    CLoggerPrivate *part = m_private;
    if (!part)
        return;
    part->closeAllFiles();
    // Detached first: the audit log's clean-up logs through this logger while the
    // part goes, and must find no part rather than a half-destroyed one.
    m_private = nullptr;
    delete part;
}

bool CLogger::initialize()
{
    QMutexLocker lock(&m_mutex);
    // A second call keeps the existing part and its files. Widths and layout mode are copied in
    // here, and the setters change only this object's values, so they must be called first.
    if (!m_private)
        m_private = new CLoggerPrivate(m_columnWidths[0], m_columnWidths[1], m_layoutMode);
    return true;
}

bool CLogger::addLogFile(const QString &path, const QString &title)
{
    QMutexLocker lock(&m_mutex);
    if (path.isEmpty() || !m_private || m_private->hasLogFile(path))
        return false;
    // Logs hold component records: the owner's alone, an older file too.
    const int fd = CGlobal::openLogFile(path, true);
    if (fd < 0)
        return false;
    auto *file = new QFile(path);
    // QFile takes over the descriptor only when open() succeeds, so the failure path closes it by
    // hand. On success writeBanner() stores the file and the part deletes it later.
    if (!file->open(fd, QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        delete file;
        return false;
    }
    m_private->writeBanner(path, file, title);
    return true;
}

void CLogger::removeLogFile(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    if (m_private)
        m_private->removeLogFile(path);
}

void CLogger::log(const QString &fileKey, int level, const QByteArray &sourceFile, int line,
                  const QString &text, int auditKind)
{
    QMutexLocker lock(&m_mutex);
    if (level == LevelDebug && !m_debugEnabled)
        return;
    // ZUV_LOG_ERROR passes kind 0, which becomes 7 here; info and debug entries stay out of the
    // audit unless the caller names a kind.
    if (auditKind == AuditNone && (level == LevelWarning || level == LevelError))
        auditKind = AuditService;
    if (!m_private)
        return;
    m_private->writeEntry(fileKey, level, m_includeSourceLocation ? &sourceFile : nullptr, line, text, auditKind);
}

QString CLogger::getLevelText(int level)
{
    // The one-line layout takes its tags from CLoggerFormatter::appendLevelTag(), so a new level
    // needs a case in both.
    switch (level) {
    case LevelInfo:
        return QStringLiteral("[INFO]");
    case LevelWarning:
        return QStringLiteral("[WARN]");
    case LevelError:
        return QStringLiteral("[ERROR]");
    case LevelDebug:
        return QStringLiteral("[DEBUG]");
    default:
        return QStringLiteral("UNKNOWN");
    }
}

void CLogger::setDebugEnabled(bool enabled)
{
    QMutexLocker lock(&m_mutex);
    m_debugEnabled = enabled;
}

bool CLogger::isDebugEnabled() const
{
    QMutexLocker lock(&m_mutex);
    return m_debugEnabled;
}

void CLogger::setColumnWidth(int index, int width)
{
    QMutexLocker lock(&m_mutex);
    if (index == 0 || index == 1)
        m_columnWidths[index] = width;
}

int CLogger::columnWidth(int index) const
{
    QMutexLocker lock(&m_mutex);
    return (index == 0 || index == 1) ? m_columnWidths[index] : 0;
}

void CLogger::setLayoutMode(int mode)
{
    QMutexLocker lock(&m_mutex);
    m_layoutMode = mode;
}

int CLogger::layoutMode() const
{
    QMutexLocker lock(&m_mutex);
    return m_layoutMode;
}

void CLogger::logAuditEvent(const QString &message, int result, const QString &component,
                            bool summary, int sinkMask, int recordKind)
{
    QMutexLocker lock(&m_mutex);
    if (!m_private)
        return;
    // Creates the sink on first use; with no factory registered it stays null and the event is
    // dropped.
    m_private->createAuditLog();
    if (CAuditSink *audit = m_private->auditLog())
        audit->log(message, result, component, summary, sinkMask, recordKind);
}

void CLogger::flushAuditLog()
{
    QMutexLocker lock(&m_mutex);
    if (!m_private)
        return;
    m_private->createAuditLog();
    m_private->sendBufferedAuditText();
}

// Matters only until the sink is created; an existing sink stays in use.
void CLogger::setAuditLogFactory(AuditSinkFactory factory) { s_auditLogFactory = factory; }

AuditSinkFactory CLogger::auditLogFactory() { return s_auditLogFactory; }
