#pragma once
// The queued-update executor built directly, with its run state in view and
// the cumulative flags settable, for the tests of its gate, helpers and
// handlers.
#include "qmxqueuedupdateexecutor.h"

namespace zuvtest {

class CQueuedUpdateProbe : public CQMXQueuedUpdateExecutor
{
public:
    CQueuedUpdateProbe(CZUVMetadataInterface *metadata, CVSQAdapter *adapter, bool deployAndReboot, bool veltrax,
                       const QString &returnCode = QString(),
                       QSharedPointer<CCommandExecutor> rebootExecutor = {},
                       QSharedPointer<CCommandExecutor> clearStagingExecutor = {}, bool serviceMode = false)
        : CQMXQueuedUpdateExecutor(serviceMode, false, metadata, adapter, clearStagingExecutor, rebootExecutor, {},
                                   deployAndReboot, veltrax, returnCode)
    {
    }
    bool rebootAllowed() const { return m_rebootAllowed; }
    bool offlineEnvironment() const { return m_offlineEnvironment; }
    bool rebootRequired() const { return m_rebootRequired; }
    bool updateFailed() const { return m_updateFailed; }
    void setFlags(bool updateFailed, bool rebootRequired)
    {
        m_updateFailed = updateFailed;
        m_rebootRequired = rebootRequired;
    }
    int queueStatus() const { return m_queueStatus; }
    QString returnCode() const { return m_returnCode; }
    HSharedPtr task() const { return m_task; }
};

} // namespace zuvtest
