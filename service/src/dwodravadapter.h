#pragma once
// CDWODRAVAdapter: the one place where the agent drives the update manager,
// an outside program it only runs and reads: a command line, an encrypted
// input file whose key travels on standard input, the exit status and the XML
// reports left on disk. Built on the stack for one command.

#include "hintent.h"

#include <QString>
#include <QStringList>

class CSecurityUtility;

class CDravMetadataAccess;

class CDWODRAVAdapter
{
public:
    // Internal run results.
    enum RunResult {
        RunNotCompleted = 1,
        RunSuccess = 2,
        RunSuccessRebootRequired = 3,
        RunUpToDate = 4,
        RunGeneralFailure = 5,
        RunBadParameter = 6,
        RunComponentFailed = 7
    };
    // checkDRAVVersion results besides 0.
    static constexpr int kVersionMismatch = 48;
    static constexpr int kVersionMismatchInHighSecurityMode = 107;
    static constexpr int kExecutionErrorNewLayout = 100;
    static constexpr int kExecutionErrorLegacyLayout = 45;

    static constexpr int kVersionQueryTimeoutMs = 300000;
    static constexpr int kWatcherWindDownMs = 30000;

    static const char *const kProductName;          // "Vantic Update Manager"
    static const char *const kDatabaseDirectory;    // "/tmp/DWODRAV/"
    static const char *const kInputFileArgument;    // "-inputfileenc"
    static const char *const kDeployInputFile;      // "deployinputfile.txt"

    CDWODRAVAdapter(const QString &dravDirectory, const QString &sourcePath,
                    CDravMetadataAccess *metadata, bool veltraxFlag, bool newDRAVLayout);
    ~CDWODRAVAdapter();
    CDWODRAVAdapter(const CDWODRAVAdapter &) = delete;
    CDWODRAVAdapter &operator=(const CDWODRAVAdapter &) = delete;

    // Layout and paths.
    static bool isNewDRAVLayout(const QString &directory);
    QString dravExecutablePath() const;
    QString dravProgramDirectory() const;
    static QString getDRAVLogDir(bool newLayout);
    static QString getInstallDetailsFilePath(bool newLayout);
    // The deployment's input file in a Drav directory (the staging
    // directory), removed; true when it is not there afterwards.
    static bool removeDeployInputFile(const QString &dravDirectory);
    // True when the deletion failed.
    static bool removeInstallDetailsFile(bool newLayout);
    bool getDRAVDatabaseDir(QString *directory);
    static bool removeDatabaseJournalFiles(const QString &directory);

    // Version and security mode.
    int checkDRAVVersion();
    bool isDRAVVersionAllowedInSecurityMode();
    bool isDRAVVersionNewerThan81(const QString &version);
    QString dravVersion() const { return m_dravVersion; }

    // Process run and exit codes.
    int runDWODRAV(const QStringList &args, int timeoutMs, const QString &standardInput,
                   const QString &dravRoot);
    int validateCommandResponse(int exitCode);
    QString convertToVSQNodeStatus(int exitCode);
    bool isDWODRAVRunning();

    // Arguments, TPM bypass and the input file.
    void applyTpmBypass(QStringList *args, QString *inputText);
    void buildArgumentList(QStringList *args, const QString &encryptedInputFile,
                           const QString &operation);
    // Empty, with an error logged, when a value of the text would hold a
    // line break (and so add lines of its own): nothing may then be run.
    QString prepareInputFileContents(const QString &operation);
    int encryptInputFile(const QString &plainText, const QString &encryptedFilePath,
                         QString *key);

    // Drav files, staged components and the bundle XML.
    // True when at least one expected file is missing.
    bool compareDWODRAVFiles();
    int compareComponents(CHIntent &inventory, const QStringList &exclusions);
    bool applyExclusionList(bool *nothingToInstall);
    static QStringList componentExclusionList();
    bool findBundleXml(const QString &directory, QString *fileName);
    int checkBundleXmlExists(const QString &isoRoot);
    // True when it failed.
    bool getBundleVersion(QString *version);

    bool hasFailedDependencies();
    HIntentList getFailedDependencyComponents();
    QStringList pendingComponentFiles() const { return m_pendingComponentFiles; }
    // What the combined-report reader leaves for the exclusion filter.
    void setNeedsInstallComponents(const HIntentList &components);

    // "true" or "false" in any case; any other text is false and logged. Drav's
    // reports hold booleans as text, and "No" must never read as true.
    static bool parseXmlBool(const QString &text, const QString &element);

