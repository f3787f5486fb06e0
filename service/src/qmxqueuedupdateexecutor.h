#pragma once
// CQMXQueuedUpdateExecutor: acts on the management processor's update task
// queue. It carries out the items the host agent owns, waits for those the
// processor or the system firmware carry out, writes each item's outcome back
// with a PATCH (the result record: "State", "ResultLog" and "Result" with its
// "MessageId"), and at the end of a pass decides the queue status and whether
// the server is reset.
//
// An item the agent takes over carries the marker "!ZUV!" at the start of its
// result log, so a later run knows its own interrupted items. Code 95 is the
// failure of an item: its state is "Exception" exactly then, "Complete" for
// every other code.
//
// Units: qmxqueuedupdateexecutor.cpp (construction, the gate, the shared
// helpers), qmxqueuedupdateexecutorhandlers.cpp (reset, wait, the recovery of
// items left in progress and the judging of finished ones),
// qmxqueuedupdateexecutorapply.cpp (the ApplyUpdate item the agent installs),
// qmxqueuedupdateexecutorwalk.cpp (the pass: its lock, staging directory,
// queue read and final decision), qmxqueuedupdateexecutoritems.cpp (one item
// of the walk by its state, owner and command).
#include "commandexecutor.h"
#include "hintent.h"

#include <QSharedPointer>
#include <QString>

class CInstall;
class CQMXUpdateTask;
class CSecurityUtility;
class CVSQAdapter;
class CZUVMetadataInterface;

class CQMXQueuedUpdateExecutor : public CCommandExecutor
{
public:
    // Queue status codes of a run.
    static constexpr int kQueuePending = 85;
    static constexpr int kQueueRebootRequired = 86;
    static constexpr int kQueueInProgress = 87;
    static constexpr int kQueueCompleted = 88;
    static constexpr int kItemFailed = 95;
    // A Wait item a stop cut short: left in progress for the next pass.
    static constexpr int kItemStopped = -1;
    static constexpr int kWaitSliceMs = 1000;
    static constexpr int kRebootNotHonored = 112;

    static constexpr int kResultLogLimit = 2048;
    static constexpr int kStateWaitMs = 30000;
    static constexpr int kPollIntervalMs = 30000;
    static constexpr qint64 kWaitLimitMs = 3600000;
    static constexpr qint64 kNotFoundGraceMs = 300000;
    static constexpr int kPassRefused = 14;
    static constexpr int kUpdateManagerRunning = 49;
    // Command codes of an item.
    enum Command { CommandApplyUpdate, CommandResetServer, CommandResetBmc, CommandHardPowerCycle, CommandWait,
                   CommandUnknown };
    // Schedule windows of an item.
    static constexpr int kWindowExpired = 92;
    static constexpr int kWindowDue = 93;
    static constexpr int kWindowNotYet = 94;
    // Held, exclusive and never waited for, from after the gate to the end of
    // a pass: two passes on one queue install an item twice and reset twice.
    static const char *const kPassLockPath;

