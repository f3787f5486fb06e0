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
// recorded), the baseline brought within reach, the update manager staged
// and checked, then the closing steps (dismount, or offline the logs of a
// failed stage; saved logs). The audit text is flushed before every return.
#include "commandexecutor.h"
#include "hintent.h"

#include <QDateTime>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <memory>

class CDWODRAVAdapter;
class CISOMounter;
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
    // http:// or https:// and ".iso", in any case.
    static bool isValidBaselineUri(const QString &uri);

    int setStageStateAndMessage(QString &requestStatus, const QString &message, int statusCode, bool upToDate,
                                int additionalCode, const QStringList &additionalArgs, const QString &messageArgs);

protected:
    // From the last update-manager stage run of this object.
    bool m_hasfaileddependencies;
    HIntentList m_faileddependencycomponents;

    // The update manager's files into the staging directory. True when there
    // is room for twice the filtered files plus 1000000000 bytes, or the room
    // cannot be measured; else false with the need in requiredBytes.
    bool hasDiskSpaceForDRAV(const QString &packageDirectory, const QStringList &nameFilters,
                             const QString &stagingDirectory, quint64 &requiredBytes);
    // 0; 1 when the top level or x64 failed; else the REST tool failure's record.
    int copyDRAVFiles(const QString &packageDirectory, const QString &stagingDirectory, bool newLayout,
                      const QStringList &dravFiles, const QStringList &restToolFiles);
    // 0; 1 when the remaining files failed; else the Kvar driver failure's record.
    int copyRemainingDRAVFiles(const QString &packageDirectory, const QString &stagingDirectory, bool newLayout,
                               const QStringList &remainingFiles);

    // Where the update manager reads the baseline from, and what the catalogue gave.
    const QString &updateManagerSource() const { return m_updatemanagersource; }
    bool catalogueRead() const { return m_catalogueflag; }
    const QStringList &catalogueList() const { return m_cataloguelist; }

private:
    // Both print the text; audit kind 0.
    void print(const QString &text);
    int run();
    // 0 to go on with the phases, else the result (a record, or its failure).
    int openingSteps();
    void closingSteps(int result);
    // The image dismounted, or offline the logs of a failed stage sent.
    void releaseBaseline(int result);
    void resetRebootOptions();
    void removeDebugLogDirectory();
    QString debugLogDirectory() const;

    // Baseline acquisition: the URI checked, the image mounted (or the boot
    // medium taken offline), the baseline root found. 0 to go on, else the result.
    int acquireBaseline();
    int mountBaseline();
    QString findBaselineRoot() const;
    // The update manager staged and checked; 0 to go on, else the result.
    int stageUpdateManager();
    int prepareUpdateManager();
    int copyAndCheckUpdateManager();
    void readCatalogue();
    int recordDravCopyFailure();
    // A staged file that fails its signature: 72, and the staging directory emptied.
    int recordDravSignatureFailure();
    int runCheckedDravVersion();

    // ---- Components: the baseline copy, pruning, the agent's own package
    // and the selected components (stagecommandexecutorcomponents.cpp,
    // stagecommandexecutorpruning.cpp, stagecommandexecutorselected.cpp) ----
