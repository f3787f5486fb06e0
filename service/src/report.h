#pragma once
// CReport: the agent's status as plain text, to the console (the status
// command) or to a file (the deploy results): a settings summary of label and
// value lines, then, by the request state, an inventory report. Everything is
// read at report time; nothing is written back. Built on the stack, one
// generateReport, destroyed.
#include "hintent.h"

#include <QFile>
#include <QString>
#include <QStringList>

class CReportMetadataAccess;

class CReport
{
public:
    static constexpr int kFieldWidth = 40;
    // The deploy command's results file, in a "logs" folder of its own path.
    static constexpr const char *kDeployResultsFileName = "zuv_deploy_results.txt";
    static constexpr const char *kProductRegistry = "../data/ZUVRegistryEN_Redfish.json";
    static constexpr const char *kUpdateManagerRegistry = "DRAVRegistryEN.json";

    CReport(CReportMetadataAccess *metadata, const QString &fileName, bool toFile);
    ~CReport();
    CReport(const CReport &) = delete;
    CReport &operator=(const CReport &) = delete;

    void generateReport(bool veltraxFlag);

    // The one output primitive: a line and one line feed.
    void writeLine(const QString &line);
    // The label padded with "." and the value with blanks, each to 40
    // characters after its control characters are escaped; longer texts are
    // written whole.
    void printField(const QString &label, const QString &value);
    void printSetting(const QString &label);

    void loadSettings(bool veltraxFlag);
    void printSettingsSummary();

    // Inventory report: true when at least one inventory field was found.
    bool loadInventory(bool full);
    void printInventory(bool full);
    void printComponentSection(const QString &title, const HIntentList &components, bool full);
    static void splitComponentsByType(const HIntentList &components, HIntentList &softwareAndDrivers,
                                      HIntentList &firmware);

    // Advice: the registry text of a key, empty on any failure.
    QString resolveMessage(const QString &key, bool includeMessage, bool fromStaging);
    // false with the advice in *text; true when "User Action Needed" stays unset.
    bool getUserActionNeeded(bool veltraxFlag, QString *text);

    // Each argument replaces the lowest-numbered placeholder (%1, %2, ...) left
    // in the text; an argument's own text is never searched for placeholders.
    static QString fillPlaceholders(const QString &text, const QStringList &arguments);

    const HSharedPtr &settings() const { return m_settings; }
    const HSharedPtr &inventory() const { return m_inventory; }
    QString requestStatus() const { return m_requeststatus; }

private:
    void initSettingsRecord();
    QString taskStatusText(bool veltraxFlag);
    void loadUpdateManager(const QString &requestor);
    void loadPlainValues();
    void loadOptions();
    void loadSchedule();
    void loadUserActionNeeded(bool veltraxFlag);
    void loadCurrentOperationStatus();
    void loadSecurityValues();
    // withMessage: the stored MessageID's own message before its resolution.
    bool failureAdvice(QString *text, bool withMessage);
    QString stageOrDeployFailureAdvice(const QString &requestor);
    // A stage or deployment may be working: the service's pass, an update
    // manager, or the deployment writing its results file.
    bool isOperationRunning();
    // What every command and pass would say of the staging directory; empty
    // when it may be used or is missing (the agent makes it).
    QString stagingDirectoryRefusal();
    bool isUpdateManagerRunningReported();
    // The first item of the processor's task queue that ended Exception or
    // Expired, or Complete with a result that names no success, by its name
    // and result; empty when there is none.
    QString failedQueuedItemAdvice();
    // 0 none, 1 staging-based, 2 full.
    int inventoryKind();
    void printFailedDependencies();
    void printMember(const HSharedPtr &record, const QString &member);

    CReportMetadataAccess *m_metadatainterface; // not owned
    HSharedPtr m_settings;
    HSharedPtr m_inventory;
    QString m_requeststatus;
    QString m_filename;
    bool m_tofile;
    QFile m_file;
};
