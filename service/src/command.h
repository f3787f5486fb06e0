#pragma once
// CCommand: the command object of a command-line run. For now it holds the
// rules that decide whether a value may be set for a setting key; they are
// stateless and are also used by the configuration import and by the checks
// of the agent's own store pages.
#include <QHash>
#include <QString>

class CCommand
{
public:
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
};
