#pragma once
// CDWOTOOLSApplication: the process's application object. main constructs one
// on its stack and destroys it at the end of the run. It keeps the VELTRAX and
// platform flags and the argument vector, and carries the small operations of
// both roles; its static wait is also used by executors.
//
// Its operations that read or write state go through CApplicationMetadataAccess:
// in a real run the application's own CDWOTOOLSApplicationState, which owns the
// process's store adapter, store interface, vital-document interface and the
// one metadata interface over them (the executors it builds get that same
// metadata interface); in tests a fake.
#include "applicationmetadataaccess.h"
#include "hintent.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <memory>

// Set during a run to have main gather the update manager's logs at its end.
extern bool g_gatherLogsOnExit;

class CCommandLineParser;
class CDWOTOOLSApplicationState;

class CDWOTOOLSApplication : public QCoreApplication
{
    Q_OBJECT

public:
    static constexpr const char *kVerifyArgument = "-verify";
    static constexpr const char *kProgramFileName = "zuv";
    // Left by an installation whose initialisation is still to be finished.
    static constexpr const char *kRecoveryMarker = "/usr/local/zuv/zuv_recovery.dat";
    // The installer's settings backup, beside the program's directory.
    static constexpr const char *kInstallingBackup = "../config/backup_cfg_installing.dat";
    static constexpr const char *kProgramVersion = "2.7.2";

    CDWOTOOLSApplication(int &argc, char **argv, bool veltraxFlag, bool isVyr10);
    ~CDWOTOOLSApplication() override;

    // Not owned; replaces the application's own state access (tests).
    void setMetadataAccess(CApplicationMetadataAccess *access) { m_metadataAccess = access; }

    bool isSelfUpdateInProgress();
    int executeTolvenraOnDemandCommand();
    bool isVersionBelow250(const QString &version);
    // Pumps the calling thread's events, then sleeps; until milliseconds have
    // passed. In an interruptible command, a second at a time (CInterrupted).
    static void waitMs(int milliseconds);
    // Seam for tests: waitMs calls wait instead (null: the real wait).
    using WaitFunction = void (*)(int milliseconds);
    static void setWaitFunction(WaitFunction wait);
    void printSystemDetails();
    static QString padVersionName(const QString &version);
    // Whether the environment's VELTRAX value (null when unset) turns the
    // offline environment on: a decimal 1.
    static bool veltraxFlagOf(const char *value);
    // Failure flags: true when the verify run could not be started.
    bool runVerifyDetached(qint64 *pid);
    // Failure flag: false with the generation (such as "Vyr10") from dmidecode.
    bool getServerGeneration(QString *generation);
    // The same from the output of "dmidecode -t 1".
    static bool serverGenerationIn(const QByteArray &output, QString *generation);
    bool isVyr10OrLaterServer();
    QStringList getArgumentList() const;
    // Failure flag: false when target holds the file's JSON object.
    bool readSchemaDefaults(const QString &schemaFile, CHIntent *target);
    int setServiceState(const QString &state);

    // Runs the command of the argument vector; its result code.
    int executeOnDemandCommand();
    // IMPORTCONFIG run silently on a settings backup; 0 on success.
    static int importSettingsFromBackup(bool serviceMode, CApplicationMetadataAccess *state, bool veltraxFlag,
                                        const QString &file, bool importEverything);
    // Imports the installer's backup once after a fresh installation; 1 when
    // there was nothing to do.
    static int restoreSettingsAfterInstall(bool serviceMode, CApplicationMetadataAccess *state, bool veltraxFlag);
    // The internal queued-update command with the caller's return-code text.
    static int runQueuedUpdate(bool queuedUpdateMode, CApplicationMetadataAccess *state, bool veltraxFlag,
                               const QString &returnCode);
    static QString installingBackupPath();
    void deleteQmxSession();
    CApplicationMetadataAccess *metadataAccess() const { return m_metadataAccess; }

    // ---- Start-up initialisation ----
    // Creates the missing vital documents from the defaults beside the program.
    void initializeDatabase();
    // Refreshes the documents after a foreign change of the root page and
    // migrates the provider entry of another version; callers ignore the result.
    int initializeProvider(bool serviceMode);
    // DEPLOYFINISH in service mode; its result, or 1 when none was built.
    int recoverInitialisation();

