#pragma once
// CCommandExecutor: the base of every command executor. The factory builds an
// executor, the caller runs execute() and reads its result code (0 success, or
// a code of the shared set), then releases it. execute() first asks the
// executor's own gate, isCommandAllowed().
//
// The base also carries the two services every executor uses: output to the
// console and the log in one call, and the list of ten additional messages
// that accompanies every published status.
#include "hintent.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CExecutorMetadataAccess;
class CVSQAdapter;
class CVSQInterface;
class CZUVMetadataInterface;

// The MessageId of the first extended-information entry of the last failed
// store operation; the store adapter writes it. An executor's construction
// clears it, so a status lists only the store error of its own operation,
// never one left over from an earlier command or service pass.
extern QString g_lastQmxErrorMessageId;

class CCommandExecutor
{
public:
    // printMessage kinds: which log level the message also goes to.
    enum MessageKind { MessageInfo = 0, MessageError = 1, MessageWarning = 2, MessageConsoleOnly = 3 };
    static const int kAdditionalMessageCount = 10;

    CCommandExecutor(bool serviceMode, bool silent, CExecutorMetadataAccess *metadata);
    virtual ~CCommandExecutor();
    CCommandExecutor(const CCommandExecutor &) = delete;
    CCommandExecutor &operator=(const CCommandExecutor &) = delete;

    virtual int execute() = 0;
    virtual void setOverrideFlag(bool override);
    virtual void setParameterList(QList<QSharedPointer<CHIntent> > parameters);
    // The console only outside the service and silent runs; the log by kind.
    virtual void printMessage(const QString &text, bool simplify, bool newline, int kind,
                              int auditKind);
    // Every executor but the one of SET has its own gate; this one throws.
    virtual bool isCommandAllowed();

    // Always ten records: the store's last error (when there is one), the
    // update manager's MessageId (when given), then one per code while room
    // remains, then empty ones. Entry i of argLists holds the arguments of code i.
    HIntentList buildAdditionalMessageIDs(QList<int> codes, QList<QStringList> argLists,
                                          const QString &updateManagerMessageId);

    // Publishes the outcome of a command: the request state, the MessageId key
    // of statusCode and the ten additional messages (the codes, then 81 for a
    // missed automatic schedule and 110 for failed dependencies), written into
    // the settings document and the store, then pushed on to Tarvel's page.
    // statusCode itself when the code has no key, the failed write's non-zero
    // result when the state could not be written, else the push's result (16:
    // the request there changed meanwhile).
    // Entry i of additionalArgs holds the arguments of code i; unused is not
    // read (callers pass an empty one).
    int setStateAndMessage(const QString &requestStatus, int statusCode, QList<int> additionalCodes,
                           bool skipDependencyCheckOnActivated, QStringList unused,
                           QList<QStringList> additionalArgs, const QString &updateManagerMessageId);
    // One progress message as the only additional message; the state stays.
    void setGranularStatus(int statusCode, const QString &messageArgs, bool splitArgsAtCommas);
    // Replaces the additional messages without touching the state; 1 for an
    // empty list or a failed write, else the push's result.
    int setAdditionalMessages(QList<int> codes);

    // ---- After the update manager's install run (defined with the deploy
    // executor; the deploy and install-finish executors run them) ----
    // The settings restored when needed, the deploy results recorded, then by
    // the update manager's result: "InstalledPendingReboot" (and the activate
    // executor with rebootAfterDeploy), "Activating" with a verify run, the
    // offline "Activated", or "InstallFailed". The command's result.
    int handlePostDeploy(CZUVMetadataInterface *metadata, CVSQAdapter *adapter, CVSQInterface *vsqinterface,
                         bool veltraxFlag, bool serviceMode, bool rebootAfterDeploy,
                         const QSharedPointer<CCommandExecutor> &registerExecutor,
                         const QSharedPointer<CCommandExecutor> &rebootExecutor,
                         const QSharedPointer<CCommandExecutor> &verifyExecutor);
    // "InstallFailed" with 102 (new layout) or 47; a result of 7 adds the
    // failed components, any other the update manager's own error code.
    int reportDeployFailure(bool newLayout, int dravResult, const QStringList &failedComponents);
    // The update manager still running after the install-finish's wait.
    int handleDravTimeout(bool newLayout);

protected:
    // The push to Tarvel's page that ends every status change, with its report.
    int syncToKelb();
    // 81 when an automatic mode missed its schedule while the stage was due.
    bool scheduleWasMissed(const QString &requestStatus, int statusCode);

    bool m_serviceMode;
    bool m_silent;
    CExecutorMetadataAccess *m_metadata; // not owned
};
