// CStageCommandExecutor: the last phases of a stage, after the update
// manager is in place: the baseline's components copied when the mode calls
// for it and verified, the catalogue's leftovers removed, the bundle version
// recorded, the update manager's stage run within what is left of the
// budget, then the outcome ("Staged", "Activated" or "StageFailed") and the
// stage summary in the system-inventory page.
#include "stagecommandexecutor.h"

#include "constants.h"
#include "dwodravadapter.h"
#include "dwotoolssysteminventoryns.h"
#include "global.h"
#include "logger.h"
#include "securityutility.h"
#include "stagingdirectory.h"
#include "zuvmetadatainterface.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace {

// Success is 33 here, not 0: copyBaselineComponents is judged by this code and successful outcomes
// are recorded with it, while verifyComponents and setStateAndMessage answer 0 for success. Mixing
// up the two conventions turns a result round.
const int kSuccess = 33;
const int kFileCopyError = 44;
const int kDravInventoryFailedLegacy = 46;
const int kStagingTimeOutOccurred = 54;
const int kCompSecurityVerificationFailed = 79;
const int kHigherZUVModeIsNeeded = 82;
const int kDravInventoryFailed = 101;
const int kLaunchDravStaging = 117;
const qint64 kStageBudgetMs = 7200000;
// Five minutes: with this much or less of the 120 left, the update manager's stage is not started.
const qint64 kLeastStageRunMs = 300000;

const QString kUpToDate = QStringLiteral("Moving the firmware Install state to activated as the server is up-to-date");
const QString kTimeFormat = QStringLiteral("yyyyMMddHHmmss");

void logAudit(const QString &text)
{
    ZUV_LOG(CLogger::LevelInfo, text, CLogger::AuditService);
}

bool isStageRunSuccess(int result)
{
    return result == CDWODRAVAdapter::RunSuccess || result == CDWODRAVAdapter::RunSuccessRebootRequired ||
           result == CDWODRAVAdapter::RunUpToDate;
}

} // namespace

// Runs the phases in order on one StageRun, which carries the selection, the self-update data and
// the bundle version from phase to phase. recordOutcome is reached after a successful run, so a
// failed one writes no stage summary.
int CStageCommandExecutor::runComponentPhases(CDWODRAVAdapter &adapter, const QString &baselineRoot,
                                              const QString &stagingDirectory, const QString &updateManagerSource,
                                              bool newLayout, bool catalogue, const QStringList &catalogueList)
{
    // The values are positional and have to follow the member order of StageRun.
    StageRun run{adapter,  baselineRoot, stagingDirectory, updateManagerSource, newLayout, catalogue,
                 catalogueList, false, HIntentList(), false, QString(), true, QString()};
    run.directDeploy = m_zuvmetadata->getBool(NS_SETTINGS, QStringLiteral("DirectDeploy"));
    // With m_veltraxflag or the new layout the copy is made for a direct deploy alone. Otherwise
    // it is left out in a single case: a catalogue was read, it lists nothing, and no direct
    // deploy is asked for. Without a catalogue the list is not considered and the copy is made.
    const bool copyNow = (m_veltraxflag || newLayout)
                             ? run.directDeploy
                             : !(catalogue && catalogueList.isEmpty() && !run.directDeploy);
    if (copyNow) {
        // Needed beside the result, since the number alone cannot say whether to go on: a phase
        // that ended may return 33 as well.
        bool ended = false;
        const int result = copyAndVerifyComponents(run, ended);
        if (ended)
            return result;
    }
    print(QStringLiteral("Analyzing applicable components..."));
    // True means failure here. The settings then say Unknown while run.bundleVersion is empty, and
    // the empty text is what the summary records.
    if (adapter.getBundleVersion(&run.bundleVersion)) {
        run.bundleVersion.clear();
        m_zuvmetadata->setString(NS_SETTINGS, QStringLiteral("UriBaselineVersion"), QStringLiteral("Unknown"));
    } else {
        m_zuvmetadata->setString(NS_SETTINGS, QStringLiteral("UriBaselineVersion"), run.bundleVersion);
    }
    removeJournalFiles(run);
    const int stageResult = runUpdateManagerStage(run);
    if (isStageRunSuccess(stageResult))
        return recordOutcome(run);
    // Two ways lead to a timeout: the clock is past the budget, or the run returned 54. The latter
    // also covers a run that was not started: at 6950000 ms elapsed, 250000 ms are left, too few
    // to start, and the log reads 115 minutes.
    const qint64 elapsed = CGlobal::stageTimerElapsed();
    QString state = QStringLiteral("StageFailed");
    if (elapsed > kStageBudgetMs || stageResult == kStagingTimeOutOccurred) {
        ZUV_LOG_ERROR(QStringLiteral("TimeOut occured; total time elapsed = %1 minutes, staging allowed time = 120 "
                                     "minutes")
                          .arg(elapsed / 60000));
        return setStageStateAndMessage(state,
                                       QStringLiteral("DRAV Inventory could not be completed successfully because of "
                                                      "time out occured; Staging Failed"),
                                       kStagingTimeOutOccurred, false, kNoAdditionalCode, {}, QString());
    }
    return setStageStateAndMessage(state,
                                   QStringLiteral("DRAV Inventory could not be completed successfully; Staging Failed"),
                                   newLayout ? kDravInventoryFailed : kDravInventoryFailedLegacy, false,
                                   kNoAdditionalCode, {}, CDWODRAVAdapter::getExecutionErrorCode());
}

