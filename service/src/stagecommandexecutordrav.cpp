// The stage's update-manager phase: the baseline's catalogue read when it
// applies, the medium checked for a Vrk that carries Drav, the staging
// directory prepared, Drav copied into it and checked (signatures, version)
// before it runs from there, and its remaining files copied.
#include "stagecommandexecutor.h"

#include "baselinecatalogue.h"
#include "constants.h"
#include "dwodravadapter.h"
#include "global.h"
#include "logger.h"
#include "securityutility.h"
#include "stagingdirectory.h"
#include "zuvmetadatainterface.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The plain codes are the failure's own number; a Detail partner (38, 43, 53) goes in as the
// additional code, with the values it is reported with. Failures without a partner pass
// kNoAdditionalCode and an empty list.
const int kInsufficientDiskSpace = 37;
const int kInsufficientDiskSpaceDetail = 38;
const int kBaselineUriIsNotAnVRK = 42;
const int kBaselineUriIsNotAnVRKDetail = 43;
const int kFileCopyError = 44;
const int kDWODRAVExecutionError = 45;
const int kDWODRAVVersionMismatch = 48;
const int kStagingDirectoryCreationFailed = 52;
const int kStagingDirectoryCreationFailedDetail = 53;
const int kStagingTimeOutOccurred = 54;
const int kDRAVSecurityVerficationFailed = 72;
const int kDRAVExecutionError = 100;
const int kDRAVVersionMismatchInHighSecurityMode = 107;
const int kCopyingRequiredFiles = 116;

// 120 minutes in milliseconds, given to the budgeted copies and compared with the stage timer in
// recordDravCopyFailure. The log text there spells out 120 minutes, and the outcome phases hold a
// constant of the same value, so these have to change together.
const int kStageBudgetMs = 7200000;
const quint64 kSpaceMargin = 1000000000ULL;

const QString kRegistry = QStringLiteral("DRAVRegistryEN.json");
const QString kRestTool = QStringLiteral("x64/rest");
const QString kKvarDriver = QStringLiteral("x64/kvardriver");

// Name filters, not paths: the same list measures the files for the space check and picks them out
// of the root and of x64 when copying. The layout changes just the prefix, so the program is
// drav_bin_x64 or dwodrav_bin_x64; prepareUpdateManager spells out both names again and has to
// agree.
QStringList dravFiles(bool newLayout)
{
    const QString p = newLayout ? QStringLiteral("drav") : QStringLiteral("dwodrav");
    return {QStringLiteral("gatherlogs.sh"), QStringLiteral("dwooncfg"), p + QStringLiteral("_bin_x64"),
            QStringLiteral("libdwooncfg64.so"), p + QStringLiteral("_drop_table_x64"),
            p + QStringLiteral("_migration_x64"), p + QStringLiteral("_service_x64"), QStringLiteral("*drav*_b*.txt")};
}

QStringList restToolFiles(bool newLayout)
{
    if (!newLayout)
        return {};
    return {QStringLiteral("qmxrest_kvar.so"), QStringLiteral("qmxrest"), QStringLiteral("qmxrest.conf"),
            QStringLiteral("redfish.conf")};
}

const QStringList kFurtherFiles = {QStringLiteral("ketla_cn.qm"), QStringLiteral("ketla_en.qm"),
                                   QStringLiteral("ketla_ja.qm"), QStringLiteral("masterdependency.xml"),
                                   QStringLiteral("platformdependency.xml")};

// The directory is not looked at: an empty one turns x64 into /x64, a path at the file system's
// root. Callers therefore depend on m_baselineroot being tested for emptiness before such a path
// is used.
QString joined(const QString &directory, const QString &name)
{
    return directory + QLatin1Char('/') + name;
}

} // namespace

