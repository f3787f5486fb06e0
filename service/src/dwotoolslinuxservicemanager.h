#pragma once
// CDWOToolsLinuxServiceManager: the service's state read from the file system.
// The service counts as installed while its init script "zuvd.sh" exists and as
// running while its pid file exists (the service loop writes and removes it);
// the file's content is not read. The store's "ServiceState" is read on the
// way (it refreshes the store interface's cache) but never decides the state.
// Start and stop go through the init script, so the two requests here do
// nothing.
#include "dwotoolsservicemanager.h"

#include <QString>

class CVSQInterface;

class CDWOToolsLinuxServiceManager : public CDWOToolsServiceManager
{
public:
    static constexpr const char *kInitScriptName = "zuvd.sh";
    static constexpr const char *kSystemdScriptDirectory = "/usr/lib/systemd/scripts/";
    static constexpr const char *kScriptDirectory = "/opt/zuv/bin/";

    explicit CDWOToolsLinuxServiceManager(CVSQInterface *vsqInterface);
    ~CDWOToolsLinuxServiceManager() override;

    int getServiceState() override;
    int startService() override;
    int stopService() override;
    int installService(const QString &applicationFilePath) override;
    int reservedOperationB() override;
    virtual bool isSystemdPlatform();

    // Red Hat Linux from major 7 and SUSE Linux from major 15 keep their
    // scripts where systemd looks; the major is the whole version text read as
    // one number (0 when it is not one, as "7.4.1"), truncated.
    static bool isSystemdRelease(const QString &osName, const QString &osVersion);
    QString initScriptPath();

protected:
    // The store's "ServiceState" read into the store interface's cache.
    void refreshServiceState();

    CVSQInterface *m_vsqinterface; // not owned
    bool m_startpending = false;
    bool m_stoppending = false;
};
