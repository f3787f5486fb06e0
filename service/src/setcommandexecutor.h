#pragma once
// CSetCommandExecutor: SET changes the agent's settings and its mode, one
// name=value parameter at a time, each already mapped to its SET key id. Each
// parameter is first admitted by the request state, the requestor and the
// mode (no command-level gate), then applied to working copies of the root
// and Settings pages; the pages are written back whole (documents and store)
// with the follow-up writes of a new baseline request and a mode change, and
// a settings backup ends every successful run. The import-config executors
// build their own instance and hand it a file's parameters.
//
// The staging directory reaches the update manager's input file and is
// emptied and removed by later passes, so a new one is refused unless the
// shared value rule takes it and it neither lies inside the old one nor
// holds it; the old one is removed only when that rule takes it too.
//
// Units: setcommandexecutor.cpp (execute, the write-back, the plain keys),
// setcommandexecutoradmission.cpp (the admission rules),
// setcommandexecutorhandlers.cpp (mode, option sets, reboot options,
// baseline, queued updates), setcommandexecutorstaging.cpp (the staging
// directory).
#include "commandexecutor.h"
#include "dwotoolsns.h"
#include "dwotoolssettingsns.h"
#include "hintent.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

class CZUVMetadataInterface;

class CSetCommandExecutor : public CCommandExecutor
{
public:
    // The register and deregister executors are kept and never run; the
    // backup writer runs at the end of every run ending with 0. The metadata
    // interface is not owned.
    CSetCommandExecutor(bool serviceMode, bool silent, CZUVMetadataInterface *metadata,
                        QList<QSharedPointer<CHIntent> > parameters,
                        QSharedPointer<CCommandExecutor> registerExecutor,
                        QSharedPointer<CCommandExecutor> deregisterExecutor,
                        QSharedPointer<CCommandExecutor> backupWriter, const QString &programFilePath,
                        bool fromImport);
    ~CSetCommandExecutor() override;

    // 0 after the backup; the code of a failed page write; 14 (state) or 15
    // (form) when a parameter was refused and no page was written.
    int execute() override;
    void setParameterList(QList<QSharedPointer<CHIntent> > parameters) override;

    // The admission rules, read afresh from the stored state at every call.
    bool isParameterAllowed(int parameterId, const QString &value);
    bool isModeChangeAllowed(const QString &newMode);
    bool isValueFormatValid(int parameterId, const QString &value);

    bool isSelfUpdate() const { return m_selfUpdate; }
    QSharedPointer<CCommandExecutor> registerExecutor() const { return m_register; }
    QSharedPointer<CCommandExecutor> deregisterExecutor() const { return m_deregister; }
    QSharedPointer<CCommandExecutor> backupWriter() const { return m_backup; }
    bool isFromImport() const { return m_fromImport; }
    // Whether the last run refused a parameter or failed to set one.
    bool anyParameterFailed() const { return m_anyFailed; }

private:
    enum Page { NoPage, RootPage, SettingsPage };

    // The handler of a key: the page it changed, or NoPage when it failed.
    Page applyParameter(int id, const QString &value);
    Page applyRootKey(int id, const QString &value);
    Page applySettingsKey(int id, const QString &value);
    int writeBack(int result);
    void writeServiceState();
    void runBackup();

    bool bufferBoolean(const QString &member, const QString &label, const QString &value);
    bool setRangedInteger(CHIntent &page, const QString &member, const QString &value, int low, int high,
                          const QString &setText);
    bool changeMode(const QString &value);
    void logModeChange(const QString &text, bool toService);
    bool setOptionSet(bool force, const QString &value);
    bool setRebootOptions(const QString &action, const QString &message, int delay);
    bool setBaseline(const QString &value, bool clearing);
    bool setQueuedUpdates(const QString &value);

    bool setStagingDirectory(const QString &value);
    bool isStagingTargetAllowed(const QString &value, const QString &oldDirectory) const;
    void removePreviousStagingDirectory();

    void appendA(const QString &text) { m_bufferA += noteFailure(text); }
    void appendB(const QString &text) { m_bufferB += noteFailure(text); }
    // A "Failed to set" line is a parameter the run did not set.
    const QString &noteFailure(const QString &text)
    {
        m_anyFailed = m_anyFailed || text.startsWith(QLatin1String("Failed to set"));
        return text;
    }
    void printError(const QString &text);
    QString requestStatus();

    CZUVMetadataInterface *m_zuv; // not owned
    QList<QSharedPointer<CHIntent> > m_parameters;
    QSharedPointer<CCommandExecutor> m_register;
    QSharedPointer<CCommandExecutor> m_deregister;
    QSharedPointer<CCommandExecutor> m_backup;
    QString m_programFilePath;
    bool m_fromImport;
    bool m_selfUpdate = false;

    // One run's state.
    CDWOToolsNS m_root;
    CDWOToolsSettingsNS m_settings;
    QString m_bufferA;
    QString m_bufferB;
    bool m_rootChanged = false;
    bool m_settingsChanged = false;
    bool m_modeGiven = false;
    bool m_baselineRequested = false;
    bool m_stagingMoved = false;
    QString m_previousStaging;
    bool m_anyFailed = false;
};