// Zero means go on. The second half takes for granted what the first has set up: the paths, the
// layout flag, the adapter and a staging directory that could be opened.
int CStageCommandExecutor::stageUpdateManager()
{
    const int prepared = prepareUpdateManager();
    if (prepared != 0)
        return prepared;
    return copyAndCheckUpdateManager();
}

// Sets the members in the order they depend on each other, then checks the bundle file, the Drav
// program, the staging directory and the disk space. The first check that fails records
// StageFailed and returns that call's result.
int CStageCommandExecutor::prepareUpdateManager()
{
    m_stagingdirectory = m_zuvmetadata->getString(NS_ZUV, QStringLiteral("StagingDirectory"));
    m_updatemanagerdirectory = joined(m_baselineroot, QStringLiteral("x64"));
    // The emptiness test keeps isNewDRAVLayout from being asked about an empty path. The flag has
    // to be known before readCatalogue, which leaves the catalogue alone in the new layout.
    m_newlayout = !m_baselineroot.isEmpty() && CDWODRAVAdapter::isNewDRAVLayout(m_baselineroot);
    readCatalogue();
    // Depends on the flag readCatalogue has just set. The staging directory is the source in one
    // case: old layout, m_veltraxflag off and no catalogue read, for instance because the medium
    // has no db folder.
    m_updatemanagersource =
        (m_catalogueflag || m_newlayout || m_veltraxflag) ? m_baselineroot : m_stagingdirectory;
    m_dravadapter.reset(
        new CDWODRAVAdapter(m_stagingdirectory, m_updatemanagersource, m_zuvmetadata, m_veltraxflag, m_newlayout));
    ZUV_LOG_INFO(QStringLiteral("dwodravPath=%1").arg(m_baselineroot));

    QString state = QStringLiteral("StageFailed");
    if (m_baselineroot.isEmpty() || m_dravadapter->checkBundleXmlExists(m_baselineroot) != 0)
        return setStageStateAndMessage(state, QStringLiteral("Mounted ISO is not an VRK image\nStaging Failed"),
                                       kBaselineUriIsNotAnVRK, false, kBaselineUriIsNotAnVRKDetail, {m_maskeduri},
                                       QString());
    const QString program = m_newlayout ? QStringLiteral("drav_bin_x64") : QStringLiteral("dwodrav_bin_x64");
    if (!QFileInfo::exists(joined(m_updatemanagerdirectory, program)))
        return setStageStateAndMessage(state, QStringLiteral("Mounted VRK does not contain DRAV; Staging Failed"),
                                       kDWODRAVExecutionError, false, kNoAdditionalCode, {}, QString());
    // Made by the agent itself before the first copy, or refused.
    CStagingDirectory staging(m_stagingdirectory);
    if (!staging.open(true)) {
        if (!staging.isMissing())
            print(staging.refusal());
        return setStageStateAndMessage(state, QStringLiteral("Staging directory creation failed; stage failed"),
                                       kStagingDirectoryCreationFailed, false, kStagingDirectoryCreationFailedDetail,
                                       {m_stagingdirectory}, QString());
    }
    const QString registry = joined(joined(m_baselineroot, QStringLiteral("assets")), kRegistry);
    // An absent registry is passed over in silence and a failed copy is merely logged; neither
    // ends the stage. copyDRAVFiles copies the same file again later.
    if (QFileInfo(registry).isFile() &&
        !CGlobal::copyFileWithRetry(registry, joined(m_stagingdirectory, kRegistry), false))
        ZUV_LOG_INFO(QStringLiteral("Failed to copy DRAVRegistryEN.json to staging directory"));
    quint64 required = 0;
    // The filters cover Drav's files and the further ones; the REST tool's files are not among
    // them and draw on the margin. required is filled in when the answer is false, the one case
    // where it is reported.
    if (!hasDiskSpaceForDRAV(m_baselineroot, dravFiles(m_newlayout) + kFurtherFiles, m_stagingdirectory, required))
        return setStageStateAndMessage(
            state, QStringLiteral("Insufficient available disk space to copy DRAV files; Staging Failed"),
            kInsufficientDiskSpace, false, kInsufficientDiskSpaceDetail,
            {m_stagingdirectory, QString::number(required)}, QString());
    return 0;
}

