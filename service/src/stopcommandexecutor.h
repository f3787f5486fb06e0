#pragma once
// CStopCommandExecutor: stops the agent's background service through the
// service manager, waits for it (a pending stop is polled for up to five
// minutes), records the service state ("Disabled" in the on-demand mode,
// else "Stopped") and the audit record. While the stop request runs it holds
// the store lock, so the service is not inside a store call when asked to
// stop. Refused while an update stages or installs (not during a self-update
// nor while the processor's queue runs without the administrator) and while
// the administrator's queued update is in progress.
#include "commandexecutor.h"

#include <QSharedPointer>

class CDWOToolsServiceManager;
class CVSQAdapter;
class CZUVMetadataInterface;

class CStopCommandExecutor : public CCommandExecutor
{
public:
    static constexpr int kWaitAfterRequestMs = 20000;
    static constexpr int kPendingPollMs = 10000;
    static constexpr qint64 kPendingLimitMs = 299999;

    // Throws std::runtime_error for a null service manager.
    CStopCommandExecutor(bool serviceMode, bool silent, QSharedPointer<CDWOToolsServiceManager> serviceManager,
                         CVSQAdapter *adapter, CZUVMetadataInterface *metadata);
    ~CStopCommandExecutor() override;

    // 0 stopped or not running; 14 refused; 1 not stopped.
    int execute() override;
    bool isCommandAllowed() override;

private:
    // 0 to go on to the recording step, 1 when the service could not be stopped.
    int stopRunningService();
    int waitWhileStopPending();
    int recordStopped(const QString &mode);

    QSharedPointer<CDWOToolsServiceManager> m_serviceManager;
    CVSQAdapter *m_adapter;               // not owned
    CZUVMetadataInterface *m_zuvmetadata; // not owned
    bool m_qmxAccessible = false;
};
