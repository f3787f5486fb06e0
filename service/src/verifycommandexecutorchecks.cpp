// The reboot detection and the activation check of CVerifyCommandExecutor.
#include "verifycommandexecutor.h"

#include "constants.h"
#include "dwodravadapter.h"
#include "dwotoolssysteminventoryns.h"
#include "installcommandexecutor.h"
#include "logger.h"
#include "messageidkey.h"
#include "rebootcommandexecutor.h"
#include "securityutility.h"

#include <QFileInfo>

namespace {

// Used here for log text only; it matches the format in which recordVerified() stores the boot
// time.
const QString kBootTimeFormat = QStringLiteral("yyyyMMddhhmmss");
const int kLaunchDravVerify = 119;
const int kVerifyStagedFiles = 121;

QString bootTimeText(const QDateTime &time)
{
    return time.isValid() ? time.toString(kBootTimeFormat) : QString();
}

} // namespace

// Writes *result only when no reboot was found. On RebootDetected the result and the "verifying"
// marker stay untouched, and checkActivation() brings both to an end.
CVerifyCommandExecutor::RebootOutcome CVerifyCommandExecutor::detectReboot(int *result)
{
    const QString last = m_metadatacopy.getString(NS_ZUV, QStringLiteral("LastBootUptime"));
    ZUV_LOG_INFO(QStringLiteral("In verify; last boot uptime detected as %1\n").arg(last));
    const QDateTime recorded = CRebootCommandExecutor::parseBootTime(last);
    const QDateTime current = currentBootTime();
    ZUV_LOG_INFO(QStringLiteral("In verify; current boot uptime detected as %1\n").arg(bootTimeText(current)));

    const RebootOutcome outcome = compareBootTimes(recorded, current);
    if (outcome == RebootDetected) {
        ZUV_LOG_INFO(QStringLiteral("Current boot uptime is more than last boot uptime; Reboot detected"));
        return outcome;
    }
    if (outcome == DetectionFailed) {
        if (recorded.isValid() && current.isValid())
            ZUV_LOG_INFO(QStringLiteral("Current boot uptime is less than last boot uptime; Reboot detection failed"));
        else
            ZUV_LOG_INFO(QStringLiteral("The last or the current boot time is not known; Reboot detection failed"));
        // Stored before the push, so the message is already in the settings when
        // syncDWOToolsToKELB() runs. If the push fails, its code is returned in place of 80.
        m_metadatacopy.setString(NS_SETTINGS, QStringLiteral("MessageID"), getMessageIdKey(kRebootDetectionFailed));
        const int pushed = m_metadatacopy.syncDWOToolsToKELB(true, false);
        *result = pushed == 0 ? kRebootDetectionFailed : pushed;
    } else {
        // The ordinary case of a VERIFY given too early: no message is stored and nothing is
        // pushed, only the result 1 is set.
        ZUV_LOG_INFO(QStringLiteral("Server Reboot didn't happen so not verifying"));
        *result = kNoRebootDetected;
    }
    ZUV_LOG_INFO(QStringLiteral("Could not detect reboot\n"));
    // Another reboot could not be told from this one either.
    if (!current.isValid())
        print(QStringLiteral("The boot time of the host cannot be read, so its reboot cannot be detected. Check by "
                             "hand that the host has rebooted, then use -verify force"));
    else
        print(QStringLiteral("Requires reboot to activate some of the components. Use -activate command to reboot"));
    // Lets VERIFY be given again after the reboot. LastBootUptime is not rewritten on this path,
    // so the next try still compares with the same recorded time.
    restoreMarker();
    return outcome;
}

// Relies on run() having filled m_earliermarker before it wrote "verifying".
void CVerifyCommandExecutor::restoreMarker()
{
    if (m_metadatacopy.setString(NS_ZUV, QStringLiteral("Verify"), m_earliermarker) == 0)
        ZUV_LOG_INFO(QStringLiteral("successfully reset the verify field to %1").arg(m_earliermarker));
    else
        ZUV_LOG_INFO(QStringLiteral("Failed to reset the verify field to %1").arg(m_earliermarker));
}