// The result counts when ended is set. Verification comes before the leftovers are removed, so
// that it still sees the catalogue's copies, and its verdict is held until after the removal,
// which happens whether or not it passed.
int CStageCommandExecutor::copyAndVerifyComponents(StageRun &run, bool &ended)
{
    bool activated = false;
    const int copied = copyBaselineComponents(run.baselineRoot, run.stagingDirectory, run.applicable,
                                              run.catalogueList, run.directDeploy, run.newLayout, activated);
    // A copy that returned 33 but set activated is finished too: the phase ends with 33.
    // Verification is skipped, and taken as passed, for a copy not accepted, with m_veltraxflag
    // and in the new layout.
    const bool accepted = copied == kSuccess && !activated;
    const bool verified = !accepted || m_veltraxflag || run.newLayout ||
                          m_securityutility->verifyComponents(run.stagingDirectory) == 0;
    if (!run.catalogueList.isEmpty())
        removeCatalogueLeftovers(run);
    if (!accepted) {
        ended = true;
        return copied;
    }
    if (!verified) {
        ended = true;
        return recordComponentVerificationFailure();
    }
    return 0;
}

// The catalogue's copies go, but never a package the install set selected:
// with a selection the staging directory is what the deployment installs,
// with its configuration folders and the bundle file.
void CStageCommandExecutor::removeCatalogueLeftovers(const StageRun &run)
{
    if (!CStagingDirectory(run.stagingDirectory).open(false))
        return;
    const QDir staging(run.stagingDirectory);
    const QStringList selected = componentFileNames(run.applicable);
    // QDir::System lets entries such as dangling links be listed too. Name order without regard to
    // case settles which one comes first, and that one is deleted below: of bp1.xml and bp2.xml,
    // bp1.xml.
    const QStringList bundles =
        staging.entryList({QStringLiteral("bp*.xml")}, QDir::Files | QDir::System, QDir::Name | QDir::IgnoreCase);
    if (selected.isEmpty() && !bundles.isEmpty() && !CGlobal::deleteFile(CGlobal::pathIn(run.stagingDirectory, bundles.first())))
        ZUV_LOG_ERROR(QStringLiteral("Failed to delete %1.").arg(QStringLiteral("bp*.xml")));
    const QString db = staging.absoluteFilePath(QStringLiteral("db"));
    if (QFileInfo(db).exists() && !CGlobal::removeDirectoryRecursively(db))
        ZUV_LOG_ERROR(QStringLiteral("Failed to delete %1.").arg(db));
    // Two packages can share a folder, as a.x.rpm and a.y.rpm both give a_conf. Removing an
    // unselected package must not take the folder away from a selected one.
    QStringList selectedFolders;
    for (const QString &name : selected)
        selectedFolders << configurationFolder(name);
    for (const QString &name : run.catalogueList) {
        // The names come from the catalogue and become paths to delete, so one that
        // isPlainComponentName refuses is passed over before a path is built from it.
        if (!isPlainComponentName(name) || selected.contains(name, Qt::CaseInsensitive))
            continue;
        if (!CGlobal::deleteFile(CGlobal::pathIn(run.stagingDirectory, name)))
            ZUV_LOG_ERROR(QStringLiteral("Failed to delete %1.").arg(name));
        const QString folder = configurationFolder(name);
        const QString path = CGlobal::pathIn(run.stagingDirectory, folder);
        if (isPlainComponentName(folder) && !selectedFolders.contains(folder, Qt::CaseInsensitive) &&
            QFileInfo(path).isDir() && !CGlobal::removeDirectoryRecursively(path))
            ZUV_LOG_ERROR(QStringLiteral("Failed to delete %1.").arg(path));
    }
}