// The order matters: copy, verify, run, copy the rest, verify again. Drav is started from the
// staging directory, so its signatures have to be settled before runCheckedDravVersion, and a
// version that is too low ends the stage before the remaining files are copied.
int CStageCommandExecutor::copyAndCheckUpdateManager()
{
    if (copyDRAVFiles(m_baselineroot, m_stagingdirectory, m_newlayout, dravFiles(m_newlayout),
                      restToolFiles(m_newlayout)) != 0)
        return recordDravCopyFailure();
    // Drav runs next, with the REST tool staged beside it: both are checked first.
    if (m_securityutility->verifyDRAVFiles(m_stagingdirectory) != 0)
        return recordDravSignatureFailure();
    const int version = runCheckedDravVersion();
    if (version != 0)
        return version;
    if (copyRemainingDRAVFiles(m_baselineroot, m_stagingdirectory, m_newlayout, kFurtherFiles) != 0)
        return recordDravCopyFailure();
    // Once more after the last of its files is in place: the Kvar driver and
    // the further files are held to the signed list as well.
    if (m_securityutility->verifyDRAVFiles(m_stagingdirectory) != 0)
        return recordDravSignatureFailure();
    return 0;
}

// Reports through m_catalogueflag and m_cataloguelist. Having no catalogue is not a failure: the
// stage goes on, and both are cleared first so that nothing of an earlier read is taken over.
void CStageCommandExecutor::readCatalogue()
{
    m_catalogueflag = false;
    m_cataloguelist.clear();
    const QString database = joined(m_baselineroot, QStringLiteral("db"));
    if (m_baselineroot.isEmpty() || !QFileInfo::exists(database) || m_newlayout || m_veltraxflag)
        return;
    const QString stagedDatabase = joined(m_stagingdirectory, QStringLiteral("db"));
    // The database is read from its staged copy, not from the medium. removeJournalFiles looks for
    // it under the same db/BaselineDB.pdb, and removeCatalogueLeftovers deletes the whole db
    // folder.
    if (!CGlobal::copyDirectoryTree(database, stagedDatabase, {QStringLiteral("BaselineDB.pdb")}, false, true, false,
                                    {}, kStageBudgetMs)) {
        ZUV_LOG_ERROR(QStringLiteral("Copying BaselineDB.pdb file to staging directory failed."));
        return;
    }
    const QString file = joined(stagedDatabase, QStringLiteral("BaselineDB.pdb"));
    if (!QFileInfo(file).isFile())
        return;
    // Zero is success here. The flag records that the catalogue was read, which the list's size
    // cannot tell: an empty list may also mean there was no catalogue.
    if (CBaselineCatalogue::readSelfDiscoveryComponents(m_cataloguelist, file, m_baselineroot) == 0)
        m_catalogueflag = true;
    else
        ZUV_LOG_INFO(QStringLiteral("Unable to read self discovery components from BaselineDB.pdb, all components "
                                    "will be downloaded."));
}

// Turns the adapter's verdict into a recorded failure: 0 passes without a record, while 48 and 107
// are recorded under their own number.
int CStageCommandExecutor::runCheckedDravVersion()
{
    QString state = QStringLiteral("StageFailed");
    const int checked = m_dravadapter->checkDRAVVersion();
    switch (checked) {
    case 0:
        return 0;
    case kDWODRAVVersionMismatch:
        return setStageStateAndMessage(state,
                                       QStringLiteral("Version of DRAV in the baseline ISO is lower than 7.4; Staging "
                                                      "Failed"),
                                       checked, false, kNoAdditionalCode, {}, QString());
    case kDRAVVersionMismatchInHighSecurityMode:
        return setStageStateAndMessage(state,
                                       QStringLiteral("Version of DRAV in the baseline ISO is lower than 8.1.0; in "
                                                      "higher security modes, the minimum required version of DRAV "
                                                      "is 8.1.0; Staging Failed"),
                                       checked, false, kNoAdditionalCode, {}, QString());
    default:
        // 45 or 100: Drav did not run.
        return setStageStateAndMessage(state,
                                       QStringLiteral("Unable to execute DRAV to verify DRAV version; Staging Failed"),
                                       checked == kDRAVExecutionError ? kDRAVExecutionError : kDWODRAVExecutionError,
                                       false, kNoAdditionalCode, {}, QString());
    }
}

