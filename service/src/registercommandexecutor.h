#pragma once
// CRegisterCommandExecutor: makes the agent a service of the host (installs
// it when it is not one), starts it through its start executor, reports the
// outcome and makes sure the staging directory exists. In the on-demand mode
// nothing is installed or started unless the chain ignores the mode; with
// registerOnly the start is left out. Refused while an update stages,
// installs (but for the agent's own self-update) or activates.
#include "commandexecutor.h"

#include <QSharedPointer>
#include <QString>

class CDWOToolsServiceManager;
class CZUVMetadataInterface;

class CRegisterCommandExecutor : public CCommandExecutor
{
public:
    static constexpr int kWaitAfterInstallMs = 5000;

    // Throws std::runtime_error for a null service manager.
    CRegisterCommandExecutor(bool serviceMode, bool silent, QSharedPointer<CDWOToolsServiceManager> serviceManager,
                             QSharedPointer<CCommandExecutor> startExecutor, const QString &applicationFilePath,
                             CZUVMetadataInterface *metadata, bool ignoreMode, bool registerOnly);
    ~CRegisterCommandExecutor() override;

    // 0 registered; 14 refused; else the failing install's or start's result.
    int execute() override;
    bool isCommandAllowed() override;

    bool ignoresMode() const { return m_ignoreMode; }
    bool registersOnly() const { return m_registerOnly; }

private:
    // 0, or the failing code; runs the install and start steps.
    int registerService();
    void ensureStagingDirectory();

    QSharedPointer<CDWOToolsServiceManager> m_serviceManager;
    QSharedPointer<CCommandExecutor> m_startExecutor;
    QString m_applicationFilePath;
    CZUVMetadataInterface *m_zuvmetadata; // not owned
    bool m_qmxAccessible = false;
    bool m_ignoreMode;
    bool m_registerOnly;
};
