#pragma once
// CCommand: one parsed command of a command-line run -- its index, keyword and
// parameter text. It checks the parameters by the rule of its index, records the
// accepted ones and serialises itself into the command tree, the only form in
// which the rest of the program sees a command:
//     class "command": "command_name", "command_index", "parameters" (a plain
//     record whose list "parameter" holds "parameter_name", "parameter_value",
//     "parameter_index" records, in the order recorded).
// The static setting-value rules are also used by the configuration import and
// by the checks of the agent's own store pages.
#include "hintent.h"

#include <QHash>
#include <QString>
#include <QStringList>

class CZUVMetadataInterface;

class CCommand
{
public:
    // The command index by which parser, dispatcher and factory know a command.
    // Recover, schedule and queued update have no keyword; 24 is no command.
    enum CommandIndex {
        CommandHelp = 1,
        CommandStatus = 2,
        CommandStage = 3,
        CommandDeploy = 4,
        CommandDeployReboot = 5,
        CommandSet = 6,
        CommandImportConfig = 7,
        CommandExportConfig = 8,
        CommandRegister = 9,
        CommandDeregister = 10,
        CommandClearStaging = 11,
        CommandActivate = 12,
        CommandStop = 13,
        CommandStart = 14,
        CommandVersion = 15,
        CommandDeployFinish = 16,
        CommandVerify = 17,
        CommandRecover = 18,
        CommandIsSelfUpdate = 19,
        CommandConfigure = 20,
        CommandSchedule = 21,
        CommandImportKeys = 22,
        CommandImportConfigFromVrk = 23,
        CommandQueuedUpdate = 25,
        CommandClearQmxCreds = 26,
        CommandAddCertificate = 27,
        CommandClearCertificate = 28,
    };

    // Ids of the setting keys. The user table holds the keys a user may set,
    // the internal table those the agent writes itself.
    enum SetParameterId {
        SetPollingIntervalInMinutes = 1,
        SetMode = 2,
        SetStagingDirectory = 3,
        SetForce = 4,
        SetIgnoreWarnings = 5,
        SetOptionalComponents = 6,
        SetAction = 7,
        SetRebootMessage = 8,
        SetRebootDelay = 9,
        SetBaselineUri = 10,
        SetSaveLogs = 11,
        SetStageRetryCount = 12,
        SetTpmBypassFlag = 13,
        SetOperationRequestor = 14,
        SetIsSelfUpdate = 15,
        SetSelfUpdateStatus = 16,
        SetZuvCompName = 17,
        SetDwoDravPid = 18,
        SetRequestStatus = 19,
        SetBaselineVersion = 20,
        SetInstallStageOccurredMode = 21,
        SetVerify = 22,
        SetRebootAllowed = 23,
        SetEnableQmxQueuedUpdates = 24,
        SetQmxUserName = 25,
        SetQmxPassword = 26,
        SetDirectDeploy = 27,
        SetQmxCertificate = 28,
        SetUpdateSubOperationAllowed = 29,
    };

    static const int kMaxRebootMessageLength = 256;
    // The staging directory's bound, in bytes of its UTF-8 form.
    static const int kMaxStagingDirectoryBytes = 4096;
    // Why a staging directory value is refused ("Invalid options: ..."), or empty
    // when it may be used: the one rule every reader of the value shares.
    static QString stagingDirectoryFault(const QString &value);
    // The system's own directories and the agent's install trees, each itself.
    static bool isSystemDirectory(const QString &cleanPath);

    CCommand(int commandIndex, const QString &keyword, const QString &parameterString,
             CZUVMetadataInterface *metadata);
    ~CCommand();
    CCommand(const CCommand &) = delete;
    CCommand &operator=(const CCommand &) = delete;

    // Starts over with fresh, empty trees (the parser reuses one command).
    void init(int commandIndex, const QString &keyword, const QString &parameterString);
    // True when the parameters suit the index's rule; the tree is serialised then.
    bool validateParameters();
    void toCommandIntent();
    bool validateNoParameters();
    bool parseParameters(const QStringList &allowedNames);
    void addParameter(const QString &name, const QString &value);
    // Keeps the first fault of a validation, its control characters escaped.
    void noteFault(const QString &text);
    bool validateParametersInstallFinishCommand();
    bool validateParametersQmxQueuedUpdateCommand();

    // Shared, not copied; holds "command_name" only once serialised.
    HSharedPtr commandIntent() const { return m_commandintent; }
    HSharedPtr parameters() const { return m_parameters; }
    int commandIndex() const { return m_commandindex; }
    QString keyword() const { return m_keyword; }
    // What the last validation refused, for the user (empty when it named nothing).
    const QString &fault() const { return m_fault; }
    CZUVMetadataInterface *metadataInterface() const { return m_metadatainterface; }

    // A command text as it may be logged: the value of every QMXPASSWORD=
    // option (name compared ignoring case) becomes the mask, and so does
    // whatever follows it up to the next option (a keyword, a rule's flag or
    // name=value with a known name), blanks, tabs and "=" included. The
    // pieces stay where they were.
    static QString maskPasswords(const QString &text);
    static QStringList maskPasswordPieces(const QStringList &pieces);

    // Empties the user table and fills both; the internal table is only added to.
    static void initSetParameterTables(QHash<QString, int> &userTable,
                                       QHash<QString, int> &internalTable);
    // The value rule of the id; a refusal is reported by printInvalidOption.
    // FORCE and REBOOTALLOWED values are rewritten in place when accepted.
    static bool validateSetParameterValue(int id, QString &value, bool silent);
    // A comma list of force options; rewritten to "ALL" when any item is ALL.
    static bool validateForceOptions(QString &value);
    static bool validateOptionalComponents(const QString value);
    // internalAllowed for the keys the agent itself may set; false otherwise.
    static bool isInternalSetParameter(int id, const QString value, bool internalAllowed,
                                       bool silent);
    // To the console unless silent, and always to the log.
    static void printInvalidOption(const QString message, bool silent);

private:
    bool validateAllowedNames(const QStringList &allowedNames);
    bool validateSetParameters();
    bool validateExistingFile();
    bool validateExportFile();
    bool validateVersion();
    bool validateReturnCode(const QString &ruleName);
    bool validateConfigure();
    bool validateKeyDirectories();
    static bool pathExists(const QString &path);
    static bool directoryOfPathExists(const QString &path);

    int m_commandindex = 0;
    int m_parameterid = -1;
    CZUVMetadataInterface *m_metadatainterface; // not owned; no rule reads it
    QString m_keyword;
    QString m_parameterstring;
    QString m_fault;
    QHash<QString, int> m_usersetparameters;
    QHash<QString, int> m_internalsetparameters; // filled for SET, not consulted
    HSharedPtr m_parameters;
    HSharedPtr m_commandintent;
};