    // None of the pointers is owned. deployAndReboot: the run may reset the
    // server itself; veltraxFlag: the agent runs in the offline environment;
    // returnCode: the result of the agent's own update, for the item it
    // interrupted. The package verifier is kept unused: a repository component
    // carries no signature it knows.
    CQMXQueuedUpdateExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata, CVSQAdapter *adapter,
                             QSharedPointer<CCommandExecutor> clearStagingExecutor,
                             QSharedPointer<CCommandExecutor> rebootExecutor,
                             QSharedPointer<CSecurityUtility> packageVerifier, bool deployAndReboot,
                             bool veltraxFlag, const QString &returnCode);
    ~CQMXQueuedUpdateExecutor() override;

    // One pass over the queue. When the gate refuses, 49 while the update
    // manager runs (1 when its message cannot be stored) and kPassRefused
    // otherwise; kPassRefused while another pass holds the lock; the staging
    // step's failure; 0 for an empty queue; else the walk's result. In the
    // first four cases the queue is not read.
    int execute() override;
    bool isCommandAllowed() override;

    // ---- Shared helpers ----
    // The record's "updatableby" names the host agent (any letter case).
    static bool isUpdatableByAgent(const HSharedPtr &record);
    bool isSelfUpdateSet();
    // The boot time is later than the recorded "LastBootUptime" plus 5 s.
    bool isRequestedRebootPerformed();
    static QString itemStateForResult(int code);
    // The result code of "zuvreturncode=N" the agent's own update left; 0
    // when N is no decimal number.
    static int selfUpdateCodeOf(const QString &returnCode);
    // The last kResultLogLimit bytes of the text's UTF-8 form, cut at a
    // character boundary and ended at the first NUL.
    static QString truncateResultLog(const QString &text);
    // The build number of the "Version:" line of "esxcli software sources vib
    // get" (its second "-" piece, 0 when that is no number); false without one.
    static bool buildNumberIn(const QString &output, int *build);

    // ---- The walk's helpers (qmxqueuedupdateexecutoritems.cpp) ----
    // The first of "ApplyUpdate", "ResetServer", "ResetBmc", "HardPowerCycle"
    // and "Wait" the text names (any letter case), else CommandUnknown.
    static int commandFromText(const QString &text);
    // By the processor's clock: ISO 8601 times ("Z", offsets, fractions; none
    // counts as UTC) compared in UTC, an empty one absent. A clock that cannot
    // be read and a time that does not parse keep the item waiting.
    int checkScheduleWindow(const HSharedPtr &item);
    static bool isUpdatableByUefiOnly(const HSharedPtr &record);
    // The whole wait, in slices of a second that each look at the service's
    // stop flag; nothing for 0 or less. seconds as the item reader gives
    // them: at most 2147483647. false when a stop cut the wait short.
    static bool sleepSeconds(qint64 seconds);

    // ---- Handlers (qmxqueuedupdateexecutorhandlers.cpp) ----
    // overrideReboot: a reset-server item of the queue (the reboot then runs
    // whatever the mode says). 1 when the reset is not carried out, else the
    // reboot executor's result.
    int resetServer(bool overrideReboot);
    // Polls the item at itemPath every 30 s until it is final: 0; 1 after about
    // an hour, or when it can no longer be found. fileName names the item in
    // the messages when its record lacks "Filename".
    int waitForItem(const QString &itemPath, const QString &fileName);
    // The item the agent's own update interrupted, finished from the update's
    // result code. Always 0.
    int finishSelfUpdateItem(const HSharedPtr &item);
    // An item an earlier run left in progress: 95 with the failure written
    // when it carries the agent's marker, else 1 and nothing written.
    int recoverInProgressItem(const HSharedPtr &item);
    // By the MessageId of the item's "result"; an item without one is neither.
    static bool isItemFailed(const HSharedPtr &item);
    static bool isResetRequired(const HSharedPtr &item);

    // ---- ApplyUpdate (qmxqueuedupdateexecutorapply.cpp) ----
    // 95 for every failure before the install (with the result written and
    // the failure flag set), 0 when the agent's own component is not newer,
    // else the installer's code. The repository file name must name one entry
    // of the staging directory before anything is downloaded.
    int applyUpdate(const HSharedPtr &item);
    // Versions by their first three "."-pieces (a missing or non-numeric piece
    // is 0); equal ones by the bundle's build number.
    bool isSelfUpdateNeeded(const QString &available, const QString &installed, const QString &directory,
                            const QString &fileName);
    bool isNewerComponentBuild(const QString &directory, const QString &fileName);
    // Only an absolute name without ".." or NUL, written as a new regular
    // file; an existing entry that is not a regular file is left alone.
    bool writeComponentConfiguration(const HSharedPtr &configuration);

    // ---- The pass (qmxqueuedupdateexecutorwalk.cpp) ----
    // Why the staging directory may not be used (empty when it may): absolute,
    // no control characters, at most 4096 bytes, no "." or ".." components,
    // and neither "/" nor the root directory under another name.
    static QString stagingDirectoryFault(const QString &path);

