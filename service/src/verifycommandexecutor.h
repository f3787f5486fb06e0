#pragma once
// CVerifyCommandExecutor: VERIFY, and the verification step of the deploy,
// install-finish, schedule and recover chains, moves a deployment whose
// components needed a reboot on to "Activated" or "ActivateFailed". It makes
// sure the host rebooted since the recorded boot time (not in the deploy
// chains, which verify at once), that the staged update manager and
// components are still there and, with an update manager of the new layout,
// that it finds nothing left to install; then it marks the reboot-pending
// components of the inventory active.
//
// The root document's "Verify" marks its progress: "verifying" while it runs,
// "noVerify" once done, the earlier value again when no reboot was found.
// While it runs it holds an fcntl lock on a file of its own in the program's
// temporary directory, so a marker that a killed run left behind is told from
// a run in progress: only a live holder of that lock blocks the next VERIFY.
//
// Units: verifycommandexecutor.cpp (gate, the run, the forced path),
// verifycommandexecutorchecks.cpp (the reboot detection and the activation check).
#include "commandexecutor.h"
#include "zuvmetadatainterface.h"

#include <QDateTime>
#include <QSharedPointer>
#include <QString>

class CDWODRAVAdapter;
class CDWOToolsServiceManager;
class CSecurityUtility;

class CVerifyCommandExecutor : public CCommandExecutor
{
public:
    static constexpr int kGateRefused = 14;
    static constexpr int kSuccess = 33;
    static constexpr int kActivationFailed = 73;
    static constexpr int kActivationFailedDetail = 74;
    static constexpr int kActivationFailedDueToMissingFiles = 75;
    static constexpr int kRebootDetectionFailed = 80;
    static constexpr int kDravSecurityVerificationFailed = 72;
    static constexpr int kNoRebootDetected = 1;
    static const char *const kRunLockName; // "zuvverify.lock", in the temporary directory

    // What the reboot detection found.
    enum RebootOutcome { RebootDetected, NoReboot, DetectionFailed };

    // The metadata interface is copied; the copy routes to the same store and
    // documents. The collaborators may be null (nothing is then run; without
    // the security utility the staged update manager never runs).
    CVerifyCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata,
                           QSharedPointer<CCommandExecutor> deregisterExecutor,
                           QSharedPointer<CDWOToolsServiceManager> serviceManager, bool skipRebootCheck,
                           bool forceFlag, QSharedPointer<CSecurityUtility> securityUtility);
    ~CVerifyCommandExecutor() override;

    // 14 refused; 33 Activated (also when it already was); 73 or 75 for a
    // failed activation; 1 when no reboot happened; 80 when the boot times
    // cannot tell (or the code of the failed report to Tarvel's page); 72
    // when the staged update manager no longer verifies (nothing of it run,
    // the request state left as it was, the marker as before the run).
    int execute() override;
    bool isCommandAllowed() override;

    // The two boot times compared to the second, 5 seconds either way; an
    // unknown one (invalid) tells nothing, and the detection fails.
    static RebootOutcome compareBootTimes(const QDateTime &recorded, const QDateTime &current);
    static QString runLockPath();

private:
    enum LockState { LockHeld, LockHeldByOther, LockUnavailable };

    void print(const QString &text);
    int run();
    // Takes the run lock unless this executor holds it already.
    LockState holdRunLock();
    void releaseRunLock();
    void removeAutoVerificationService(int *result);
    // The forced path: "Activated" without a check.
    int forceActivated(int result);
    // The boot time as the host reports it, read once; invalid when unknown.
    QDateTime currentBootTime();
    void recordVerified();
    void closingSteps(bool newLayout);

    // verifycommandexecutorchecks.cpp
    RebootOutcome detectReboot(int *result);
    void restoreMarker();
    int checkActivation(bool *newLayout);
    int verifyWithDrav(CDWODRAVAdapter &adapter);
    // Right before each run of the staged update manager.
    bool stagedDravVerified();
    int recordUnverifiedDrav();
    int recordActivated(bool markAll, CDWODRAVAdapter &adapter);

    bool m_skiprebootcheck;
    bool m_forceflag;
    CZUVMetadataInterface m_metadatacopy;
    QSharedPointer<CDWOToolsServiceManager> m_servicemanager;
    QSharedPointer<CCommandExecutor> m_deregisterexecutor;
    QSharedPointer<CSecurityUtility> m_securityutility;
    QString m_stagingdirectory;
    QString m_earliermarker;
    bool m_resuming;
    bool m_boottimeread;
    QDateTime m_boottime;
    int m_lockfd;
};
