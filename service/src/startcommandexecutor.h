#pragma once
// CStartCommandExecutor: starts the agent's background service through the
// service manager, waits for it and reports the outcome on the console, in
// the log and in the audit records. Refused while an update stages or
// installs (not during the agent's own self-update, nor in the queued-update
// mode) and outside the automatic modes; a processor that cannot be read
// lifts both refusals, since its state cannot be trusted then.
#include "commandexecutor.h"

#include <QSharedPointer>

class CDWOToolsServiceManager;
class CVSQAdapter;
class CZUVMetadataInterface;

class CStartCommandExecutor : public CCommandExecutor
{
public:
    static constexpr int kWaitAfterRequestMs = 20000;

    // Throws std::runtime_error for a null service manager.
    CStartCommandExecutor(bool serviceMode, bool silent, QSharedPointer<CDWOToolsServiceManager> serviceManager,
                          CZUVMetadataInterface *metadata, CVSQAdapter *adapter, bool queuedUpdateMode);
    ~CStartCommandExecutor() override;

    // 0 started or running; 1 refused or failed.
    int execute() override;
    bool isCommandAllowed() override;

private:
    int startStoppedService();

    QSharedPointer<CDWOToolsServiceManager> m_serviceManager;
    CVSQAdapter *m_adapter;               // not owned
    CZUVMetadataInterface *m_zuvmetadata; // not owned
    bool m_qmxAccessible = false;
    bool m_queuedUpdateMode;
};

// The text of the null-manager refusal, shared with the executors that hold one.
extern const char *const kNullServiceManagerText;
// An audit record of a service event into the system log and the blackbox.
void logServiceAuditEvent(const QString &text);
// True for "Pending", "Activating" and every state not ending in "ing".
bool isRequestStateAtRest(const QString &requestStatus);
