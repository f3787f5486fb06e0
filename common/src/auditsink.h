#pragma once
// What the logger needs of the audit log (service/src/auditlog). The audit log
// lives in a higher layer, so it registers a factory with CLogger; a logger's
// private part creates its one audit log through it at the first audit operation
// and owns it. Without a registered factory nothing is audited and the logger's
// audit buffers keep their text.

#include <QString>

class CAuditSink
{
public:
    virtual ~CAuditSink() = default;

    // True while a blackbox feeder is registered; buffers are sent only then.
    virtual bool isRegistered() const = 0;
    // One operation event (CLogger::logAuditEvent passes its arguments through).
    virtual bool log(const QString &message, int result, const QString &component, bool summary,
                     int sinkMask, int kind) = 0;
    // One buffered text of audit kind 1, 7 or 8; false leaves the buffer as it is.
    virtual bool logText(const QString &text, int kind) = 0;
};

using AuditSinkFactory = CAuditSink *(*)();
