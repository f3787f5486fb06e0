// The update-manager adapter's three runs: stage, install and verify. Each
// builds its own input text and argument list, encrypts the text into its
// input file and always hands that file to the run, which removes it again.
#include "dwodravadapter.h"

#include "dravmetadataaccess.h"
#include "global.h"
#include "logger.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kSettings = QStringLiteral("Settings");
const QString kDwoZuv = QStringLiteral("DWOZUV");
// The run limits are in milliseconds: one hour for a deployment with the veltrax flag, six hours
// for any other, and one hour for a verify.
const int kVeltraxInstallTimeoutMs = 3600000;
const int kInstallTimeoutMs = 21600000;
const int kVerifyTimeoutMs = 3600000;

void logAudit(const QString &text)
{
    ZUV_LOG(CLogger::LevelInfo, text, CLogger::AuditService);
}

// Decides whether a run's report is worth reading: results 2, 3 and 4 pass, so a required reboot
// or an up-to-date system is no failure.
bool isRunSuccess(int result)
{
    return result == CDWODRAVAdapter::RunSuccess ||
           result == CDWODRAVAdapter::RunSuccessRebootRequired ||
           result == CDWODRAVAdapter::RunUpToDate;
}

// An input text that could not be built safely: the run fails unrun.
int refusedRun(const QString &operation)
{
    logAudit(QStringLiteral("DRAV %1 is not run: its input file could not be written").arg(operation));
    return CDWODRAVAdapter::RunGeneralFailure;
}

} // namespace

QString CDWODRAVAdapter::inputFilePath(const QString &name) const
{
    // Gives an absolute path, so the file named in the arguments does not depend on the working
    // directory of the run.
    return QFileInfo(QDir(m_dravDirectory), name).absoluteFilePath();
}

// A refused or failed run returns before the report is read, so the output parameters are not
// filled then.
int CDWODRAVAdapter::stage(HIntentList *components, bool *zuvComponentFound,
                           QString *zuvComponentFile, int timeoutMs)
{
    ZUV_LOG_INFO(QStringLiteral("In CDWODRAVAdapter::stage():\n"));
    // Cleared before the early returns, so that after a refusal lastRunEnded does not answer for
    // an earlier run.
    m_lastRunEnded = false;
    QStringList args;
    QString input;
    QString key;
    // Comes first because it may put text into input, to which the prepared contents are then
    // appended; assigning them would lose it. Stage and verify call it unconditionally, install
    // only on request.
    applyTpmBypass(&args, &input);
    const QString contents = prepareInputFileContents(QStringLiteral("Stage"));
    if (contents.isEmpty())
        return refusedRun(QStringLiteral("stage"));
    input += contents;
    const QString file = inputFilePath(QStringLiteral("stageinputfile.txt"));
    // Drav never starts on a missing or partial input file.
    if (encryptInputFile(input, file, &key) != 0)
        return refusedRun(QStringLiteral("stage"));
    buildArgumentList(&args, file, QStringLiteral("Stage"));
    // The key goes to the program on standard input, not in the argument list. Only stage passes
    // the source path as the root; install and verify pass an empty one.
    int result = runDWODRAV(args, timeoutMs, key, m_sourcePath);
    if (isRunSuccess(result)) {
        // Needed by the reader's signature only; stage's result does not depend on it.
        bool nothingToInstall = false;
        if (readCombinedReport(components, zuvComponentFound, zuvComponentFile, &nothingToInstall,
                               false) != 0)
            result = RunGeneralFailure;
    }
    logAudit(QStringLiteral("DRAV return code while stage is : %1").arg(result));
    return result;
}

// Reads no report itself: the run result goes back to the caller as it is.
int CDWODRAVAdapter::install()
{
    ZUV_LOG_INFO(QStringLiteral("In CDWODRAVAdapter::install():\n"));
    m_lastRunEnded = false;
    const QString file = inputFilePath(QLatin1String(kDeployInputFile));
    // Removed before anything can be refused, so that an earlier deployment's input does not stay
    // behind when this one is not run.
    CGlobal::deleteFile(file);
    QStringList args;
    QString input;
    QString key;
    // Without metadata the requestor is empty and the flag false, so no bypass is applied.
    const QString requestor =
        m_metadata ? m_metadata->getString(kDwoZuv, QStringLiteral("OperationRequestor")) : QString();
    const bool bypassFlag = m_metadata && m_metadata->getBool(kSettings, QStringLiteral("TpmByPassFlag"));
    if (bypassFlag || requestor.compare(QLatin1String("DWOTarvel"), Qt::CaseInsensitive) == 0)
        applyTpmBypass(&args, &input);
    const QString contents = prepareInputFileContents(QStringLiteral("Deploy"));
    if (contents.isEmpty())
        return refusedRun(QStringLiteral("install"));
    input += contents;
    if (encryptInputFile(input, file, &key) != 0) {
        // Called for its audit line only. Its result 5 is dropped for RunNotCompleted, 1, so a
        // failed encryption differs from refused contents, which return 5.
        refusedRun(QStringLiteral("install"));
        return RunNotCompleted;
    }
    buildArgumentList(&args, file, QStringLiteral("Deploy"));
    const int result =
        runDWODRAV(args, m_veltraxFlag ? kVeltraxInstallTimeoutMs : kInstallTimeoutMs, key, QString());
    logAudit(QStringLiteral("DRAV completed return code : %1").arg(result));
    return result;
}