protected:
    // Writes state, log and MessageId into the cleared result record.
    void writeResult(const QString &state, const QString *resultLog, const QString &messageId);
    void show(const QString &text);
    void showError(const QString &text);
    // Step 3 of a wait that met a final item: the cumulative flags.
    void judgeFinishedItem(const HSharedPtr &item);
    // The requestor is the management product: its state decides.
    int resetForManagementProduct(const QString &requestor, bool overrideReboot);
    int reboot(bool overrideReboot);
    // The item failed before its install: "Exception" with the MessageId.
    int refuseItem(const QString &messageId);
    // 0 when the file is in the staging directory, else the failure written;
    // a directory this pass has not judged yet is judged (and claimed) first.
    int downloadItemComponent(const QString &fileName);
    // The agent's own component: false with "AlreadyUpToDate" written.
    bool isOwnComponentNewer(const HSharedPtr &component, const QString &fileName);
    // Reported only: the install follows whatever happens here.
    void applyComponentConfiguration(const QString &configuration);
    int installComponent(const QString &fileName, const QString &parameterText, bool ownComponent);
    // The staging directory of a pending or running queue judged, then
    // emptied or created; 0, or the failure (the queue is then not read).
    int prepareStagingDirectory();
    // Judges the staging directory and claims it for the agent (made when
    // missing, nothing emptied); false with the refusal shown and recorded.
    bool claimStagingDirectory();
    // MessageID 50 with the directory, on the agent's page and Tarvel's.
    void refuseStagingDirectory();
    // The gate said no: 49 with its message added while the update manager
    // runs (1 when that cannot be stored), else kPassRefused.
    int refusedByGate();

    // ---- The walk ----
    // StepStopped: a stop of the service ended the pass; nothing after it
    // is decided, the next pass goes on with the queue.
    enum Step { StepGoOn, StepStop, StepStopForUefi, StepStopped };
    // What one pass keeps from item to item.
    struct CWalkState
    {
        bool started = false;       // an agent item was started
        bool rebootSeen = false;    // the requested reboot was seen done
        bool rebootStarted = false; // a reset item's reboot is under way
        int result = 0;
        int failure = 0; // the code of the first item the pass wrote as failed
    };
    Step walkItem(const HSharedPtr &member, CWalkState &walk);
    Step pendingAgentItem(const QString &path, const HSharedPtr &item, CWalkState &walk);
    Step dueAgentItem(const QString &path, const HSharedPtr &item, CWalkState &walk);
    int runDueCommand(int command, const QString &commandText, const QString &path, const HSharedPtr &item);
    Step pendingOtherItem(const QString &path, const HSharedPtr &item, CWalkState &walk);
    void inProgressAgentItem(const QString &path, const HSharedPtr &item, CWalkState &walk);
    Step waitForOtherParty(const QString &path, const HSharedPtr &item, CWalkState &walk);
    void judgeCompleteItem(const HSharedPtr &item, CWalkState &walk);
    // What the pass has just written to an item: shown, and the first failed
    // one's code kept for the pass's result.
    void noteWrittenOutcome(const HSharedPtr &item, CWalkState &walk);
    // The queue status after the walk, the reset it may need, the MessageID.
    void finishPass(Step outcome, const CWalkState &walk);
    void recordFirstAgentItem();
    int patchTask(const QString &path);
    void logCumulativeFlags();
    void showService(const QString &text, int kind);

    // The pass lock's descriptor, closed (and so released) with it.
    class CPassLock
    {
    public:
        CPassLock() = default;
        ~CPassLock();
        CPassLock(const CPassLock &) = delete;
        CPassLock &operator=(const CPassLock &) = delete;
        // False with reason empty when another holds it, else with the error.
        bool acquire(const QString &path, QString *reason);

    private:
        int m_fd = -1;
    };

    CZUVMetadataInterface *m_zuvmetadata;
    CVSQAdapter *m_adapter;
    QSharedPointer<CCommandExecutor> m_clearStagingExecutor;
    QSharedPointer<CCommandExecutor> m_rebootExecutor;
    QSharedPointer<CSecurityUtility> m_packageVerifier;
    CQMXUpdateTask *m_updateTask;
    QString m_stagingDirectory;
    // This pass judged the staging directory and it is the agent's.
    bool m_stagingClaimed;
    bool m_rebootAllowed;
    bool m_rebootRequired;
    bool m_updateFailed;
    bool m_offlineEnvironment;
    QString m_returnCode;
    CInstall *m_install;
    HSharedPtr m_task;
    int m_queueStatus;
};
