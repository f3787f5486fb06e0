#include "command.h"

#include "global.h"
#include "logger.h"

#include <QStringList>

namespace {

const QString kBooleanMessage(QStringLiteral("Invalid options: Supported values are true or false"));

bool equalsAny(const QString &value, const QStringList &words)
{
    for (const QString &word : words) {
        if (value.compare(word, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Text that is no number counts as 0, as QString::toInt gives it.
bool checkRange(const QString &value, int low, int high, bool silent)
{
    const int number = value.toInt(nullptr, 10);
    if (number >= low && number <= high)
        return true;
    CCommand::printInvalidOption(QStringLiteral("Invalid options: Value given is out of range (%1-%2)")
                                     .arg(low)
                                     .arg(high),
                                 silent);
    return false;
}

bool checkWords(const QString &value, const QStringList &words, const QString &message,
                bool silent)
{
    if (equalsAny(value, words))
        return true;
    CCommand::printInvalidOption(message, silent);
    return false;
}

bool checkBoolean(const QString &value, bool silent)
{
    return checkWords(value, {QStringLiteral("TRUE"), QStringLiteral("FALSE")}, kBooleanMessage,
                      silent);
}

// Every part of the comma list, empty ones included, must be one of the words.
bool allPartsAre(const QString &value, const QStringList &words)
{
    for (const QString &part : value.split(QLatin1Char(','), Qt::KeepEmptyParts)) {
        if (!equalsAny(part, words))
            return false;
    }
    return true;
}

bool checkBaselineUri(const QString &value, bool silent)
{
    const bool accepted =
        value.compare(QLatin1String("None"), Qt::CaseInsensitive) == 0
        || ((value.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
             || value.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
            && value.endsWith(QLatin1String(".iso"), Qt::CaseInsensitive));
    if (!accepted)
        CCommand::printInvalidOption(
            QStringLiteral("Invalid options: Baselineuri value must start with http/https and end "
                           "with .iso"),
            silent);
    return accepted;
}

bool checkRebootMessage(const QString &value, bool silent)
{
    if (value.size() <= CCommand::kMaxRebootMessageLength)
        return true;
    CCommand::printInvalidOption(
        QStringLiteral("Invalid options: Maximum allowed length for rebootmessage is %1 characters")
            .arg(CCommand::kMaxRebootMessageLength),
        silent);
    return false;
}

// Refused without a message: the mode is written by the agent's own pages.
bool isInstallStageOccurredMode(const QString &value)
{
    static const QStringList kModes{
        QStringLiteral("DeployedInAutoMode"),
        QStringLiteral("DeployedInOnDemandMode"),
        QStringLiteral("StagedInAutoMode"),
        QStringLiteral("StagedInOnDemandMode"),
        QStringLiteral("StagedInOnDemandQmxQueuedMode"),
        QStringLiteral("StagedInAutoQmxQueuedMode"),
        QStringLiteral("DeployedInOnDemandQmxQueuedMode"),
        QStringLiteral("DeployedInAutoQmxQueuedMode"),
        QStringLiteral("None"),
    };
    return value.isEmpty() || equalsAny(value, kModes);
}

bool checkRebootAllowed(QString &value, bool silent)
{
    if (!checkWords(value,
                    {QStringLiteral("TRUE"), QStringLiteral("FALSE"), QStringLiteral("YES"),
                     QStringLiteral("NO")},
                    kBooleanMessage, silent))
        return false;
    if (value.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0)
        value = QStringLiteral("True");
    else if (value.compare(QLatin1String("NO"), Qt::CaseInsensitive) == 0)
        value = QStringLiteral("False");
    return true;
}

} // namespace

void CCommand::initSetParameterTables(QHash<QString, int> &userTable,
                                      QHash<QString, int> &internalTable)
{
    userTable.clear();
    userTable.insert(QStringLiteral("POLLINGINTERVALINMINUTES"), SetPollingIntervalInMinutes);
    userTable.insert(QStringLiteral("MODE"), SetMode);
    userTable.insert(QStringLiteral("STAGINGDIRECTORY"), SetStagingDirectory);
    userTable.insert(QStringLiteral("FORCE"), SetForce);
    userTable.insert(QStringLiteral("IGNOREWARNINGS"), SetIgnoreWarnings);
    userTable.insert(QStringLiteral("OPTIONALCOMPONENTS"), SetOptionalComponents);
    userTable.insert(QStringLiteral("ACTION"), SetAction);
    userTable.insert(QStringLiteral("REBOOTMESSAGE"), SetRebootMessage);
    userTable.insert(QStringLiteral("REBOOTDELAY"), SetRebootDelay);
    userTable.insert(QStringLiteral("BASELINEURI"), SetBaselineUri);
    userTable.insert(QStringLiteral("SAVELOGS"), SetSaveLogs);
    userTable.insert(QStringLiteral("STAGERETRYCOUNT"), SetStageRetryCount);
    userTable.insert(QStringLiteral("TPMBYPASSFLAG"), SetTpmBypassFlag);
    userTable.insert(QStringLiteral("INSTALLSTAGEOCCURREDMODE"), SetInstallStageOccurredMode);
    userTable.insert(QStringLiteral("REBOOTALLOWED"), SetRebootAllowed);
    userTable.insert(QStringLiteral("ENABLEQMXQUEUEDUPDATES"), SetEnableQmxQueuedUpdates);
    userTable.insert(QStringLiteral("QMXUSERNAME"), SetQmxUserName);
    userTable.insert(QStringLiteral("QMXPASSWORD"), SetQmxPassword);
    userTable.insert(QStringLiteral("QMXCERTIFICATE"), SetQmxCertificate);

    internalTable.insert(QStringLiteral("OPERATIONREQUESTOR"), SetOperationRequestor);
    internalTable.insert(QStringLiteral("ISSELFUPDATE"), SetIsSelfUpdate);
    internalTable.insert(QStringLiteral("SELFUPDATESTATUS"), SetSelfUpdateStatus);
    internalTable.insert(QStringLiteral("ZUVCOMPNAME"), SetZuvCompName);
    internalTable.insert(QStringLiteral("DWODRAVPID"), SetDwoDravPid);
    internalTable.insert(QStringLiteral("REQUESTSTATUS"), SetRequestStatus);
    internalTable.insert(QStringLiteral("BASELINEVERSION"), SetBaselineVersion);
    internalTable.insert(QStringLiteral("VERIFY"), SetVerify);
    internalTable.insert(QStringLiteral("DIRECTDEPLOY"), SetDirectDeploy);
    internalTable.insert(QStringLiteral("UPDATESUBOPERATIONALLOWED"), SetUpdateSubOperationAllowed);
}

bool CCommand::validateSetParameterValue(int id, QString &value, bool silent)
{
    switch (id) {
    case SetPollingIntervalInMinutes:
        return checkRange(value, 2, 1440, silent);
    case SetMode:
        return checkWords(value,
                          {QStringLiteral("ONDEMAND"), QStringLiteral("AUTOSTAGE"),
                           QStringLiteral("AUTODEPLOY"), QStringLiteral("AUTODEPLOYREBOOT")},
                          QStringLiteral("Invalid options: Supported values are OnDemand, "
                                         "AutoStage, AutoDeploy or AutoDeployReboot"),
                          silent);
    case SetStagingDirectory:
        if (!value.isEmpty())
            return true;
        printInvalidOption(QStringLiteral("Invalid options: Staging directory path cannot be empty"),
                           silent);
        return false;
    case SetForce:
        if (validateForceOptions(value))
            return true;
        printInvalidOption(QStringLiteral("Invalid options: Supported values are %1, %2, %3, %4, "
                                          "%5 or %6")
                               .arg(QStringLiteral("DOWNGRADE"), QStringLiteral("REWRITE"),
                                    QStringLiteral("FIRMWARE"), QStringLiteral("SOFTWARE"),
                                    QStringLiteral("ALL"), QStringLiteral("None")),
                           silent);
        return false;
    case SetIgnoreWarnings:
    case SetSaveLogs:
    case SetTpmBypassFlag:
    case SetEnableQmxQueuedUpdates:
        return checkBoolean(value, silent);
    case SetOptionalComponents:
        if (validateOptionalComponents(value))
            return true;
        printInvalidOption(QStringLiteral("Invalid options: Supported values are %1, %2, %3, or %4")
                               .arg(QStringLiteral("SNMP"), QStringLiteral("LYR"),
                                    QStringLiteral("WBEM"), QStringLiteral("None")),
                           silent);
        return false;
    case SetAction:
        return checkWords(value,
                          {QStringLiteral("yes"), QStringLiteral("no"), QStringLiteral("IFNEEDED"),
                           QStringLiteral("ALWAYS"), QStringLiteral("NEVER")},
                          QStringLiteral("Invalid options: Supported values for rebootaction are "
                                         "Always, Never or IfNeeded"),
                          silent);
    case SetRebootMessage:
        return checkRebootMessage(value, silent);
    case SetRebootDelay:
        return checkRange(value, 60, 3600, silent);
    case SetBaselineUri:
        return checkBaselineUri(value, silent);
    case SetStageRetryCount:
        return checkRange(value, 0, 10, silent);
    case SetInstallStageOccurredMode:
        return isInstallStageOccurredMode(value);
    case SetRebootAllowed:
        return checkRebootAllowed(value, silent);
    default:
        // The internal keys, the credential keys and unknown ids have no rule.
        return true;
    }
}

bool CCommand::validateForceOptions(QString &value)
{
    static const QStringList kOptions{QStringLiteral("None"),     QStringLiteral("ALL"),
                                      QStringLiteral("SOFTWARE"), QStringLiteral("FIRMWARE"),
                                      QStringLiteral("REWRITE"),  QStringLiteral("DOWNGRADE")};
    if (!allPartsAre(value, kOptions))
        return false;
    if (value.split(QLatin1Char(','), Qt::KeepEmptyParts)
            .contains(QStringLiteral("ALL"), Qt::CaseInsensitive))
        value = QStringLiteral("ALL");
    return true;
}

bool CCommand::validateOptionalComponents(const QString value)
{
    static const QStringList kComponents{QStringLiteral("None"), QStringLiteral("WBEM"),
                                         QStringLiteral("LYR"), QStringLiteral("SNMP")};
    return allPartsAre(value, kComponents);
}

bool CCommand::isInternalSetParameter(int id, const QString value, bool internalAllowed,
                                      bool silent)
{
    Q_UNUSED(value);
    Q_UNUSED(silent);
    switch (id) {
    case SetOperationRequestor:
    case SetIsSelfUpdate:
    case SetSelfUpdateStatus:
    case SetZuvCompName:
    case SetDwoDravPid:
    case SetRequestStatus:
    case SetBaselineVersion:
    case SetVerify:
        return internalAllowed;
    default:
        return false;
    }
}

void CCommand::printInvalidOption(const QString message, bool silent)
{
    if (!silent)
        CGlobal::printToConsole(message);
    ZUV_LOG_INFO(message);
}