QString CStageCommandExecutor::configurationFolder(const QString &name)
{
    return name.section(QLatin1Char('.'), 0, 0, QString::SectionSkipEmpty) + QStringLiteral("_conf");
}

// A record that does not return 0 ends the function with that value, before the message and the
// clearing. Otherwise the answer is 79, whether or not the staging directory could be cleared.
int CStageCommandExecutor::recordComponentVerificationFailure()
{
    const int recorded = setStateAndMessage(QStringLiteral("StageFailed"), kCompSecurityVerificationFailed, {}, false,
                                            {}, {}, QString());
    if (recorded != 0)
        return recorded;
    print(QStringLiteral("Signature verification of components failed; Staging Failed"));
    if (m_clearstagingexecutor->execute() != 0)
        ZUV_LOG_INFO(QStringLiteral("Could not clear the staging directory after stage failure\n"));
    else
        ZUV_LOG_INFO(QStringLiteral("Successfully cleared staging directory after component signature verify "
                                    "failure\n"));
    return kCompSecurityVerificationFailed;
}

void CStageCommandExecutor::removeJournalFiles(StageRun &run)
{
    // Without a staged database, for instance after removeCatalogueLeftovers, there is nothing to
    // do. A failure below is logged and does not end the stage.
    if (!QFileInfo::exists(run.stagingDirectory + QStringLiteral("/db/BaselineDB.pdb")))
        return;
    QString directory;
    if (!run.adapter.getDRAVDatabaseDir(&directory) || !run.adapter.removeDatabaseJournalFiles(directory))
        ZUV_LOG_INFO(QStringLiteral("Unable to remove .pdb-wal and .pdb-shm files\n"));
}

// Yields one of the adapter's run values or 54. On a direct deploy the update manager is not run:
// the self-update flag and the name come from the metadata and the result is set to success, which
// sends the run on to recordOutcome.
int CStageCommandExecutor::runUpdateManagerStage(StageRun &run)
{
    run.selfUpdate = false;
    run.agentNameValid = true;
    const qint64 remaining = kStageBudgetMs - CGlobal::stageTimerElapsed();
    ZUV_LOG_INFO(QStringLiteral("Remaining time = %1").arg(remaining));
    int result = kStagingTimeOutOccurred;
    // Applies to a direct deploy as well. At 6900000 ms elapsed exactly 300000 ms remain and the
    // run is refused; one millisecond earlier it would go ahead with 300001 ms.
    if (remaining <= kLeastStageRunMs) {
        result = kStagingTimeOutOccurred;
    } else if (run.directDeploy) {
        run.selfUpdate = m_zuvmetadata->getBool(NS_ZUV, QStringLiteral("IsSelfUpdate"));
        run.agentName = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("ZUVCompName"));
        ZUV_LOG_INFO(QStringLiteral("ISSELFUPDATE=%1 ZUVCOMPNAME=%2").arg(run.selfUpdate ? 1 : 0).arg(run.agentName));
        result = CDWODRAVAdapter::RunSuccess;
    } else {
        setGranularStatus(kLaunchDravStaging, QString(), true);
        // The selection, the self-update flag and the name come back through the pointers into
        // run. The cast loses nothing, as remaining is bounded by the budget of 7200000.
        result = run.adapter.stage(&run.applicable, &run.selfUpdate, &run.agentName, static_cast<int>(remaining));
        ZUV_LOG_INFO(
            QStringLiteral("selfupdateflag=%1 zuvcomponentname=%2").arg(run.selfUpdate ? 1 : 0).arg(run.agentName));
        m_hasfaileddependencies = run.adapter.hasFailedDependencies();
        if (m_hasfaileddependencies)
            m_faileddependencycomponents = run.adapter.getFailedDependencyComponents();
    }
    logAudit(QStringLiteral("stage() returned retCode=%1").arg(result));
    return result;
}

// The outcome is recorded before the summary is written, and failed outcomes get a summary too. Of
// the summary's results just 79 replaces the outcome, because writeStageSummary has then set
// StageFailed over it.
int CStageCommandExecutor::recordOutcome(StageRun &run)
{
    const int result = stageOutcome(run);
    const int summary = writeStageSummary(run);
    return summary == kCompSecurityVerificationFailed ? summary : result;
}