// The copy functions do not say why they failed, so the stage timer decides. Exactly 7200000 ms
// still counts as a copy failure (44); from 7200001 ms on it is a timeout (54).
int CStageCommandExecutor::recordDravCopyFailure()
{
    QString state = QStringLiteral("StageFailed");
    const qint64 elapsed = CGlobal::stageTimerElapsed();
    if (elapsed <= kStageBudgetMs)
        return setStageStateAndMessage(state,
                                       QStringLiteral("DRAV could not be copied to staging directory; Staging Failed"),
                                       kFileCopyError, false, kNoAdditionalCode, {}, QString());
    ZUV_LOG_ERROR(QStringLiteral("TimeOut occured; total time elapsed = %1 minutes, staging allowed time = 120 minutes")
                      .arg(elapsed / 60000));
    return setStageStateAndMessage(state,
                                   QStringLiteral("DRAV could not be copied to staging directory in the alloted time "
                                                  "for Staging; Staging Failed"),
                                   kStagingTimeOutOccurred, false, kNoAdditionalCode, {}, QString());
}

// Records first, clears second, and returns the record's result whatever the clearing did.
// clearOwnStagingDirectory is the fallback, called when the clearing executor returns something
// other than 0.
int CStageCommandExecutor::recordDravSignatureFailure()
{
    QString state = QStringLiteral("StageFailed");
    const int recorded =
        setStageStateAndMessage(state, QStringLiteral("Signature verification of DRAV files failed; Staging Failed"),
                                kDRAVSecurityVerficationFailed, false, kNoAdditionalCode, {}, QString());
    // Unverified programs never stay staged, whatever became of the record:
    // after a refused one the clearing's own gate may refuse by the request state.
    if (m_clearstagingexecutor->execute() == 0 || clearOwnStagingDirectory(m_stagingdirectory))
        ZUV_LOG_INFO(QStringLiteral("Successfully cleared staging directory after DRAV signature verify failure\n"));
    else
        ZUV_LOG_INFO(QStringLiteral("Could not clear the staging directory after stage failure\n"));
    return recorded;
}

// True means enough or unknown: if the free space cannot be read, the copy is attempted anyway.
// requiredBytes is written just before returning false and otherwise stays as the caller set it.
bool CStageCommandExecutor::hasDiskSpaceForDRAV(const QString &packageDirectory, const QStringList &nameFilters,
                                                const QString &stagingDirectory, quint64 &requiredBytes)
{
    quint64 available = 0;
    if (!CGlobal::getAvailableDiskSpace(stagingDirectory, available))
        return true;
    quint64 size = 0;
    CGlobal::calculateDirectorySize(packageDirectory, nameFilters, size);
    // For 300000000 bytes of files this asks for 2 * 300000000 + 1000000000 = 1600000000 bytes;
    // 1500000000 available fails, exactly 1600000000 passes. With nothing matched, size is 0 and
    // the margin alone is asked for.
    const quint64 required = 2 * size + kSpaceMargin;
    if (required <= available)
        return true;
    requiredBytes = required;
    ZUV_LOG_INFO(QStringLiteral("Available disk space is less than required space to copy DRAV\n"));
    return false;
}