int CDWODRAVAdapter::verify(HIntentList *components)
{
    ZUV_LOG_INFO(QStringLiteral("In CDWODRAVAdapter::verify():\n"));
    m_lastRunEnded = false;
    const QString file = inputFilePath(QStringLiteral("verifyinputfile.txt"));
    if (!CGlobal::deleteFile(file))
        ZUV_LOG_INFO(QStringLiteral(" Unable to remove inputfile "));
    // The report read afterwards must be this run's own.
    const QDir directory(m_dravDirectory);
    // Folders and hidden entries are listed too, since a report may be left as either a file or a
    // folder. The names are collected before anything is deleted.
    const QStringList leftovers =
        directory.entryList({QStringLiteral("*DRAV_Combined_Report*")},
                            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QString &name : leftovers) {
        ZUV_LOG_INFO(QStringLiteral(" combined report files : %1 ").arg(name));
        const QString path = CGlobal::pathIn(directory.absolutePath(), name);
        // The name decides how an entry is removed: one holding "xml" or "csv" in any case goes as
        // a file, any other as a folder. A failure is logged and the run goes on.
        if (name.contains(QLatin1String("xml"), Qt::CaseInsensitive) ||
            name.contains(QLatin1String("csv"), Qt::CaseInsensitive)) {
            ZUV_LOG_INFO(CGlobal::deleteFile(path) ? QStringLiteral("combinedreport file is removed")
                                                   : QStringLiteral(" not able to remove combinedreport"));
        } else {
            ZUV_LOG_INFO(CGlobal::removeDirectoryRecursively(path)
                             ? QStringLiteral("combinedreport folder is removed")
                             : QStringLiteral(" not able to remove combinedreport folder"));
        }
    }
    QStringList args;
    QString input;
    QString key;
    applyTpmBypass(&args, &input);
    const QString contents = prepareInputFileContents(QStringLiteral("Verify"));
    if (contents.isEmpty()) {
        // Emptied so that the caller does not take an older list for this run's findings.
        if (components)
            components->clear();
        return refusedRun(QStringLiteral("verify"));
    }
    input += contents;
    if (encryptInputFile(input, file, &key) != 0) {
        if (components)
            components->clear();
        return refusedRun(QStringLiteral("verify"));
    }
    buildArgumentList(&args, file, QStringLiteral("Verify"));
    int result = runDWODRAV(args, kVerifyTimeoutMs, key, QString());

    // Stays empty when the run fails, and is still handed over at the end, so the caller's old
    // list is replaced in every case.
    HIntentList found;
    if (isRunSuccess(result)) {
        bool nothingToInstall = false;
        // The run result is replaced here: even a run that asked for a reboot, 3, ends as 0 or 73.
        // allPendingExcluded looks at the member list, not at found, so it must come after the
        // reader.
        if (readCombinedReport(&found, nullptr, nullptr, &nothingToInstall, true) != 0)
            result = RunGeneralFailure;
        else
            result = nothingToInstall || allPendingExcluded() ? 0 : 73;
    }
    logAudit(QStringLiteral("DRAV return code while verify is : %1").arg(result));
    if (components)
        *components = found;
    return result;
}

// Nothing relevant is left when every component still listed is one of the
// driver packages a verify run may keep listing, or none is left after the
// own-component filter.
bool CDWODRAVAdapter::allPendingExcluded() const
{
    const QStringList exclusions = componentExclusionList();
    // An empty list gives true. A null entry counts as pending, and file names must match an
    // exclusion exactly, case included; one unlisted component among several excluded ones is
    // enough for false.
    for (const HSharedPtr &component : m_needsInstallComponents) {
        if (!component || !exclusions.contains(component->getString(QStringLiteral("filename"))))
            return false;
    }
    return true;
}
