// The deploy results: the update manager's install details and the deploy
// times in the system inventory, the offline activation, and the results file
// that points the operator to the details.
#include "installcommandexecutor.h"

#include "constants.h"
#include "dwodravadapter.h"
#include "dwotoolssysteminventoryns.h"
#include "global.h"
#include "logger.h"
#include "report.h"
#include "zuvmetadatainterface.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {

// The same format reads DeployStartTime back and writes DeployEndTime, so changing it would make
// start times already stored in the metadata unreadable. In Qt, hh without an AM/PM part counts
// from 00 to 23.
const QString kTimeFormat = QStringLiteral("yyyyMMddhhmmss");
const QString kFailedComponents = QStringLiteral("FailedComponents");

// What the stage and the deploy add to the inventory besides the install
// details; the document reader hands out only the latter.
const char *const kOperationTexts[] = {"StageStartTime", "StageEndTime", "DeployStartTime", "DeployEndTime",
                                       "BundleVersion", "QmxVersion", "OSVersion"};
const char *const kOperationNumbers[] = {"TotalStageTimeInSecs", "TotalDeployTimeInSecs"};

} // namespace

// Returns the result of loadSystemInventory() alone. The operation members are copied from the
// metadata even when that load failed, so a caller has to check the result before it saves the
// inventory back.
int CInstallCommandExecutor::loadWholeInventory(CZUVMetadataInterface *metadata, CDWOToolsSystemInventoryNS &inventory)
{
    const int result = metadata->loadSystemInventory(inventory);
    // An empty text is skipped, so an operation that recorded nothing leaves no empty member
    // behind.
    for (const char *name : kOperationTexts) {
        const QString value = metadata->getString(NS_SYSTEM_INVENTORY, QLatin1String(name));
        if (!value.isEmpty())
            inventory.setString(QLatin1String(name), value);
    }
    for (const char *name : kOperationNumbers) {
        // A member the document does not hold reads as the getter's failure
        // value: no time of an operation that never recorded one. A time of
        // 0 seconds is one.
        const qlonglong value = metadata->getInteger(NS_SYSTEM_INVENTORY, QLatin1String(name));
        if (value != CHIntent::kFailLongLong)
            inventory.setLongLong(QLatin1String(name), value);
    }
    return result;
}

// An empty or unparsable start gives 0, not an error. The division drops the fraction: a start at
// 12:00:00 and an end at 12:01:30.500 are 90500 ms apart and give 90.
qint64 CInstallCommandExecutor::deployDurationSeconds(const QString &start, const QDateTime &end)
{
    const QDateTime begun = QDateTime::fromString(start, kTimeFormat);
    if (!begun.isValid())
        return 0;
    return begun.msecsTo(end) / 1000;
}