int CStageCommandExecutor::copyDRAVFiles(const QString &packageDirectory, const QString &stagingDirectory,
                                         bool newLayout, const QStringList &dravFileList,
                                         const QStringList &restToolFileList)
{
    printMessage(QStringLiteral("Copying DRAV files to %1...").arg(stagingDirectory), true, true, MessageInfo,
                 CLogger::AuditNone);
    setGranularStatus(kCopyingRequiredFiles, QString(), true);
    const QString x64 = QStringLiteral("x64");
    if (!CGlobal::copyDirectoryTree(packageDirectory, stagingDirectory, dravFileList, false, true, false, {},
                                    kStageBudgetMs) ||
        !CGlobal::copyDirectoryTree(joined(packageDirectory, x64), joined(stagingDirectory, x64), dravFileList, false,
                                    true, false, {}, kStageBudgetMs))
        return 1;
    ZUV_LOG_INFO(QStringLiteral("Elapsed time = %1").arg(CGlobal::stageTimerElapsed()));
    // These land in the staging root, not in a signature folder. The result is not looked at here;
    // it is verifyDRAVFiles, run next by the caller, that judges the staged files.
    CGlobal::copyDirectoryTree(joined(packageDirectory, QStringLiteral("assets/signature")), stagingDirectory,
                               {QStringLiteral("drav_linux64.hash"), QStringLiteral("drav_linux64.compsig"),
                                QStringLiteral("drav_aggr_linux64.hash"), QStringLiteral("drav_aggr_linux64.compsig")},
                               false, false, false, {}, 0);
    int result = 0;
    // A failure is recorded at once but held in result, so the message catalogue below is still
    // copied before the function returns.
    if (newLayout && !CGlobal::copyDirectoryTree(joined(packageDirectory, kRestTool),
                                                 joined(stagingDirectory, kRestTool), restToolFileList, true, true,
                                                 false, {}, kStageBudgetMs)) {
        ZUV_LOG_ERROR(QStringLiteral("Copying qmxrest files to staging directory failed"));
        QString state = QStringLiteral("StageFailed");
        result = setStageStateAndMessage(state,
                                         QStringLiteral("qmxrest files could not be copied to staging directory; "
                                                        "Staging Failed"),
                                         kFileCopyError, false, kNoAdditionalCode, {}, QString());
    }
    if (!CGlobal::copyFileWithRetry(joined(joined(packageDirectory, QStringLiteral("assets")), kRegistry),
                                    joined(stagingDirectory, kRegistry), false))
        ZUV_LOG_ERROR(QStringLiteral("Copying DRAV message catalogue to staging directory failed"));
    return result;
}

// Both layouts need the further files; the Kvar driver follows in the new layout. A failure of the
// former returns a bare 1, while that of the driver is recorded with its own message first.
int CStageCommandExecutor::copyRemainingDRAVFiles(const QString &packageDirectory, const QString &stagingDirectory,
                                                  bool newLayout, const QStringList &remainingFiles)
{
    ZUV_LOG_INFO(QStringLiteral("Copying remaining DRAV files to %1\n").arg(stagingDirectory));
    if (!CGlobal::copyDirectoryTree(packageDirectory, stagingDirectory, remainingFiles, false, true, false, {},
                                    kStageBudgetMs))
        return 1;
    if (!newLayout)
        return 0;
    if (CGlobal::copyDirectoryTree(joined(packageDirectory, kKvarDriver), joined(stagingDirectory, kKvarDriver), {},
                                   true, true, false, {}, kStageBudgetMs))
        return 0;
    ZUV_LOG_ERROR(QStringLiteral("Copying kvar driver files to staging directory failed"));
    QString state = QStringLiteral("StageFailed");
    return setStageStateAndMessage(state,
                                   QStringLiteral("kvar drivers could not be copied to staging directory; Staging "
                                                  "Failed"),
                                   kFileCopyError, false, kNoAdditionalCode, {}, QString());
}
