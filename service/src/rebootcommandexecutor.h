#pragma once
// CRebootCommandExecutor: ACTIVATE reboots the server so that what a
// deployment installed becomes active. The deploy, install-finish, recover,
// schedule and queued-update flows hold it as their reboot collaborator (the
// last one, with the override flag, for the processor's reset-server task).
//
// The gate decides whether a reboot may happen now: the request waits for its
// reboot ("InstalledPendingReboot", or "Activating" after a reboot that never
// came), no reboot took place since the deployment recorded its boot time, and
// an automatic mode permits it. execute reads the reboot options, asks the
// operator when it runs interactively, records "Activating", writes the audit
// record and asks the host for the reboot, 10 seconds later.
#include "commandexecutor.h"
#include "global.h"

#include <QDateTime>
#include <QString>

class CZUVMetadataInterface;

class CRebootCommandExecutor : public CCommandExecutor
{
public:
    static constexpr int kRebootDelaySeconds = 10;
    static constexpr int kRebootAccepted = 33;
    static constexpr int kRebootError = 55;
    // The longest answer line kept; what follows on that line is read and dropped.
    static constexpr int kMaxAnswerBytes = CGlobal::kMaxConsoleLineBytes;

    // The metadata interface is not owned. prompt: ask before rebooting
    // outside the service.
    CRebootCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata, bool prompt,
                           bool queuedUpdateMode);
    ~CRebootCommandExecutor() override;

    // 33 when the host accepted the reboot; 55 when it refused it; 1 when the
    // gate, the reboot options or the operator said no, or "Activating"
    // could not be recorded (another code when recording it failed with one).
    int execute() override;
    // The reboot serves the processor's reset-server task: the gate passes.
    void setOverrideFlag(bool override) override;
    bool isCommandAllowed() override;

    // The granular status "RebootingSystem", then the reboot command with the
    // fixed delay; true when the host accepted it.
    bool rebootSystem(const QString &rebootMessage);
    // esxcli's reboot with the message as one argument, its output kept in the
    // staging directory; after a refusal the maintenance mode is asked for and
    // a disabled one reported to Tarvel's page. True when accepted.
    bool runRebootCommand(const QString &rebootMessage, int delaySeconds);

    // A boot-time record ("yyyyMMddhhmmss", local time); invalid when the text
    // is not fourteen digits of a real date and time.
    static QDateTime parseBootTime(const QString &text);
    // Whether the host booted more than 5 seconds after the recorded boot
    // time. Evidence only: an invalid record or an unknown boot time is none.
    static bool rebootedSince(const QDateTime &recorded, const QDateTime &bootTime);
    // The accepted reboot actions, in any case: "Always", "IfNeeded", "Yes", "No".
    static bool isRebootAction(const QString &action);
    // One line of standard input without its line end (empty at the end of input).
    static QString readAnswerLine();
    // Whether "esxcli system maintenanceMode get" says the mode is disabled.
    static bool isMaintenanceModeDisabled(const QString &output);

private:
    void print(const QString &text, int kind);
    // 0 or the failed record's code; never the success code for a failure.
    int recordState(const QString &state, int code);
    void writeAuditRecord();
    // The current boot time as the last one, when the recorded one is not valid.
    void recordBootTimeWhenUnknown();
    // The two output files of the staging directory, or empty names when it
    // is not an absolute path (the output is then not kept).
    bool outputFiles(QString *rebootLog, QString *maintenanceLog);
    void reportMaintenanceMode(const QString &maintenanceLog);

    CZUVMetadataInterface *m_zuvmetadata;
    bool m_prompt;
    bool m_queuedUpdateMode;
    bool m_overrideflag;
    bool m_managerequeststate;
};