    // The argument vector the dispatcher reads; main's, unless a test sets another.
    void setArguments(int argc, char **argv)
    {
        m_argc = argc;
        m_argv = argv;
    }
    // A command-line run's exit status: 0 for the results 0 and 33, else 1.
    static int exitStatusForResult(int result) { return (result == 0 || result == 33) ? 0 : 1; }

    bool veltraxFlag() const { return m_veltraxFlag; }
    bool isVyr10() const { return m_isVyr10; }

    // ---- Service loop (dwotoolsapplicationservice.cpp) ----
    // SIGUSR1 and SIGTERM set the stop flag; interrupted calls are not restarted.
    bool installSignalHandlers();
    bool isStopRequested();
    // One polling pass; a failing step is logged and the pass goes on.
    void pollOnce();
    // The pause between passes: ticks of events and a 5 s sleep, until about
    // PollingIntervalInMinutes x 60 ms have passed or a stop is requested.
    void waitForNextPoll();
    void waitPollingTick(int limit);
    // Seams for tests: the loop's monotonic clock in milliseconds and the
    // sleep of a tick (null: the real ones).
    using ClockFunction = qint64 (*)();
    using TickSleepFunction = void (*)(int milliseconds);
    static void setServiceClock(ClockFunction clock);
    static void setTickSleepFunction(TickSleepFunction sleep);
    // The loop's state as at a service start (tests).
    static void resetServiceLoopState();

    // ---- Automatic-mode pass (dwotoolsapplicationautomode.cpp) ----
    void runAutoMode();
    // 0 when nothing was to be done, the executor's result, 1 on refusal or error.
    int runAutoModeDeployment();
    // The state-driven pass; nothing calls it.
    int runAutoModeStatePass();
    // The internal recover command's result, 1 when none was built.
    int runRecoverCommand(bool serviceMode);
    // The recovery of this process's own interrupted command (its result).
    int runInterruptedRecovery(bool serviceMode);
    void runScheduleCommand();
    // VERIFY in service mode for a deployment waiting for its verification
    // ("autoVerify") once the host has rebooted since it; -1 when not run.
    int runAutoVerification();

private:
    int dispatch(CCommandLineParser &parser, const QStringList &arguments, bool fromInstaller, int *index);
    // SIGINT, SIGTERM and SIGHUP during the command: its next wait (each
    // looks at least once a second) ends it through the recovery
    // (endInterruptedCommand), with 128 plus the signal.
    void makeInterruptible();
    [[noreturn]] void endInterruptedCommand(int signal);
    // False with the result in *refusal when the command must not run.
    bool prepareCommand(int index, bool *queuedUpdateMode, int *refusal);
    bool refuseQueuedUpdate(int *refusal);
    int runExecutor(int index, const HIntentList &parameters, bool fromInstaller, bool prepared,
                    bool queuedUpdateMode);
    // *ran tells whether an import executor ran on the file.
    static int runSettingsImport(bool serviceMode, CApplicationMetadataAccess *state, bool veltraxFlag,
                                 const QString &file, bool importEverything, bool *ran);
    bool readDefaults(const QString &relativePath, CHIntent *target);
    int migrateProvider(bool serviceMode);
    // The self-update's settings exported to the log directory; false, logged,
    // when no backup was written.
    bool exportSelfUpdateBackup(bool serviceMode);
    // Service loop and automatic-mode pass.
    int readPollingInterval();
    void refreshQmxCredentials();
    void checkSelfUpdate(int *interval);
    void resetRebootOptions();
    bool isRebootDetected();
    // Builds and runs one executor of the service; 1 when none was built.
    int runServiceExecutor(int index, bool serviceMode, bool queuedUpdateMode, const char *before);

    std::unique_ptr<CDWOTOOLSApplicationState> m_state;
    CApplicationMetadataAccess *m_metadataAccess = nullptr; // not owned
    bool m_veltraxFlag;
    bool m_isVyr10;
    int m_argc;
    char **m_argv; // not owned: main's frame
};