public:
    // A name from outside joined to a directory must stay a file name there:
    // empty, ".", ".." and names with "/" or NUL are refused (ERROR naming it).
    static bool isPlainComponentName(const QString &name);
    // The maker's self-extracting package patterns of the data file beside
    // the program; empty when it is missing or empty.
    static QStringList builtInPackageList();
    // The names of such a file's text: its lines trimmed, without empty ones
    // and comments ("#").
    static QStringList packageListIn(const QByteArray &text);
    // 33 when copied; else the recorded state's result ("Activated" with 33
    // and nothingToStage when no package was found, "StageFailed" 37, 44, 54).
    int copyBaselineComponents(const QString &packageDirectory, const QString &stagingDirectory,
                               HIntentList &components, const QStringList &selfDiscovery, bool directDeploy,
                               bool newLayout, bool &nothingToStage);
    // True when twice the files' size fits (or the space cannot be measured).
    bool hasDiskSpaceForComponents(const QString &sourceDirectory, const QStringList &names,
                                   const QString &destinationDirectory, quint64 &required);
    bool copyCompsigFiles(const QString &sourceDirectory, const QString &destinationDirectory,
                          const QStringList &names);
    // The files of the package directory, listed once per stage.
    const QStringList &packageFilesOf(const QString &directory);
    // 0 when something was deleted, 1 when nothing was.
    static int pruneStagingDirectory(const QString &stagingDirectory, const HIntentList &components);
    // Empties the staging directory when it is the agent's (CStagingDirectory).
    static bool clearOwnStagingDirectory(const QString &stagingDirectory);
    // Whether the self-update stays; else it is dropped with its package.
    bool handleZUVComponent(bool &selfUpdate, QString &name, HIntentList &components,
                            const QString &stagingDirectory, bool &nameValid);
    bool findNewerZUVComponent(const HIntentList &components, const QString &directory, QString &name);
    // fileName comes back lower-cased.
    bool isNewerZUVComponent(const QString &directory, QString &fileName, bool &isAgentPackage);
    // 0, 1 (no room), or 44 (a package or the bundle file not copied).
    int stageSelectedComponents(HIntentList &components, const QString &stagingDirectory,
                                const QString &packageDirectory, QString &agentName, bool &selfUpdate,
                                bool &agentNameValid);
    bool hasDiskSpaceForComponentList(const QString &packageDirectory, const HIntentList &components,
                                      const QString &stagingDirectory);
    // The phases after the update manager is in place (stagecommandexecutoroutcome.cpp):
    // the components copied and verified when the mode calls for it, the
    // update manager's stage run, the outcome and the stage summary. The
    // stage's result.
    int runComponentPhases(CDWODRAVAdapter &adapter, const QString &baselineRoot, const QString &stagingDirectory,
                           const QString &updateManagerSource, bool newLayout, bool catalogue,
                           const QStringList &catalogueList);

private:
    struct StageRun
    {
        CDWODRAVAdapter &adapter;
        QString baselineRoot;
        QString stagingDirectory;
        QString updateManagerSource;
        bool newLayout;
        bool catalogue;
        QStringList catalogueList;
        bool directDeploy = false;
        HIntentList applicable;
        bool selfUpdate = false;
        QString agentName;
        bool agentNameValid = true;
        QString bundleVersion;
    };
    int copyAndVerifyComponents(StageRun &run, bool &ended);
    void removeCatalogueLeftovers(const StageRun &run);
    static QStringList componentFileNames(const HIntentList &components);
    static QString configurationFolder(const QString &name);
    bool allComponentsStaged(const StageRun &run);
    int recordComponentVerificationFailure();
    void removeJournalFiles(StageRun &run);
    int runUpdateManagerStage(StageRun &run);
    int recordOutcome(StageRun &run);
    int stageOutcome(StageRun &run);
    int recordStaged(StageRun &run);
    int recordNothingToUpdate();
    QString qmxVersionText();
    int writeStageSummary(StageRun &run);
    static QStringList listPackageFiles(const QString &directory, const QStringList &filters);
    QStringList componentFilters(HIntentList &components, const QStringList &selfDiscovery, bool directDeploy,
                                 bool newLayout);
    int copyPackages(const QString &packageDirectory, const QString &stagingDirectory, const QStringList &packages,
                     const QStringList &filters, bool directDeploy, bool newLayout);
    void dropSelfUpdate(bool &selfUpdate, const QString &name, HIntentList &components,
                        const QString &stagingDirectory);
    bool copySelectedComponent(const QString &fileName, const QString &name, const QString &packageDirectory,
                               const QString &stagingDirectory);
    void stageComponentExtras(const QString &fileName, const QString &name, const QString &packageDirectory,
                              const QString &stagingDirectory);

    CVSQAdapter *m_adapter;
    CZUVMetadataInterface *m_zuvmetadata;
    bool m_veltraxflag;
    bool m_queuedupdatemode;
    QSharedPointer<CCommandExecutor> m_clearstagingexecutor;
    QSharedPointer<CSecurityUtility> m_securityutility;
    QDateTime m_stagestarttime;
    // Whether this run brought a baseline within reach (mounted, or the boot medium).
    bool m_baselineinreach;

    // Working values of one run, from the acquisition and the update manager's staging.
    QString m_baselineuri;
    QString m_maskeduri;
    std::unique_ptr<CISOMounter> m_isomounter;
    QStringList m_mountpoints;
    QString m_baselineroot;
    QString m_stagingdirectory;
    QString m_updatemanagerdirectory;
    bool m_newlayout = false;
    QString m_listedpackagedirectory;
    QStringList m_packagefiles;
    bool m_catalogueflag = false;
    QStringList m_cataloguelist;
    QString m_updatemanagersource;
    std::unique_ptr<CDWODRAVAdapter> m_dravadapter;
};