    // Log gathering: runs gatherlogs.sh of the Drav or the application
    // directory and gives its archive the name prefix_archive (the Drav's
    // script only when verifier finds its staged files sound right before;
    // else nothing runs, an ERROR line says so, and the result is false); with
    // copyToLogDirectory a tar archive moves into gatherlogsLogDirectory(),
    // where the newest kKeptLogArchives remain.
    static constexpr int kGatherlogsTimeoutMs = 300000;
    static constexpr int kKeptLogArchives = 6;
    static bool gatherlogs(const QString &prefix, bool preferDravScript, bool copyToLogDirectory,
                           const QString &dravDirectory, QString *logFile, bool addZuvLogsArgument,
                           bool passDebugLogDirectory, CSecurityUtility *verifier);
    static QString gatherlogsLogDirectory();
    // Test processes cut a hanging script sooner; 0 restores kGatherlogsTimeoutMs.
    static void setGatherlogsTimeout(int milliseconds);

    // Operations: a dry run against the baseline, the real deployment, and the
    // dry run after the reboot (0, 73 with components still pending, 5 when
    // the report cannot be read, else the run result).
    int stage(HIntentList *components, bool *zuvComponentFound, QString *zuvComponentFile,
              int timeoutMs);
    int install();
    int verify(HIntentList *components);
    // Whether the last run of this adapter ended by itself with an exit
    // status: false when it was not started (its input file could not be
    // written, or the program could not be run), was ended at its time-out,
    // or was ended by a signal. Such a run has no outcome, whatever files it left.
    bool lastRunEnded() const { return m_lastRunEnded; }

    // Seam for test processes: every run's limit in milliseconds goes through
    // it (null: the limits as they are), so a hanging run ends in seconds.
    using RunLimitFunction = int (*)(int limitMs);
    static void setRunLimitFunction(RunLimitFunction function);
    static int runLimit(int limitMs);

    // Combined report: 0 when read, 1 when missing, not unique or unreadable.
    int readCombinedReport(HIntentList *needsInstall, bool *zuvComponentFound,
                           QString *zuvComponentFile, bool *nothingToInstall, bool verifyMode);
    // 0, or 79 when components failed signature validation.
    int getInventoryResults(CHIntent &inventory);

    // Deploy and activation results into a loaded system inventory.
    int updateDeployResults(CHIntent &inventory);
    // The install-details record already loaded; what updateDeployResults does after loading.
    int applyInstallDetails(const HSharedPtr &details, CHIntent &inventory);
    int updateActivationResults(CHIntent &inventory, bool activateAll);
    // Every component is marked activated only when the verify run did not
    // take place or passed; after a failed verify the pending ones stay open.
    static bool activateAllAfterVerify(bool verifyRan, int verifyResult);
    static QString getExecutionErrorCode();
    // The error code an execution-details report (read from path) gives: its
    // start-up error's, else the localhost node's; empty when it gives none.
    static QString executionErrorCodeOf(const HSharedPtr &details, const QString &path);
    // True when the deletion of at least one file failed.
    static bool removeExecutionDetailsFiles();

    // A report file of the update manager, refused above a size and a nesting
    // depth; null (with a log line) when it is missing, too big or not XML.
    static HSharedPtr loadReportFile(const QString &path);
    static HSharedPtr parseReportText(const QByteArray &text, const QString &origin);
    static constexpr qint64 kMaxReportBytes = 16 * 1024 * 1024;
    static constexpr int kMaxReportDepth = 32;
    // What follows the product name in the output of "-v" (the whole output
    // when it does not name the product), without surrounding blanks.
    static QString versionTextIn(const QString &output);
    // The first log archive the log-gathering script's output names, line
    // by line; empty when it names none.
    static QString archiveNameIn(const QString &output);
    static const char *const kSignatureFailureReason;

    // The progress watcher's look interval (10 s); tests shorten it.
    void setProgressPollInterval(int milliseconds) { m_progressPollIntervalMs = milliseconds; }

private:
    static double versionNumber(const QString &version);
    QString inputFilePath(const QString &name) const;
    void removeOwnComponentIfNotNewer(HIntentList *components);
    bool buildComponentInventory(const HIntentList &components, HIntentList *records,
                                 int *softwareAndDriverCount, int *firmwareCount,
                                 bool *rebootRequired);
    void buildDirectDeployResults(const HIntentList &componentResults, CHIntent &inventory);
    int mergeDeployResults(const HIntentList &componentResults, CHIntent &inventory);
    bool allPendingExcluded() const;
    void keepPendingComponents();

    QString m_sourcePath;
    QString m_dravDirectory;
    QString m_dravVersion;
    QStringList m_pendingComponentFiles;
    CDravMetadataAccess *m_metadata;
    HIntentList m_needsInstallComponents;
    HIntentList m_failedDependencyComponents;
    HIntentList m_signatureFailedComponents;
    bool m_hasFailedDependencies = false;
    bool m_hasOmittedComponents = false;
    bool m_veltraxFlag;
    bool m_newDRAVLayout;
    QStringList m_expectedDRAVFiles;
    int m_progressPollIntervalMs;
    bool m_lastRunEnded = false;
};