// Returns the adapter's result, not that of saving the inventory; a failed save shows only in the
// message, which is otherwise left as it was. The message pointer must be valid, while
// failedComponents may be null.
int CInstallCommandExecutor::recordDeployResults(const QString &stagingDirectory, bool shortInstallTimeout,
                                                 CZUVMetadataInterface *metadata, QString *message,
                                                 QStringList *failedComponents)
{
    CDWODRAVAdapter adapter(stagingDirectory, stagingDirectory, metadata, shortInstallTimeout,
                            CDWODRAVAdapter::isNewDRAVLayout(stagingDirectory));
    CDWOToolsSystemInventoryNS inventory;
    // A failed load does not end the method: the adapter still runs for its return code and the
    // failed components. Only the save below is skipped, so an incomplete inventory is not written
    // over the stored one.
    const bool loaded = loadWholeInventory(metadata, inventory) == 0;

    const QDateTime end = CGlobal::currentDateTime();
    const QString endText = end.toString(kTimeFormat);
    const qint64 seconds = deployDurationSeconds(inventory.getString(QStringLiteral("DeployStartTime")), end);
    // loadWholeInventory() may have copied in the total of an earlier deployment, so that one is
    // taken out before the new total is set.
    inventory.removeMember(QStringLiteral("TotalDeployTimeInSecs"));
    inventory.setLongLong(QStringLiteral("TotalDeployTimeInSecs"), seconds);
    inventory.setString(QStringLiteral("DeployEndTime"), endText);
    ZUV_LOG_INFO(QStringLiteral("Deploy End time - %1").arg(endText));
    ZUV_LOG(CLogger::LevelInfo, QStringLiteral("Total Deploy time - %1").arg(seconds), CLogger::AuditService);

    // The end time and the total are set before this call, so the adapter receives an inventory
    // that already holds them.
    const int result = adapter.updateDeployResults(inventory);
    ZUV_LOG_INFO(QStringLiteral("Return code from DRAV %1\n").arg(result));
    // The failed components travel from the adapter to the caller inside the inventory. They are
    // removed even when the caller passes no list, because the inventory is saved next and they
    // are not meant to be stored with it.
    if (inventory.hasMember(kFailedComponents)) {
        if (failedComponents)
            *failedComponents = inventory.getStringList(kFailedComponents);
        inventory.removeMember(kFailedComponents);
    }
    if (loaded) {
        // When the run did not complete, nothing is saved, so the end time and total set above
        // stay out of the metadata as well. Any other result, a failure code included, is saved.
        if (result == CDWODRAVAdapter::RunNotCompleted) {
            *message = QStringLiteral("Failed to update deploy results");
            ZUV_LOG_ERROR(QStringLiteral("Failed to update the System Inventory name space after deploy\n"));
        } else if (metadata->setDWOToolsSystemInventoryNS(inventory) != 0) {
            *message = QStringLiteral("Failed to update deploy results");
            ZUV_LOG_ERROR(QStringLiteral("Failed to update the deployment result in System Inventory namespace\n"));
        }
    }
    // The total deploy time above went to the audit log; the flush comes after the last step that
    // can log here.
    if (CLogger *logger = g_globalLogger)
        logger->flushAuditLog();
    return result;
}

// Stricter than recordDeployResults(): a failed load ends it before the adapter runs, and the
// inventory is saved only when the adapter returns 0. The message is set for a failed load only;
// later failures show in the return value.
int CInstallCommandExecutor::recordActivationResults(const QString &stagingDirectory, CZUVMetadataInterface *metadata,
                                                     QString *message)
{
    CDWODRAVAdapter adapter(stagingDirectory, stagingDirectory, metadata, false, false);
    CDWOToolsSystemInventoryNS inventory;
    int result = loadWholeInventory(metadata, inventory);
    if (result != 0) {
        *message = QStringLiteral("Failed to update activation results");
        ZUV_LOG_ERROR(QStringLiteral("Failed to read the System Inventory name space\n"));
        return result;
    }
    result = adapter.updateActivationResults(inventory, false);
    if (result == 0) {
        // From here on the return value is that of the save, so 0 means that the load, the adapter
        // and the save all succeeded.
        result = metadata->setDWOToolsSystemInventoryNS(inventory);
        if (result != 0)
            ZUV_LOG_ERROR(QStringLiteral("Failed to update the System Inventory name space after activation\n"));
    }
    return result;
}

QString CInstallCommandExecutor::deployResultsFilePath()
{
    return QDir(g_logDirectory.absoluteFilePath(QStringLiteral("logs"))).absolutePath() + QLatin1Char('/') +
           QLatin1String(kDeployResultsFileName);
}

// The message is replaced in both cases, so a text that recordDeployResults() put into the same
// string is lost unless the caller has kept it.
void CInstallCommandExecutor::writeDeployResultsFile(CZUVMetadataInterface *metadata, QString *message)
{
    const QString path = deployResultsFilePath();
    CReport report(metadata, path, true);
    report.generateReport(false);
    // Checked after the report was generated, so that the operator is not pointed to a path where
    // no file exists.
    if (QFileInfo(path).isFile())
        *message = QStringLiteral("For more details use zuv -status command or review %1").arg(path);
    else
        *message = QStringLiteral("For more details use zuv -status command");
}