// Gathers the evidence first (staging directory, components, files, version) and judges it in one
// place. Each verdict, a failed activation included, ends in recordVerified(); only the two
// returns through recordUnverifiedDrav() skip it, so that the verification can be repeated.
int CVerifyCommandExecutor::checkActivation(bool *newLayout)
{
    const QString &staging = m_stagingdirectory;
    // The test for an empty path keeps an unset staging directory from counting as present.
    const bool directoryExists = !staging.isEmpty() && QFileInfo(staging).isDir();
    *newLayout = CDWODRAVAdapter::isNewDRAVLayout(staging);
    CDWODRAVAdapter adapter(staging, staging, &m_metadatacopy, false, *newLayout);

    // Stays false when the inventory cannot be loaded, so an unreadable inventory ends as a failed
    // activation with 75.
    bool componentsPresent = false;
    CDWOToolsSystemInventoryNS inventory;
    if (m_metadatacopy.loadSystemInventory(inventory) == 0) {
        QStringList exclusions;
        // Once the self update is "Completed", the component named here is left out of the
        // comparison, so its absence cannot fail the activation.
        const QString ownComponent = m_metadatacopy.getString(NS_ZUV, QStringLiteral("ZUVCompName"));
        if (m_metadatacopy.getString(NS_ZUV, QStringLiteral("SelfUpdateStatus"))
                    .compare(QLatin1String("Completed"), Qt::CaseInsensitive) == 0
            && !ownComponent.isEmpty())
            exclusions.append(ownComponent);
        componentsPresent = adapter.compareComponents(inventory, exclusions) == 0;
    }
    setGranularStatus(kVerifyStagedFiles, QString(), false);
    // True means that a file is missing, the reverse of the two flags above.
    const bool dravFileMissing = adapter.compareDWODRAVFiles();
    // With a file missing the activation fails whatever Drav would say.
    int version = 0;
    if (directoryExists && !dravFileMissing) {
        // checkDRAVVersion() comes only after this check has passed. The check is made again
        // before verifyWithDrav(), as the staged files could change in between.
        if (!stagedDravVerified())
            return recordUnverifiedDrav();
        version = adapter.checkDRAVVersion();
    }

    int result = 0;
    // A version check that was skipped leaves version at 0, but the cause of the skip, no
    // directory or a missing file, is itself tested here. It can therefore not pass as a success.
    if (!directoryExists || version != 0 || !componentsPresent || dravFileMissing) {
        ZUV_LOG_WARN(QStringLiteral("Activation failed due to missing DRAV files\n"));
        const int recorded = setStateAndMessage(QStringLiteral("ActivateFailed"), kActivationFailedDueToMissingFiles,
                                                {}, false, {}, {}, QString());
        // The caller gets 75 only if the failure could be recorded; otherwise it gets the code of
        // the failed recording.
        result = recorded == 0 ? kActivationFailedDueToMissingFiles : recorded;
    } else {
        ZUV_LOG_INFO(QStringLiteral("Required DRAV files and components are present\n"));
        // With the old layout the presence of files and components is all the evidence there is,
        // so the results are updated with markAll set and Drav's own verify is not run.
        if (!*newLayout)
            result = recordActivated(true, adapter);
        else if (!stagedDravVerified())
            return recordUnverifiedDrav();
        else
            result = verifyWithDrav(adapter);
    }
    // Also reached with 73 and 75: after a failed activation the marker is "noVerify" too, and the
    // gate refuses another VERIFY until the marker changes.
    recordVerified();
    return result;
}

// Without a security utility the answer is false, so the staged files are not run and the
// verification ends with 72.
bool CVerifyCommandExecutor::stagedDravVerified()
{
    return m_securityutility && m_securityutility->verifyDRAVFiles(m_stagingdirectory) == 0;
}

// Unlike a failed activation this leaves RequestStatus and LastBootUptime alone. The gate then
// still lets the command in, and the reboot that was already made can be detected again on the
// next try.
int CVerifyCommandExecutor::recordUnverifiedDrav()
{
    ZUV_LOG_ERROR(QStringLiteral("The staged update manager's files no longer verify; nothing of them is run"));
    print(QStringLiteral("Signature verification of DRAV files failed; Verification not performed"));
    m_metadatacopy.setString(NS_SETTINGS, QStringLiteral("MessageID"),
                             getMessageIdKey(kDravSecurityVerificationFailed));
    const int pushed = m_metadatacopy.syncDWOToolsToKELB(true, false);
    // A later verification may try again once the staged files are sound.
    restoreMarker();
    return pushed == 0 ? kDravSecurityVerificationFailed : pushed;
}

// Decides by the return value of verify(), not by whether the pending list is empty: 0 passes even
// with entries in it.
int CVerifyCommandExecutor::verifyWithDrav(CDWODRAVAdapter &adapter)
{
    setGranularStatus(kLaunchDravVerify, QString(), false);
    HIntentList pending;
    // After a passing run, what the run still listed (only excluded components) stays pending.
    if (adapter.verify(&pending) == 0)
        return recordActivated(false, adapter);
    QStringList names;
    // Null entries are skipped. Two components a.rpm and b.rpm become the single text
    // "a.rpm,b.rpm", the one argument that goes with detail message 74.
    for (const HSharedPtr &component : pending)
        if (component)
            names.append(component->getString(QStringLiteral("filename")));
    ZUV_LOG_WARN(QStringLiteral("Activation failed because some installed component versions have not been effected \n"));
    const int recorded = setStateAndMessage(QStringLiteral("ActivateFailed"), kActivationFailed, {kActivationFailedDetail},
                                            false, {}, {QStringList(names.join(QLatin1Char(',')))}, QString());
    if (recorded == 0)
        print(QStringLiteral("Verification failed"));
    return recorded == 0 ? kActivationFailed : recorded;
}

// The result depends on setStateAndMessage() alone. Trouble with the inventory is reported but
// does not undo the activation, so 33 can come back with activation results that were not updated.
int CVerifyCommandExecutor::recordActivated(bool markAll, CDWODRAVAdapter &adapter)
{
    if (m_metadatacopy.setString(NS_SETTINGS, QStringLiteral("RequestStatus"), QStringLiteral("Activated")) == 0)
        ZUV_LOG_INFO(QStringLiteral("State successfully set to %1").arg(QStringLiteral("Activated")));
    CDWOToolsSystemInventoryNS inventory;
    // The whole inventory goes back: the stage's summary and the deploy's
    // times stay with the activation results.
    if (CInstallCommandExecutor::loadWholeInventory(&m_metadatacopy, inventory) == 0) {
        // The inventory is stored only if the update of the results returned 0, so one whose
        // update failed does not replace what is in the store.
        if (adapter.updateActivationResults(inventory, markAll) == 0
            && m_metadatacopy.setDWOToolsSystemInventoryNS(inventory) != 0)
            ZUV_LOG_ERROR(QStringLiteral("Failed to update the System Inventory name space after activation\n"));
    } else {
        print(QStringLiteral("Failed to update activation results"));
        ZUV_LOG_ERROR(QStringLiteral("Failed to read the System Inventory name space\n"));
    }
    const int recorded = setStateAndMessage(QStringLiteral("Activated"), kSuccess, {}, false, {}, {}, QString());
    if (recorded == 0) {
        print(QStringLiteral("Verification successful"));
        return kSuccess;
    }
    return recorded;
}
