#pragma once
// CDWOToolsServiceManager: the executors' view of the background service --
// whether it is installed, running or stopped, and the requests to start or
// stop it. The factory creates one per command run and shares it among the
// executors of that run.

class QString;

class CDWOToolsServiceManager
{
public:
    // State codes of getServiceState.
    static constexpr int kServiceRunning = 8;
    static constexpr int kServiceStopped = 9;
    static constexpr int kServiceNotInstalled = 10;
    static constexpr int kServiceStartPending = 12;
    static constexpr int kServiceStopPending = 13;

    virtual int getServiceState() = 0;
    // 0 for success.
    virtual int startService() = 0;
    virtual int stopService() = 0;
    // Makes the program, given its file, a service of the host; 0 for success.
    virtual int installService(const QString &applicationFilePath) = 0;
    virtual int reservedOperationB() = 0;
    virtual ~CDWOToolsServiceManager() = default;
};
