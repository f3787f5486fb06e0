#pragma once
// CStageCommandExecutor: STAGE brings a baseline within reach, stages the
// update manager and the applicable components into the staging directory and
// records the outcome as the request state ("Staged", "Activated" when nothing
// applies, "StageFailed"). It is also the collaborator the deploy and schedule
// flows run first.
//
// execute: in the queued-update mode only the staging directory is cleared
// (result 1); else the gate, the opening steps (inventory and additional
// messages cleared, reboot options made valid, the directory cleared, the
// update manager's leftovers removed, the stage timer restarted, "Staging"
// recorded), then the closing steps (dismount, saved logs). The audit text is
// flushed before every return.
#include "commandexecutor.h"
#include "hintent.h"

#include <QDateTime>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CSecurityUtility;
class CVSQAdapter;
class CZUVMetadataInterface;

class CStageCommandExecutor : public CCommandExecutor
{
public:
    static const int kNoAdditionalCode = 111;

    // None of the pointers is owned.
    CStageCommandExecutor(bool serviceMode, bool silent, CVSQAdapter *adapter, CZUVMetadataInterface *metadata,
                          QSharedPointer<CCommandExecutor> clearStagingExecutor,
                          QSharedPointer<CSecurityUtility> securityUtility, bool veltraxFlag, bool queuedUpdateMode);
    ~CStageCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    // Records one outcome of the stage: while a schedule waits the state
    // becomes "Scheduled" (with 70 first for a failed stage to be retried at
    // deploy time); a failed stage with failed dependencies carries 110 with
    // the component files, each after a comma; additionalCode (111: none)
    // follows with its arguments. statusCode when recorded (message printed),
    // else the record's own non-zero result.
    int setStageStateAndMessage(QString &requestStatus, const QString &message, int statusCode, bool upToDate,
                                int additionalCode, const QStringList &additionalArgs, const QString &messageArgs);

protected:
    // From the last update-manager stage run of this object.
    bool m_hasfaileddependencies;
    HIntentList m_faileddependencycomponents;

private:
    // Both print the text; audit kind 0.
    void print(const QString &text);
    int run();
    // 0 to go on with the phases, else the result (a record, or its failure).
    int openingSteps();
    void closingSteps();
    void resetRebootOptions();
    void removeDebugLogDirectory();
    QString debugLogDirectory() const;

    CVSQAdapter *m_adapter;
    CZUVMetadataInterface *m_zuvmetadata;
    bool m_veltraxflag;
    bool m_queuedupdatemode;
    QSharedPointer<CCommandExecutor> m_clearstagingexecutor;
    QSharedPointer<CSecurityUtility> m_securityutility;
    QDateTime m_stagestarttime;
    // Whether this run brought a baseline within reach (mounted, or the boot medium).
    bool m_baselineinreach;
};