// The list is tested for emptiness again after the branches because handleZUVComponent and
// stageSelectedComponents are handed it and may leave nothing in it; an empty list is an Activated
// outcome, not a failure. What remains has to pass allComponentsStaged, and verification where it
// applies, before recordStaged.
int CStageCommandExecutor::stageOutcome(StageRun &run)
{
    if (run.applicable.isEmpty())
        return recordNothingToUpdate();
    QString state = QStringLiteral("StageFailed");
    if (run.directDeploy) {
        if (run.selfUpdate)
            handleZUVComponent(run.selfUpdate, run.agentName, run.applicable, run.stagingDirectory,
                               run.agentNameValid);
    } else if (run.catalogue || run.newLayout || m_veltraxflag) {
        const int staged = stageSelectedComponents(run.applicable, run.stagingDirectory, run.updateManagerSource,
                                                   run.agentName, run.selfUpdate, run.agentNameValid);
        if (run.applicable.isEmpty())
            return recordNothingToUpdate();
        if (staged != 0)
            return setStageStateAndMessage(state,
                                           QStringLiteral("Components could not be copied to staging "
                                                          "directory/swpackages; Staging Failed"),
                                           kFileCopyError, false, kNoAdditionalCode, {}, QString());
    } else {
        if (pruneStagingDirectory(run.stagingDirectory, run.applicable) != 0)
            ZUV_LOG_INFO(QStringLiteral("Failed to delete inapplicable components"));
        if (run.selfUpdate)
            handleZUVComponent(run.selfUpdate, run.agentName, run.applicable, run.stagingDirectory,
                               run.agentNameValid);
    }
    if (run.applicable.isEmpty())
        return recordNothingToUpdate();
    if (!allComponentsStaged(run))
        return setStageStateAndMessage(state,
                                       QStringLiteral("Components could not be copied to staging "
                                                      "directory/swpackages; Staging Failed"),
                                       kFileCopyError, false, kNoAdditionalCode, {}, QString());
    // In the old layout with a catalogue, stageSelectedComponents may have brought packages in
    // after copyAndVerifyComponents had its turn, hence a verification of the directory as it
    // stands now.
    if (!run.newLayout && run.catalogue && m_securityutility->verifyComponents(run.stagingDirectory) != 0)
        return recordComponentVerificationFailure();
    return recordStaged(run);
}

QStringList CStageCommandExecutor::componentFileNames(const HIntentList &components)
{
    QStringList names;
    for (const HSharedPtr &component : components) {
        const QString name = component ? component->getString(QStringLiteral("filename")) : QString();
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

// "Staged" promises the deployment every package of the selection: one that
// is not a file of the staging directory now (any case) fails the stage.
bool CStageCommandExecutor::allComponentsStaged(const StageRun &run)
{
    // One listing serves the whole selection. The loop has no early exit, so each missing
    // component is logged; a null or nameless entry is logged with an empty name and fails the
    // check.
    const QStringList files = QDir(run.stagingDirectory).entryList(QDir::Files | QDir::System | QDir::Hidden);
    bool all = true;
    for (const HSharedPtr &component : run.applicable) {
        const QString name = component ? component->getString(QStringLiteral("filename")) : QString();
        if (!name.isEmpty() && files.contains(name, Qt::CaseInsensitive))
            continue;
        ZUV_LOG_ERROR(QStringLiteral("The selected component %1 is not in the staging directory").arg(name));
        all = false;
    }
    return all;
}

int CStageCommandExecutor::recordStaged(StageRun &run)
{
    const QString message =
        QStringLiteral("Staged %1 components to [%2]").arg(run.applicable.size()).arg(run.stagingDirectory);
    logAudit(message);
    if (!m_zuvmetadata->getBool(NS_SETTINGS, QStringLiteral("DirectDeploy")))
        m_zuvmetadata->setBool(NS_ZUV, QStringLiteral("IsSelfUpdate"), run.selfUpdate);
    // Without a valid name neither the name nor Pending is stored, even when the self-update flag
    // is set.
    if (run.selfUpdate && run.agentNameValid) {
        m_zuvmetadata->setString(NS_ZUV, QStringLiteral("ZUVCompName"), run.agentName);
        m_zuvmetadata->setString(NS_ZUV, QStringLiteral("SelfUpdateStatus"), QStringLiteral("Pending"));
    }
    const QString allowed = m_zuvmetadata->getString(NS_SETTINGS, QStringLiteral("UpdateSubOperationAllowed"));
    const QString mode = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("Mode"));
    int code = kSuccess;
    // The state stays Staged, but the code becomes 82 instead of 33 when autostage mode meets a
    // setting that also allows deployment. Deploy is looked for anywhere in the text and in any
    // case, so stage,deploy matches.
    if (mode.compare(QLatin1String("autostage"), Qt::CaseInsensitive) == 0 &&
        allowed.contains(QLatin1String("Deploy"), Qt::CaseInsensitive)) {
        ZUV_LOG_INFO(QStringLiteral("Higher ZUV mode is needed to proceed to deployment"));
        code = kHigherZUVModeIsNeeded;
    }
    QString state = QStringLiteral("Staged");
    return setStageStateAndMessage(state, message, code, false, kNoAdditionalCode, {}, QString());
}

int CStageCommandExecutor::recordNothingToUpdate()
{
    ZUV_LOG_INFO(QStringLiteral("Components are not applicable/up to date; moving the deploy status to activated\n"));
    print(QStringLiteral("No applicable components found"));
    QString state = QStringLiteral("Activated");
    return setStageStateAndMessage(state, kUpToDate, kSuccess, true, kNoAdditionalCode, {}, QString());
}

// Generation 5 and version 2.7 give "Qmx5 2.70"; the two fixed decimals also hide the stray digits
// of a float widened to double. If the version cannot be read, the text and the summary's field
// are empty.
QString CStageCommandExecutor::qmxVersionText()
{
    int generation = 0;
    float version = 0;
    if (m_zuvmetadata->getQmxFirmwareVersion(&generation, &version) != 0)
        return QString();
    return QStringLiteral("Qmx%1 %2").arg(generation).arg(static_cast<double>(version), 0, 'f', 2);
}

// A result of 79 from the adapter is acted upon after the inventory is filled; another failure
// does not keep the page from being stored. Returns 79 or 0, so a store that fails is logged
// without changing the outcome.
int CStageCommandExecutor::writeStageSummary(StageRun &run)
{
    CDWOToolsSystemInventoryNS inventory;
    const int inventoryResult = run.adapter.getInventoryResults(inventory);
    // Drav selected nothing here on a direct deploy's stage: an empty
    // component list makes the inventory one its deploy loads and records
    // the install run's results into.
    const QString components = QStringLiteral("ComponentInventory");
    if (!inventory.hasMember(components) && !inventory.setHIntentList(components, HIntentList(), true))
        ZUV_LOG_ERROR(QStringLiteral("Failed to store %1 in the system inventory").arg(components));
    const QDateTime end = CGlobal::currentDateTime();
    const qint64 seconds = m_stagestarttime.msecsTo(end) / 1000;
    QString osName;
    QString osVersion;
    const QString os = CGlobal::getOsNameAndVersion(osName, osVersion) ? osName + QLatin1Char(' ') + osVersion
                                                                        : QString();
    // A fixed locale keeps the digits the same whatever the system's language, so the times stay
    // plain runs of 14 digits.
    const QLocale english(QLocale::English);
    inventory.setLongLong(QStringLiteral("TotalStageTimeInSecs"), seconds);
    inventory.setString(QStringLiteral("StageStartTime"), english.toString(m_stagestarttime, kTimeFormat));
    inventory.setString(QStringLiteral("StageEndTime"), english.toString(end, kTimeFormat));
    inventory.setString(QStringLiteral("BundleVersion"), run.bundleVersion);
    inventory.setString(QStringLiteral("QmxVersion"), qmxVersionText());
    inventory.setString(QStringLiteral("OSVersion"), os);
    logAudit(QStringLiteral("Total stage time - %1").arg(seconds));
    // Overrides the outcome stageOutcome has just recorded: the state is set to StageFailed, the
    // staging directory is to be cleared, and the inventory filled above is dropped without being
    // stored.
    if (inventoryResult == kCompSecurityVerificationFailed) {
        ZUV_LOG_ERROR(QStringLiteral("Inventory Results reported signature verification failures, Staging will fail"));
        setStateAndMessage(QStringLiteral("StageFailed"), kCompSecurityVerificationFailed, {}, false, {}, {},
                           QString());
        print(QStringLiteral("Signature verification of components failed; Staging Failed"));
        if (m_clearstagingexecutor->execute() != 0)
            ZUV_LOG_INFO(QStringLiteral("Could not clear the staging directory after stage failure\n"));
        else
            ZUV_LOG_INFO(QStringLiteral("Successfully cleared staging directory after component signature verify "
                                        "failure\n"));
        return kCompSecurityVerificationFailed;
    }
    ZUV_LOG_INFO(QStringLiteral("Updating inventory results to systeminventory"));
    if (m_zuvmetadata->setDWOToolsSystemInventoryNS(CDWOToolsSystemInventoryNS(inventory)) != 0)
        ZUV_LOG_ERROR(QStringLiteral("Updating inventory results to systeminventory failed"));
    return 0;
}
